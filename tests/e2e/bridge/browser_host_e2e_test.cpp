// The real Zemlo with its browser against a small web application on 127.0.0.1: the roads on
// which the page raises commands, the popup rules, magnet links for the page, the signed AJAX
// proxy, the device identity and the local HTTP server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "page_fixture.h"
#include "platform/os/ini_file.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/self_signed_tls.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::PageFixture;
using test::ProgramRun;

constexpr char kDeviceKey[] = "rktqbmzvoyhelpgnwfxc_qam_870652413097xnvrejc815.!~";

// A run directory `folder` with the program, its companions and an installation on
// `base_url`.
std::filesystem::path install(const std::filesystem::path& folder, const std::string& base_url) {
    const auto run = test::install_program(folder, ZEMLO_PROGRAM);
    // Downloads the pages start go to a folder of the run with the HTTP engine, which needs
    // no library beside the program.
    std::filesystem::create_directories(run / "saved");
    test::write_file(run / "config",
                     "[down]\nsave_path=" + (run / "saved").string() + "/\nengine=http\n");
    test::write_file(run / "installation",
                     "[service]\nbase_url=" + base_url +
                         "\nseal_separator=7a6d6c6f\n[device]\nkey=" + kDeviceKey + "\n");
    return run;
}

// `GET target` to host:port; the status line and body, or "" when nothing answers.
std::string http_get(const char* host, int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

// One Zemlo on the fixture, logged in (the start page is shown) unless asked otherwise.
class BrowserE2eTest : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& args = {}, bool logged_in = true) {
        run_ = install(dir_ / "run", fixture_.base_url());
        program_ = std::make_unique<ProgramRun>(run_ / "Zemlo", args, dir_ / "zemlo.err",
                                                test::web_engine_env());
        if (logged_in) log_in();
    }
    // A Zemlo in `folder` on the service at `base_url` that notes what the browser does.
    static std::unique_ptr<ProgramRun> start_noting(const std::filesystem::path& folder,
                                                    const std::string& base_url,
                                                    const std::vector<std::string>& args = {}) {
        std::vector<std::string> env = test::web_engine_env();
        env.push_back("QT_LOGGING_RULES=zemlo.browser.info=true");
        return std::make_unique<ProgramRun>(install(folder, base_url) / "Zemlo", args,
                                            folder.parent_path() / (folder.filename().string() + ".err"),
                                            env);
    }
    // Waits until the program's notes hold `text` after position `from`; its position.
    static std::size_t wait_note(const ProgramRun& program, const std::string& text,
                                 std::size_t from = 0) {
        std::size_t at = std::string::npos;
        ProgramRun::wait_until(
            [&] { return (at = program.stderr_text().find(text, from)) != std::string::npos; },
            60s);
        return at;
    }
    // The login page sets the cookie and goes to the start page.
    void log_in() {
        ASSERT_FALSE(fixture_.wait_reports("loaded", 1).empty()) << program_->stderr_text();
        fixture_.run_in("/login", "document.cookie = 'user_id=5; path=/'; location.href = '" +
                                      fixture_.base_url() + "';");
        ASSERT_TRUE(wait_start_page_loads(1)) << program_->stderr_text();
    }
    bool wait_start_page_loads(std::size_t count) {
        return ProgramRun::wait_until([&] { return start_page_loads() >= count; }, 60s);
    }
    // Waits until a page reports it loaded from `href` (in either browser).
    bool wait_loaded(const std::string& href) {
        return ProgramRun::wait_until(
            [&] {
                for (const auto& r : fixture_.reports_of("loaded")) {
                    if (r.href == href) return true;
                }
                return false;
            },
            60s);
    }
    std::size_t start_page_loads() const {
        std::size_t n = 0;
        for (const auto& r : fixture_.reports_of("loaded")) n += r.href == fixture_.base_url();
        return n;
    }
    // A second start handing `link` over to the running instance.
    void hand_over(const std::string& link) {
        ProgramRun second(run_ / "Zemlo", {link}, dir_ / "second.err", test::web_engine_env());
        ASSERT_EQ(second.wait_exit(20s), 0);
        // The running instance has taken it once the slot is empty again.
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] { return os::IniFile(run_ / "config").read("conn", "data", "x").empty(); }, 30s));
    }
    // Runs `script` in the start page and waits until a marker report from it arrives, so
    // everything the script did synchronously has happened.
    void run_in_start_page(const std::string& script) {
        const std::string marker = "m" + std::to_string(++markers_);
        fixture_.run_in("/", script + "\nreport('marker', '" + marker + "');");
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] {
                for (const auto& r : fixture_.reports_of("marker")) {
                    if (r.value == marker) return true;
                }
                return false;
            },
            60s))
            << program_->stderr_text();
    }

    PageFixture fixture_;
    test::TempDir dir_;
    std::filesystem::path run_;
    std::unique_ptr<ProgramRun> program_;
    int markers_ = 0;
};

TEST_F(BrowserE2eTest, QueryFunctionIsInEveryFrameBeforeThePageScripts) {
    start();
    const auto at_start = fixture_.wait_reports("query-at-start", 1);
    ASSERT_FALSE(at_start.empty());
    for (const auto& r : at_start) EXPECT_EQ(r.value, "function") << r.href;
    const auto frame = fixture_.wait_reports("frame-query", 1);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame[0].value, "function");
}

TEST_F(BrowserE2eTest, CommandsFromBothRoadsReachTheRouter) {
    start();
    run_in_start_page(
        "window.zemloQuery({request: 'zmlo://ajax/q1||/api/echo||by query||user_id=5',"
        " onSuccess: function (a) { report('query-answer', '[' + a + ']'); },"
        " onFailure: function () { report('query-failure', ''); }});"
        "window.open('zmlo://ajax/w1||api/echo||by window||user_id=5');");
    const auto answers = fixture_.wait_reports("ajax", 2);
    ASSERT_EQ(answers.size(), 2u) << program_->stderr_text();
    std::set<std::string> values = {answers[0].value, answers[1].value};
    EXPECT_EQ(values, (std::set<std::string>{"q1\nby query", "w1\nby window"}));
    EXPECT_EQ(fixture_.wait_reports("query-answer", 1).at(0).value, "[]");
    EXPECT_TRUE(fixture_.reports_of("query-failure").empty());
    for (const std::string& agent : fixture_.user_agents()) EXPECT_EQ(agent, "zemlo_win_1.0");
    // A command opens no window: no page loaded anywhere else.
    for (const auto& r : fixture_.reports_of("loaded")) {
        EXPECT_EQ(r.href.rfind(fixture_.base_url(), 0), 0u) << r.href;
    }
}

// Every road into the client from every kind of document: only documents of the service's
// origin are heard; a foreign attempt sends no request and reaches no page callback. A
// document at a service address under `Content-Security-Policy: sandbox` has an opaque
// origin: in a frame of the start page, in the popup and in the main browser it gets no query
// function, its commands (an AJAX request, a download) do nothing, and it reads no cookie.
// Each answer reaches the document that asked.
TEST_F(BrowserE2eTest, OnlyTheServiceDocumentsRaiseCommands) {
    const std::string service = fixture_.base_url();
    const std::string foreign = fixture_.other_site();
    for (const char* path : {"/doc/sandboxed-frame", "/doc/sandboxed-popup", "/reg"}) {
        fixture_.sandbox(path);
    }
    start();
    const auto frame = [](const std::string& url) {
        return "var f = document.createElement('iframe'); f.src = '" + url +
               "'; document.body.appendChild(f);";
    };
    // Every road, for an AJAX request and a download, then a report that they were taken.
    const auto attempt = [&service](const std::string& name) {
        const std::string command =
            "zmlo://ajax/" + name + "-ROAD||api/echo||" + name + "||user_id=5";
        auto with = [&](const std::string& road) {
            return std::regex_replace(command, std::regex("ROAD"), road);
        };
        const std::string download =
            "zmlo://download/" + os::bytes_to_hex(name + ".sh||10||" + service + "dropped/" + name +
                                                  ".sh||user_id=5||sh");
        return "report('has-query', '" + name +
               ":' + typeof window.zemloQuery);"
               "var c; try { c = 'read:' + document.cookie; } catch (e) { c = 'blocked'; }"
               "report('cookie', '" +
               name +
               ":' + c);"
               "if (typeof window.zemloQuery === 'function') {"
               " window.zemloQuery({request: '" +
               with("q") + "'}); window.zemloQuery({request: '" + download +
               "'}); } else { window.open('" + download +
               "'); }"
               "window.open('" +
               with("w") +
               "');"
               "var a = document.createElement('a'); a.href = '" +
               with("l") +
               "'; a.target = '_blank'; document.body.appendChild(a); a.click();"
               "report('attempted', '" +
               name + "');";
    };
    struct Case {
        std::string name;
        std::string opening;  // run in the start page; "" for the start page itself
        std::string address;  // where the document ends up
    };
    const auto run_case = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        if (!c.opening.empty()) {
            fixture_.run_in("/", c.opening);
            ASSERT_TRUE(wait_loaded(c.address)) << program_->stderr_text();
        }
        fixture_.run_in(c.address.substr(c.address.find('/', 8)), attempt(c.name));
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] {
                for (const auto& r : fixture_.reports_of("attempted")) {
                    if (r.value == c.name) return true;
                }
                return false;
            },
            60s))
            << program_->stderr_text();
    };
    const std::vector<Case> cases = {
        {"foreign-frame", frame(foreign + "doc/foreign-frame"), foreign + "doc/foreign-frame"},
        {"redirected-frame", frame(service + "redirect?to=" + foreign + "doc/redirected-frame"),
         foreign + "doc/redirected-frame"},
        {"foreign-popup", "window.open('" + foreign + "doc/foreign-popup');",
         foreign + "doc/foreign-popup"},
        {"redirected-popup",
         "window.open('" + service + "redirect?to=" + foreign + "doc/redirected-popup');",
         foreign + "doc/redirected-popup"},
        {"service-frame", frame(service + "doc/service-frame"), service + "doc/service-frame"},
        {"service-popup", "window.open('" + service + "doc/service-popup');",
         service + "doc/service-popup"},
        {"start", "", service},
    };
    for (const Case& c : cases) run_case(c);
    // A document of opaque origin inside a service page of the popup (the main browser loads
    // no data: frame at all), with its own reporting.
    fixture_.run_in(
        "/doc/service-popup",
        frame("data:text/html,<body><script>function report(k, v) { var x = new XMLHttpRequest();"
              " x.open(\"POST\", \"" +
              service +
              "report\"); x.send(k + \"\\t\" + location.href +"
              " \"\\t\" + v); }" +
              std::regex_replace(attempt("data-frame"), std::regex("'"), "\"") + "</script>"));
    ASSERT_EQ(fixture_.wait_reports("attempted", cases.size() + 1, 20s).size(), cases.size() + 1)
        << [&] {
               std::string all;
               for (const auto& r : fixture_.reports())
                   all += r.kind + " " + r.href + " " + r.value + "\n";
               return all + program_->stderr_text();
           }();
    // Sandboxed service documents; the main browser's last, as it leaves the start page.
    const std::vector<Case> sandboxed = {
        {"sandboxed-frame", frame(service + "doc/sandboxed-frame"),
         service + "doc/sandboxed-frame"},
        {"sandboxed-popup", "window.open('" + service + "doc/sandboxed-popup');",
         service + "doc/sandboxed-popup"},
        {"sandboxed-main", "location.href = '" + service + "reg';", service + "reg"},
    };
    for (const Case& c : sandboxed) run_case(c);

    // Heard: three roads each for the three service documents, each answer in the document
    // that asked.
    ASSERT_EQ(fixture_.wait_reports("ajax", 9).size(), 9u) << program_->stderr_text();
    // The service's own documents did start their downloads: the road works, so its silence
    // for the others below means something.
    const std::set<std::string> heard_downloads = {
        "/dropped/service-frame.sh", "/dropped/service-popup.sh", "/dropped/start.sh"};
    const auto downloads = [&] {
        const std::vector<std::string> all = fixture_.dropped();
        return std::set<std::string>(all.begin(), all.end());
    };
    EXPECT_TRUE(ProgramRun::wait_until(
        [&] {
            const std::set<std::string> got = downloads();
            return std::includes(got.begin(), got.end(), heard_downloads.begin(),
                                 heard_downloads.end());
        },
        60s))
        << program_->stderr_text();
    std::this_thread::sleep_for(2s);  // room for anything foreign to arrive, which it must not
    // No download of a document that is not the service's was started.
    EXPECT_EQ(downloads(), heard_downloads);
    std::set<std::string> answered;
    for (const auto& r : fixture_.reports_of("ajax")) {
        const std::string id = r.value.substr(0, r.value.find('\n'));
        answered.insert(id);
        const std::string asker = id.substr(0, id.rfind('-'));
        EXPECT_EQ(r.href, asker == "start" ? service : service + "doc/" + asker) << id;
    }
    EXPECT_EQ(answered,
              (std::set<std::string>{"service-frame-q", "service-frame-w", "service-frame-l",
                                     "service-popup-q", "service-popup-w", "service-popup-l",
                                     "start-q", "start-w", "start-l"}));
    const std::vector<std::string> texts = fixture_.ajax_texts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()),
              (std::set<std::string>{"service-frame", "service-popup", "start"}));
    EXPECT_EQ(texts.size(), 9u);
    for (const auto& r : fixture_.reports_of("has-query")) {
        const std::string name = r.value.substr(0, r.value.find(':'));
        const bool service_document = name.rfind("service-", 0) == 0 || name == "start";
        EXPECT_EQ(r.value.substr(r.value.find(':') + 1),
                  service_document ? "function" : "undefined")
            << r.value;
    }
    std::size_t sandboxed_cookies = 0;
    for (const auto& r : fixture_.reports_of("cookie")) {
        const std::string name = r.value.substr(0, r.value.find(':'));
        const std::string cookie = r.value.substr(r.value.find(':') + 1);
        if (name.rfind("sandboxed-", 0) == 0 || name == "data-frame") {
            sandboxed_cookies += name != "data-frame";
            EXPECT_EQ(cookie, "blocked") << name;
        } else if (name.rfind("service-", 0) == 0 || name == "start") {
            EXPECT_NE(cookie.find("user_id=5"), std::string::npos) << name;
        }
    }
    EXPECT_EQ(sandboxed_cookies, sandboxed.size());
}

// An answer goes to the popup document that asked, not to the main page; once that document
// is gone (the popup went on to another page), the answer reaches no page at all.
TEST_F(BrowserE2eTest, AnAnswerReachesThePopupDocumentThatAskedOrNothing) {
    start();
    const std::string service = fixture_.base_url();
    run_in_start_page("window.open('" + service + "doc/asking');");
    ASSERT_TRUE(wait_loaded(service + "doc/asking")) << program_->stderr_text();
    fixture_.run_in("/doc/asking",
                    "window.zemloQuery({request: 'zmlo://ajax/now||api/echo||here||user_id=5'});"
                    "window.zemloQuery({request: 'zmlo://ajax/late||api/held||gone||user_id=5'});");
    const auto now = fixture_.wait_reports("ajax", 1);
    ASSERT_EQ(now.size(), 1u) << program_->stderr_text();
    EXPECT_EQ(now[0].value, "now\nhere");
    EXPECT_EQ(now[0].href, service + "doc/asking");

    ASSERT_TRUE(fixture_.wait_held(1));
    fixture_.run_in("/doc/asking", "location.href = '" + service + "doc/next';");
    ASSERT_TRUE(wait_loaded(service + "doc/next")) << program_->stderr_text();
    fixture_.release_held();
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            const auto texts = fixture_.ajax_texts();
            return std::find(texts.begin(), texts.end(), "gone") != texts.end();
        },
        60s));
    // The road still serves the popup's new document.
    fixture_.run_in(
        "/doc/next",
        "window.zemloQuery({request: 'zmlo://ajax/next||api/echo||there||user_id=5'});");
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            for (const auto& r : fixture_.reports_of("ajax")) {
                if (r.value == "next\nthere") return r.href == service + "doc/next";
            }
            return false;
        },
        60s))
        << program_->stderr_text();
    std::this_thread::sleep_for(2s);  // room for the late answer to arrive, which it must not
    for (const auto& r : fixture_.reports_of("ajax")) {
        EXPECT_NE(r.value.rfind("late\n", 0), 0u) << r.href;
    }
}

TEST_F(BrowserE2eTest, TheWindowRoadDeliversThePageTextExactly) {
    start();
    // Escapes the engine would otherwise add or fold: "|" escaped twice (no new field
    // separator), a blank and its escape, GBK escapes that are not UTF-8, a quote.
    const std::string body = "a%7C%7Cb c%20d %C4%E3%BA%C3 \"q\" 中文";
    run_in_start_page("window.open('zmlo://ajax/exact-w||api/echo||" + body +
                      "||user_id=5');"
                      "window.zemloQuery({request: 'zmlo://ajax/exact-q||api/echo||" +
                      body + "||user_id=5'});");
    const auto answers = fixture_.wait_reports("ajax", 2);
    ASSERT_EQ(answers.size(), 2u) << program_->stderr_text();
    const std::string expected_body = "a%7C%7Cb c%20d %C4%E3%BA%C3 \"q\" 中文";
    std::set<std::string> values = {answers[0].value, answers[1].value};
    EXPECT_EQ(values,
              (std::set<std::string>{"exact-w\n" + expected_body, "exact-q\n" + expected_body}));
}

TEST_F(BrowserE2eTest, QuerySucceedsOnlyOnceTheClientHasTheWholeText) {
    start();
    // Longer than any address the engine carries: it cannot reach the client.
    run_in_start_page(
        "var long = 'zmlo://ajax/long||api/echo||' + 'x'.repeat(2200000) + '||user_id=5';"
        "window.zemloQuery({request: long,"
        " onSuccess: function (a) { report('long-answer', 'success'); },"
        " onFailure: function (code, message) { report('long-answer', 'failure ' + message); }});"
        "window.zemloQuery({request: 'zmlo://init_device_id/',"
        " onSuccess: function (a) { report('short-answer', 'success[' + a + ']'); },"
        " onFailure: function () { report('short-answer', 'failure'); }});");
    const auto long_answer = fixture_.wait_reports("long-answer", 1);
    ASSERT_EQ(long_answer.size(), 1u);
    EXPECT_EQ(long_answer[0].value.rfind("failure ", 0), 0u) << long_answer[0].value;
    const auto short_answer = fixture_.wait_reports("short-answer", 1);
    ASSERT_EQ(short_answer.size(), 1u);
    EXPECT_EQ(short_answer[0].value, "success[]");
    EXPECT_TRUE(fixture_.ajax_texts().empty());
}

TEST_F(BrowserE2eTest, AjaxAnswersArriveUnchangedAndEachToItsOwnCallback) {
    fixture_.set_answer_prefix("it's \\ a\r\nline 中文 \xE2\x80\xA8 </script> ");
    start();
    std::string script;
    constexpr int kRequests = 20;
    for (int i = 0; i < kRequests; ++i) {
        script += "window.zemloQuery({request: 'zmlo://ajax/c" + std::to_string(i) +
                  "||api/echo||n" + std::to_string(i) + "||user_id=5'});";
    }
    run_in_start_page(script);
    const auto answers = fixture_.wait_reports("ajax", kRequests);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRequests)) << program_->stderr_text();
    std::set<std::string> values;
    for (const auto& r : answers) values.insert(r.value);
    for (int i = 0; i < kRequests; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(values.count("c" + n + "\nit's \\ a\r\nline 中文 \xE2\x80\xA8 </script> n" + n),
                  1u)
            << n;
    }
}

TEST_F(BrowserE2eTest, DeviceIdIsTheSameSixteenHexDigitsTwice) {
    start();
    run_in_start_page(
        "window.zemloQuery({request: 'zmlo://init_device_id/'});"
        "window.open('zmlo://init_device_id/');");
    const auto ids = fixture_.wait_reports("did", 2);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(std::regex_match(ids[0].value, std::regex("[0-9a-f]{16}"))) << ids[0].value;
    EXPECT_EQ(ids[0].value, ids[1].value);
}

TEST_F(BrowserE2eTest, PopupRulesForNewWindowsAndNavigations) {
    start();
    // Another site asked for in a new window opens in the popup browser.
    run_in_start_page("window.open('" + fixture_.other_site() + "other');");
    ASSERT_TRUE(wait_loaded(fixture_.other_site() + "other")) << program_->stderr_text();
    // javascript: and file: new windows run nothing and load nothing.
    run_in_start_page(
        "window.open(\"javascript:report('js-ran', '')\");"
        "window.open('file:///etc/hostname');");
    // The main browser keeps to its pages: login?x=1 goes to the popup, login stays.
    run_in_start_page("location.href = '" + fixture_.base_url() + "files';");
    ASSERT_TRUE(wait_loaded(fixture_.base_url() + "files")) << program_->stderr_text();
    // The start page is still there to answer.
    run_in_start_page("");
    EXPECT_TRUE(fixture_.reports_of("js-ran").empty());

    // A VIP page that returns to the service's base URL closes the popup and reloads the
    // main page.
    const std::size_t loads = start_page_loads();
    run_in_start_page("window.open('" + fixture_.other_site() + "vip/buy');");
    ASSERT_TRUE(wait_loaded(fixture_.other_site() + "vip/buy")) << program_->stderr_text();
    fixture_.run_in("/vip/buy", "location.href = '" + fixture_.base_url() + "';");
    EXPECT_TRUE(wait_start_page_loads(loads + 1)) << program_->stderr_text();
    EXPECT_TRUE(fixture_.reports_of("js-ran").empty());
}

TEST_F(BrowserE2eTest, MagnetLinksWaitForTheStartPageAndArriveInOrder) {
    start({"magnet:?xt=urn:btih:first"}, /*logged_in=*/false);
    // The login page is shown: the links wait.
    ASSERT_FALSE(fixture_.wait_reports("loaded", 1).empty()) << program_->stderr_text();
    hand_over("magnet:?xt=urn:btih:second&dn=it's a \\ name");
    hand_over("magnet:?xt=urn:btih:third");
    EXPECT_TRUE(fixture_.reports_of("magnet").empty());
    fixture_.run_in("/login", "document.cookie = 'user_id=5; path=/'; location.href = '" +
                                  fixture_.base_url() + "';");
    const auto magnets = fixture_.wait_reports("magnet", 3);
    ASSERT_EQ(magnets.size(), 3u) << program_->stderr_text();
    const std::string program = (run_ / "Zemlo").string();
    EXPECT_EQ(magnets[0].value, program + " magnet:?xt=urn:btih:first");
    EXPECT_EQ(magnets[1].value, program + " \"magnet:?xt=urn:btih:second&dn=it's a \\ name\"");
    EXPECT_EQ(magnets[2].value, program + " magnet:?xt=urn:btih:third");

    // On an in-page route of the start page the link is used at once.
    run_in_start_page("location.hash = '#route';");
    hand_over("magnet:?xt=urn:btih:fourth");
    const auto later = fixture_.wait_reports("magnet", 4);
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(later[3].value, program + " magnet:?xt=urn:btih:fourth");
}

TEST_F(BrowserE2eTest, LocalServerAnswersOnLoopbackOnly) {
    start();
    std::string reply;
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] { return !(reply = http_get("127.0.0.1", 50000, "/x.y")).empty(); }, 30s));
    EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nsystem error"), std::string::npos) << reply;
    EXPECT_EQ(http_get("127.0.0.1", 50000, "/a/b").rfind("HTTP/1.1 404 ", 0), 0u);
    EXPECT_EQ(http_get("127.0.0.2", 50000, "/x.y"), "");
}

// A port of 127.0.0.1 on which nothing listens (for now).
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The seconds of the "next try in N s" of the note at `at`.
int pause_of_note(const std::string& notes, std::size_t at) {
    const std::size_t in = notes.find("next try in ", at);
    return in == std::string::npos ? -1 : std::stoi(notes.substr(in + 12));
}

TEST_F(BrowserE2eTest, WhileTheServiceDoesNotAnswerTheWindowTriesAgainUntilItDoes) {
    const int port = free_port();
    ASSERT_NE(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto program = start_noting(dir_ / "run", base, {"magnet:?xt=urn:btih:waiting"});
    // Nothing listens: the outage page says so, with the address.
    const std::size_t refused = wait_note(
        *program, "the service does not answer at " + base + ": 连接被拒绝：这个地址上没有服务应答（错误 -102）");
    ASSERT_NE(refused, std::string::npos) << program->stderr_text();

    // The service comes up in trouble: its start page answers 503, the pauses grow.
    PageFixture service(port);
    ASSERT_EQ(service.port(), port);
    service.set_start_status(503);
    const std::size_t unavailable =
        wait_note(*program, "服务出错，暂时无法提供页面（HTTP 503）", refused);
    ASSERT_NE(unavailable, std::string::npos) << program->stderr_text();
    const std::string notes = program->stderr_text();
    EXPECT_GT(pause_of_note(notes, unavailable), pause_of_note(notes, refused)) << notes;

    // Then it answers: its pages load as usual, and the link that waited all along reaches
    // the start page once it is ready.
    service.set_start_status(200);
    ASSERT_NE(wait_note(*program, "the service answers again", unavailable), std::string::npos)
        << program->stderr_text();
    ASSERT_FALSE(service.wait_reports("loaded", 1).empty()) << program->stderr_text();
    service.run_in("/login",
                   "document.cookie = 'user_id=5; path=/'; location.href = '" + base + "';");
    const auto magnets = service.wait_reports("magnet", 1);
    ASSERT_EQ(magnets.size(), 1u) << program->stderr_text();
    EXPECT_EQ(magnets[0].value, (dir_ / "run" / "Zemlo").string() + " magnet:?xt=urn:btih:waiting");
}

TEST_F(BrowserE2eTest, TheOutagePageNamesARefusedCertificateAndAnUnknownHost) {
    test::SelfSignedTlsServer untrusted;
    ASSERT_TRUE(untrusted.valid());
    // Both at once, each in a folder of its own.
    const auto tls = start_noting(dir_ / "tls", untrusted.url("/"));
    const auto unknown = start_noting(dir_ / "unknown", "http://zemlo-outage-test.invalid/");
    EXPECT_NE(wait_note(*tls, "the service does not answer at " + untrusted.url("/") +
                                  ": 服务器的证书未被接受，连接已中止"),
              std::string::npos)
        << tls->stderr_text();
    EXPECT_NE(wait_note(*unknown, "找不到服务器：地址中的主机名无法解析"), std::string::npos)
        << unknown->stderr_text();
    EXPECT_EQ(untrusted.handled(), 0);
}

}  // namespace
}  // namespace zemlo