// The reference service's pages in Qt WebEngine. A stand-in for the client's page query,
// window.zemloQuery, records every command a page raises; the test plays the client's part
// (running page functions, answering signed requests) and checks what the pages raise and
// what they report to the service's test control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <unistd.h>

#include <regex>
#include <set>

#include "bridge/ajax_proxy.h"
#include "bridge/cipher.h"
#include "bridge/command_router.h"
#include "bridge/sealed_payload.h"
#include "download/page_scripts.h"
#include "platform/os/byte_encoding.h"
#include "platform/os/clock.h"
#include "service/generated_bytes.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"

namespace zemlo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 60s;

// Stands in for the client: the page query records its request and answers at once; the
// transfer-list globals record their calls.
constexpr char kClientStandIn[] = R"(
window.__raised = [];
window.zemloQuery = function (query) {
  window.__raised.push(String(query.request));
  if (query.onSuccess) query.onSuccess('');
  return 1;
};
window.__client = [];
window.file_menu = function () { window.__client.push(['file_menu'].concat([].slice.call(arguments))); };
window.window_do = function () { window.__client.push(['window_do'].concat([].slice.call(arguments))); };
window.eMoveMsg = function () { window.__client.push(['eMoveMsg']); };
)";

// A page that copies the page's console messages to standard error, for diagnosing failures.
class ConsolePage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString& source) override {
        std::fprintf(stderr, "page console: %s:%d: %s\n", source.toStdString().c_str(), line,
                     message.toStdString().c_str());
    }
};

class Browser {
  public:
    Browser() : profile_(), page_(&profile_) {
        QWebEngineScript script;
        script.setName("client-stand-in");
        script.setSourceCode(kClientStandIn);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(true);
        page_.scripts().insert(script);
    }

    bool load(const std::string& url) {
        bool ok = false;
        QEventLoop loop;
        QObject::connect(&page_, &QWebEnginePage::loadFinished, &loop, [&](bool success) {
            ok = success;
            loop.quit();
        });
        QTimer::singleShot(std::chrono::milliseconds(kLimit), &loop, &QEventLoop::quit);
        page_.load(QUrl(QString::fromStdString(url)));
        loop.exec();
        return ok;
    }

    // Runs `code` in the page and returns its value as JSON text.
    json eval(const std::string& code) {
        QVariant result;
        bool done = false;
        QEventLoop loop;
        page_.runJavaScript(
            QString::fromStdString("JSON.stringify((function(){ return (" + code + "); })())"),
            [&](const QVariant& value) {
                result = value;
                done = true;
                loop.quit();
            });
        QTimer::singleShot(std::chrono::milliseconds(kLimit), &loop, &QEventLoop::quit);
        if (!done) loop.exec();
        const std::string text = result.toString().toStdString();
        return text.empty() ? json() : json::parse(text, nullptr, false);
    }

    // Lets the page run until `pred` holds.
    template <typename Pred>
    bool wait_until(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return pred();
    }

    std::vector<std::string> raised() {
        std::vector<std::string> texts;
        for (const auto& text : eval("window.__raised")) texts.push_back(text.get<std::string>());
        return texts;
    }

    // The first raised command whose text starts with `prefix`, once the page raised it.
    std::string wait_for_raised(const std::string& prefix) {
        std::string found;
        wait_until([&] {
            for (const std::string& text : raised()) {
                if (text.starts_with(prefix)) {
                    found = text;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    QWebEngineProfile profile_;  // off the record: no cookies kept between tests
    ConsolePage page_;
};

class ServicePages : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.running()) << service_.log(); }

    // The first event of `log` after `after` that `match` accepts, waiting while the page
    // runs (the launcher's own waits would block the browser's UI thread, which carries the
    // page's requests).
    std::optional<json> wait_event(const std::string& log,
                                   const std::function<bool(const json&)>& match,
                                   std::int64_t after = 0) {
        std::optional<json> found;
        browser_.wait_until([&] {
            for (const auto& event : service_.events(log, after)) {
                if (match(event)) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::optional<json> wait_call(const std::string& function, std::int64_t after = 0) {
        return wait_event(
            "calls", [&](const json& e) { return e.value("function", "") == function; }, after);
    }

    // Opens the start page (logged in automatically) and waits until it has loaded.
    void open_start_page() {
        const std::int64_t after = service_.last_event("pages");
        ASSERT_TRUE(browser_.load(service_.base_url()));
        ASSERT_TRUE(wait_event(
            "pages", [](const json& e) { return e["page"] == "start" && e["top"] == true; },
            after));
        cookie_ = browser_.eval("document.cookie").get<std::string>();
        ASSERT_TRUE(cookie_.starts_with("user_id=")) << cookie_;
    }

    // Clicks the button `kind` ("download" or "play") in the row of `name`.
    void click(const std::string& name, const std::string& kind) {
        const json clicked = browser_.eval(
            "(function(){ for (const row of document.querySelectorAll('#file-rows tr')) {"
            "  if (row.dataset.name === " +
            download::js_string_literal(name) +
            ") {"
            "    row.querySelector('button." +
            kind +
            "').click(); return true; } }"
            "  return false; })()");
        ASSERT_EQ(clicked, true) << name;
    }

    ReferenceService service_{{.auto_login = "页面测试"}};
    Browser browser_;
    std::string cookie_;
};

TEST_F(ServicePages, DownloadAndPlayButtonsRaiseTheRoutersCommands) {
    open_start_page();
    click("演示数据.bin", "download");
    const std::string download = browser_.wait_for_raised("zmlo://download/");
    const auto command = bridge::parse_command_url(download);
    ASSERT_TRUE(command) << download;
    EXPECT_EQ(command->action, "download");
    const auto fields = bridge::decode_field_list(command->payload);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], "演示数据.bin");
    EXPECT_EQ(fields[1], "4194304");
    EXPECT_EQ(fields[2], service_.url("files/%E6%BC%94%E7%A4%BA%E6%95%B0%E6%8D%AE.bin"));
    EXPECT_EQ(fields[3], cookie_);
    EXPECT_EQ(fields[4], "0");
    const ServiceReply file = service_request(fields[2], "GET", {}, {"Range: bytes=-16"});
    EXPECT_EQ(file.body, service::generated_bytes((4 << 20) - 16, 16));

    click("提示音 440Hz.wav", "play");
    const auto play = bridge::parse_command_url(browser_.wait_for_raised("zmlo://play/"));
    ASSERT_TRUE(play);
    const auto play_fields = bridge::decode_field_list(play->payload);
    ASSERT_EQ(play_fields.size(), 4u);
    EXPECT_EQ(play_fields[0], "提示音 440Hz.wav");
    EXPECT_EQ(play_fields[2], service_.url("files/%E6%8F%90%E7%A4%BA%E9%9F%B3%20440Hz.wav"));
    EXPECT_EQ(play_fields[3], cookie_);
    // A file that is not audio or video has no play button.
    EXPECT_EQ(browser_.eval("document.querySelectorAll('#file-rows button.play').length"), 1);
}

TEST_F(ServicePages, StartPageAsksForTheDeviceIdAndTheUserThroughTheClient) {
    open_start_page();
    EXPECT_FALSE(browser_.wait_for_raised("zmlo://init_device_id/").empty());
    const std::string ajax = browser_.wait_for_raised("zmlo://ajax/");
    EXPECT_EQ(ajax, "zmlo://ajax/r1||api/user||null||" + cookie_);
}

TEST_F(ServicePages, BatchDownloadRaisesEachChosenFileThenTheEnd) {
    open_start_page();
    browser_.eval("document.getElementById('select-0').click()");
    browser_.eval("document.getElementById('select-2').click()");
    const std::size_t before = browser_.raised().size();
    browser_.eval("videder.start_pc_batch_download()");
    ASSERT_TRUE(browser_.wait_until([&] { return browser_.raised().size() >= before + 3; }));
    const std::vector<std::string> raised = browser_.raised();
    std::vector<std::string> names;
    for (std::size_t i = before; i < before + 2; ++i) {
        const auto command = bridge::parse_command_url(raised[i]);
        ASSERT_TRUE(command && command->action == "download") << raised[i];
        names.push_back(bridge::decode_field_list(command->payload)[0]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"readme.txt", "演示数据.bin"}));
    EXPECT_EQ(raised[before + 2], "zmlo://batch_download/end");
    EXPECT_TRUE(wait_call("videder.start_pc_batch_download"));
}

TEST_F(ServicePages, PageFunctionsReportTheirArgumentsUnchanged) {
    open_start_page();
    const std::string magnet =
        "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=it's \\ \"x\"\n"
        "第二行\u2028end";
    const std::int64_t after = service_.last_event("calls");
    browser_.eval("videder.client_open_magnet(" + download::js_string_literal(magnet) + ")");
    const auto call = wait_call("videder.client_open_magnet", after);
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["args"], json::array({magnet}));
    EXPECT_EQ((*call)["page"], "start");
    // The box takes the link out of the text: up to the first blank or quote.
    EXPECT_EQ(browser_.eval("document.getElementById('magnet-text').value"),
              "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=it");
    // The magnet box asks the service, through the client, what the link holds.
    EXPECT_FALSE(browser_.wait_for_raised("zmlo://ajax/r2||api/magnet||link=magnet%3A").empty());

    browser_.eval("videder.set_user_did('0123456789abcdef')");
    const auto did = wait_call("videder.set_user_did", after);
    ASSERT_TRUE(did);
    EXPECT_EQ((*did)["args"], json::array({"0123456789abcdef"}));
    EXPECT_EQ(browser_.eval("document.getElementById('device-id').textContent"),
              "0123456789abcdef");
}

// A second start of Zemlo hands its whole command line to the page; the page takes the
// magnet link out of it, puts it in the box and asks the service for it. A text without a
// link leaves the box as it was and asks nothing.
TEST_F(ServicePages, HandedOverCommandLinesPutTheirMagnetLinkInTheBox) {
    const std::string link = "magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233&dn=x";
    struct Case {
        const char* name;
        std::string text;
        std::string want;  // empty: no link, the box keeps its text
    };
    const Case cases[] = {
        {"plain link", link, link},
        {"program then link", "./Zemlo " + link, link},
        {"quoted path with blanks then quoted link", "\"/opt/my apps/Zemlo\" \"" + link + "\"",
         link},
        {"single-quoted link", "'" + link + "'", link},
        {"link then more text", link + " 打开后\r\n第二行", link},
        {"link then tab and more", "Zemlo\t" + link + "&tr=udp%3A%2F%2Ft\tnext",
         link + "&tr=udp%3A%2F%2Ft"},
        {"no link", "/usr/bin/Zemlo --minimized magnet", ""},
    };
    open_start_page();
    const std::string kept = "用户自己的文字";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser_.eval("document.getElementById('magnet-text').value = " +
                      download::js_string_literal(kept));
        const std::size_t before = browser_.raised().size();
        const std::int64_t after = service_.last_event("calls");
        browser_.eval("videder.client_open_magnet(" + download::js_string_literal(c.text) + ")");
        ASSERT_TRUE(wait_call("videder.client_open_magnet", after));
        const json box = browser_.eval("document.getElementById('magnet-text').value");
        const std::vector<std::string> raised = browser_.raised();
        const std::vector<std::string> added(raised.begin() + before, raised.end());
        if (c.want.empty()) {
            EXPECT_EQ(box, kept);
            EXPECT_EQ(browser_.eval("document.querySelector('#magnet-rows td').textContent"),
                      "Zemlo 交来的文字里没有磁力链接");
            for (const std::string& command : added) {
                EXPECT_EQ(command.find("api/magnet"), std::string::npos) << command;
            }
            continue;
        }
        EXPECT_EQ(box, c.want);
        const std::string encoded =
            browser_.eval("encodeURIComponent(" + download::js_string_literal(c.want) + ")")
                .get<std::string>();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_NE(added[0].find("||api/magnet||link=" + encoded + "||"), std::string::npos)
            << added[0];
    }
}

// Plays the client's signed-request proxy for one raised ajax command with the client's own
// sealing, then hands the answer to ajax.pc_callback as the client does. Returns the answer.
std::string answer_ajax(Browser& browser, const ReferenceService& service,
                        const std::string& command_text) {
    const auto command = bridge::parse_command_url(command_text);
    const bridge::AjaxRequest request =
        bridge::parse_ajax_payload(command->payload, service.base_url());
    const std::int64_t time = os::parse_int64(os::timestamp_text(os::SystemClock(), true));
    const std::string nonce = bridge::random_bytes(16);
    const auto separator = Installation::defaults().seal_separator;
    const bridge::SealedAjaxExchange exchange =
        bridge::seal_ajax_request(request, "zemlo_win_1.0", time, nonce, separator);
    const ServiceReply reply =
        service_request(request.url, "POST", exchange.body,
                        {"X-Time: " + std::to_string(time), "Cookie: " + request.cookie_text});
    const std::string answer =
        bridge::open_payload(exchange.user_id, time, nonce, reply.body, separator);
    browser.eval(bridge::pc_callback_script(request.callback_id, answer));
    return answer;
}

TEST_F(ServicePages, SignedAnswersReachTheirCallback) {
    open_start_page();
    const std::string command = browser_.wait_for_raised("zmlo://ajax/r1||api/user");
    ASSERT_FALSE(command.empty());
    const std::int64_t after = service_.last_event("calls");
    const std::string answer = answer_ajax(browser_, service_, command);
    EXPECT_EQ(json::parse(answer)["data"]["name"], "页面测试");
    const auto call = wait_call("ajax.pc_callback", after);
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["args"], json::array({"r1", answer}));
    EXPECT_TRUE(browser_.wait_until([&] {
        return browser_.eval("document.getElementById('user-name').textContent") ==
               "页面测试（已验证）";
    }));

    // A text with an apostrophe, a backslash, a line break and Chinese comes back unchanged.
    const std::string text = "it's a \\ back\r\nslash 中文";
    browser_.eval("ajax.request('api/echo', 'text=' + encodeURIComponent(" +
                  download::js_string_literal(text) + "))");
    const std::string echo = browser_.wait_for_raised("zmlo://ajax/r2||api/echo||text=");
    ASSERT_FALSE(echo.empty());
    const std::int64_t before_echo = service_.last_event("calls");
    const std::string echo_answer = answer_ajax(browser_, service_, echo);
    EXPECT_EQ(json::parse(echo_answer)["data"]["text"], text);
    const auto echo_call = wait_call("ajax.pc_callback", before_echo);
    ASSERT_TRUE(echo_call);
    EXPECT_EQ((*echo_call)["args"], json::array({"r2", echo_answer}));
}

TEST_F(ServicePages, QueuedActionsRunInThePage) {
    open_start_page();
    const std::int64_t after = service_.last_event("actions");
    const std::int64_t query = service_.queue_action(
        "start", {{"kind", "query"}, {"text", "zmlo://batch_download/start"}});
    const std::int64_t call = service_.queue_action(
        "start", {{"kind", "call"}, {"function", "videder.set_user_did"}, {"args", {"fedcba"}}});
    const std::int64_t ajax = service_.queue_action(
        "start", {{"kind", "ajax"}, {"path", "api/echo"}, {"body", "text=%27"}});
    const std::int64_t broken =
        service_.queue_action("start", {{"kind", "script"}, {"code", "no_such_function()"}});
    for (const std::int64_t id : {query, call, ajax, broken}) {
        const auto done = wait_event(
            "actions",
            [&](const json& e) {
                return e.value("id", std::int64_t{0}) == id && e.contains("done");
            },
            after);
        ASSERT_TRUE(done) << id << " " << service_.events("actions").dump();
        EXPECT_EQ((*done)["done"], id != broken) << done->dump();
    }
    EXPECT_FALSE(browser_.wait_for_raised("zmlo://batch_download/start").empty());
    EXPECT_FALSE(browser_.wait_for_raised("zmlo://ajax/r2||api/echo||text=%27||user_id=").empty());
    const auto did = wait_call("videder.set_user_did");
    ASSERT_TRUE(did);
    EXPECT_EQ((*did)["args"], json::array({"fedcba"}));
}

TEST_F(ServicePages, TransferListShowsTheClientsCallsAndCallsItsGlobals) {
    const std::int64_t after = service_.last_event("calls");
    ASSERT_TRUE(browser_.load(service_.base_url() + "/download_home"));
    ASSERT_TRUE(wait_event("pages", [](const json& e) { return e["page"] == "download_home"; }));
    const std::string name = "a \"quoted\" \\ 名字.mp4";
    for (const std::string& script :
         {download::add_list_script("17", name, "1.5MB", "1"),
          download::set_status_script("17", "1", "下载中"), download::set_progress_script("17", 42),
          download::set_speed_script("17", "512K/S")}) {
        browser_.eval(script);
    }
    EXPECT_EQ(browser_.eval("document.querySelector('tr[data-id=\"17\"] td.name').textContent"),
              name);
    EXPECT_EQ(
        browser_.eval("document.querySelector('tr[data-id=\"17\"]').textContent.includes('42%')"),
        true);
    browser_.eval("document.querySelector('tr[data-id=\"17\"] .cmd-pause').click()");
    browser_.eval("document.getElementById('window-hide').click()");
    browser_.eval("document.getElementById('window-close').click()");
    browser_.eval(
        "document.querySelector('#bar h1').dispatchEvent("
        "new MouseEvent('mousedown', {button: 0, bubbles: true}))");
    EXPECT_EQ(browser_.eval("window.__client"),
              json::parse(R"([["file_menu","pause","17",""],["window_do","hide"],)"
                          R"(["window_do","close"],["eMoveMsg"]])"));
    browser_.eval(download::remove_item_script("17"));
    EXPECT_EQ(browser_.eval("document.querySelectorAll('#rows tr').length"), 0);

    std::vector<std::string> functions;
    ASSERT_TRUE(browser_.wait_until([&] {
        functions.clear();
        for (const auto& e : service_.events("calls", after)) functions.push_back(e["function"]);
        return functions.size() >= 5;
    }));
    EXPECT_EQ(functions,
              (std::vector<std::string>{"download_home.add_list", "download_home.set_status",
                                        "download_home.set_progress", "download_home.set_speed",
                                        "download_home.remove_item"}));
    const auto add = wait_call("download_home.add_list", after);
    EXPECT_EQ((*add)["args"], json::array({"17", name, "1.5MB", "1"}));
}

// Each row shows the bytes done of the size, from the client's percentage and size text, and
// the time left from its speed text while the task downloads.
TEST_F(ServicePages, TransferListShowsBytesDoneAndTimeLeft) {
    ASSERT_TRUE(browser_.load(service_.url("download_home")));
    struct Case {
        const char* name;
        std::string size;  // as add_list gets it
        std::string status;
        std::int32_t percent;
        std::string speed;
        std::string want_size;
        std::string want_left;
    };
    const Case cases[] = {
        {"seconds", "65.0MB", "1", 0, "1.0M/S", "0B / 65.0MB", "剩余 1分05秒"},
        {"half done", "64.0MB", "1", 50, "512K/S", "32.0MB / 64.0MB", "剩余 1分04秒"},
        {"hours", "4.0GB", "1", 0, "1.0M/S", "0B / 4.0GB", "剩余 1小时08分"},
        {"days", "10.0GB", "1", 1, "100K/S", "102.4MB / 10.0GB", "剩余 1天4小时"},
        {"nothing arrives", "1.5MB", "1", 42, "0K/S", "645.1KB / 1.5MB", "--"},
        {"unknown size", "0B", "1", 30, "512K/S", "0B", "--"},
        {"size beyond the units", "", "1", 30, "512K/S", "--", "--"},
        {"paused", "64.0MB", "2", 25, "512K/S", "16.0MB / 64.0MB", ""},
        {"complete", "64.0MB", "3", 100, "0K/S", "64.0MB / 64.0MB", ""},
    };
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string task = std::to_string(++id);
        // In the client's order: the row, then each pass's status, progress and speed.
        browser_.eval(download::add_list_script(task, c.name, c.size, "0"));
        browser_.eval(download::set_status_script(task, "1", "下载中"));
        browser_.eval(download::set_progress_script(task, c.percent));
        browser_.eval(download::set_speed_script(task, c.speed));
        if (c.status != "1") {
            browser_.eval(
                download::set_status_script(task, c.status, c.status == "3" ? "已完成" : "已暂停"));
            browser_.eval(download::set_speed_script(task, c.speed));
        }
        const std::string row = "document.querySelector('tr[data-id=\"" + task + "\"] td.";
        EXPECT_EQ(browser_.eval(row + "size').textContent"), c.want_size);
        EXPECT_EQ(browser_.eval(row + "left').textContent"), c.want_left);
    }
}

// The confirm-password field belongs to registration: hidden on the login page whatever the
// style sheet says about labels, shown and checked on the registration page.
TEST_F(ServicePages, ConfirmPasswordShowsOnRegistrationOnly) {
    const std::string display = "getComputedStyle(document.getElementById('repeat-row')).display";
    ASSERT_TRUE(browser_.load(service_.url("login")));
    EXPECT_EQ(browser_.eval(display), "none");
    EXPECT_EQ(browser_.eval("document.getElementById('repeat').offsetHeight"), 0);

    ASSERT_TRUE(browser_.load(service_.url("reg")));
    EXPECT_EQ(browser_.eval(display), "block");
    EXPECT_GT(browser_.eval("document.getElementById('repeat').offsetHeight").get<int>(), 0);
    // Two different passwords stay on the page with the reason.
    browser_.eval(
        "(function(){ document.getElementById('name').value = '确认测试';"
        "  document.getElementById('password').value = 'long enough';"
        "  document.getElementById('repeat').value = 'long enougH';"
        "  document.getElementById('form').requestSubmit(); return true; })()");
    EXPECT_EQ(browser_.eval("document.getElementById('error').textContent"),
              "两次输入的密码不一致");
    EXPECT_EQ(browser_.eval("location.pathname"), "/reg");
}

// With an empty shared folder and no files of the user's own, the start page says where files
// come from, until a file appears in the shared folder and the list is fetched again; the
// empty transfer list says the same.
TEST(EmptyLists, SayWhereFilesComeFrom) {
    TempDir shared;
    ReferenceService service({.files_dir = shared.path(), .auto_login = "空列表"});
    ASSERT_TRUE(service.running()) << service.log();
    Browser browser;
    const std::string shown =
        "(function(id){ const e = document.getElementById(id);"
        " return getComputedStyle(e).display !== 'none'; })";
    ASSERT_TRUE(browser.load(service.base_url()));
    EXPECT_EQ(browser.eval(shown + "('files-empty')"), true);
    const std::string note =
        browser.eval("document.getElementById('files-empty').textContent").get<std::string>();
    for (const char* part :
         {"磁力链接", "浏览器", "共享文件夹", "--files", "~/.local/share/zemlo-service"}) {
        EXPECT_NE(note.find(part), std::string::npos) << part << " in " << note;
    }
    // This service fetches no magnet links (it has no data folder), and the note says so.
    EXPECT_EQ(browser.eval(shown + "('files-empty-no-magnet')"), true);

    write_file(shared / "新文件.txt", "hello");
    browser.eval("document.getElementById('refresh-list').click()");
    const std::string list = browser.wait_for_raised("zmlo://ajax/r2||api/list||");
    ASSERT_FALSE(list.empty());
    answer_ajax(browser, service, list);
    EXPECT_TRUE(browser.wait_until(
        [&] { return browser.eval("document.querySelectorAll('#file-rows tr').length") == 1; }));
    EXPECT_EQ(browser.eval(shown + "('files-empty')"), false);

    ASSERT_TRUE(browser.load(service.url("download_home")));
    EXPECT_EQ(browser.eval(shown + "('empty')"), true);
    const std::string empty =
        browser.eval("document.getElementById('empty').textContent").get<std::string>();
    for (const char* part : {"磁力链接", "浏览器", "共享文件夹"}) {
        EXPECT_NE(empty.find(part), std::string::npos) << part << " in " << empty;
    }
    browser.eval(download::add_list_script("1", "a.bin", "1.0KB", "0"));
    EXPECT_EQ(browser.eval(shown + "('empty')"), false);
}

// Without the test options: registering on the account page logs the browser in with a
// session the page cannot read, and the page's signed requests, which carry only the cookies
// it can read, act for the user; after logging out with the start page's button the start
// page sends the browser to /login.
TEST(ServicePagesAccounts, RegistrationInThePageLogsInAndSignedRequestsNeedNoReadableSession) {
    ReferenceService service({.name_login = false});
    ASSERT_TRUE(service.running()) << service.log();
    Browser browser;
    const auto wait_for_page = [&](const std::string& page, std::int64_t after) {
        return browser.wait_until([&] {
            for (const auto& e : service.events("pages", after)) {
                if (e["page"] == page && e["top"] == true) return true;
            }
            return false;
        });
    };

    ASSERT_TRUE(browser.load(service.url("reg")));
    std::int64_t after = service.last_event("pages");
    browser.eval(
        "(function(){ document.getElementById('name').value = '注册用户';"
        "  document.getElementById('password').value = 'long enough';"
        "  document.getElementById('repeat').value = 'long enough';"
        "  document.getElementById('form').requestSubmit(); return true; })()");
    ASSERT_TRUE(wait_for_page("start", after));
    const std::string cookie = browser.eval("document.cookie").get<std::string>();
    EXPECT_TRUE(cookie.starts_with("user_id=")) << cookie;
    EXPECT_NE(cookie.find("api_key="), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("session="), std::string::npos) << cookie;

    const std::string command = browser.wait_for_raised("zmlo://ajax/r1||api/user");
    ASSERT_FALSE(command.empty());
    const json answer = json::parse(answer_ajax(browser, service, command), nullptr, false);
    EXPECT_EQ(answer["data"]["name"], "注册用户") << answer;

    // Logging out is a form button of the start page, which the service takes because the
    // browser says the form comes from the service's own origin.
    after = service.last_event("pages");
    browser.eval(
        "(function(){ document.getElementById('logout-button').click(); return true; })()");
    ASSERT_TRUE(wait_for_page("logout", after));
    after = service.last_event("pages");
    ASSERT_TRUE(browser.load(service.base_url()));
    EXPECT_TRUE(wait_for_page("login", after));
    EXPECT_EQ(browser.eval("document.cookie"), "");
}

// The start page with the magnet engine and the demo seed on 127.0.0.1: the demo link
// becomes a job whose row the page polls until it is complete, then the file list is asked
// for again.
TEST(MagnetPages, TheDemoLinkBecomesACompletedJobAndTheListIsFetchedAgain) {
    TempDir data;
    ReferenceService service({.auto_login = "磁力页面",
                              .data_dir = data.path(),
                              .extra_args = {"--bt-loopback", "--demo-seed"}});
    ASSERT_TRUE(service.running()) << service.log();
    Browser browser;
    ASSERT_TRUE(browser.load(service.base_url()));
    ASSERT_TRUE(browser.wait_until(
        [&] { return browser.eval("document.getElementById('demo-magnet').hidden") == false; }));
    EXPECT_EQ(browser.eval("document.getElementById('job-table').hidden"), true);

    browser.eval("document.getElementById('demo-magnet-link').click()");
    const std::string add = browser.wait_for_raised("zmlo://ajax/r2||api/magnet||link=magnet%3A");
    ASSERT_FALSE(add.empty());
    EXPECT_EQ(json::parse(answer_ajax(browser, service, add))["code"], 1);

    // Plays the client for every poll of the jobs until the row says the job is complete.
    std::set<std::string> answered;
    const auto row_state = [&] {
        return browser.eval(
            "(document.querySelector('#job-rows tr td:nth-child(2)') || {})"
            ".textContent || ''");
    };
    ASSERT_TRUE(browser.wait_until([&] {
        for (const std::string& command : browser.raised()) {
            if (command.find("||api/jobs||") != std::string::npos &&
                answered.insert(command).second) {
                answer_ajax(browser, service, command);
            }
        }
        return row_state() == "完成";
    })) << row_state();
    EXPECT_EQ(browser.eval("document.querySelector('#job-rows tr td').textContent"),
              "BT 演示数据.bin");
    EXPECT_EQ(browser.eval("document.querySelectorAll('#job-rows button.cancel-job').length"), 0);
    EXPECT_TRUE(browser.wait_until([&] {
        for (const std::string& command : browser.raised()) {
            if (command.find("||api/list||") != std::string::npos) return true;
        }
        return false;
    }));
}

}  // namespace
}  // namespace zemlo::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (::getuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
