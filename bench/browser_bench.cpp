// Browser benchmark: Zemlo against a bare QWebEngineView on the same page, in one run.
//   start-up: process start until the page reports its load, median of RUNS rounds (default
//             9), the two in turns, each round's ratio and the spread of those ratios;
//   memory: resident memory of the whole process tree, idle on that page (the same rounds), as
//           the sum of RSS and as the sum of PSS (shared pages split among their sharers);
//   AJAX: 200 sealed requests through window.zemloQuery and the proxy, one after another,
//         against the same page fetching an unsealed endpoint directly (median, 99th
//         percentile), and 50 requests at once, each answered to its own callback id.
// Run under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/browser_bench
// It also prints Zemlo's start-up timeline: each step of its start-up order with the time it was
// reached (median of the rounds, from the program's "zemlo.start" notes).
// PROCESSES=1 also prints each idle process of every round with its PSS and RSS, and what the
// idle processes of both hold by role (browser, renderer, GPU, ...) and kind of memory (heap,
// libraries, fonts, engine resources, ...), medians of the rounds, with Zemlo's surplus.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bench/process_tree.h"
#include "e2e/bridge/page_fixture.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using zemlo::test::PageFixture;
using zemlo::test::ProgramRun;
using Clock = std::chrono::steady_clock;

using zemlo::test::web_engine_env;
using zemlo::bench::median;
using zemlo::bench::percentile;
using zemlo::bench::sample_tree;

struct StartFigures {
    double seconds = 0;
    long rss_kb = 0;
    long pss_kb = 0;
    // Start-up steps in order, each with its time in ms (Zemlo only).
    std::vector<std::pair<std::string, double>> steps;
    // PSS in KiB by process role and kind of memory (PROCESSES=1 only).
    std::map<std::pair<std::string, std::string>, double> kinds;
};

// The engine process's --type ("" for none).
std::string type_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    const std::size_t at = cmdline.find("--type=");
    if (at == std::string::npos) return "";
    const std::size_t end = cmdline.find('\0', at);
    return cmdline.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// A process's role: the program itself ("main"), or the engine process's --type; a process
// the zygote forked keeps the zygote's command line, so it is told by its parent: the page's
// renderer.
std::string role_of(pid_t pid, pid_t root) {
    if (pid == root) return "main";
    const std::string type = type_of(pid);
    if (type == "zygote" && type_of(parent_of(pid)) == "zygote") return "renderer";
    return type.empty() ? "other" : type;
}

// The "start: STEP at N ms" notes of a program's error output.
std::vector<std::pair<std::string, double>> start_steps(const std::filesystem::path& err) {
    std::vector<std::pair<std::string, double>> steps;
    std::ifstream in(err);
    const std::string mark = "start: ";
    for (std::string line; std::getline(in, line);) {
        const std::size_t time = line.rfind(" at ");
        const std::size_t at = time == std::string::npos ? time : line.rfind(mark, time);
        if (at == std::string::npos || time == std::string::npos || time < at) continue;
        steps.emplace_back(line.substr(at + mark.size(), time - at - mark.size()),
                           std::atof(line.c_str() + time + 4));
    }
    return steps;
}

// Starts `program` (args), waits for the page's load report, then for 3 s of idling.
StartFigures start_once(PageFixture& fixture, const std::filesystem::path& program,
                        const std::vector<std::string>& args, const zemlo::test::TempDir& dir) {
    const std::size_t before = fixture.reports_of("loaded").size();
    const auto t0 = Clock::now();
    std::vector<std::string> env = web_engine_env();
    env.push_back("QT_LOGGING_RULES=zemlo.start.info=true");
    std::filesystem::remove(dir / "bench.err");
    ProgramRun run(program, args, dir / "bench.err", env);
    fixture.wait_reports("loaded", before + 1, std::chrono::seconds(120));
    StartFigures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(3s);
    const zemlo::bench::TreeSample memory = sample_tree(run.pid());
    if (zemlo::bench::env_int("PROCESSES", 0)) {
        zemlo::bench::print_tree(run.pid(), "idle:");
        for (const pid_t pid : zemlo::bench::process_tree(run.pid())) {
            const std::string role = role_of(pid, run.pid());
            for (const auto& [kind, kb] : zemlo::bench::pss_by_kind(pid)) {
                figures.kinds[{role, kind}] += static_cast<double>(kb);
            }
        }
    }
    figures.rss_kb = memory.rss_kb;
    figures.pss_kb = memory.pss_kb;
    ::kill(run.pid(), SIGTERM);
    run.wait_exit(20s);
    figures.steps = start_steps(dir / "bench.err");
    return figures;
}

std::filesystem::path install(const zemlo::test::TempDir& dir, const std::string& base, int n) {
    const auto run = zemlo::test::install_program(dir / ("run" + std::to_string(n)), ZEMLO_PROGRAM);
    zemlo::test::write_file(run / "installation",
                            "[service]\nbase_url=" + base + "\nseal_separator=7a6d6c6f\n");
    return run;
}

std::vector<double> times_of(PageFixture& fixture, const std::string& kind) {
    std::vector<double> times;
    const auto reports = fixture.wait_reports(kind, 1, std::chrono::seconds(300));
    if (reports.empty()) return times;
    std::istringstream in(reports.back().value);
    for (double t; in >> t;) times.push_back(t);
    return times;
}

}  // namespace

int main() {
    PageFixture fixture;
    zemlo::test::TempDir dir;
    const std::string base = fixture.base_url();

    // Rounds in turns, alternating which goes first, so both meet the same machine load.
    const int rounds = zemlo::bench::env_int("RUNS", 9);
    std::vector<double> zemlo_s, bare_s, zemlo_kb, bare_kb, zemlo_pss, bare_pss;
    std::vector<std::string> step_order;
    std::map<std::string, std::vector<double>> step_times;
    std::map<std::pair<std::string, std::string>, std::vector<double>> zemlo_kinds, bare_kinds;
    for (int i = 0; i < rounds; ++i) {
        StartFigures z, b;
        if (i % 2 == 0) {
            z = start_once(fixture, install(dir, base, i) / "Zemlo", {}, dir);
            b = start_once(fixture, BARE_VIEW_PROGRAM, {base}, dir);
        } else {
            b = start_once(fixture, BARE_VIEW_PROGRAM, {base}, dir);
            z = start_once(fixture, install(dir, base, i) / "Zemlo", {}, dir);
        }
        zemlo_s.push_back(z.seconds);
        bare_s.push_back(b.seconds);
        zemlo_kb.push_back(static_cast<double>(z.rss_kb));
        bare_kb.push_back(static_cast<double>(b.rss_kb));
        zemlo_pss.push_back(static_cast<double>(z.pss_kb));
        bare_pss.push_back(static_cast<double>(b.pss_kb));
        for (const auto& [step, ms] : z.steps) {
            if (!step_times.contains(step)) step_order.push_back(step);
            step_times[step].push_back(ms);
        }
        for (const auto& [key, kb] : z.kinds) zemlo_kinds[key].push_back(kb);
        for (const auto& [key, kb] : b.kinds) bare_kinds[key].push_back(kb);
    }
    std::printf("start-up to load end, median of %d: Zemlo %.3f s, bare view %.3f s, ratio %s\n",
                rounds, median(zemlo_s), median(bare_s),
                zemlo::bench::ratio_text(zemlo_s, bare_s).c_str());
    std::printf("process tree RSS idle, median of %d: Zemlo %.0f MiB, bare view %.0f MiB, ratio %s\n",
                rounds, median(zemlo_kb) / 1024, median(bare_kb) / 1024,
                zemlo::bench::ratio_text(zemlo_kb, bare_kb).c_str());
    // The sum of RSS counts a page shared by several helper processes once per process; the
    // sum of PSS counts it once in all.
    std::printf("process tree PSS idle, median of %d: Zemlo %.0f MiB, bare view %.0f MiB, ratio %s\n",
                rounds, median(zemlo_pss) / 1024, median(bare_pss) / 1024,
                zemlo::bench::ratio_text(zemlo_pss, bare_pss).c_str());

    std::printf("Zemlo's start-up timeline, median of %d (ms since the program started):\n",
                rounds);
    for (const std::string& step : step_order) {
        std::printf("  %6.0f  %s\n", median(step_times[step]), step.c_str());
    }
    std::printf("  %6.0f  the page reported its load\n", median(zemlo_s) * 1000);
    if (!zemlo_kinds.empty()) {
        // A missing entry counts as 0 in its rounds.
        std::set<std::pair<std::string, std::string>> keys;
        for (const auto& [key, v] : zemlo_kinds) keys.insert(key);
        for (const auto& [key, v] : bare_kinds) keys.insert(key);
        const auto med = [rounds](std::vector<double> v) {
            v.resize(static_cast<std::size_t>(rounds), 0.0);
            return median(v);
        };
        std::printf("idle PSS by process role and kind of memory, median of %d (MiB):\n", rounds);
        std::printf("  %-12s %-20s %8s %8s %8s\n", "role", "kind", "Zemlo", "bare", "surplus");
        for (const auto& key : keys) {
            const double z = med(zemlo_kinds[key]) / 1024;
            const double b = med(bare_kinds[key]) / 1024;
            if (z < 0.05 && b < 0.05) continue;
            std::printf("  %-12s %-20s %8.1f %8.1f %+8.1f\n", key.first.c_str(),
                        key.second.c_str(), z, b, z - b);
        }
    }

    // AJAX: the login page of one Zemlo runs both loops.
    const auto run = install(dir, base, 99);
    const std::size_t before = fixture.reports_of("loaded").size();
    ProgramRun zemlo(run / "Zemlo", {}, dir / "ajax.err", web_engine_env());
    fixture.wait_reports("loaded", before + 1, std::chrono::seconds(120));
    fixture.run_in("/login", R"JS(
var times = [], n = 0, t0 = 0;
ajax.pc_callback = function (id, answer) {
  times.push(performance.now() - t0);
  if (++n < 200) { t0 = performance.now(); zemloQuery({request: 'zmlo://ajax/' + n + '||api/echo||x||user_id=5'}); }
  else report('sealed-times', times.join(' '));
};
t0 = performance.now(); zemloQuery({request: 'zmlo://ajax/0||api/echo||x||user_id=5'});
)JS");
    const std::vector<double> sealed = times_of(fixture, "sealed-times");
    fixture.run_in("/login", R"JS(
var dtimes = [], dn = 0;
function direct() {
  var t0 = performance.now(), x = new XMLHttpRequest();
  x.open('POST', '/api/plain', true);
  x.onload = function () {
    dtimes.push(performance.now() - t0);
    if (++dn < 200) direct(); else report('direct-times', dtimes.join(' '));
  };
  x.send('x');
}
direct();
)JS");
    const std::vector<double> direct = times_of(fixture, "direct-times");
    std::printf(
        "AJAX, 200 one after another: sealed through the proxy median %.2f ms, p99 "
        "%.2f ms; direct fetch median %.2f ms, p99 %.2f ms; median ratio %.2f\n",
        median(sealed), percentile(sealed, 0.99), median(direct), percentile(direct, 0.99),
        median(sealed) / median(direct));

    fixture.run_in("/login", R"JS(
var seen = {}, got = 0;
ajax.pc_callback = function (id, answer) {
  if (answer === 'c' + id) seen[id] = 1;
  if (++got === 50) report('concurrent', Object.keys(seen).length);
};
for (var i = 0; i < 50; ++i) zemloQuery({request: 'zmlo://ajax/' + i + '||api/echo||c' + i + '||user_id=5'});
)JS");
    const auto concurrent = fixture.wait_reports("concurrent", 1, std::chrono::seconds(120));
    std::printf("AJAX, 50 at once: %s answered, each to its own callback id\n",
                concurrent.empty() ? "not all" : concurrent[0].value.c_str());
    return 0;
}
