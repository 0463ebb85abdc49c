// The download window with the download manager and the real HTTP engine, on a list page and a
// slow file server of the test's own on 127.0.0.1: the window's own behaviour, and downloads driven
// from the page (progress to completion, pause and start, delete, del_list, open_file) with
// the page, the disk and the task store checked.
#include "download/transfer_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../../unit/download/download_fakes.h"
#include "../platform/page_server.h"
#include "app/queued_ui_thread.h"
#include "download/download_manager.h"
#include "download/system_launcher.h"
#include "platform/os/clock.h"
#include "platform/webview/web_view.h"
#include "support/slow_file_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo::download::test {
namespace {

using zemlo::test::evaluate;
using zemlo::test::wait_for;

// The list page: keeps each row's last values.
constexpr char kListPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
  window.rows = {};
  window.order = [];
  var download_home = {
    add_list: function (id, name, size, type) {
      rows[id] = {name: name, size: size, type: type, status: "", label: "", progress: "0", speed: ""};
      order.push(id);
    },
    set_status: function (id, code, label) { rows[id].status = code; rows[id].label = label; },
    set_progress: function (id, p) { rows[id].progress = p; },
    set_speed: function (id, s) { rows[id].speed = s; },
    remove_item: function (id) { delete rows[id]; order.splice(order.indexOf(id), 1); }
  };
</script></head><body>list</body></html>)HTML";

TEST(TransferWindow, SizeTitleAndClosing) {
    TransferWindow window(nullptr, {.base_url = "http://127.0.0.1:9/", .user_agent = "ua",
                                    .percent = 150});
    EXPECT_EQ(window.size(), QSize(1650, 786));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Tarvik下载器下载组件"));
    EXPECT_EQ(TransferWindow::list_url("http://h/"), "http://h//download_home");

    window.show();
    window.window_do("something else");
    EXPECT_TRUE(window.isVisible());
    window.window_do("hide");
    EXPECT_TRUE(window.isMinimized());
    window.showNormal();
    window.window_do("close");
    EXPECT_FALSE(window.isVisible());

    window.show();
    EXPECT_FALSE(window.close());  // refused: only hidden
    EXPECT_FALSE(window.isVisible());
}

// With an owner the list is a widget of the owner's body: the page's minimise button minimises
// the owner, its close button hides the list only.
TEST(TransferWindow, WithAnOwnerItIsPartOfTheOwnersBody) {
    QWidget owner;
    owner.resize(1100, 600);
    TransferWindow list(&owner, {.base_url = "http://127.0.0.1:9/", .user_agent = "ua"});
    list.attach({});
    EXPECT_FALSE(list.isWindow());
    EXPECT_EQ(list.window(), &owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    EXPECT_TRUE(list.isVisible());

    list.window_do("hide");
    EXPECT_TRUE(owner.isMinimized());
    owner.showNormal();
    EXPECT_TRUE(list.isVisible());
    list.window_do("close");
    EXPECT_FALSE(list.isVisible());
    EXPECT_TRUE(owner.isVisible());
}

// A deferred list page loads when asked (or when the window is first shown), once; a page
// that could not load, the service being in trouble, loads again when asked again.
TEST(TransferWindow, ADeferredPageLoadsWhenAskedAndAgainAfterAFailure) {
    httplib::Server server;
    std::atomic<int> status{503};
    std::atomic<int> requests{0};
    server.Get(".*/download_home", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.status = status.load();
        res.set_content(kListPage, "text/html");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    int ready = 0;
    {
        TransferWindow window(nullptr, {.base_url = base, .user_agent = "ua", .defer_load = true});
        window.attach({.document_ready = [&] { ++ready; }, .file_menu = {}});
        wait_for([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(requests, 0) << "nothing loads before it is asked for";

        window.load_page();
        ASSERT_TRUE(wait_for([&] { return ready == 1; }));
        EXPECT_TRUE(window.view().last_load_failed());
        status = 200;
        window.load_page();
        ASSERT_TRUE(wait_for([&] { return ready == 2; }));
        EXPECT_FALSE(window.view().last_load_failed());
        EXPECT_EQ(evaluate(window.view().widget()->page(), "typeof download_home").toString(),
                  "object");
        // Loaded: asking again, or showing the window, loads nothing more.
        window.load_page();
        window.show();
        wait_for([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(requests, 2);
    }
    {
        // Shown before anyone asked: the list cannot wait.
        TransferWindow window(nullptr, {.base_url = base, .user_agent = "ua", .defer_load = true});
        window.show();
        ASSERT_TRUE(wait_for([&] { return requests == 3; }));
    }
    server.stop();
    thread.join();
}

// The window hands its focus to the page, and Tab pressed on the keyboard (a real key event
// through the X server) moves between the page's fields instead of taking the focus out of
// the view.
TEST(TransferWindow, TabMovesBetweenThePageFields) {
    zemlo::test::PageServer server(
        "<!doctype html><html><body><input id=\"first\"><input id=\"second\">"
        "<input id=\"third\"><script>window.keys = 0;"
        "addEventListener('keydown', function () { ++window.keys; }, true);</script>"
        "</body></html>");
    TransferWindow window(nullptr, {.base_url = server.base_url(), .user_agent = "ua",
                                    .percent = 100});
    window.show();
    QWebEnginePage* page = window.view().widget()->page();
    ASSERT_TRUE(wait_for([&] {
        return evaluate(page, "document.getElementById('third') !== null").toBool();
    }));
    window.windowHandle()->requestActivate();
    ASSERT_TRUE(wait_for([&] { return window.isActiveWindow(); }));
    window.setFocus();
    ASSERT_TRUE(wait_for([&] {
        QWidget* proxy = window.view().widget()->focusProxy();
        return proxy && proxy->hasFocus();
    }));
    evaluate(page, "document.getElementById('first').focus(); 0");
    const auto active = [&] {
        return evaluate(page, "document.activeElement ? document.activeElement.id : ''")
            .toString();
    };
    // Keys reach the page a moment after it gains the focus: press Shift, which moves nothing,
    // until the page has seen a key.
    const auto page_saw_a_key = [&] { return evaluate(page, "window.keys > 0").toBool(); };
    for (int i = 0; i < 30 && !page_saw_a_key(); ++i) {
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "shift"}), 0);
        wait_for(page_saw_a_key, std::chrono::seconds(1));
    }
    ASSERT_TRUE(page_saw_a_key());
    ASSERT_EQ(active(), "first");

    for (const char* next : {"second", "third"}) {
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "Tab"}), 0);
        EXPECT_TRUE(wait_for([&] { return active() == next; }, std::chrono::seconds(30)))
            << "focus on '" << active().toStdString() << "', expected '" << next << "'";
    }
}

struct TransferFlow : ::testing::Test {
    zemlo::test::PageServer list_server{kListPage};
    // Slow enough that a download can be paused or deleted while it runs.
    zemlo::test::SlowFileServer server{32 * 1024, std::chrono::milliseconds(20)};
    zemlo::test::TempDir run_dir;
    zemlo::test::TempDir bin_dir;
    TaskTable table;
    ScriptedEngine second;
    FakeSettings settings;
    RecordingToaster toaster;
    FolderTrash trash{run_dir / "trash"};
    ScriptedQuestion question;
    os::SystemClock clock;
    SystemLauncher launcher{run_dir.path()};
    QueuedUiThread ui_thread;
    std::unique_ptr<TransferWindow> window;
    std::unique_ptr<DownloadManager> manager;

    TransferFlow() {
        settings.engine_value = "http";
        std::filesystem::create_directories(run_dir / "下载");
        // A recording stand-in for the desktop's opener, first in PATH.
        zemlo::test::write_file(bin_dir / "xdg-open",
                                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                    (bin_dir / "args").string() + ".tmp\" && mv \"" +
                                    (bin_dir / "args").string() + ".tmp\" \"" +
                                    (bin_dir / "args").string() + "\"\n");
        std::filesystem::permissions(bin_dir / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (bin_dir.path().string() + ":" + (path ? path : "")).c_str(), 1);
    }
    ~TransferFlow() override {
        manager.reset();
        window.reset();
    }

    void start() {
        window = std::make_unique<TransferWindow>(
            nullptr, TransferWindow::Options{list_server.base_url(), "zemlo_win_1.0", 100});
        manager = std::make_unique<DownloadManager>(DownloadManager::Collaborators{
            .table = table,
            .second_engine = second,
            .settings = settings,
            .page = *window,
            .toaster = toaster,
            .clock = clock,
            .launcher = launcher,
            .trash = trash,
            .question = question,
            .task_list = run_dir / "down_list.dat",
            .failure_log = run_dir / "down_err.dat",
            .segments_per_task = {},
            .retries_per_failure = {},
            .segment_threads = 8,
            .pump_events = [] { QCoreApplication::processEvents(); },
            .ui_thread = ui_thread,
            .sleep = {}});
        DownloadManager* m = manager.get();
        window->attach({.document_ready = [m] { m->document_ready(); },
                        .file_menu = [m](std::string_view c, std::string_view id) {
                            m->file_menu(c, id);
                        }});
        manager->start_timer(*window);
        window->show();
        ASSERT_TRUE(wait_for([this] { return js("typeof rows").toString() == "object"; }));
    }
    QVariant js(const QString& expression) {
        return evaluate(window->view().widget()->page(), expression);
    }
    QString row(const std::string& id, const char* field) {
        return js(QString("rows[%1] ? rows[%1].%2 : 'gone'")
                      .arg(QString::fromStdString("\"" + id + "\""), field))
            .toString();
    }
    std::string add(const std::string& name, const std::string& file, const std::string& type) {
        bridge::AddTaskRequest request;
        request.save_path = (run_dir / "下载").string();
        request.file_name = name;
        request.file_type = type;
        request.file_size = 0;
        request.url = server.url(file);
        return manager->add_task(request);
    }
    void page_command(const char* command, const std::string& id) {
        js(QString("file_menu('%1', '%2', ''); 0").arg(command, QString::fromStdString(id)));
    }
    std::filesystem::path saved(const std::string& name) { return run_dir / "下载" / name; }
    std::int32_t stored_status(const std::string& id) {
        for (const auto& t : TaskStore(run_dir / "down_list.dat").store_load_all().tasks) {
            if (t.task_id == id) return t.status;
        }
        return -100;
    }
};

TEST_F(TransferFlow, ADownloadProgressesToCompletionWithAnAwkwardName) {
    const std::string data = zemlo::test::make_data(3 * 1024 * 1024 + 17);
    server.add_file("awkward", data);
    start();
    // The "/" of "</script>" is a path separator: the name is made one path component, and
    // the page and the disk get that name; everything else arrives unchanged.
    const std::string id = add("a \"q\" 'x' </script>\u2028中文.bin", "awkward", "0");
    const std::string name = "a \"q\" 'x' <_script>\u2028中文.bin";

    // The row comes once the stored list has loaded in the background.
    ASSERT_TRUE(wait_for([&] { return row(id, "name") != "gone"; }));
    EXPECT_EQ(row(id, "name").toStdString(), name);
    ASSERT_TRUE(wait_for([&] { return row(id, "status") == "3"; }, std::chrono::seconds(120)));
    EXPECT_EQ(row(id, "label"), QString::fromUtf8("已完成"));
    EXPECT_EQ(row(id, "progress"), "100");
    EXPECT_EQ(zemlo::test::sha256(zemlo::test::read_file(saved(name))),
              zemlo::test::sha256(data));
    EXPECT_EQ(stored_status(id), 3);

    // open_file on a file that is not media: the desktop's opener with exactly the file's path.
    page_command("open_file", id);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(bin_dir / "args"); }));
    EXPECT_EQ(zemlo::test::read_file(bin_dir / "args"), saved(name).string() + "\n");

    // del_list keeps the file.
    page_command("del_list", id);
    ASSERT_TRUE(wait_for([&] { return row(id, "status") == "gone"; }));
    EXPECT_TRUE(std::filesystem::exists(saved(name)));
    EXPECT_EQ(stored_status(id), -100);
}

TEST_F(TransferFlow, PauseAndStartFromThePage) {
    const std::string data = zemlo::test::make_data(24 * 1024 * 1024);
    server.add_file("big", data);
    start();
    const std::string id = add("big.bin", "big", "0");
    ASSERT_TRUE(wait_for([&] { return row(id, "status") == "1"; }, std::chrono::seconds(60)));

    page_command("pause", id);
    // The HTTP engine's pause shows at once, and the task stops running.
    ASSERT_TRUE(wait_for([&] { return row(id, "status") == "2"; }));
    ASSERT_TRUE(wait_for([&] { return manager->running_count() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(stored_status(id), 2);
    EXPECT_LT(row(id, "progress").toInt(), 100);

    page_command("start", id);
    ASSERT_TRUE(wait_for([&] { return row(id, "status") == "3"; }, std::chrono::seconds(180)));
    EXPECT_EQ(zemlo::test::sha256(zemlo::test::read_file(saved("big.bin"))),
              zemlo::test::sha256(data));
}

TEST_F(TransferFlow, DeleteOfARunningTaskRemovesItAfterTheStopWithItsFiles) {
    server.add_file("doomed", zemlo::test::make_data(24 * 1024 * 1024));
    start();
    const std::string id = add("doomed.bin", "doomed", "0");
    ASSERT_TRUE(wait_for([&] { return row(id, "status") == "1"; }, std::chrono::seconds(60)));

    page_command("delete", id);
    ASSERT_TRUE(wait_for([&] { return row(id, "status") == "gone"; }, std::chrono::seconds(60)));
    EXPECT_EQ(manager->running_count(), 0);
    ASSERT_TRUE(wait_for([&] {
        for (const auto& e : std::filesystem::directory_iterator(run_dir / "下载")) {
            (void)e;
            return false;
        }
        return true;
    }));
    EXPECT_EQ(stored_status(id), -100);
}

}  // namespace
}  // namespace zemlo::download::test
