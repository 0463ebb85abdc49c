// The service stops while its page is shown in the real Zemlo: a reload of the page and the
// page's AJAX requests that get no answer show the outage page; a download the outage cut off
// starts again once the service answers again and completes with the service's bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "download/task_store.h"
#include "platform/os/text_codec.h"
#include "support/page_commands.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramRun;

constexpr char kOutageShown[] = "the service does not answer at";
constexpr char kServiceBack[] = "the service answers again";

// A run directory for Zemlo on `service`, its downloads limited to `speed_limit` KiB/s and
// never retried by the engine, so an outage ends them as failed.
class OutageRun {
  public:
    explicit OutageRun(const test::ReferenceService& service, int speed_limit = 0) {
        fs::create_directories(save_dir());
        test::install_program(run(), ZEMLO_PROGRAM);
        test::write_file(
            run() / "config",
            os::utf8_to_gb18030("[system]\nalerted_union_magnet=1\n"
                                "[down]\nsave_path=" +
                                save_dir().string() + "/\nengine=http\nretry_num=0\nspeed_limit=" +
                                std::to_string(speed_limit) + "\n"));
        service.write_installation(run());
    }
    fs::path run() const { return dir_ / "run"; }
    fs::path save_dir() const { return dir_ / "run" / "下载"; }

    std::unique_ptr<ProgramRun> start() {
        std::vector<std::string> env = test::web_engine_env();
        env.push_back("QT_LOGGING_RULES=zemlo.browser.info=true");
        return std::make_unique<ProgramRun>(run() / "Zemlo", std::vector<std::string>{},
                                            dir_ / "zemlo.err", env);
    }
    // The stored record of task `id`; nullopt while it is not stored.
    std::optional<download::DownloadTask> stored(const std::string& id) const {
        for (auto& t : download::TaskStore(run() / "down_list.dat").store_load_all().tasks) {
            if (t.task_id == id) return t;
        }
        return std::nullopt;
    }

  private:
    test::TempDir dir_;
};

// The service again on the port of the one that stopped.
std::unique_ptr<test::ReferenceService> service_again(int port) {
    return std::make_unique<test::ReferenceService>(test::ReferenceServiceOptions{
        .auto_login = "tester", .extra_args = {"--port", std::to_string(port)}});
}

TEST(OutageRecovery, AReloadWithoutAnAnswerShowsTheOutagePage) {
    auto service = std::make_unique<test::ReferenceService>(
        test::ReferenceServiceOptions{.auto_login = "tester"});
    ASSERT_TRUE(service->running()) << service->log();
    OutageRun zemlo(*service);
    auto app = zemlo.start();
    ASSERT_TRUE(service->wait_for_page("start", 120s)) << app->stderr_text();
    // The page reloads itself (as its 刷新 does) as soon as the service stops answering.
    ASSERT_NE(service->queue_action(
                  "start", {{"kind", "script"},
                            {"code",
                             "(function check() { fetch('/favicon.ico', {cache: 'no-store'})"
                             ".then(function () { setTimeout(check, 200); },"
                             " function () { location.reload(); }); })();"}}),
              0);
    ASSERT_TRUE(service->wait_for_event(
        "actions", [](const nlohmann::json& e) { return e.value("kind", "") == "script"; }, 60s));
    const int port = service->port();
    service->stop();
    EXPECT_TRUE(app->wait_stderr(kOutageShown, 60s)) << app->stderr_text();

    // The service back: the outage page's tries load the page again.
    service = service_again(port);
    ASSERT_TRUE(service->running()) << service->log();
    EXPECT_TRUE(app->wait_stderr(kServiceBack, 120s)) << app->stderr_text();
    EXPECT_TRUE(service->wait_for_page("start", 60s)) << app->stderr_text();
}

TEST(OutageRecovery, UnansweredRequestsShowTheOutageAndTheCutDownloadCompletesAfterIt) {
    auto service = std::make_unique<test::ReferenceService>(
        test::ReferenceServiceOptions{.auto_login = "tester"});
    ASSERT_TRUE(service->running()) << service->log();
    OutageRun zemlo(*service, 512);
    auto app = zemlo.start();
    ASSERT_TRUE(service->wait_for_page("start", 120s)) << app->stderr_text();
    // The page asks the service something twice a second through the client, as its job
    // list does.
    ASSERT_NE(service->queue_action(
                  "start", {{"kind", "script"},
                            {"code",
                             "setInterval(function () {"
                             " window.ajax.request('api/jobs', null, function () {}); }, 500);"}}),
              0);
    constexpr std::uint64_t kSize = 6 * 1024 * 1024 + 13;
    const std::string path = "files/gen/" + std::to_string(kSize);
    const std::string source = service->url(path);
    ASSERT_NE(
        service->queue_action(
            "start", {{"kind", "query"},
                      {"text", test::download_command("cut.bin", kSize, source, "sid=1", "0")}}),
        0);
    const auto row = service->wait_for_call("download_home.add_list", 120s);
    ASSERT_TRUE(row) << app->stderr_text();
    const std::string id = (*row)["args"][0];
    // Under way, far from its end (512 KiB/s), when the service stops.
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            const auto task = zemlo.stored(id);
            return task && task->progress >= 5;
        },
        120s))
        << app->stderr_text();
    const int port = service->port();
    service->kill();

    // The page's requests get no answer: the outage page; the download ends as failed.
    EXPECT_TRUE(app->wait_stderr(kOutageShown, 60s)) << app->stderr_text();
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            const auto task = zemlo.stored(id);
            return task && task->status == 2;
        },
        60s))
        << "stored status " << (zemlo.stored(id) ? zemlo.stored(id)->status : -1) << "\n"
        << app->stderr_text();
    ASSERT_LT(zemlo.stored(id)->progress, 100);

    // The service back on its address: the page loads again and the download starts again
    // by itself and completes with the service's bytes.
    service = service_again(port);
    ASSERT_TRUE(service->running()) << service->log();
    EXPECT_TRUE(app->wait_stderr(kServiceBack, 120s)) << app->stderr_text();
    EXPECT_TRUE(ProgramRun::wait_until(
        [&] {
            const auto task = zemlo.stored(id);
            return task && task->status == 3;
        },
        180s))
        << app->stderr_text();
    EXPECT_EQ(test::sha256(test::read_file(zemlo.save_dir() / "cut.bin")),
              test::sha256(test::service_request(source).body));
}

}  // namespace
}  // namespace zemlo
