// Five simultaneous downloads through the whole Zemlo against five concurrent zemlo-fetch runs
// of the same files, in one run, from the reference service on 127.0.0.1.
//
//   Zemlo:  an installed run directory as the end-to-end tests make it (max_down_num 5, HTTP
//           engine), started and left idle on the start page; then the start page raises five
//           download commands (zmlo://download/..., through the service's test control), and
//           the time runs from queuing the commands until all five files are complete (the
//           engine's rename of the finished file; the time until down_list.dat holds all five
//           as Completed, which waits for a timer pass, is shown too).
//   zemlo-fetch: five processes started at once with the same URLs into another folder; the
//           time runs until the last one has exited.
//   bare_view: the bare QWebEngineView program idle on the same start page, for the memory
//           of an idle Zemlo.
// The three take turns, RUNS times (default 3, alternating which download side goes first);
// the table gives medians. The files are SIZE_MIB (default 256) MiB of test data each, served
// by the service from a folder (--files) and saved into another, both in BENCH_DIR (default a
// fresh folder in /dev/shm, so no disk takes part). Sizes are checked every run and the
// SHA-256 of every file once per side.
//
// How the figures are taken:
//  - aggregate throughput: 5 x SIZE_MIB over the wall time above.
//  - CPU time of a process tree (user + system): for zemlo-fetch exact, from the rusage of the
//    waited-for children (getrusage RUSAGE_CHILDREN before and after the five runs). For Zemlo
//    during the downloads, the difference of two /proc samples of its tree at the commands and
//    at the completion (utime + stime + cutime + cstime of every process; see process_tree.h);
//    and for its whole life (start, idle, downloads, exit) exact from RUSAGE_CHILDREN around
//    its run: this program is a child subreaper, so processes Zemlo leaves behind are reaped
//    here and counted too.
//  - memory: the sum of VmRSS over the tree, sampled every 50 ms (peak during the downloads),
//    with RssAnon beside it (VmRSS counts the mapped pages of the files being written, which
//    live in tmpfs here; RssAnon is the programs' own memory) and the sum of PSS (each shared
//    page split among the processes sharing it, so it counts once). Idle: one sample after 3 s on
//    the start page. The peak covers the whole download time (which may be under a second).
//
// Run under Xvfb (settings as environment variables):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/five_downloads_bench
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_tree.h"
#include "download/task_store.h"
#include "platform/os/text_codec.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::median;
using bench::PeakSampler;
using bench::sample_tree;
using test::ProgramRun;

constexpr int kFiles = 5;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// User + system seconds of the children this process has waited for.
double children_cpu_s() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Waits for processes left to this subreaper (none of `keep`) for up to `limit`.
void reap_orphans(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG | __WALL);
        if (pid <= 0) std::this_thread::sleep_for(20ms);
    }
}

std::string file_name(int i) { return "f" + std::to_string(i + 1) + ".bin"; }

struct DownloadFigures {
    double seconds = 0;     // until all five files were complete
    double stored_s = 0;    // Zemlo: until down_list.dat held all five as Completed
    double cpu_s = 0;       // during the downloads
    double life_cpu_s = 0;  // Zemlo: start to exit
    long peak_rss_kb = 0;
    long peak_anon_kb = 0;
    long peak_pss_kb = 0;
    long idle_rss_kb = 0;  // Zemlo: idle on the start page
    long idle_anon_kb = 0;
    long idle_pss_kb = 0;
};

class FiveDownloads {
  public:
    FiveDownloads(fs::path work, int size_mib)
        : work_(std::move(work)), size_(std::size_t(size_mib) << 20) {
        fs::create_directories(work_ / "files");
        for (int i = 0; i < kFiles; ++i) {
            const std::string data = test::make_data(size_, unsigned(11 + i));
            test::write_file(work_ / "files" / file_name(i), data);
            sha_.push_back(test::sha256(data));
        }
        service_ = std::make_unique<test::ReferenceService>(
            test::ReferenceServiceOptions{.files_dir = work_ / "files", .auto_login = "tester"});
    }

    bool service_running() const { return service_->running(); }
    std::string service_log() const { return service_->log(); }
    std::size_t file_size() const { return size_; }

    // True when the five files in `folder` have their sizes (and, with `sha`, their bytes).
    bool check(const fs::path& folder, bool sha) const {
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = folder / file_name(i);
            std::error_code ec;
            if (fs::file_size(file, ec) != size_ || ec) {
                std::fprintf(stderr, "%s: wrong size or missing\n", file.c_str());
                return false;
            }
            if (sha && test::sha256(test::read_file(file)) != sha_[std::size_t(i)]) {
                std::fprintf(stderr, "%s: bytes differ from the source\n", file.c_str());
                return false;
            }
        }
        return true;
    }

    DownloadFigures zemlo(int run, bool sha) {
        const fs::path dir = install(run);
        const fs::path save = dir / "下载";
        DownloadFigures f;
        const double cpu_before = children_cpu_s();
        const std::int64_t pages_before = service_->last_event("pages");
        {
            std::vector<std::string> env = test::web_engine_env();
            ProgramRun app(dir / "Zemlo", {}, work_ / ("zemlo" + std::to_string(run) + ".err"),
                           env);
            if (!service_->wait_for_page("start", 120s, pages_before)) {
                std::fprintf(stderr, "Zemlo never showed the start page:\n%s\n",
                             app.stderr_text().c_str());
                return {};
            }
            std::this_thread::sleep_for(3s);
            const bench::TreeSample idle = sample_tree(app.pid());
            f.idle_rss_kb = idle.rss_kb;
            f.idle_anon_kb = idle.anon_kb;
            f.idle_pss_kb = idle.pss_kb;

            const double cpu0 = sample_tree(app.pid()).cpu_s;
            PeakSampler peak({app.pid()});
            const auto t0 = Clock::now();
            for (int i = 0; i < kFiles; ++i) {
                const std::string fields = file_name(i) + "||" + std::to_string(size_) + "||" +
                                           service_->url("files/" + file_name(i)) + "||sid=1||0";
                service_->queue_action(
                    "start", {{"kind", "query"}, {"text", "zmlo://download/" + hex(fields)}});
            }
            const bool done = ProgramRun::wait_until(
                [&] {
                    int complete = 0;
                    for (int i = 0; i < kFiles; ++i) complete += fs::exists(save / file_name(i));
                    return complete == kFiles;
                },
                600s);
            f.seconds = seconds_since(t0);
            f.cpu_s = sample_tree(app.pid()).cpu_s - cpu0;
            peak.stop();
            f.peak_rss_kb = peak.peak_rss_kb();
            f.peak_anon_kb = peak.peak_anon_kb();
            f.peak_pss_kb = peak.peak_pss_kb();
            f.peak_pss_kb = peak.peak_pss_kb();
            if (!done) {
                std::fprintf(stderr, "Zemlo did not complete the five files:\n%s\n",
                             app.stderr_text().c_str());
                return {};
            }
            ProgramRun::wait_until(
                [&] {
                    int completed = 0;
                    for (const auto& t :
                         download::TaskStore(dir / "down_list.dat").store_load_all().tasks) {
                        completed += t.status == 3;
                    }
                    return completed == kFiles;
                },
                60s);
            f.stored_s = seconds_since(t0);
            if (!check(save, sha)) return {};
            ::kill(app.pid(), SIGTERM);
            app.wait_exit(60s);
        }
        reap_orphans(1s);
        f.life_cpu_s = children_cpu_s() - cpu_before;
        fs::remove_all(dir);
        return f;
    }

    DownloadFigures fetch(int run, bool sha) {
        const fs::path out = work_ / ("fetch" + std::to_string(run));
        fs::create_directories(out);
        DownloadFigures f;
        const double cpu_before = children_cpu_s();
        std::vector<std::unique_ptr<ProgramRun>> runs;
        // The runs print the paths of their files on standard output: to /dev/null, not into
        // the table.
        std::fflush(stdout);
        const int saved_stdout = ::dup(1);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null_fd, 1);
        const auto t0 = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            runs.push_back(std::make_unique<ProgramRun>(
                ZEMLO_FETCH_PROGRAM,
                std::vector<std::string>{service_->url("files/" + file_name(i)), "-o",
                                         out.string()},
                out / (file_name(i) + ".err")));
        }
        ::dup2(saved_stdout, 1);
        ::close(saved_stdout);
        ::close(null_fd);
        std::vector<pid_t> pids;
        for (const auto& r : runs) pids.push_back(r->pid());
        PeakSampler peak(pids);
        bool ok = true;
        for (auto& r : runs) ok = r->wait_exit(600s) == 0 && ok;
        f.seconds = seconds_since(t0);
        peak.stop();
        f.cpu_s = children_cpu_s() - cpu_before;
        f.life_cpu_s = f.cpu_s;
        f.peak_rss_kb = peak.peak_rss_kb();
        f.peak_anon_kb = peak.peak_anon_kb();
        f.peak_pss_kb = peak.peak_pss_kb();
        if (!ok || !check(out, sha)) {
            std::fprintf(stderr, "a zemlo-fetch run failed; see %s/*.err\n", out.c_str());
            return {};
        }
        fs::remove_all(out);
        return f;
    }

    // The bare view idle on the start page: one sample of its tree after 3 s.
    bench::TreeSample bare_view_idle(int run) {
        const std::int64_t pages_before = service_->last_event("pages");
        ProgramRun view(BARE_VIEW_PROGRAM, {service_->base_url()},
                        work_ / ("bare" + std::to_string(run) + ".err"), test::web_engine_env());
        if (!service_->wait_for_page("start", 120s, pages_before)) return {};
        std::this_thread::sleep_for(3s);
        const bench::TreeSample idle = sample_tree(view.pid());
        ::kill(view.pid(), SIGTERM);
        view.wait_exit(30s);
        reap_orphans(500ms);
        return idle;
    }

  private:
    static std::string hex(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
        return out;
    }

    // A run directory: Zemlo, stand-ins for its companion programs, the settings (GB18030, as
    // the program keeps them) and the installation pointing at the service.
    fs::path install(int run) {
        const fs::path dir = work_ / ("zemlo-run" + std::to_string(run));
        fs::create_directories(dir / "下载");
        test::install_program(dir, ZEMLO_PROGRAM);
        test::write_file(
            dir / "config",
            os::utf8_to_gb18030("[system]\nalerted_union_magnet=1\nis_union_magnet=1\n"
                                "[down]\nsave_path=" +
                                (dir / "下载").string() + "/\nmax_down_num=5\nengine=http\n"));
        service_->write_installation(dir);
        return dir;
    }

    fs::path work_;
    std::size_t size_;
    std::vector<std::string> sha_;
    std::unique_ptr<test::ReferenceService> service_;
};

double mib(long kb) { return double(kb) / 1024; }

int run() {
    // Processes a program leaves behind come to this one, so their CPU time is counted.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int runs = bench::env_int("RUNS", 5);
    const int size_mib = bench::env_int("SIZE_MIB", 256);
    const char* bench_dir = std::getenv("BENCH_DIR");
    std::unique_ptr<test::TempDir> own;
    fs::path work;
    if (bench_dir && *bench_dir) {
        work = fs::path(bench_dir) / ("five_downloads." + std::to_string(::getpid()));
    } else {
        work = fs::path("/dev/shm") / ("five_downloads." + std::to_string(::getpid()));
    }
    fs::create_directories(work);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};

    FiveDownloads bench(work, size_mib);
    if (!bench.service_running()) {
        std::fprintf(stderr, "the reference service did not start:\n%s\n",
                     bench.service_log().c_str());
        return 1;
    }
    std::vector<DownloadFigures> zemlo, fetch;
    std::vector<double> bare_rss, bare_anon, bare_pss;
    for (int r = 0; r < runs; ++r) {
        const bool sha = r == 0;
        if (r % 2 == 0) {
            zemlo.push_back(bench.zemlo(r, sha));
            fetch.push_back(bench.fetch(r, sha));
        } else {
            fetch.push_back(bench.fetch(r, sha));
            zemlo.push_back(bench.zemlo(r, sha));
        }
        const bench::TreeSample bare = bench.bare_view_idle(r);
        bare_rss.push_back(double(bare.rss_kb));
        bare_anon.push_back(double(bare.anon_kb));
        bare_pss.push_back(double(bare.pss_kb));
        if (zemlo.back().seconds <= 0 || fetch.back().seconds <= 0 || bare.rss_kb == 0) {
            std::fprintf(stderr, "run %d failed\n", r);
            return 1;
        }
        std::printf("run %d: Zemlo %.2f s (stored Completed %.2f s), zemlo-fetch %.2f s\n", r,
                    zemlo.back().seconds, zemlo.back().stored_s, fetch.back().seconds);
        std::fflush(stdout);
    }

    const auto med = [](const std::vector<DownloadFigures>& v, auto field) {
        std::vector<double> values;
        for (const auto& f : v) values.push_back(double(f.*field));
        return median(values);
    };
    const double total_mib = double(kFiles) * size_mib;
    const double zs = med(zemlo, &DownloadFigures::seconds);
    const double fs_ = med(fetch, &DownloadFigures::seconds);
    std::printf("\nfive %d MiB downloads at once, median of %d runs     %12s %12s\n", size_mib,
                runs, "Zemlo", "zemlo-fetch");
    std::printf("%-52s %10.2f s %10.2f s\n", "wall time until all five files are complete", zs,
                fs_);
    std::printf("%-52s %10.2f s %12s\n", "  until down_list.dat holds all five as Completed",
                med(zemlo, &DownloadFigures::stored_s), "-");
    std::printf("%-52s %6.0f MiB/s %6.0f MiB/s\n", "aggregate throughput", total_mib / zs,
                total_mib / fs_);
    std::printf("%-52s %10.2f s %10.2f s\n", "tree CPU time (user+sys) during the downloads",
                med(zemlo, &DownloadFigures::cpu_s), med(fetch, &DownloadFigures::cpu_s));
    std::printf("%-52s %10.2f s %12s\n", "  Zemlo's whole life (start, idle, downloads, exit)",
                med(zemlo, &DownloadFigures::life_cpu_s), "-");
    std::printf("%-52s %8.0f MiB %8.0f MiB\n", "peak tree RSS during the downloads",
                mib(long(med(zemlo, &DownloadFigures::peak_rss_kb))),
                mib(long(med(fetch, &DownloadFigures::peak_rss_kb))));
    std::printf("%-52s %8.0f MiB %8.0f MiB\n", "  of it RssAnon (without mapped files)",
                mib(long(med(zemlo, &DownloadFigures::peak_anon_kb))),
                mib(long(med(fetch, &DownloadFigures::peak_anon_kb))));
    const auto each = [](const std::vector<DownloadFigures>& v, auto field) {
        std::vector<double> values;
        for (const auto& f : v) values.push_back(double(f.*field));
        return values;
    };
    std::printf("throughput ratio Zemlo / zemlo-fetch: %s (goal at least 0.95: %s)\n",
                bench::ratio_text(each(fetch, &DownloadFigures::seconds),
                                  each(zemlo, &DownloadFigures::seconds))
                    .c_str(),
                fs_ / zs >= 0.95 ? "met" : "missed");
    const double cpu_ratio =
        med(zemlo, &DownloadFigures::cpu_s) / med(fetch, &DownloadFigures::cpu_s);
    std::printf("tree CPU ratio Zemlo / zemlo-fetch: %s (goal at most 1.2: %s)\n\n",
                bench::ratio_text(each(zemlo, &DownloadFigures::cpu_s),
                                  each(fetch, &DownloadFigures::cpu_s))
                    .c_str(),
                cpu_ratio <= 1.2 ? "met" : "missed");

    std::printf("process tree memory, median of %d runs              %12s %12s %12s\n", runs,
                "VmRSS", "RssAnon", "PSS");
    const auto memory_row = [](const char* what, double rss, double anon, double pss) {
        std::printf("%-52s %8.0f MiB %8.0f MiB %8.0f MiB\n", what, mib(long(rss)), mib(long(anon)),
                    mib(long(pss)));
    };
    memory_row("Zemlo idle on the start page", med(zemlo, &DownloadFigures::idle_rss_kb),
               med(zemlo, &DownloadFigures::idle_anon_kb),
               med(zemlo, &DownloadFigures::idle_pss_kb));
    memory_row("bare_view idle on the same page", median(bare_rss), median(bare_anon),
               median(bare_pss));
    memory_row("Zemlo peak during the downloads", med(zemlo, &DownloadFigures::peak_rss_kb),
               med(zemlo, &DownloadFigures::peak_anon_kb),
               med(zemlo, &DownloadFigures::peak_pss_kb));
    std::printf(
        "ratios Zemlo / bare_view idle: VmRSS %.2f, PSS %.2f; peak during the downloads / "
        "bare_view idle: VmRSS %.2f, PSS %.2f\n",
        med(zemlo, &DownloadFigures::idle_rss_kb) / median(bare_rss),
        med(zemlo, &DownloadFigures::idle_pss_kb) / median(bare_pss),
        med(zemlo, &DownloadFigures::peak_rss_kb) / median(bare_rss),
        med(zemlo, &DownloadFigures::peak_pss_kb) / median(bare_pss));
    return 0;
}

}  // namespace
}  // namespace zemlo

int main() { return zemlo::run(); }
