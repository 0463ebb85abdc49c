// The browser engine as the program runs it. The main browser and the transfer-list view on
// one profile: one cookie store and cache for the service's pages, and still each page with
// only its own native functions (the query function in the browser's page, the list's three
// globals in the list's page). The popup in a profile of its own with the service's cookies.
// A browser's answer deadline: a server that sends nothing times out, a slow page does not.
#include <QApplication>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "page_server.h"
#include "platform/browser/browser.h"
#include "platform/browser/browser_engine.h"
#include "platform/browser/cookie_mirror.h"
#include "platform/webview/web_view.h"
#include "support/silent_service.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::evaluate;
using test::wait_for;

constexpr char kPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body>page</body></html>)HTML";

class QuietEvents final : public browser::BrowserEvents {
  public:
    struct LoadEnd {
        std::string url;
        int status;
        int net_error;
    };
    int loads = 0;
    std::vector<LoadEnd> ends;
    void after_created(int) override {}
    void before_popup(int, const std::string&) override {}
    bool before_browse(int, const std::string&, bool) override { return true; }
    void load_end(int, const std::string& url, int status, int net_error) override {
        loads += status == 200;
        ends.push_back({url, status, net_error});
    }
    int time_outs() const {
        int n = 0;
        for (const LoadEnd& end : ends) n += end.net_error == -7;
        return n;
    }
    bool context_menu(int, int) override { return false; }
    void title_change(int, const std::string&) override {}
    // Queries are refused unless `hear` is set; then each is heard, an answer to follow on
    // the road kept in `roads`.
    bool hear = false;
    std::vector<browser::QueryAnswer> roads;
    browser::QueryOutcome query(int, const std::string&, const std::string&,
                                const browser::QueryAnswer& answer) override {
        if (!hear) return browser::QueryOutcome::kRefused;
        roads.push_back(answer);
        return browser::QueryOutcome::kAnswerFollows;
    }
};

browser::EngineSettings settings_in(const test::TempDir& dir, const std::string& base_url) {
    return {.cache_path = QString::fromStdString((dir / "cache").string()),
            .user_data_path = QString::fromStdString((dir / "data").string()),
            .accept_language = "zh-CN",
            .user_agent = "zemlo_win_9.9",
            .query_origin = QString::fromStdString(base_url).chopped(1)};
}

TEST(SharedProfile, TheServicePagesShareOneProfileAndKeepTheirOwnFunctions) {
    test::PageServer server{kPage};
    test::TempDir dir;
    QuietEvents events;
    browser::BrowserEngine engine(settings_in(dir, server.base_url()), events);
    QWidget main_area;
    QWidget list_area;
    main_area.resize(640, 400);
    list_area.resize(640, 400);
    main_area.show();
    list_area.show();
    browser::Browser* main = engine.create_browser(&main_area, main_area.rect(),
                                                   QString::fromStdString(server.base_url()));
    ASSERT_TRUE(wait_for([&] { return events.loads > 0; }));

    int ready = 0;
    webview::WebView list(&list_area, engine.profile());
    list.set_user_agent("zemlo_win_other");
    for (const char* name : {"window_do", "eMoveMsg", "file_menu"}) {
        list.bind_function(name, [](const std::vector<std::string>&) {});
    }
    list.on_document_ready([&] { ++ready; });
    list.load_url(server.base_url() + "download_home");
    ASSERT_TRUE(wait_for([&] { return ready > 0; }));

    QWebEnginePage* list_page = list.widget()->page();
    const QString kinds =
        "[typeof window.zemloQuery, typeof window_do, typeof eMoveMsg, typeof file_menu].join()";
    EXPECT_EQ(evaluate(main->page(), kinds).toString(), "function,undefined,undefined,undefined");
    EXPECT_EQ(evaluate(list_page, kinds).toString(), "undefined,function,function,function");
    // One store of cookies: the list page sees the service's session as the main page does.
    evaluate(main->page(), "document.cookie = 'session=7; path=/'; 0");
    EXPECT_EQ(evaluate(list_page, "document.cookie").toString(), "session=7");
    // The shared profile keeps the program's user agent.
    EXPECT_EQ(evaluate(list_page, "navigator.userAgent").toString(), "zemlo_win_9.9");
    EXPECT_EQ(server.user_agent(), "zemlo_win_9.9");
}

// The popup browser has a profile of its own: its service pages keep the query function
// after the popup has been on another site, and the service's cookies are the same in both
// profiles, whichever side sets, overwrites or deletes them.
TEST(PopupProfile, ServicePagesKeepTheQueryFunctionAndShareTheServiceCookies) {
    test::PageServer server{kPage};
    test::TempDir dir;
    QuietEvents events;
    browser::BrowserEngine engine(settings_in(dir, server.base_url()), events);
    QWidget main_area;
    QWidget popup_area;
    main_area.resize(640, 400);
    popup_area.resize(640, 400);
    browser::Browser* main = engine.create_browser(&main_area, main_area.rect(),
                                                   QString::fromStdString(server.base_url()));
    browser::Browser* popup = engine.create_browser(&popup_area, popup_area.rect(), QString(),
                                                    browser::BrowserProfile::kPopup);
    main_area.show();
    popup_area.show();
    ASSERT_TRUE(wait_for([&] { return events.loads > 0; }));
    ASSERT_NE(popup->page()->profile(), main->page()->profile());
    ASSERT_EQ(popup->page()->profile(), engine.popup_profile());

    const QString service = QString::fromStdString(server.base_url());
    const QString foreign = QString(service).replace("127.0.0.1", "localhost");
    const auto loaded = [&](const QString& url) {
        return wait_for([&] {
            return !events.ends.empty() && events.ends.back().url == url.toStdString() &&
                   events.ends.back().status == 200;
        });
    };
    const auto load = [&](browser::Browser* browser, const QString& url) {
        browser->load_url(url);
        return loaded(url);
    };
    const QString query = "typeof window.zemloQuery";
    // Service, another site, the service again (by the host and by the page's own link).
    ASSERT_TRUE(load(popup, service + "doc/a"));
    EXPECT_EQ(evaluate(popup->page(), query).toString().toStdString(), "function");
    ASSERT_TRUE(load(popup, foreign + "doc/b"));
    EXPECT_EQ(evaluate(popup->page(), query).toString().toStdString(), "undefined");
    ASSERT_TRUE(load(popup, service + "doc/c"));
    EXPECT_EQ(evaluate(popup->page(), query).toString().toStdString(), "function");
    ASSERT_TRUE(load(popup, foreign + "doc/d"));
    evaluate(popup->page(), "location.href = '" + service + "doc/e'; 0");
    ASSERT_TRUE(loaded(service + "doc/e"));
    EXPECT_EQ(evaluate(popup->page(), query).toString().toStdString(), "function");
    EXPECT_EQ(evaluate(main->page(), query).toString().toStdString(), "function");

    // The page's cookies sorted, since a store lists an overwritten cookie last.
    const auto cookies = [&](browser::Browser* browser) {
        QStringList all = evaluate(browser->page(), "document.cookie").toString().split("; ");
        all.sort();
        return all.join("; ").toStdString();
    };
    const auto cookies_become = [&](browser::Browser* browser, const std::string& expected) {
        return wait_for([&] { return cookies(browser) == expected; }, std::chrono::seconds(10));
    };
    evaluate(main->page(), "document.cookie = 'session=7; path=/'; 0");
    EXPECT_TRUE(cookies_become(popup, "session=7"));
    evaluate(popup->page(), "document.cookie = 'seen=1; path=/'; 0");
    EXPECT_TRUE(cookies_become(main, "seen=1; session=7"));
    // An overwrite on one side leaves the new value on both, not a deletion.
    evaluate(main->page(), "document.cookie = 'session=8; path=/'; 0");
    EXPECT_TRUE(cookies_become(popup, "seen=1; session=8"));
    wait_for([] { return false; }, 500ms);
    EXPECT_EQ(cookies(main), "seen=1; session=8");
    EXPECT_EQ(cookies(popup), "seen=1; session=8");
    // A deletion in the popup (a logout there) reaches the main page.
    evaluate(popup->page(), "document.cookie = 'session=; path=/; max-age=0'; 0");
    EXPECT_TRUE(cookies_become(main, "seen=1"));
    // Another site's cookie stays in the popup's profile.
    ASSERT_TRUE(load(popup, foreign + "doc/f"));
    evaluate(popup->page(), "document.cookie = 'elsewhere=1; path=/'; 0");
    wait_for([] { return false; }, 500ms);
    bool reached_main = false;
    QObject::connect(main->page()->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
                     [&](const QNetworkCookie& c) { reached_main |= c.name() == "elsewhere"; });
    main->page()->profile()->cookieStore()->loadAllCookies();
    wait_for([] { return false; }, 500ms);
    EXPECT_FALSE(reached_main);
}

// An answer reaches the document that asked, a sub-frame as well as a main frame; once that
// document is gone, it reaches no other.
TEST(QueryAnswers, AnAnswerReachesTheDocumentThatAskedAndNoOther) {
    test::PageServer server{kPage};
    test::TempDir dir;
    QuietEvents events;
    events.hear = true;
    browser::BrowserEngine engine(settings_in(dir, server.base_url()), events);
    QWidget area;
    area.resize(640, 400);
    area.show();
    const QString service = QString::fromStdString(server.base_url());
    browser::Browser* main = engine.create_browser(&area, area.rect(), service + "doc/a");
    ASSERT_TRUE(wait_for([&] { return events.loads > 0; }));
    const QString collect =
        "window.got = [];"
        "window.ajax = {pc_callback: function (id, a) { got.push(id + '=' + a); }};"
        "var f = document.createElement('iframe'); f.src = '/doc/frame';"
        "f.onload = function () { frames[0].ajax = {pc_callback: function (id, a) {"
        " got.push('frame ' + id + '=' + a); }}; window.framed = true; };"
        "document.body.appendChild(f); 0";
    const auto got = [&] {
        return evaluate(main->page(), "got.slice().sort().join('|')").toString().toStdString();
    };
    evaluate(main->page(), collect);
    ASSERT_TRUE(
        wait_for([&] { return evaluate(main->page(), "window.framed === true").toBool(); }));

    evaluate(main->page(),
             "zemloQuery({request: 'zmlo://ajax/1||x||null||'});"
             "frames[0].zemloQuery({request: 'zmlo://ajax/2||x||null||'}); 0");
    ASSERT_TRUE(wait_for([&] { return events.roads.size() == 2; }));
    events.roads[1]("ajax.pc_callback", {"2", "to the frame"});
    events.roads[0]("ajax.pc_callback", {"1", "it's \\ \xE2\x80\xA8 中文 </script>"});
    events.roads[0]("ajax.pc_callback", {"1", "only the first answer"});
    EXPECT_TRUE(wait_for(
        [&] { return got() == "1=it's \\ \xE2\x80\xA8 中文 </script>|frame 2=to the frame"; }, 10s))
        << got();

    // Asked, then gone before the answer: the next document of the browser gets nothing.
    evaluate(main->page(), "zemloQuery({request: 'zmlo://ajax/3||x||null||'}); 0");
    ASSERT_TRUE(wait_for([&] { return events.roads.size() == 3; }));
    main->load_url(service + "doc/b");
    ASSERT_TRUE(
        wait_for([&] { return events.ends.back().url == (service + "doc/b").toStdString(); }));
    evaluate(main->page(), collect);
    events.roads[2]("ajax.pc_callback", {"3", "too late"});
    wait_for([] { return false; }, 1s);  // room for the answer to arrive, which it must not
    EXPECT_EQ(got(), "");
}

TEST(ServiceCookies, OnlyTheServiceOriginUsesTheServiceHostsCookies) {
    const QUrl service("http://127.0.0.1:8123/");
    struct Case {
        const char* name;
        const char* first_party;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"the service's page", "http://127.0.0.1:8123/start", "http://127.0.0.1:8123/api", true},
        {"the program itself", "", "http://127.0.0.1:8123/", true},
        {"host in capitals", "http://127.0.0.1:8123/", "HTTP://127.0.0.1:8123/x", true},
        {"another port", "http://127.0.0.1:47200/", "http://127.0.0.1:47200/", false},
        {"another port's frame", "http://127.0.0.1:8123/", "http://127.0.0.1:47200/", false},
        {"a frame in another port's page", "http://127.0.0.1:47200/", "http://127.0.0.1:8123/",
         false},
        {"another scheme", "https://127.0.0.1:8123/", "https://127.0.0.1:8123/", false},
        {"default port", "http://127.0.0.1/", "http://127.0.0.1/", false},
        {"user information", "http://127.0.0.1:8123@127.0.0.1:47200/",
         "http://127.0.0.1:8123@127.0.0.1:47200/", false},
        {"path tricks", "http://127.0.0.1:47200/..%2F..%2F:8123/", "http://127.0.0.1:47200//8123",
         false},
        {"an opaque first party", "data:text/html,x", "http://127.0.0.1:8123/", false},
        {"another host", "http://localhost:47200/", "http://localhost:47200/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(browser::service_cookie_access(service, QUrl(c.first_party), QUrl(c.url)),
                  c.allowed);
    }
}

// The main browser and the popup on the service, and a page of the same host on another port
// for the popup.
class PopupCookies : public ::testing::Test {
  protected:
    void SetUp() override {
        main_area_.resize(640, 400);
        popup_area_.resize(640, 400);
        main_ = engine_.create_browser(&main_area_, main_area_.rect(), service_);
        popup_ = engine_.create_browser(&popup_area_, popup_area_.rect(), QString(),
                                        browser::BrowserProfile::kPopup);
        main_area_.show();
        popup_area_.show();
        ASSERT_TRUE(wait_for([&] { return events_.loads > 0; }));
    }
    // Both browsers report to one event log: it starts empty, so another browser's earlier
    // load of the same address is not taken for this one.
    bool load(browser::Browser* browser, const QString& url) {
        events_.ends.clear();
        browser->load_url(url);
        return wait_for([&] {
            return !events_.ends.empty() && events_.ends.back().url == url.toStdString() &&
                   events_.ends.back().status == 200;
        });
    }
    // The page's cookies sorted, since a store lists an overwritten cookie last.
    static std::string cookies(browser::Browser* browser) {
        QStringList all = evaluate(browser->page(), "document.cookie").toString().split("; ");
        all.sort();
        return all.join("; ").toStdString();
    }
    test::PageServer server_{kPage};
    test::PageServer other_port_{kPage};
    test::TempDir dir_;
    QuietEvents events_;
    browser::BrowserEngine engine_{settings_in(dir_, server_.base_url()), events_};
    QWidget main_area_;
    QWidget popup_area_;
    const QString service_ = QString::fromStdString(server_.base_url());
    const QString other_port_page_ = QString::fromStdString(other_port_.base_url()) + "doc/x";
    browser::Browser* main_ = nullptr;
    browser::Browser* popup_ = nullptr;
};

// A page of the service's host on another port, in the popup: it reads none of the service's
// cookies, and what it writes (an overwrite of the login, path-scoped cookies, 400 large
// ones that would push the login out) reaches neither the service's pages nor the main
// profile. A Secure cookie of the https scheme is no cookie of an http service: not copied.
TEST_F(PopupCookies, PagesOfTheSameHostOnAnotherPortNeitherReadNorSetThem) {
    evaluate(main_->page(), "document.cookie = 'session=7; path=/'; 0");
    ASSERT_TRUE(load(popup_, service_ + "doc/a"));
    ASSERT_TRUE(wait_for([&] { return cookies(popup_) == "session=7"; }, 10s));

    ASSERT_TRUE(load(popup_, other_port_page_));
    EXPECT_EQ(cookies(popup_), "");
    evaluate(popup_->page(),
             "document.cookie = 'session=evil; path=/';"
             "document.cookie = 'session=evil; path=/doc';"
             "document.cookie = 'session=; path=/; max-age=0';"
             "document.cookie = 'planted=1; path=/doc';"
             "var big = 'x'.repeat(3000);"
             "for (var i = 0; i < 400; ++i) document.cookie = 'big' + i + '=' + big + '; path=/';"
             "0");
    EXPECT_EQ(cookies(popup_), "");
    QNetworkCookie secure("secure", "s");
    secure.setSecure(true);
    main_->page()->profile()->cookieStore()->setCookie(
        secure, QUrl(QString(service_).replace("http://", "https://")));

    wait_for([] { return false; }, 1s);  // room for any copy to arrive, which it must not
    // The main page sees the login only (a loopback address counts as secure, so it sees the
    // Secure cookie too), also on the planted cookies' path.
    ASSERT_TRUE(load(main_, service_ + "doc/planted"));
    EXPECT_EQ(cookies(main_), "secure=s; session=7");
    // The popup's own service page still has its login, on the planted cookies' path too.
    ASSERT_TRUE(load(popup_, service_ + "doc/planted"));
    EXPECT_EQ(cookies(popup_), "session=7");
}

// Both sides write one cookie 1,500 times each at the same moment: the two profiles end with
// the same value, the last one written.
TEST_F(PopupCookies, ConcurrentWritesFromBothSidesConverge) {
    ASSERT_TRUE(load(popup_, service_ + "doc/a"));
    const auto writes = [](const char* side) {
        return QString(
                   "for (var i = 0; i < 1500; ++i) document.cookie = 'race=%1' + i + "
                   "'; path=/'; 0")
            .arg(side);
    };
    main_->page()->runJavaScript(writes("m"));
    popup_->page()->runJavaScript(writes("p"));
    std::string main_value;
    std::string popup_value;
    const auto settled = [&] {
        main_value = cookies(main_);
        popup_value = cookies(popup_);
        return main_value == popup_value &&
               (main_value == "race=m1499" || main_value == "race=p1499");
    };
    EXPECT_TRUE(wait_for(settled, 60s)) << main_value << " / " << popup_value;
    // And it stays so.
    wait_for([] { return false; }, 1s);
    EXPECT_TRUE(settled()) << main_value << " / " << popup_value;
}

TEST(AnswerDeadline, AServerThatSendsNothingTimesOutAndASlowPageDoesNot) {
    test::SilentService silent;
    const std::string silent_url = silent.base_url();
    // A page whose picture never comes: its document arrived, so it answered.
    test::PageServer server{"<!doctype html><html><body>slow<img src=\"" + silent_url +
                            "picture.png\"></body></html>"};
    test::TempDir dir;
    QuietEvents events;
    browser::BrowserEngine engine(settings_in(dir, server.base_url()), events);
    QWidget area;
    area.resize(640, 400);
    area.show();
    browser::Browser* browser = engine.create_browser(&area, area.rect(), QString());
    browser->set_answer_deadline(1500ms);

    browser->load_url(QString::fromStdString(silent_url));
    ASSERT_TRUE(wait_for([&] { return events.time_outs() > 0; }, 30s));
    EXPECT_EQ(events.ends.front().url, silent_url);
    EXPECT_EQ(events.ends.front().status, 0);
    // Stopping the load that timed out reports nothing that looks like an answer.
    wait_for([] { return false; }, 1s);
    for (const auto& end : events.ends) EXPECT_EQ(end.status, 0) << end.url;

    events.ends.clear();
    browser->load_url(QString::fromStdString(server.base_url()));
    ASSERT_TRUE(wait_for([&] { return server.path() == "/"; }));
    // Well past the deadline, the page's picture still on its way: no time-out.
    wait_for([] { return false; }, 4s);
    EXPECT_EQ(events.time_outs(), 0);
    EXPECT_EQ(evaluate(browser->page(), "document.body.firstChild.textContent").toString(),
              "slow");
}

}  // namespace
}  // namespace zemlo

int main(int argc, char** argv) {
    // The engine's start-up flags, as the program sets them before its application exists.
    zemlo::browser::prepare_engine(QStringLiteral("zh-CN"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
