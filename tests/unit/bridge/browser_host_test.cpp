// The browser host's rules with a recording engine and a UI thread the test drives.
#include "bridge/browser_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace zemlo::bridge {
namespace {

using browser::QueryOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays the part of the browser engine against BrowserHost, with no window and no real browser. A
// test calls the host as the engine would, for navigations, load ends, new windows and queries,
// and reads the outcome as lines of text from RecordingEffects, where browser 1 is the popup and
// browser 2 the main one. take() empties that list, so an expectation covers what happened since
// the last take(). Work the host posts sits in ManualUiThread until run_posted(), which lets a
// test tell what is done at once from what waits for the UI thread.
constexpr char kBase[] = "https://cloud.example/";

// Every effect as one line of text, in order.
class RecordingEffects final : public BrowserHostEffects {
  public:
    std::vector<std::string> calls;
    void load_url(int browser, const std::string& url) override {
        calls.push_back("load " + std::to_string(browser) + " " + url);
    }
    void stop_loading(int browser) override { calls.push_back("stop " + std::to_string(browser)); }
    void run_script(int browser, const std::string& script) override {
        calls.push_back("script " + std::to_string(browser) + " " + script);
    }
    void set_zoom_level(int browser, double level) override {
        char text[64];
        std::snprintf(text, sizeof text, "zoom %d %.3f", browser, level);
        calls.push_back(text);
    }
    void show_popup_window() override { calls.push_back("show popup"); }
    void hide_popup_window() override { calls.push_back("hide popup"); }
    void set_popup_title(const std::string& title) override { calls.push_back("title " + title); }
    void start_local_server() override { calls.push_back("server"); }
    void show_toast(const std::string& text, bool failure) override {
        calls.push_back(std::string("toast ") + (failure ? "failure " : "success ") + text);
    }
    void bring_to_front() override { calls.push_back("front"); }
    void show_outage(const ServiceOutage& outage) override {
        calls.push_back("outage " + std::to_string(outage.failure.code) + " " + outage.page_url +
                        " try " + std::to_string(outage.attempt) + " in " +
                        std::to_string(outage.retry_seconds));
        // Kept beside the line, which does not show them. take() leaves them alone, so they
        // describe the last outage shown.
        address = outage.address;
        kind = outage.failure.kind;
    }
    void hide_outage() override { calls.push_back("outage over"); }
    std::string address;
    LoadFailureKind kind = LoadFailureKind::kConnection;

    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// Posted work waits until the test runs it.
class ManualUiThread final : public UiThread {
  public:
    // Called from worker threads in some tests, hence the lock.
    void post(std::function<void()> work) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    void run_posted() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Swapped out under the lock and run without it: an item may post again without a
            // deadlock, and what it posts waits for the next run_posted().
            work.swap(queue_);
        }
        for (auto& item : work) item();
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
};

class BrowserHostTest : public ::testing::Test {
  protected:
    explicit BrowserHostTest(int percent = 100)
        : host_({kBase, percent}, effects_, ui_,
                [this](const std::string& text, const PageAnswer& answer) {
                    // Both lists grow together, so roads_[i] belongs to routed_[i].
                    routed_.push_back(text);
                    roads_.push_back(answer);
                }) {
        // Creating the browsers leaves no effect, which is why a test needs no take() before its
        // first step.
        host_.on_after_created(kPopupBrowser);
        host_.on_after_created(kMainBrowser);
    }

    // The main page has loaded the start page.
    void reach_start_page() {
        host_.on_load_end(kMainBrowser, kBase, 200);
        effects_.take();
    }

    // During an outage, the start page loads again: the outage page goes and `link`, which
    // waited, reaches the page.
    void expect_the_start_page_takes(const std::string& link) {
        host_.on_load_end(kMainBrowser, kBase, 200);
        // "server" comes again because the outage ended the ready state; a start page that loads
        // while ready gives no such line. The link's script follows, then the window comes to the
        // front.
        EXPECT_THAT(effects_.take(),
                    ElementsAre("outage over", "server",
                                "script 2 videder.client_open_magnet('" + link + "')", "front"));
    }

    RecordingEffects effects_;
    ManualUiThread ui_;
    std::vector<std::string> routed_;
    std::vector<PageAnswer> roads_;  // the road back that came with each routed text
    // Declared last and so destroyed first, while the effects, the UI thread and the lists its
    // callback fills still exist.
    BrowserHost host_;
};

TEST_F(BrowserHostTest, MainBrowserNavigationRule) {
    struct Case {
        std::string url;
        bool proceeds;
    };
    // Only the base URL and its login, reg and logout pages stay in the main browser, each matched
    // whole: `login?x=1` already goes to the popup. In the last address everything before the @ is
    // user information, so its host is evil.example.
    const std::vector<Case> cases = {
        {"https://cloud.example/", true},
        {"https://cloud.example/login", true},
        {"https://cloud.example/reg", true},
        {"https://cloud.example/logout", true},
        {"https://cloud.example/login?x=1", false},
        {"https://cloud.example/files", false},
        {"http://cloud.example/", false},
        {"https://other.example/", false},
        // Compared in canonical form: host case and the default port do not matter.
        {"https://Cloud.EXAMPLE/", true},
        {"https://cloud.example:443/login", true},
        {"https://cloud.example:8443/", false},
        {"https://cloud.example.evil/", false},
        {"https://cloud.example@evil.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(host_.on_before_browse(kMainBrowser, c.url), c.proceeds);
        if (c.proceeds) {
            EXPECT_THAT(effects_.take(), IsEmpty());
        } else {
            // The navigation is refused here and the address loaded in the popup as it was
            // written.
            EXPECT_THAT(effects_.take(), ElementsAre("load 1 " + c.url, "show popup"));
        }
    }
}

TEST_F(BrowserHostTest, CommandNavigationNeverLoadsAnywhere) {
    // Refused in both browsers, with the scheme matched in either letter case.
    EXPECT_FALSE(host_.on_before_browse(kMainBrowser, "zmlo://download/41"));
    EXPECT_FALSE(host_.on_before_browse(kPopupBrowser, "ZMLO://play/41"));
    // Runs anything posted, so that a command routed late would show in routed_ below.
    ui_.run_posted();
    EXPECT_THAT(effects_.take(), IsEmpty());
    EXPECT_THAT(routed_, IsEmpty());
}

TEST_F(BrowserHostTest, PopupReturningToTheBaseUrlClosesWithTheVipReload) {
    // The scheme is left out of this comparison: http gives the same result as the configured
    // https.
    for (const std::string url :
         {"https://cloud.example/", "http://cloud.example/", "HTTPS://cloud.example/"}) {
        SCOPED_TRACE(url);
        host_.open_in_popup("https://pay.example/vip/buy");
        EXPECT_TRUE(host_.popup_vip());
        effects_.take();
        EXPECT_FALSE(host_.on_before_browse(kPopupBrowser, url));
        // The popup is stopped and hidden first, then the main browser loads the base URL again.
        EXPECT_THAT(effects_.take(),
                    ElementsAre("stop 1", "hide popup", std::string("load 2 ") + kBase));
    }
}

TEST_F(BrowserHostTest, PopupClosingWithoutVipLeavesTheMainPage) {
    host_.open_in_popup("https://other.example/help");
    EXPECT_FALSE(host_.popup_vip());
    effects_.take();
    // Same return as above, but without the VIP state the main browser is not reloaded.
    EXPECT_FALSE(host_.on_before_browse(kPopupBrowser, "http://cloud.example/"));
    EXPECT_THAT(effects_.take(), ElementsAre("stop 1", "hide popup"));
    // Any other page of the popup proceeds there.
    EXPECT_TRUE(host_.on_before_browse(kPopupBrowser, "https://cloud.example/vip"));
    EXPECT_THAT(effects_.take(), IsEmpty());
}

TEST_F(BrowserHostTest, NewWindowRequests) {
    // A command window that reached the engine was asked for by a document without the query
    // function: it opens nothing and is never routed.
    host_.on_before_popup("zmlo://batch_download/start");
    host_.on_before_popup("ZMLO://play/41");
    EXPECT_THAT(effects_.take(), IsEmpty());

    host_.on_before_popup("https://other.example/page");
    EXPECT_THAT(effects_.take(), ElementsAre("load 1 https://other.example/page", "show popup"));

    // None of these opens anything. `about:blank#x` is refused although plain `about:blank` gets
    // an empty popup in the next test, so the comparison takes the whole text.
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "about:blank#x",
                            "about:srcdoc", "data:text/html,<script>1</script>"}) {
        SCOPED_TRACE(url);
        host_.on_before_popup(url);
        EXPECT_THAT(effects_.take(), IsEmpty());
    }
    ui_.run_posted();
    EXPECT_THAT(routed_, IsEmpty());
}

TEST_F(BrowserHostTest, NewWindowWithoutAnAddressShowsAnEmptyPopup) {
    // All three spellings end up as `about:blank`; letter case does not matter.
    for (const char* url : {"", "about:blank", "About:Blank"}) {
        SCOPED_TRACE(url);
        // After a VIP page, so the empty window is seen to end the VIP state.
        host_.open_in_popup("https://pay.example/vip/buy");
        effects_.take();
        host_.on_before_popup(url);
        EXPECT_THAT(effects_.take(), ElementsAre("load 1 about:blank", "show popup"));
        EXPECT_FALSE(host_.popup_vip());
        // Closing it leaves the main page alone.
        host_.close_popup();
        // No "load 2" line: the VIP reload would have followed here had the state survived.
        EXPECT_THAT(effects_.take(), ElementsAre("stop 1", "hide popup"));
    }
    ui_.run_posted();
    EXPECT_THAT(routed_, IsEmpty());
}

TEST_F(BrowserHostTest, QueriesAreRoutedOnTheUiThreadInOrder) {
    // Without a road for the answer an ajax query counts as plain kTaken; the next test passes one
    // and gets kAnswerFollows.
    EXPECT_EQ(host_.on_query(kMainBrowser, "https://cloud.example", "zmlo://ajax/1||a||null||"),
              QueryOutcome::kTaken);
    EXPECT_EQ(host_.on_query(kPopupBrowser, "https://cloud.example", "zmlo://init_device_id/"),
              QueryOutcome::kTaken);
    // Taken means queued: nothing is routed until the UI thread runs.
    EXPECT_THAT(routed_, IsEmpty());
    ui_.run_posted();
    // One queue for both browsers, so the order of arrival holds across them.
    EXPECT_THAT(routed_, ElementsAre("zmlo://ajax/1||a||null||", "zmlo://init_device_id/"));
}

// An ajax answer goes back on the road of the document that asked, whichever browser it is
// in; the road may be taken on any thread and reaches the engine on the UI thread.
TEST_F(BrowserHostTest, AnAjaxAnswerGoesBackToTheDocumentThatAsked) {
    std::vector<std::string> main_answers;
    std::vector<std::string> popup_answers;
    // Builds a road that writes each call as one line, function name first, into the list it was
    // given. The list is held by reference and has to outlive the calls.
    const auto recorder = [](std::vector<std::string>& into) {
        return [&into](const std::string& function, const std::vector<std::string>& arguments) {
            std::string call = function;
            for (const std::string& argument : arguments) call += " " + argument;
            into.push_back(call);
        };
    };
    EXPECT_EQ(host_.on_query(kMainBrowser, "https://cloud.example", "zmlo://ajax/m||a||null||",
                             recorder(main_answers)),
              QueryOutcome::kAnswerFollows);
    EXPECT_EQ(host_.on_query(kPopupBrowser, "https://cloud.example", "zmlo://ajax/p||a||null||",
                             recorder(popup_answers)),
              QueryOutcome::kAnswerFollows);
    // A command without an answer leaves no road.
    EXPECT_EQ(host_.on_query(kPopupBrowser, "https://cloud.example", "zmlo://init_device_id/",
                             recorder(popup_answers)),
              QueryOutcome::kTaken);
    ui_.run_posted();
    // One entry for each query, in order: main, popup, then the command that has no answer and so
    // an empty function.
    ASSERT_EQ(roads_.size(), 3u);
    ASSERT_TRUE(roads_[0] && roads_[1]);
    EXPECT_FALSE(roads_[2]);
    // Only road 1, the popup's, is used, so a mix-up would put the line into main_answers.
    std::thread worker([&] { roads_[1]("ajax.pc_callback", {"p", "for the popup"}); });
    worker.join();
    EXPECT_THAT(popup_answers, IsEmpty());  // not before the UI thread runs it
    ui_.run_posted();
    EXPECT_THAT(popup_answers, ElementsAre("ajax.pc_callback p for the popup"));
    EXPECT_THAT(main_answers, IsEmpty());
}

TEST_F(BrowserHostTest, QueriesAreHeardOnlyFromTheServiceOrigin) {
    struct Case {
        int browser;
        std::string origin;
        bool heard;
    };
    // Letter case, the default port 443 and a trailing slash make no difference, while the scheme,
    // another port or a longer host name do. "null" is how a document with an opaque origin
    // reports itself. Browsers 0 and 3 are neither of the two known ones, so even the right origin
    // does not help them.
    const std::vector<Case> cases = {
        {kMainBrowser, "https://cloud.example", true},
        {kMainBrowser, "https://CLOUD.example:443", true},
        {kPopupBrowser, "https://cloud.example/", true},
        {kMainBrowser, "http://cloud.example", false},
        {kMainBrowser, "https://cloud.example:444", false},
        {kMainBrowser, "https://evil.example", false},
        {kMainBrowser, "https://cloud.example.evil.example", false},
        {kMainBrowser, "null", false},
        {kMainBrowser, "", false},
        {kMainBrowser, "data:text/html,x", false},
        {3, "https://cloud.example", false},
        {0, "https://cloud.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin + " in " + std::to_string(c.browser));
        EXPECT_EQ(host_.on_query(c.browser, c.origin, "zmlo://play/41"),
                  c.heard ? QueryOutcome::kTaken : QueryOutcome::kRefused);
        // Also run after a refusal, to show that a refused query was not queued.
        ui_.run_posted();
        EXPECT_EQ(routed_.size(), c.heard ? 1u : 0u);
        routed_.clear();
    }
}

TEST(BrowserHostWithoutService, NoQueryIsEverHeard) {
    // Effects play no part here; the test counts routed queries only.
    class NoEffects final : public BrowserHostEffects {
        void load_url(int, const std::string&) override {}
        void stop_loading(int) override {}
        void run_script(int, const std::string&) override {}
        void set_zoom_level(int, double) override {}
        void show_popup_window() override {}
        void hide_popup_window() override {}
        void set_popup_title(const std::string&) override {}
        void start_local_server() override {}
        void show_toast(const std::string&, bool) override {}
        void bring_to_front() override {}
        void show_outage(const ServiceOutage&) override {}
        void hide_outage() override {}
    } effects;
    ManualUiThread ui;
    int routed = 0;
    BrowserHost host({"", 100}, effects, ui,
                     [&](const std::string&, const PageAnswer&) { ++routed; });
    EXPECT_EQ(host.on_query(kMainBrowser, "", "zmlo://play/41"), QueryOutcome::kRefused);
    EXPECT_EQ(host.on_query(kMainBrowser, "null", "zmlo://play/41"), QueryOutcome::kRefused);
    ui.run_posted();
    EXPECT_EQ(routed, 0);
    EXPECT_EQ(host.service_origin(), "");
}

TEST_F(BrowserHostTest, LoadEndComparesTheCanonicalBaseUrl) {
    // The engine reports the address in canonical form; the base URL may be written otherwise.
    BrowserHost host({"https://Cloud.Example:443/", 100}, effects_, ui_,
                     [](const std::string&, const PageAnswer&) {});
    host.on_after_created(kPopupBrowser);
    host.on_after_created(kMainBrowser);
    EXPECT_TRUE(host.on_before_browse(kMainBrowser, "https://cloud.example/"));
    host.on_load_end(kMainBrowser, "https://cloud.example/", 200);
    EXPECT_TRUE(host.page_ready());
    // The origin comes out in canonical form too: lower case, no default port, no trailing slash.
    EXPECT_EQ(host.service_origin(), "https://cloud.example");
}

TEST_F(BrowserHostTest, LoadEndMakesThePageReadyOnlyOnTheBaseUrlWith200) {
    // A 404 leaves the current address untouched, here still empty.
    host_.on_load_end(kMainBrowser, kBase, 404);
    EXPECT_FALSE(host_.page_ready());
    EXPECT_EQ(host_.current_page_url(), "");
    host_.on_load_end(kMainBrowser, std::string(kBase) + "login", 200);
    EXPECT_FALSE(host_.page_ready());
    // The login page is recorded as the current page without making the host ready.
    EXPECT_EQ(host_.current_page_url(), std::string(kBase) + "login");
    EXPECT_THAT(effects_.take(), IsEmpty());
    host_.on_load_end(kMainBrowser, kBase, 200);
    EXPECT_TRUE(host_.page_ready());
    // Becoming ready is what starts the local server.
    EXPECT_THAT(effects_.take(), ElementsAre("server"));
}

TEST_F(BrowserHostTest, MagnetBeforeThePageLoadedWaitsForIt) {
    // The text is kept whole, the word before `magnet:` included; the host does not take it apart.
    host_.open_magnet("Zemlo magnet:?xt=urn:btih:1");
    EXPECT_THAT(effects_.take(), ElementsAre("front")) << "no toast while nothing is shown";
    EXPECT_THAT(host_.pending_magnets(), ElementsAre("Zemlo magnet:?xt=urn:btih:1"));
    host_.on_load_end(kMainBrowser, kBase, 200);
    EXPECT_THAT(
        effects_.take(),
        ElementsAre("server", "script 2 videder.client_open_magnet('Zemlo magnet:?xt=urn:btih:1')",
                    "front"));
    EXPECT_THAT(host_.pending_magnets(), IsEmpty());
}

TEST_F(BrowserHostTest, MagnetOnTheLoginPageAsksToLogInFirst) {
    host_.on_load_end(kMainBrowser, std::string(kBase) + "login", 200);
    host_.open_magnet("magnet:?xt=a");
    // The toast does not use up the link: it stays queued and is opened by the start page's load
    // below.
    EXPECT_THAT(effects_.take(), ElementsAre("toast failure 请先登录！", "front"));
    host_.on_load_end(kMainBrowser, kBase, 200);
    EXPECT_THAT(
        effects_.take(),
        ElementsAre("server", "script 2 videder.client_open_magnet('magnet:?xt=a')", "front"));
}

TEST_F(BrowserHostTest, SeveralLinksBeforeReadyAreOpenedOnceEachInOrder) {
    host_.open_magnet("magnet:?xt=1");
    host_.open_magnet("magnet:?xt=2");
    host_.open_magnet("magnet:?xt=3");
    effects_.take();
    host_.on_load_end(kMainBrowser, kBase, 200);
    // Each link gives its own script and its own "front", in the order they came.
    EXPECT_THAT(effects_.take(),
                ElementsAre("server", "script 2 videder.client_open_magnet('magnet:?xt=1')",
                            "front", "script 2 videder.client_open_magnet('magnet:?xt=2')", "front",
                            "script 2 videder.client_open_magnet('magnet:?xt=3')", "front"));
    // A later load of the start page opens nothing again.
    host_.on_load_end(kMainBrowser, kBase, 200);
    EXPECT_THAT(effects_.take(), IsEmpty());
}

TEST_F(BrowserHostTest, MagnetOnAnInPageRouteIsUsedAtOnce) {
    reach_start_page();
    // The address differs from the base URL only in its fragment, so the page that is ready is
    // still the same one.
    host_.on_load_end(kMainBrowser, std::string(kBase) + "#/files", 200);
    host_.open_magnet("magnet:?xt=r");
    EXPECT_THAT(effects_.take(),
                ElementsAre("script 2 videder.client_open_magnet('magnet:?xt=r')", "front"));
}

TEST_F(BrowserHostTest, MagnetElsewhereInTheServiceReloadsTheStartPageFirst) {
    reach_start_page();
    host_.on_load_end(kMainBrowser, std::string(kBase) + "logout", 200);
    host_.open_magnet("magnet:?xt=e");
    EXPECT_FALSE(host_.page_ready());
    // Unlike on the login page, the host loads the start page itself. The link does not run
    // against the page that is showing; it waits for that load.
    EXPECT_THAT(effects_.take(), ElementsAre(std::string("load 2 ") + kBase, "front"));
    host_.on_load_end(kMainBrowser, kBase, 200);
    EXPECT_THAT(
        effects_.take(),
        ElementsAre("server", "script 2 videder.client_open_magnet('magnet:?xt=e')", "front"));
}

TEST_F(BrowserHostTest, MagnetTextIsOneEscapedLiteral) {
    reach_start_page();
    // Carries a quote, a backslash, a line break, U+2028 and a closing script tag. The inner `');`
    // would end the call early if its quote were not escaped; as it is, `alert(1)` stays text
    // inside the literal.
    host_.open_magnet("a'b\\c\r\nd\xE2\x80\xA8</script>');alert(1);//");
    EXPECT_THAT(effects_.take(),
                ElementsAre("script 2 videder.client_open_magnet('a\\'b\\\\c\\r\\nd\\u2028\\x3c/"
                            "script>\\');alert(1);//')",
                            "front"));
}

TEST_F(BrowserHostTest, PageScriptsFromAnyThreadRunOnTheUiThread) {
    std::thread worker([this] { host_.run_page_script("ajax.pc_callback('1','')"); });
    // Joined before the check, so the empty list means the script was posted, not that the worker
    // was slow.
    worker.join();
    EXPECT_THAT(effects_.take(), IsEmpty());
    ui_.run_posted();
    EXPECT_THAT(effects_.take(), ElementsAre("script 2 ajax.pc_callback('1','')"));
}

// The exit: queries, command texts and page scripts that arrive or are still queued while the
// program ends are dropped, also when the posted work runs after the host is gone (under the
// address sanitizer a use of the destroyed host is reported).
class BrowserHostTeardownTest : public ::testing::Test {
  public:
    // Public, and so are the members, because a test calls it again for each ending and its
    // lambdas reach into the fixture from outside. A second call replaces the host with a new one.
    void SetUp() override {
        host_ = std::make_unique<BrowserHost>(
            BrowserHostConfig{kBase, 100}, effects_, ui_,
            [this](const std::string& text, const PageAnswer&) { routed_.push_back(text); });
        host_->on_after_created(kPopupBrowser);
        host_->on_after_created(kMainBrowser);
    }
    // A command text and a page script, both queued and not yet run.
    void queue_traffic() {
        // Shows that the query was accepted, so a later empty routed_ is due to the ending and not
        // to a refusal.
        ASSERT_NE(host_->on_query(kMainBrowser, "https://cloud.example", "zmlo://play/41"),
                  QueryOutcome::kRefused);
        std::thread worker([this] { host_->run_page_script("ajax.pc_callback('1','')"); });
        worker.join();
    }

    RecordingEffects effects_;
    ManualUiThread ui_;
    std::vector<std::string> routed_;
    // A pointer, so that a test can destroy the host while work is still queued in ui_.
    std::unique_ptr<BrowserHost> host_;
};

TEST_F(BrowserHostTeardownTest, QueuedTrafficIsDroppedOnceClosed) {
    // The three ways to end: close alone, destruction alone, and both in turn. Each has to cut off
    // the queued work by itself.
    const std::vector<std::pair<std::string, std::function<void(BrowserHostTeardownTest&)>>>
        endings = {
            {"closed", [](BrowserHostTeardownTest& t) { t.host_->close(); }},
            {"destroyed", [](BrowserHostTeardownTest& t) { t.host_.reset(); }},
            {"closed, then destroyed",
             [](BrowserHostTeardownTest& t) {
                 t.host_->close();
                 t.host_.reset();
             }},
        };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        // gtest has run SetUp() once already; this call gives each round a live host.
        SetUp();
        queue_traffic();
        end(*this);
        // The work queued before the ending runs here, when the host may be gone. It must notice
        // that without touching the host.
        ui_.run_posted();
        EXPECT_THAT(routed_, IsEmpty());
        EXPECT_THAT(effects_.take(), IsEmpty());
    }
}

TEST_F(BrowserHostTeardownTest, AClosedHostRefusesQueriesAndDropsScripts) {
    host_->close();
    EXPECT_TRUE(host_->closed());
    EXPECT_EQ(host_->on_query(kMainBrowser, "https://cloud.example", "zmlo://play/41"),
              QueryOutcome::kRefused);
    // A worker may still call in after the close; the call has no effect.
    std::thread worker([this] { host_->run_page_script("ajax.pc_callback('1','')"); });
    worker.join();
    ui_.run_posted();
    EXPECT_THAT(routed_, IsEmpty());
    EXPECT_THAT(effects_.take(), IsEmpty());
}

TEST_F(BrowserHostTeardownTest, ScriptsFromWorkersWhileTheHostClosesNeverRunAfterIt) {
    // Workers keep answering (as the AJAX workers do) while the UI thread closes the host and
    // runs what was queued; nothing posted runs after the close.
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([this, &stop] {
            while (!stop.load()) host_->run_page_script("ajax.pc_callback('1','')");
        });
    }
    // Runs whatever has been posted so far while the host is open; how much that is varies from
    // run to run.
    ui_.run_posted();
    host_->close();
    // Throws away what ran before the close. From here on no effect may appear, though the workers
    // keep posting.
    effects_.take();
    for (int i = 0; i < 20; ++i) ui_.run_posted();
    stop.store(true);
    // Joined before the reset, because the workers call through host_.
    for (std::thread& worker : workers) worker.join();
    host_.reset();
    ui_.run_posted();
    EXPECT_THAT(effects_.take(), IsEmpty());
}

TEST_F(BrowserHostTest, PopupTitleGoesToItsLabelOnly) {
    host_.on_title_change(kMainBrowser, "main");
    host_.on_title_change(kPopupBrowser, "支付");
    EXPECT_THAT(effects_.take(), ElementsAre("title 支付"));
}

class ScaledBrowserHostTest : public BrowserHostTest {
  protected:
    // 120 instead of 100 percent; at 100 the load ends in the other tests leave no zoom line.
    ScaledBrowserHostTest() : BrowserHostTest(120) {}
};

TEST_F(ScaledBrowserHostTest, EveryLoadEndWith200SetsTheMainZoom) {
    host_.on_load_end(kPopupBrowser, "https://other.example/", 200);
    // The popup's load sets the zoom of browser 2, not its own, and a page outside the service
    // counts as well. After a 500 nothing is set.
    EXPECT_THAT(effects_.take(), ElementsAre("zoom 2 -0.833"));
    host_.on_load_end(kPopupBrowser, "https://other.example/", 500);
    EXPECT_THAT(effects_.take(), IsEmpty());
}

TEST(BrowserHostRules, LocalServerAnswers) {
    struct Case {
        const char* target;
        int status;
    };
    // In these cases 404 goes to paths of two or more parts made of letters, digits and
    // underscores, such as `/x/A_1/b2`. A single part, an empty one, a trailing slash, a dot or a
    // query gives 500.
    for (const Case& c : std::vector<Case>{{"/x.y", 500},
                                           {"/", 500},
                                           {"", 500},
                                           {"/a", 500},
                                           {"/a/b", 404},
                                           {"/x/A_1/b2", 404},
                                           {"/a/b/", 500},
                                           {"/a/b?c=1", 500},
                                           {"/a/b.c", 500},
                                           {"//b", 500}}) {
        SCOPED_TRACE(c.target);
        const LocalServerAnswer answer = local_server_answer(c.target);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 500) {
            EXPECT_EQ(answer.body, "system error");
        }
    }
}

TEST(BrowserHostRules, OnlyTheEditableFieldMenuIsShown) {
    // The flags have to be exactly page and editable: adding a selection to the same field hides
    // the menu.
    EXPECT_TRUE(context_menu_allowed(kMenuPage | kMenuEditable));
    EXPECT_FALSE(context_menu_allowed(kMenuPage));
    EXPECT_FALSE(context_menu_allowed(kMenuPage | kMenuLink));
    EXPECT_FALSE(context_menu_allowed(kMenuPage | kMenuEditable | kMenuSelection));
    EXPECT_FALSE(context_menu_allowed(kMenuPage | kMenuMedia));
}

TEST_F(BrowserHostTest, AServicePageThatGetsNoAnswerShowsTheOutagePage) {
    struct Case {
        std::string url;
        // 0 when the load failed without an HTTP answer; net_error then says why.
        int status;
        int net_error;
        std::string shown;  // "" when no outage page is shown
        LoadFailureKind kind = LoadFailureKind::kConnection;
    };
    const std::string login = std::string(kBase) + "login";
    const std::vector<Case> cases = {
        {kBase, 0, -102, "outage -102 https://cloud.example/ try 1 in 2",
         LoadFailureKind::kRefused},
        {kBase, 0, -105, "outage -105 https://cloud.example/ try 1 in 2",
         LoadFailureKind::kNameNotResolved},
        {login, 0, -202, "outage -202 " + login + " try 1 in 2", LoadFailureKind::kCertificate},
        {kBase, 0, -118, "outage -118 https://cloud.example/ try 1 in 2",
         LoadFailureKind::kTimedOut},
        {kBase, 503, 0, "outage 503 https://cloud.example/ try 1 in 2",
         LoadFailureKind::kServerError},
        {"HTTPS://Cloud.Example:443/", 0, -101,
         "outage -101 HTTPS://Cloud.Example:443/ try 1 in 2"},
        // A cancelled load, a 5xx of another page (the service's own answer), a 404 of the
        // start page, a page of another site: nothing to show.
        {kBase, 0, -3, ""},
        {login, 502, 0, ""},
        {kBase, 404, 0, ""},
        {"https://other.example/", 0, -102, ""},
    };
    for (const Case& c : cases) {
        // A new host for each case, so that every outage starts at try 1.
        BrowserHost host({kBase, 100}, effects_, ui_, [](const std::string&, const PageAnswer&) {});
        host.on_after_created(kPopupBrowser);
        host.on_after_created(kMainBrowser);
        host.on_load_end(kMainBrowser, c.url, c.status, c.net_error);
        const std::vector<std::string> calls = effects_.take();
        if (c.shown.empty()) {
            EXPECT_THAT(calls, IsEmpty()) << c.url << " " << c.status << " " << c.net_error;
            EXPECT_FALSE(host.outage()) << c.url;
            continue;
        }
        EXPECT_THAT(calls, ElementsAre(c.shown));
        EXPECT_EQ(effects_.kind, c.kind) << c.shown;
        // The service's base address, also when the page that failed was the login page.
        EXPECT_EQ(effects_.address, kBase);
        EXPECT_FALSE(host.page_ready());
    }
    // The popup browser's pages are not the service's start: no outage page for them.
    host_.on_load_end(kPopupBrowser, kBase, 0, -102);
    EXPECT_THAT(effects_.take(), IsEmpty());
}

TEST_F(BrowserHostTest, TriesGoOnWithGrowingPausesUntilTheServiceAnswers) {
    const std::string login = std::string(kBase) + "login";
    host_.retry_service();
    EXPECT_THAT(effects_.take(), IsEmpty()) << "no outage, nothing to try again";
    // Seconds, doubled with each try and held at 60: the sixth would be 64.
    const int pauses[] = {2, 4, 8, 16, 32, 60, 60};
    for (int i = 0; i < 7; ++i) {
        host_.on_load_end(kMainBrowser, login, 0, -102);
        EXPECT_THAT(effects_.take(),
                    ElementsAre("outage -102 " + login + " try " + std::to_string(i + 1) + " in " +
                                std::to_string(pauses[i])));
        // The try loads the page that failed; its cancellation by a newer load changes nothing.
        host_.retry_service();
        EXPECT_THAT(effects_.take(), ElementsAre("load 2 " + login));
        // -3 is the cancelled load: it neither ends the outage nor counts as a try, so the next
        // round goes up by exactly one.
        host_.on_load_end(kMainBrowser, login, 0, -3);
        EXPECT_THAT(effects_.take(), IsEmpty());
    }
    // A link that arrives meanwhile waits, with no request to log in: the page says why.
    host_.open_magnet("magnet:?xt=w");
    // No toast, although the page that failed is the login page.
    EXPECT_THAT(effects_.take(), ElementsAre("front"));
    // The service answers: the page goes; the login page loads as usual.
    host_.on_load_end(kMainBrowser, login, 200);
    // A 200 of the login page ends the outage without opening the link, which stays queued until
    // the start page loads.
    EXPECT_THAT(effects_.take(), ElementsAre("outage over"));
    EXPECT_FALSE(host_.outage());
    host_.retry_service();
    EXPECT_THAT(effects_.take(), IsEmpty());
    // The next failure counts from the start again; the start page's load takes the link.
    host_.on_load_end(kMainBrowser, kBase, 503);
    // Back to try 1 with a pause of 2 s; the seven earlier tries are forgotten.
    EXPECT_THAT(effects_.take(), ElementsAre("outage 503 https://cloud.example/ try 1 in 2"));
    expect_the_start_page_takes("magnet:?xt=w");
}

TEST_F(BrowserHostTest, AnOutageAfterThePageWasReadyKeepsLinksUntilItLoadsAgain) {
    reach_start_page();
    host_.on_load_end(kMainBrowser, kBase, 0, -101);
    effects_.take();
    host_.open_magnet("magnet:?xt=later");
    // No "load 2" either: during an outage the link does not start a reload, it waits for the
    // retries.
    EXPECT_THAT(effects_.take(), ElementsAre("front"));
    EXPECT_THAT(host_.pending_magnets(), ElementsAre("magnet:?xt=later"));
    expect_the_start_page_takes("magnet:?xt=later");
}

TEST(ServiceOutage, FailureKindsReasonsAndPauses) {
    // The certificate range covers -200 to -299 here; -300 falls back to the general connection
    // kind, as do -101 and -107.
    const std::vector<std::pair<int, LoadFailureKind>> kinds = {
        {-102, LoadFailureKind::kRefused},         {-105, LoadFailureKind::kNameNotResolved},
        {-137, LoadFailureKind::kNameNotResolved}, {-800, LoadFailureKind::kNameNotResolved},
        {-7, LoadFailureKind::kTimedOut},          {-118, LoadFailureKind::kTimedOut},
        {-200, LoadFailureKind::kCertificate},     {-202, LoadFailureKind::kCertificate},
        {-299, LoadFailureKind::kCertificate},     {-101, LoadFailureKind::kConnection},
        {-107, LoadFailureKind::kConnection},      {-300, LoadFailureKind::kConnection},
    };
    for (const auto& [error, kind] : kinds) {
        EXPECT_EQ(failure_of_network_error(error).kind, kind) << error;
        EXPECT_TRUE(is_outage_error(error)) << error;
        // Every reason names its number, so a report of it can be followed up.
        EXPECT_NE(outage_reason(failure_of_network_error(error)).find(std::to_string(error)),
                  std::string::npos);
    }
    EXPECT_FALSE(is_outage_error(0));
    EXPECT_FALSE(is_outage_error(kLoadAborted));
    EXPECT_EQ(outage_reason({LoadFailureKind::kRefused, -102}),
              "连接被拒绝：这个地址上没有服务应答（错误 -102）。");
    EXPECT_EQ(outage_reason({LoadFailureKind::kServerError, 503}),
              "服务出错，暂时无法提供页面（HTTP 503）。");
    EXPECT_EQ(retry_pause_seconds(1), 2);
    EXPECT_EQ(retry_pause_seconds(5), 32);
    // Try 6 would give 64, which is above the limit. Try 1000 shows that a large number gives the
    // limit too, where plain doubling would overflow.
    EXPECT_EQ(retry_pause_seconds(6), kLongestRetryPause);
    EXPECT_EQ(retry_pause_seconds(1000), kLongestRetryPause);
}

TEST(ServiceOutage, TheStartHintOnlyWhereThePackagesOwnServiceIsAway) {
    constexpr char kPackage[] = "http://127.0.0.1:47800/";
    const LoadFailure refused{LoadFailureKind::kRefused, -102};
    struct Case {
        const char* name;
        LoadFailure failure;
        std::string address;
        std::string package;
        bool hint;
    };
    // The hint needs three things at once: a refused connection, a service address equal to the
    // package's in canonical form, and a package address on this machine. The remote service fails
    // on the last one alone.
    const Case cases[] = {
        {"nothing answers at the package's address", refused, kPackage, kPackage, true},
        {"the same address written otherwise", refused, "HTTP://127.0.0.1:47800", kPackage, true},
        {"an answer that took too long",
         {LoadFailureKind::kTimedOut, -118},
         kPackage,
         kPackage,
         false},
        {"a service error", {LoadFailureKind::kServerError, 503}, kPackage, kPackage, false},
        {"another port", refused, "http://127.0.0.1:47801/", kPackage, false},
        {"another service", refused, "https://cloud.example/", kPackage, false},
        {"a build for a remote service", refused, "https://cloud.example/",
         "https://cloud.example/", false},
        {"a build without a service", refused, kPackage, "", false},
    };
    for (const Case& c : cases) {
        const std::string hint = service_start_hint(c.failure, c.address, c.package);
        EXPECT_EQ(!hint.empty(), c.hint) << c.name;
        if (c.hint) {
            EXPECT_NE(hint.find(kServiceStartCommand), std::string::npos) << hint;
        }
    }
}

TEST_F(BrowserHostTest, ARequestTheServiceLeavesUnansweredShowsTheOutagePageOverThePage) {
    const std::string files = std::string(kBase) + "#files";
    // The route `#files` counts as a page of the service, so its address is the one remembered for
    // the retries.
    host_.on_load_end(kMainBrowser, files, 200);
    effects_.take();
    std::thread worker([this] { host_.report_unanswered({LoadFailureKind::kRefused, -102}); });
    worker.join();
    EXPECT_THAT(effects_.take(), IsEmpty());  // on the UI thread only
    ui_.run_posted();
    EXPECT_THAT(effects_.take(), ElementsAre("outage -102 " + files + " try 1 in 2"));
    EXPECT_FALSE(host_.page_ready());
    // Shown already: more unanswered requests change nothing; the tries load the page again.
    host_.report_unanswered({LoadFailureKind::kTimedOut, -7});
    ui_.run_posted();
    EXPECT_THAT(effects_.take(), IsEmpty());
    host_.retry_service();
    EXPECT_THAT(effects_.take(), ElementsAre("load 2 " + files));
    host_.on_load_end(kMainBrowser, files, 200);
    // No "server" line here: that one comes with a load of the base URL itself.
    EXPECT_THAT(effects_.take(), ElementsAre("outage over"));
    // Before any page of the service loaded, the tries load the start page; once the host is
    // closed (the exit), nothing is shown.
    BrowserHost fresh({kBase, 100}, effects_, ui_, [](const std::string&, const PageAnswer&) {});
    fresh.on_after_created(kMainBrowser);
    fresh.report_unanswered({LoadFailureKind::kTimedOut, -7});
    ui_.run_posted();
    // With no page to go back to, the outage names the base URL.
    EXPECT_THAT(effects_.take(), ElementsAre("outage -7 " + std::string(kBase) + " try 1 in 2"));
    BrowserHost closed({kBase, 100}, effects_, ui_, [](const std::string&, const PageAnswer&) {});
    closed.on_after_created(kMainBrowser);
    closed.report_unanswered({LoadFailureKind::kRefused, -102});
    // Closed after the report was queued but before it ran, so the queued work finds a closed
    // host.
    closed.close();
    ui_.run_posted();
    EXPECT_THAT(effects_.take(), IsEmpty());
}

}  // namespace
}  // namespace zemlo::bridge
