// Transfer-list benchmark, in one process: the real download window (its web view showing the
// reference service's /download_home page) and the real download manager, on a task store of
// 10,000 records written as the program writes them (TaskStore::encode_record, GB18030).
//
//   load:       the stored list is loaded when the download window is created, off the UI
//               thread, and its rows reach the page batch by batch once the page is ready. 5
//               runs (RUNS), each with a fresh window, manager and task table, so every run is a
//               first load of the store. Measured: from the window's creation until the table
//               holds all 10,000 tasks (the load), and until the page holds all 10,000 rows: in
//               the document (a mutation observer in the page notes the time right after the
//               script that added them) and rendered (a script counting the rows answers; the
//               page renders the new rows before it runs the next script); also from the list
//               page's document ready (the view's load end) until the rows were in the
//               document, and the UI thread's time spent on the load: the manager's
//               document_ready call and the row batches handed to the UI thread.
//   timer pass: 5 of the 10,000 tasks running on an engine that reports progress and speed
//               (a fake: the passes are measured, not the transfer); 300 timer passes of the
//               real scheduler with the real store and the real page (the batched script handed
//               to the view); median and 99th percentile of the UI thread's time per pass.
// Of the stored tasks 9 in 10 are completed, 1 in 10 paused with some progress (the load then
// creates its engine record and shows its progress); with PAUSED=1 all 10,000 are paused with
// some progress, each with its HTTP engine record. No partial files exist, so before the
// folder was read once the HTTP engine looked for the owner records of all 101 possible names of
// each (the worst case). The tasks started are the last five, the worst case for anything that
// scans the store. The service runs without test control, so the page does not report its calls
// and does only what it does for a user.
//
// Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/transfer_list_bench
//   PAUSED=1 xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/transfer_list_bench
// (RUNS sets the number of load runs, default 5.)
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/queued_ui_thread.h"
#include "bench/process_tree.h"
#include "download/download_manager.h"
#include "download/system_launcher.h"
#include "download/task_store.h"
#include "download/transfer_window.h"
#include "platform/os/clock.h"
#include "platform/webview/web_view.h"
#include "support/program_install.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"
#include "ui/platform/page_server.h"
#include "unit/download/download_fakes.h"

namespace zemlo::download {
namespace {

using Clock = std::chrono::steady_clock;
using bench::median;
using bench::percentile;
using zemlo::test::evaluate;
using zemlo::test::wait_for;

constexpr std::size_t kTasks = 10000;
constexpr int kPasses = 300;
constexpr int kRunning = 5;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// PAUSED=1: every stored task paused with some progress (each gets its engine record).
bool all_paused() {
    const char* text = std::getenv("PAUSED");
    return text && *text == '1';
}

DownloadTask stored_task(std::size_t i, const std::filesystem::path& save_dir) {
    DownloadTask t;
    t.task_id = std::to_string(1704135800000000ull + i);
    t.filename = "电影 第" + std::to_string(i) + "集.mp4";
    t.filetype = "1";
    t.filesize = 734003200 + static_cast<std::int64_t>(i);
    t.save_path = save_dir.string() + "/";
    t.url = "http://127.0.0.1:9/files/" + std::to_string(i) + "?token=abcdef0123456789";
    t.cookie = "sid=0123456789";
    const bool paused = all_paused() || i % 10 == 0 || i >= kTasks - kRunning;
    t.status = static_cast<std::int32_t>(paused ? TaskStatus::Paused : TaskStatus::Completed);
    t.progress = paused ? static_cast<std::int32_t>(i % 97 + 1) : 100;
    return t;
}

// down_list.dat with kTasks records, written in one go.
void write_store(const std::filesystem::path& run_dir) {
    std::string bytes;
    bytes.reserve(kTasks * TaskStore::kRecordSize);
    for (std::size_t i = 0; i < kTasks; ++i) {
        bytes += TaskStore::encode_record(stored_task(i, run_dir / "下载"));
    }
    zemlo::test::write_file(run_dir / "down_list.dat", bytes);
}

constexpr char kMarkScript[] = R"JS(
window.bench_marks = {ready: performance.now()};
new MutationObserver(function () {
  if (!bench_marks.rows && document.getElementById('rows').children.length >= 10000) {
    bench_marks.rows = performance.now();
  }
}).observe(document.getElementById('rows'), {childList: true});
)JS";

// The page's rows, counted in the page.
int page_rows(TransferWindow& window) {
    return evaluate(window.view().widget()->page(),
                    "document.getElementById('rows') ? "
                    "document.getElementById('rows').children.length : -1")
        .toInt();
}

// The window's page as the manager's sink, keeping the size of the largest script handed on.
class MeasuredPage final : public TransferPage {
  public:
    explicit MeasuredPage(TransferPage& page) : page_(page) {}
    void run_script(std::string_view script) override {
        largest_ = std::max(largest_, script.size());
        page_.run_script(script);
    }
    std::size_t largest() const { return largest_; }

  private:
    TransferPage& page_;
    std::size_t largest_ = 0;
};

// The UI thread as the program has it, with the time the work handed to it took.
class MeasuredUiThread final : public bridge::UiThread {
  public:
    void post(std::function<void()> work) override {
        ui_.post([this, work = std::move(work)] {
            const auto t0 = Clock::now();
            work();
            spent_s += seconds_since(t0);
        });
    }
    double spent_s = 0;

  private:
    QueuedUiThread ui_;
};

// The download window and manager as the program builds them, on `run_dir`, with the task
// table, settings and collaborators of this object.
struct ListWindow {
    TaskTable table;
    test::ScriptedEngine second;
    test::FakeSettings settings;
    test::RecordingToaster toaster;
    test::FolderTrash trash{std::filesystem::temp_directory_path() / "zemlo-bench-trash"};
    test::ScriptedQuestion question;
    os::SystemClock clock;
    std::unique_ptr<SystemLauncher> launcher;
    MeasuredUiThread ui_thread;
    Clock::time_point created_at;       // the window's creation begins
    Clock::time_point manager_at;       // the manager's creation begins
    Clock::time_point load_at;          // the manager exists: its load has begun
    std::unique_ptr<TransferWindow> window;
    std::unique_ptr<MeasuredPage> page;
    std::unique_ptr<DownloadManager> manager;
    bool ready = false;
    Clock::time_point ready_at;
    double document_ready_s = 0;

    ListWindow(const std::string& base_url, const std::filesystem::path& run_dir,
               const std::string& engine) {
        settings.engine_value = engine;
        launcher = std::make_unique<SystemLauncher>(run_dir);
        created_at = Clock::now();
        window = std::make_unique<TransferWindow>(
            nullptr, TransferWindow::Options{base_url, "zemlo_win_1.0", 100});
        page = std::make_unique<MeasuredPage>(*window);
        manager_at = Clock::now();
        manager = std::make_unique<DownloadManager>(DownloadManager::Collaborators{
            .table = table,
            .second_engine = second,
            .settings = settings,
            .page = *page,
            .toaster = toaster,
            .clock = clock,
            .launcher = *launcher,
            .trash = trash,
            .question = question,
            .task_list = run_dir / "down_list.dat",
            .failure_log = run_dir / "down_err.dat",
            .segments_per_task = {},
            .retries_per_failure = {},
            .segment_threads = DownloadManager::kSegmentThreads,
            .pump_events = [] { QCoreApplication::processEvents(); },
            .ui_thread = ui_thread,
            .sleep = {}});
        load_at = Clock::now();
        DownloadManager* m = manager.get();
        window->attach({.document_ready =
                            [this, m] {
                                if (ready) return;
                                ready_at = Clock::now();
                                // A page-side mark at the document ready, and
                                // one when the rows are all in the document (a
                                // mutation observer runs right after the script that
                                // added them, before the page renders them).
                                window->view().run_script(kMarkScript);
                                m->document_ready();
                                document_ready_s = seconds_since(ready_at);
                                ready = true;
                            },
                        .file_menu = [m](std::string_view c, std::string_view id) {
                            m->file_menu(c, id);
                        }});
        window->show();
    }
    ~ListWindow() {
        manager.reset();
        window.reset();
    }

    // Waits until the table holds every task; the seconds from the end of the manager's
    // creation (which begins the load last), or -1.
    double wait_loaded() {
        const auto all_in_table = [this] {
            auto lock = table.lock();
            return table.task_count() >= kTasks;
        };
        while (!all_in_table()) {
            if (seconds_since(load_at) > 300) return -1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return seconds_since(load_at);
    }
    // Waits for the document ready and then for every row; the seconds from the window's
    // creation until the page held them all (rendered), or -1.
    double wait_all_rows() {
        if (!wait_for([this] { return ready; }, std::chrono::seconds(120))) return -1;
        while (page_rows(*window) < static_cast<int>(kTasks)) {
            if (seconds_since(ready_at) > 300) return -1;
        }
        const double s = seconds_since(created_at);
        dom_s = evaluate(window->view().widget()->page(),
                         "(bench_marks.rows - bench_marks.ready) / 1000")
                    .toDouble();
        ready_s = std::chrono::duration<double>(ready_at - created_at).count();
        return s;
    }
    // From the page's mark at the document ready until all rows were in the document.
    double dom_s = 0;
    // From the window's creation until the document ready.
    double ready_s = 0;
};

int run() {
    zemlo::test::ReferenceService service({.test_control = false});
    if (!service.running()) {
        std::fprintf(stderr, "the reference service did not start:\n%s\n", service.log().c_str());
        return 1;
    }
    zemlo::test::TempDir dir;
    std::filesystem::create_directories(dir / "下载");

    const char* runs_text = std::getenv("RUNS");
    const int load_runs = runs_text && *runs_text ? std::atoi(runs_text) : 5;
    std::vector<double> table_s, rows_s, ready_s, dom_s, ready_call_s, ui_s, manager_s;
    for (int r = 0; r < load_runs; ++r) {
        write_store(dir.path());
        ListWindow list(service.base_url(), dir.path(), "http");
        const double loaded = list.wait_loaded();
        const double s = loaded < 0 ? -1 : list.wait_all_rows();
        if (s < 0) {
            std::fprintf(stderr, "run %d: the page never held all %zu rows\n", r, kTasks);
            return 1;
        }
        table_s.push_back(loaded);
        manager_s.push_back(std::chrono::duration<double>(list.load_at - list.manager_at).count());
        rows_s.push_back(s);
        ready_s.push_back(list.ready_s);
        dom_s.push_back(list.dom_s);
        ready_call_s.push_back(list.document_ready_s);
        ui_s.push_back(list.document_ready_s + list.ui_thread.spent_s);
        std::printf("load run %d: manager created in %.3f s, then all tasks in the table in "
                    "%.3f s; all rows rendered %.3f s after the window's creation; document "
                    "ready at %.3f s, rows in the document %.3f s after it; UI thread: "
                    "document_ready call %.3f s, row batches %.3f s (%zu script runs, the "
                    "largest %zu bytes)\n",
                    r, manager_s.back(), loaded, s, list.ready_s, list.dom_s, list.document_ready_s,
                    list.ui_thread.spent_s, list.window->scripts_run(), list.page->largest());
    }

    // Timer passes: the second engine (the fake) takes the tasks, so that five run.
    write_store(dir.path());
    ListWindow list(service.base_url(), dir.path(), "xl");
    if (list.wait_all_rows() < 0) return 1;
    std::vector<std::string> running;
    for (std::size_t i = kTasks - kRunning; i < kTasks; ++i) {
        const DownloadTask t = stored_task(i, dir / "下载");
        running.push_back(t.filename);
        list.manager->file_menu("start", t.task_id);
    }
    std::vector<double> pass_ms;
    for (int p = 0; p < kPasses; ++p) {
        for (std::size_t k = 0; k < running.size(); ++k) {
            EngineReport& report = list.second.report(running[k]);
            report.percent = static_cast<int>((p + k) % 99);
            report.speed = static_cast<std::uint32_t>(1 << 20) * static_cast<std::uint32_t>(k + 1) +
                           static_cast<std::uint32_t>(p);
        }
        const auto t0 = Clock::now();
        list.manager->timer_pass();
        pass_ms.push_back(seconds_since(t0) * 1000);
        // The page runs the pass's script before the next pass, as with the one-second timer.
        wait_for([] { return false; }, std::chrono::milliseconds(30));
    }
    const int rows_after = page_rows(*list.window);

    std::printf("\n%-62s %10s %10s\n",
                all_paused() ? "transfer list, 10,000 stored paused tasks"
                             : "transfer list, 10,000 stored tasks",
                "median", "p99");
    std::printf("%-62s %8.3f s\n", "the manager's creation (engine and dispatch pools start)",
                median(manager_s));
    std::printf("%-62s %8.3f s\n", "then -> all 10,000 tasks in the table (the load)",
                median(table_s));
    std::printf("%-62s %8.3f s\n", "window created -> list page's document ready",
                median(ready_s));
    std::printf("%-62s %8.3f s\n", "document ready -> all 10,000 rows in the document",
                median(dom_s));
    std::printf("%-62s %8.3f s\n", "window created -> all rows rendered (page answers again)",
                median(rows_s));
    std::printf("%-62s %8.3f s\n", "UI thread on the load (document_ready + row batches)",
                median(ui_s));
    std::printf("%-62s %8.3f s\n", "  of it the document_ready call", median(ready_call_s));
    std::printf("%-62s %7.3f ms %7.3f ms\n", "UI thread per timer pass, 5 running (300 passes)",
                median(pass_ms), percentile(pass_ms, 0.99));
    std::printf("goals: load under 0.5 s (%s), rows in the document under 2 s after the document "
                "ready (%s), timer pass median under 5 ms (%s); rows after the passes: %d\n",
                median(table_s) < 0.5 ? "met" : "missed", median(dom_s) < 2 ? "met" : "missed",
                median(pass_ms) < 5 ? "met" : "missed", rows_after);
    return 0;
}

}  // namespace
}  // namespace zemlo::download

int main(int argc, char** argv) {
    // Qt WebEngine as the tests run it: sandbox off, no GPU process when run as root.
    for (const std::string& setting : zemlo::test::web_engine_env()) {
        const auto eq = setting.find('=');
        ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 0);
    }
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return zemlo::download::run();
}
