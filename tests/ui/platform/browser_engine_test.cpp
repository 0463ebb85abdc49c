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

#include <chrono>
#include <thread>

#include "page_server.h"
#include "platform/browser/browser.h"
#include "platform/browser/browser_engine.h"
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
    bool query(int, const std::string&, const std::string&) override { return false; }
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
