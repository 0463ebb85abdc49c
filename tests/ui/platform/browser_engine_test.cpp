// The browser engine as the program runs it. The main browser and the transfer-list view on
// one profile: one cookie store and cache for the service's pages, and still each page with
// only its own native functions (the query function in the browser's page, the list's three globals in the
// list's page). A browser's answer deadline: a server that sends nothing times out, a slow
// page does not.
#include <QApplication>
#include <QWebEnginePage>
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
