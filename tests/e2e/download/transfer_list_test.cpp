// The download path through the real Zemlo: the transfer-list page of the reference service in
// the download window, stored tasks loaded and downloaded by both engines, the list page's
// commands, the running limit, a restart and a termination signal in the middle of a download.
// Files come from the reference service or from a slow server of the test's own.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/os/text_codec.h"
#include "download/task_store.h"
#include "service/generated_bytes.h"
#include "support/file_kinds.h"
#include "support/page_commands.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/recording_program.h"
#include "support/reference_service.h"
#include "support/slow_file_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using download::DownloadTask;
using download::TaskStore;
using nlohmann::json;
using test::ProgramRun;

// A run directory with Zemlo, stand-ins for its companion programs, the second engine's
// library, settings and the installation pointing at the service; a recording stand-in for
// the desktop's opener comes first in PATH.
class ZemloRun {
  public:
    explicit ZemloRun(const test::ReferenceService& service, int max_down_num = 5,
                      const std::string& engine = "http") {
        namespace fs = std::filesystem;
        fs::create_directories(dir_ / "run" / "下载");
        fs::create_directories(dir_ / "bin");
        test::install_program(run(), ZEMLO_PROGRAM);
        fs::copy_file(ZEMLO_XLDL_LIBRARY, run() / "libxldl.so");
        test::write_recording_program(dir_ / "bin" / "xdg-open", opener_args());
        // The settings file is stored in GB18030, like every file the program keeps.
        test::write_file(
            run() / "config",
            os::utf8_to_gb18030(
                "[system]\nalerted_union_magnet=1\nis_union_magnet=1\n[down]\nsave_path=" +
                save_dir().string() + "/\nmax_down_num=" + std::to_string(max_down_num) +
                "\nengine=" + engine + "\n"));
        service.write_installation(run());
    }
    std::filesystem::path run() const { return dir_ / "run"; }
    std::filesystem::path save_dir() const { return dir_ / "run" / "下载"; }
    std::filesystem::path opener_args() const { return dir_ / "bin" / "args"; }

    void store(const std::string& id, const std::string& name, const std::string& url,
               std::int32_t status = -1, std::int32_t progress = 0, const std::string& type = "0") {
        DownloadTask t;
        t.task_id = id;
        t.filename = name;
        t.filetype = type;
        t.save_path = save_dir().string();
        t.url = url;
        t.status = status;
        t.progress = progress;
        TaskStore(run() / "down_list.dat").store_add(t);
    }
    // The stored status of a task; -100 when it is not stored.
    std::int32_t stored_status(const std::string& id) const {
        for (const auto& t : TaskStore(run() / "down_list.dat").store_load_all().tasks) {
            if (t.task_id == id) return t.status;
        }
        return -100;
    }

    // Starts Zemlo with `args` (a second start hands them to the running one).
    std::unique_ptr<ProgramRun> start(std::vector<std::string> args = {}) {
        const char* path = std::getenv("PATH");
        return std::make_unique<ProgramRun>(
            run() / "Zemlo", std::move(args), dir_ / ("zemlo" + std::to_string(++runs_) + ".err"),
            std::vector<std::string>{"QTWEBENGINE_DISABLE_SANDBOX=1",
                                     "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
                                     "PATH=" + (dir_ / "bin").string() + ":" + (path ? path : "")});
    }

  private:
    test::TempDir dir_;
    int runs_ = 0;
};

// A gate in front of the reference service: forwards every request as it came, except for the
// Host header, which names the service (the service lets only a request naming it by its own
// loopback address and port use its test control, through which the pages report), and holds
// the list page's document until the test opens the gate, so that the list page's first
// document ready comes when the test wants it.
class ListPageGate {
  public:
    explicit ListPageGate(const test::ReferenceService& service) : service_port_(service.port()) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        const auto forward = [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/download_home")) {
                std::unique_lock<std::mutex> lock(mutex_);
                opened_.wait(lock, [this] { return open_; });
            }
            httplib::Client client("127.0.0.1", service_port_);
            client.set_read_timeout(60);
            httplib::Headers headers;
            for (const auto& [name, value] : req.headers) {
                if (!skipped(name)) headers.emplace(name, value);
            }
            const httplib::Result answer =
                req.method == "POST" ? client.Post(req.target.c_str(), headers, req.body,
                                                   req.get_header_value("Content-Type").c_str())
                                     : client.Get(req.target.c_str(), headers);
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            for (const auto& [name, value] : answer->headers) {
                if (!skipped(name) && name != "Content-Type") res.headers.emplace(name, value);
            }
            res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
        };
        server_.Get(".*", forward);
        server_.Post(".*", forward);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ListPageGate() {
        open();
        server_.stop();
        thread_.join();
    }
    ListPageGate(const ListPageGate&) = delete;
    ListPageGate& operator=(const ListPageGate&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

  private:
    static bool skipped(const std::string& name) {
        // The body is handed on as it was read (decoded): no encoding is asked for or claimed.
        for (const char* hop : {"Host", "Content-Length", "Transfer-Encoding", "Connection",
                                "Keep-Alive", "Accept-Encoding", "Content-Encoding", "REMOTE_ADDR",
                                "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
            if (name == hop) return true;
        }
        return false;
    }

    int service_port_ = 0;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

struct TransferList : ::testing::Test {
    test::ReferenceService service{{.program = ZEMLO_SERVICE_PROGRAM_FOR_DOWNLOADS}};

    // Waits for a call into the list page: `function` with the task id as first argument and,
    // when given, `second` as its second.
    std::optional<json> call(const std::string& function, const std::string& id,
                             const std::string& second = "", std::chrono::milliseconds limit = 90s,
                             std::int64_t after = 0) {
        std::vector<std::string> leading = {id};
        if (!second.empty()) leading.push_back(second);
        return service.wait_for_call("download_home." + function, leading, limit, after);
    }
    // Queues a list command for the page; returns the newest call before it, so waits for its
    // effects need not read the whole log again.
    std::int64_t command(const std::string& word, const std::string& id) {
        const std::int64_t before = service.last_event("calls");
        EXPECT_NE(service.queue_action(
                      "download_home",
                      {{"kind", "call"}, {"function", "file_menu"}, {"args", {word, id, ""}}}),
                  0);
        return before;
    }
    std::string sha_of(const std::filesystem::path& file) {
        return test::sha256(test::read_file(file));
    }
};

TEST_F(TransferList, StoredTasksLoadDownloadAndComeBackAfterARestart) {
    ASSERT_TRUE(service.running()) << service.log();
    test::SlowFileServer slow;
    slow.add_file("paused", test::make_data(1 << 20));
    ZemloRun zemlo(service);
    const std::string name = "a \"q\" '中文'\u2028 \\x.bin";
    const std::string source = service.url("files/gen/3145733");
    zemlo.store("1000000001", name, source);
    zemlo.store("1000000002", "paused.bin", slow.url("paused"), 1, 40);
    zemlo.store("1000000003", "suspended.bin", service.url("files/gen/1000"), 5);

    auto app = zemlo.start();
    const auto row = call("add_list", "1000000001");
    ASSERT_TRUE(row) << app->stderr_text();
    EXPECT_EQ((*row)["args"][1], "a \"q\" '中文'\u2028 _x.bin");  // one path component
    // Saved as downloading: shown paused with its progress; saved as 5: waiting, then run.
    EXPECT_TRUE(call("set_status", "1000000002", "2"));
    EXPECT_TRUE(call("set_progress", "1000000002", "40"));
    ASSERT_TRUE(call("set_status", "1000000001", "3")) << app->stderr_text();
    EXPECT_TRUE(call("set_status", "1000000003", "3"));

    const std::string expected = test::sha256(test::service_request(source).body);
    EXPECT_EQ(sha_of(zemlo.save_dir() / "a \"q\" '中文'\u2028 _x.bin"), expected);
    EXPECT_EQ(zemlo.stored_status("1000000001"), 3);
    EXPECT_EQ(zemlo.stored_status("1000000002"), 1);  // the load rewrites the page, not the file

    // open_file of a file that is not media: the desktop's opener with exactly its path.
    command("open_file", "1000000001");
    ASSERT_TRUE(
        ProgramRun::wait_until([&] { return std::filesystem::exists(zemlo.opener_args()); }, 30s));
    EXPECT_EQ(test::read_file(zemlo.opener_args()),
              (zemlo.save_dir() / "a \"q\" '中文'\u2028 _x.bin").string() + "\n");

    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
    const std::int64_t before = service.last_event("calls");
    app = zemlo.start();
    EXPECT_TRUE(call("add_list", "1000000001", "", 90s, before)) << app->stderr_text();
    EXPECT_TRUE(call("set_status", "1000000001", "3", 30s, before));
    EXPECT_TRUE(call("set_status", "1000000002", "2", 30s, before));
}

TEST_F(TransferList, FiveRunAndTheSixthWaits) {
    ASSERT_TRUE(service.running()) << service.log();
    // 8 KiB per 50 ms per connection: each task takes about 15 s.
    test::SlowFileServer slow(8 * 1024);
    ZemloRun zemlo(service, 5);
    for (int i = 1; i <= 6; ++i) {
        slow.add_file("f" + std::to_string(i), test::make_data(12 << 20, unsigned(i)));
        zemlo.store("200000000" + std::to_string(i), "f" + std::to_string(i) + ".bin",
                    slow.url("f" + std::to_string(i)));
    }
    auto app = zemlo.start();
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(call("set_status", "200000000" + std::to_string(i), "1"))
            << i << app->stderr_text();
    }
    EXPECT_FALSE(call("set_status", "2000000006", "1", 3s));
    // It starts once a running task has completed.
    EXPECT_TRUE(call("set_status", "2000000006", "1", 120s));
    EXPECT_TRUE(call("set_status", "2000000001", "3", 120s));
}

TEST_F(TransferList, PauseStartDeleteAndRemoveFromTheListPage) {
    ASSERT_TRUE(service.running()) << service.log();
    test::SlowFileServer slow(8 * 1024);
    const std::string data = test::make_data(12 << 20);
    ZemloRun zemlo(service, 3);
    for (int i = 1; i <= 3; ++i) {
        slow.add_file("f" + std::to_string(i), data);
        zemlo.store("200000000" + std::to_string(i), "f" + std::to_string(i) + ".bin",
                    slow.url("f" + std::to_string(i)));
    }
    auto app = zemlo.start();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(call("set_status", "200000000" + std::to_string(i), "1"))
            << i << app->stderr_text();
    }

    std::int64_t before = command("pause", "2000000001");
    EXPECT_TRUE(call("set_status", "2000000001", "2", 90s, before));
    ProgramRun::wait_until([&] { return zemlo.stored_status("2000000001") == 2; }, 30s);
    EXPECT_EQ(zemlo.stored_status("2000000001"), 2);

    // Delete of a running task: removed after the stop, with its files.
    before = command("delete", "2000000002");
    ASSERT_TRUE(call("remove_item", "2000000002", "", 90s, before));
    EXPECT_TRUE(ProgramRun::wait_until(
        [&] {
            for (const auto& e : std::filesystem::directory_iterator(zemlo.save_dir())) {
                if (e.path().filename().string().starts_with("f2.")) return false;
            }
            return true;
        },
        30s));
    EXPECT_EQ(zemlo.stored_status("2000000002"), -100);

    // del_list keeps what was written.
    before = command("del_list", "2000000003");
    ASSERT_TRUE(call("remove_item", "2000000003", "", 90s, before));
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(zemlo.save_dir())) {
        kept = kept || e.path().filename().string().starts_with("f3.");
    }
    EXPECT_TRUE(kept);

    // Start again from the list page: the paused task completes with the source's bytes.
    before = command("start", "2000000001");
    ASSERT_TRUE(call("set_status", "2000000001", "3", 180s, before)) << app->stderr_text();
    EXPECT_EQ(sha_of(zemlo.save_dir() / "f1.bin"), test::sha256(data));
    EXPECT_EQ(zemlo.stored_status("2000000001"), 3);
}

TEST_F(TransferList, ATerminationSignalMidDownloadLeavesWhatTheNextStartResumes) {
    ASSERT_TRUE(service.running()) << service.log();
    test::SlowFileServer slow;
    const std::string data = test::make_data(16 << 20);
    slow.add_file("big", data);
    ZemloRun zemlo(service);
    zemlo.store("3000000001", "big.bin", slow.url("big"));

    auto app = zemlo.start();
    ASSERT_TRUE(service.wait_for_event(
        "calls",
        [](const json& e) {
            return e.value("function", "") == "download_home.set_progress" &&
                   e["args"][0] == "3000000001" && std::stoi(e["args"][1].get<std::string>()) >= 10;
        },
        120s))
        << app->stderr_text();
    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
    // The exit stopped it and recorded it paused, with what the next run resumes from.
    EXPECT_EQ(zemlo.stored_status("3000000001"), 2);
    EXPECT_TRUE(std::filesystem::exists(zemlo.save_dir() / "big.bin.tarvikcfg"));

    const std::size_t requests = slow.request_starts().size();
    const std::int64_t before = service.last_event("calls");
    app = zemlo.start();
    ASSERT_TRUE(call("set_status", "3000000001", "2", 90s, before)) << app->stderr_text();
    command("start", "3000000001");
    ASSERT_TRUE(call("set_status", "3000000001", "3", 180s, before)) << app->stderr_text();
    EXPECT_EQ(sha_of(zemlo.save_dir() / "big.bin"), test::sha256(data));
    // The second run asked only for what was missing (the probe asks for byte 1).
    const auto starts = slow.request_starts();
    ASSERT_GT(starts.size(), requests);
    for (std::size_t i = requests; i < starts.size(); ++i) EXPECT_GT(starts[i], 0);
}

TEST_F(TransferList, TheSecondEngineDownloadsTheSameFile) {
    ASSERT_TRUE(service.running()) << service.log();
    ZemloRun zemlo(service, 5, "xl");
    const std::string source = service.url("files/gen/2097169");
    zemlo.store("4000000001", "second.bin", source);
    auto app = zemlo.start();
    ASSERT_TRUE(call("set_status", "4000000001", "3", 120s)) << app->stderr_text();
    EXPECT_EQ(sha_of(zemlo.save_dir() / "second.bin"),
              test::sha256(test::service_request(source).body));
}

// A FIFO planted where a download's owner record goes (NAME.tarvikown) freezes nothing: the
// stored list loads, the download completes under a name whose files are its own, the FIFO
// stays as it was, and a termination signal ends Zemlo promptly, at the first start and at the
// next one, whose load meets the FIFOs again.
TEST_F(TransferList, AFifoAtAnOwnerRecordFreezesNothing) {
    ASSERT_TRUE(service.running()) << service.log();
    ZemloRun zemlo(service);
    const std::string source = service.url("files/gen/1048589");
    zemlo.store("7000000001", "fifo.bin", source);
    zemlo.store("7000000002", "paused.bin", service.url("files/gen/2000"), 2, 30);
    const auto fifo = zemlo.save_dir() / "fifo.bin.tarvikown";
    const auto paused_fifo = zemlo.save_dir() / "paused.bin.tarvikown";
    test::plant(test::FileKind::kFifo, fifo, "");
    test::plant(test::FileKind::kFifo, paused_fifo, "");

    auto app = zemlo.start();
    ASSERT_TRUE(call("add_list", "7000000002")) << app->stderr_text();
    ASSERT_TRUE(call("set_status", "7000000001", "3", 120s)) << app->stderr_text();
    const std::string expected = test::sha256(test::service_request(source).body);
    std::string done;
    for (const auto& e : std::filesystem::directory_iterator(zemlo.save_dir())) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.starts_with("fifo") && !name.ends_with(".tarvikown")) {
            done = name;
        }
    }
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(sha_of(zemlo.save_dir() / done), expected);
    EXPECT_TRUE(test::still_planted(test::FileKind::kFifo, fifo, ""));
    EXPECT_TRUE(test::still_planted(test::FileKind::kFifo, paused_fifo, ""));
    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(15s), 0) << app->stderr_text();

    // The next start reads the folder with the FIFOs in it again.
    const std::int64_t before = service.last_event("calls");
    app = zemlo.start();
    EXPECT_TRUE(call("set_status", "7000000001", "3", 90s, before)) << app->stderr_text();
    EXPECT_TRUE(call("set_status", "7000000002", "2", 30s, before));
    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(15s), 0) << app->stderr_text();
    EXPECT_TRUE(test::still_planted(test::FileKind::kFifo, fifo, ""));
}

// A download the start page asks for before the list page's first document ready is held once:
// the list page then shows it once, its deletion removes it for good (a reload of the page does
// not bring it back, nor does a restart), and nothing downloads it a second time.
TEST(EarlyDownload, ADownloadAddedBeforeTheListPageIsReadyIsHeldOnce) {
    test::ReferenceService service(
        {.auto_login = "tester", .program = ZEMLO_SERVICE_PROGRAM_FOR_DOWNLOADS});
    ASSERT_TRUE(service.running()) << service.log();
    ListPageGate gate(service);
    ZemloRun zemlo(service);
    // The program talks to the service through the gate.
    std::string installation = test::read_file(zemlo.run() / "installation");
    installation.replace(installation.find(service.base_url()), service.base_url().size(),
                         gate.base_url());
    test::write_file(zemlo.run() / "installation", installation);
    // A task of an earlier run, so that a reload of the page has a row to show.
    zemlo.store("5000000001", "earlier.bin", service.url("files/gen/1000"), 3, 100);

    auto app = zemlo.start();
    ASSERT_TRUE(service.wait_for_page("start", 120s)) << app->stderr_text();
    const std::string source = service.url("files/gen/1048583");
    ASSERT_NE(service.queue_action(
                  "start",
                  {{"kind", "query"},
                   {"text", test::download_command("early.bin", 1048583, source, "sid=1", "0")}}),
              0);
    // The task is added and stored while the list page is still held.
    std::string id;
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            for (const auto& t : TaskStore(zemlo.run() / "down_list.dat").store_load_all().tasks) {
                if (t.filename == "early.bin") id = t.task_id;
            }
            return !id.empty();
        },
        90s))
        << app->stderr_text();
    EXPECT_FALSE(service.wait_for_page("download_home", 1s));
    gate.open();

    ASSERT_TRUE(service.wait_for_call("download_home.set_status", {id, "3"}, 120s))
        << app->stderr_text();
    EXPECT_EQ(test::sha256(test::read_file(zemlo.save_dir() / "early.bin")),
              test::sha256(test::service_request(source).body));
    // The page got its row once.
    const auto rows_of = [&](const std::string& task, std::int64_t after) {
        int rows = 0;
        for (const json& e : service.events("calls", after)) {
            rows += e.value("function", "") == "download_home.add_list" && e["args"][0] == task;
        }
        return rows;
    };
    EXPECT_EQ(rows_of(id, 0), 1);

    std::int64_t before = service.last_event("calls");
    ASSERT_NE(service.queue_action(
                  "download_home",
                  {{"kind", "call"}, {"function", "file_menu"}, {"args", {"delete", id, ""}}}),
              0);
    ASSERT_TRUE(service.wait_for_call("download_home.remove_item", {id}, 60s, before));
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] { return !std::filesystem::exists(zemlo.save_dir() / "early.bin"); }, 30s));

    // A reload of the list page: the earlier task's row again, the deleted one never.
    before = service.last_event("calls");
    ASSERT_NE(service.queue_action("download_home", {{"kind", "navigate"},
                                                     {"url", gate.base_url() + "/download_home"}}),
              0);
    ASSERT_TRUE(service.wait_for_call("download_home.add_list", {"5000000001"}, 90s, before))
        << app->stderr_text();
    // Nothing brings the deleted task back, on the page, in the store or on the disk.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(service.wait_for_call("download_home.add_list", {id}, 1s, before));
    EXPECT_EQ(zemlo.stored_status(id), -100);
    std::string left;
    for (const auto& e : std::filesystem::directory_iterator(zemlo.save_dir())) {
        left += e.path().filename().string() + " ";
    }
    EXPECT_EQ(left, "");

    // Nor does a restart.
    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
    before = service.last_event("calls");
    app = zemlo.start();
    ASSERT_TRUE(service.wait_for_call("download_home.add_list", {"5000000001"}, 90s, before))
        << app->stderr_text();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(rows_of(id, before), 0);
    EXPECT_EQ(zemlo.stored_status(id), -100);
    EXPECT_FALSE(std::filesystem::exists(zemlo.save_dir() / "early.bin"));
    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
}

// A download that completes in the last moments before a termination signal (no timer pass has
// seen it yet) is recorded as completed: the next start shows it completed and downloads
// nothing again.
TEST_F(TransferList, ADownloadCompletedRightBeforeTheExitIsRecordedCompleted) {
    ASSERT_TRUE(service.running()) << service.log();
    // 16 KiB per 50 ms per connection: a few seconds, so that the run is seen running first.
    test::SlowFileServer slow;
    const std::string data = test::make_data(8 << 20);
    slow.add_file("last", data);
    ZemloRun zemlo(service);
    zemlo.store("6000000001", "last.bin", slow.url("last"));

    auto app = zemlo.start();
    ASSERT_TRUE(call("set_status", "6000000001", "1")) << app->stderr_text();
    // The finished file appears under its name with the engine's final rename: the signal
    // follows at once, well before the timer's next pass.
    const auto target = zemlo.save_dir() / "last.bin";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!std::filesystem::exists(target) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(std::filesystem::exists(target)) << app->stderr_text();
    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
    EXPECT_EQ(zemlo.stored_status("6000000001"), 3);
    EXPECT_EQ(sha_of(target), test::sha256(data));

    const std::int64_t before = service.last_event("calls");
    app = zemlo.start();
    ASSERT_TRUE(call("set_status", "6000000001", "3", 90s, before)) << app->stderr_text();
    std::this_thread::sleep_for(3s);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(zemlo.save_dir())) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"last.bin"});
    EXPECT_EQ(sha_of(target), test::sha256(data));
    ::kill(app->pid(), SIGTERM);
    ASSERT_EQ(app->wait_exit(30s), 0) << app->stderr_text();
}

// The typical download: the start page raises zmlo://download/..., the router adds the task,
// the list page shows it, it completes, and the store keeps it as Completed.
// Waits until the list page is told that task `id` is complete.
bool wait_until_completed(const test::ReferenceService& service, const std::string& id) {
    return service
        .wait_for_event(
            "calls",
            [&](const json& e) {
                return e.value("function", "") == "download_home.set_status" &&
                       e["args"][0] == id && e["args"][1] == "3";
            },
            120s)
        .has_value();
}

TEST(TypicalDownload, FromTheStartPageToACompletedFile) {
    test::ReferenceService service(
        {.auto_login = "tester", .program = ZEMLO_SERVICE_PROGRAM_FOR_DOWNLOADS});
    ASSERT_TRUE(service.running()) << service.log();
    ZemloRun zemlo(service);
    auto app = zemlo.start();
    ASSERT_TRUE(service.wait_for_page("start", 120s)) << app->stderr_text();

    const std::string source = service.url("files/gen/4194319");
    ASSERT_NE(
        service.queue_action("start", {{"kind", "query"},
                                       {"text", test::download_command("电影 \"1\".mp4", 4194319,
                                                                       source, "sid=1", "1")}}),
        0);
    const auto row = service.wait_for_call("download_home.add_list", 90s);
    ASSERT_TRUE(row) << app->stderr_text();
    EXPECT_EQ((*row)["args"][1], "电影 \"1\".mp4");
    EXPECT_EQ((*row)["args"][2], "4.0MB");
    EXPECT_EQ((*row)["args"][3], "1");
    const std::string id = (*row)["args"][0];
    ASSERT_TRUE(wait_until_completed(service, id)) << app->stderr_text();
    EXPECT_EQ(test::sha256(test::read_file(zemlo.save_dir() / "电影 \"1\".mp4")),
              test::sha256(test::service_request(source).body));
    EXPECT_EQ(zemlo.stored_status(id), 3);
}

// The whole road of a magnet link on 127.0.0.1: the link opened with Zemlo reaches the start
// page, the service fetches it from the demo seed into the user's storage, the file joins the
// user's list, and Zemlo downloads it from there to the disk with the seed's bytes.
TEST(MagnetToDisk, ALinkOpenedWithZemloEndsAsTheSeedsBytesOnTheDisk) {
    test::TempDir data;
    test::ReferenceService service({.auto_login = "tester",
                                    .data_dir = data.path(),
                                    .extra_args = {"--bt-loopback", "--demo-seed"},
                                    .program = ZEMLO_SERVICE_PROGRAM_FOR_DOWNLOADS});
    ASSERT_TRUE(service.running()) << service.log();
    const std::string log = service.log();
    const std::size_t at = log.find("demo seed magnet:?");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string link = log.substr(at + 10, log.find('\n', at) - at - 10);
    ASSERT_NE(link.find("x.pe=127.0.0.1:"), std::string::npos) << link;

    ZemloRun zemlo(service);
    auto app = zemlo.start();
    ASSERT_TRUE(service.wait_for_page("start", 120s)) << app->stderr_text();
    auto second = zemlo.start({link});
    EXPECT_EQ(second->wait_exit(60s), 0) << second->stderr_text();
    const auto opened = service.wait_for_call("videder.client_open_magnet", 60s);
    ASSERT_TRUE(opened) << app->stderr_text();
    // The page gets the second start's command line, the link in it.
    EXPECT_NE((*opened)["args"][0].get<std::string>().find(link), std::string::npos)
        << (*opened)["args"][0];

    // The job ends in the user's list (the page polls the job through Zemlo meanwhile).
    const test::ServiceReply login = test::service_request(
        service.url("login"), "POST", "name=tester",
        {"Content-Type: application/x-www-form-urlencoded", service.origin_header()});
    const std::size_t id_at = login.headers.find("user_id=");
    ASSERT_NE(id_at, std::string::npos) << login.headers;
    const std::string cookie = login.headers.substr(id_at, login.headers.find(';', id_at) - id_at);
    json file;
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            const json files = test::page_config(
                test::service_request(service.base_url(), "GET", {}, {"Cookie: " + cookie})
                    .body)["files"];
            for (const json& f : files) {
                if (f.value("name", "") == "BT 演示数据.bin") file = f;
            }
            return !file.is_null();
        },
        120s))
        << service.log();
    const std::string source = service.base_url() + file["url"].get<std::string>().substr(1);
    const std::uint64_t size = file["size"];
    EXPECT_EQ(size, 3u << 20);

    ASSERT_NE(
        service.queue_action("start", {{"kind", "query"},
                                       {"text", test::download_command("BT 演示数据.bin", size,
                                                                       source, "sid=1", "1")}}),
        0);
    const auto row = service.wait_for_call("download_home.add_list", 90s);
    ASSERT_TRUE(row) << app->stderr_text();
    const std::string id = (*row)["args"][0];
    ASSERT_TRUE(wait_until_completed(service, id)) << app->stderr_text();
    EXPECT_EQ(test::sha256(test::read_file(zemlo.save_dir() / "BT 演示数据.bin")),
              test::sha256(service::generated_bytes(0, 3u << 20)));
}

}  // namespace
}  // namespace zemlo
