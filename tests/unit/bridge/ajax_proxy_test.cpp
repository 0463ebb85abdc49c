// The signed AJAX proxy: payload fields, the user id, the sealed body, the callback script,
// and whole exchanges with a service on 127.0.0.1 that opens each request and seals its answer.
#include "bridge/ajax_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <vector>
#include <system_error>

#include "bridge/sealed_payload.h"
#include "failing_launcher.h"
#include "platform/os/byte_encoding.h"
#include "recording_page.h"
#include "recording_server.h"
#include "support/program_run.h"
#include "support/trickling_service.h"

namespace zemlo::bridge {
namespace {

using test::failing_after;

// Checks the proxy first piece by piece, through the functions that split the payload, seal the
// body and write the callback, then in whole exchanges with services on the loopback address. A
// payload `id||path||body||cookie text` becomes a POST whose body is a nonce and the text sealed
// under the user id, the time and that nonce. The opened answer comes back as an
// `ajax.pc_callback('id','answer')` script, which RecordingPage keeps. Both ends must use the same
// separator and time. A failed exchange still gives a script, with an empty answer.
constexpr SealSeparator kSeparator{0x7a, 0x6d, 0x6c, 0x6f};
constexpr std::int64_t kTime = 1700000000;

TEST(AjaxPayload, FieldsAsTheRouterHandsThemOver) {
    struct Case {
        const char* payload;
        AjaxRequest expected;
    };
    const std::vector<Case> cases = {
        {"7||/api/list||null||user_id=42; sid=x",
         {"https://s.example/api/list", "7", "", "user_id=42; sid=x"}},
        {"7||api/list||a=1||", {"https://s.example/api/list", "7", "a=1", ""}},
        {"8||//two||b||c||extra", {"https://s.example//two", "8", "b", "c"}},
        {"9", {"https://s.example/", "9", "", ""}},
        {"%41+||p||x+y%20||", {"https://s.example/p", "%41+", "x+y%20", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const AjaxRequest got = parse_ajax_payload(c.payload, "https://s.example/");
        EXPECT_EQ(got.url, c.expected.url);
        EXPECT_EQ(got.callback_id, c.expected.callback_id);
        EXPECT_EQ(got.body, c.expected.body);
        EXPECT_EQ(got.cookie_text, c.expected.cookie_text);
    }
}

TEST(AjaxPayload, UserIdFromTheCookieText) {
    // The first whole name match wins: `user_id = 7 ` before `user_id=8` gives 7, and `xuser_id`
    // or `user_idx` do not count. \xE3\x80\x80 is the UTF-8 form of U+3000, trimmed like an
    // ordinary space. The literal is split before the 9 because that digit would otherwise extend
    // the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"user_id=42; sid=x", "42"},
        {"sid=x;user_id = 7 ;user_id=8", "7"},
        {"a=1;\xE3\x80\x80user_id\xE3\x80\x80=\xE3\x80\x80"
         "9",
         "9"},
        {"xuser_id=1; user_idx=2", ""},
        {"user_id", ""},
        {"", ""},
    };
    for (const auto& [cookie, id] : cases) {
        SCOPED_TRACE(cookie);
        EXPECT_EQ(user_id_from_cookie(cookie), id);
    }
}

TEST(AjaxPayload, SealedBodyIsTheNonceAndTheSealedText) {
    const std::string nonce(16, '\x11');
    const AjaxRequest without = parse_ajax_payload("7||/api/list||null||user_id=42; sid=x", "/");
    const SealedAjaxExchange plain =
        seal_ajax_request(without, "zemlo_win_1.0", kTime, nonce, kSeparator);
    // The body field was `null`, so nothing is sealed and the nonce goes out alone.
    EXPECT_EQ(plain.body, nonce);
    EXPECT_EQ(plain.user_id, "42");
    EXPECT_EQ(plain.headers, "User-agent:zemlo_win_1.0\r\nx-time:1700000000");

    const AjaxRequest with = parse_ajax_payload("7||api/list||a=1||", "/");
    const SealedAjaxExchange sealed = seal_ajax_request(with, "ua", kTime, nonce, kSeparator);
    // 16 bytes of nonce, then the 3 bytes of `a=1` sealed into 16.
    ASSERT_EQ(sealed.body.size(), 32u);
    EXPECT_EQ(sealed.body.substr(0, 16), nonce);
    EXPECT_EQ(open_payload("", kTime, nonce, sealed.body.substr(16), kSeparator), "a=1");
}

TEST(AjaxPayload, CallbackScriptKeepsEveryTextAsOneLiteral) {
    // Quotes, backslashes, line breaks, U+2029 and the `<` of a closing script tag are escaped,
    // since they could end or change the literal or the script around it; the Chinese text passes
    // as it is.
    EXPECT_EQ(pc_callback_script("c'1", "it's a \\ line\r\nbreak \xE2\x80\xA9 中文 </script>"),
              "ajax.pc_callback('c\\'1','it\\'s a \\\\ line\\r\\nbreak \\u2029 中文 "
              "\\x3c/script>')");
}

// Collects the page scripts of the workers.
using test::RecordingPage;
using namespace std::chrono_literals;

AjaxProxyConfig proxy_config(std::string base) {
    return {.service_base_url = std::move(base),
            .user_agent = "ua",
            .separator = kSeparator,
            .request_seconds = [] { return kTime; }};
}

// A service that opens each request with the user id of its cookie, the X-Time header and the
// nonce, and answers with `answer(callback body)` sealed under the same key.
class SealingService {
  public:
    // `answer` runs on the server's handler threads, so one that touches shared state has to guard
    // it.
    explicit SealingService(std::function<std::string(const std::string&)> answer) {
        server_.http().Post(
            "/api/echo", [answer](const httplib::Request& req, httplib::Response& res) {
                const std::string user_id = user_id_from_cookie(req.get_header_value("Cookie"));
                const std::int64_t time = os::parse_int64(req.get_header_value("X-Time"));
                const std::string nonce = req.body.substr(0, 16);
                const std::string text =
                    open_payload(user_id, time, nonce, req.body.substr(16), kSeparator);
                // Sealed with the time and nonce of the request, so the client can open it with
                // values it already holds.
                res.set_content(seal_payload(user_id, time, nonce, answer(text), kSeparator),
                                "application/octet-stream");
            });
        server_.start();
    }
    std::string base() const { return server_.url("/"); }
    test::RecordingServer& server() { return server_; }

  private:
    test::RecordingServer server_;
};

TEST(AjaxProxyExchange, AnswerArrivesUnchangedInTheCallback) {
    const std::string answer = "{\"msg\":\"it's \\\\ ok\"}\r\n第二行";
    SealingService service([&](const std::string&) { return answer; });
    RecordingPage page;
    {
        AjaxProxyConfig config = proxy_config(service.base());
        config.user_agent = "zemlo_win_1.0";
        AjaxProxy proxy(config);
        proxy.proxy_ajax("cb1||/api/echo||q=1||user_id=42; sid=x", page.answer());
        const auto scripts = page.wait_for(1);
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0], pc_callback_script("cb1", answer));
    }
    // Read once the proxy is gone, so no worker can still be sending.
    const auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("User-Agent"), "zemlo_win_1.0");
    EXPECT_EQ(requests[0].header("X-Time"), "1700000000");
    EXPECT_EQ(requests[0].header("Cookie"), "user_id=42; sid=x");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body.size(), 32u);
}

TEST(AjaxProxyExchange, AFailedExchangeStillCallsBackWithAnEmptyAnswer) {
    RecordingPage page;
    {
        // Running in spite of its name; what fails is the path, /missing/x, for which no handler
        // is set up here.
        test::RecordingServer closed;
        closed.start();
        const std::string base = closed.url("/missing/");
        AjaxProxy proxy(proxy_config(base));
        proxy.proxy_ajax("cb9||x||null||", page.answer());
        page.wait_for(1);
    }
    // Asked again after the proxy is gone: exactly one script, so the failure was not reported
    // twice.
    EXPECT_THAT(page.wait_for(1), ::testing::ElementsAre("ajax.pc_callback('cb9','')"));
}

TEST(AjaxProxyExchange, ARequestTheServiceLeavesUnansweredIsTold) {
    test::RecordingServer answering;
    answering.start();
    test::TricklingService trickling({"/api/slow"});
    // A port where nothing listens: taken from the system, then given back.
    std::string refused_base;
    {
        test::TricklingService gone(std::vector<std::string>{});
        refused_base = gone.base_url();
    }
    struct Case {
        const char* name;
        std::string base;
        std::string path;
        std::vector<WebResponse::NoAnswer> told;
    };
    const std::vector<Case> cases = {
        {"refused", refused_base, "api/x", {WebResponse::NoAnswer::kRefused}},
        {"no answer in time", trickling.base_url(), "api/slow", {WebResponse::NoAnswer::kTimedOut}},
        {"an answer, even 404", answering.url("/missing/"), "x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPage page;
        std::mutex mutex;
        std::vector<WebResponse::NoAnswer> told;
        AjaxProxyConfig config = proxy_config(c.base);
        // The trickling service sends without end, so the total time is what turns that case into
        // kTimedOut.
        config.total_time = 1s;
        // The hook can run on a worker thread, hence the lock.
        config.no_answer = [&](WebResponse::NoAnswer no_answer) {
            std::lock_guard<std::mutex> lock(mutex);
            told.push_back(no_answer);
        };
        {
            AjaxProxy proxy(config);
            proxy.proxy_ajax("cb||" + c.path + "||null||user_id=1", page.answer());
            // The page still gets its empty answer.
            EXPECT_THAT(page.wait_for(1),
                        ::testing::ElementsAre(::testing::StartsWith("ajax.pc_callback('cb',")));
        }
        // Compared without the lock: the proxy, and with it its workers, went at the end of the
        // block.
        EXPECT_EQ(told, c.told);
    }
}

TEST(AjaxProxyExchange, ConcurrentRequestsEachGetTheirOwnAnswer) {
    SealingService service([](const std::string& body) { return "answer to " + body; });
    RecordingPage page;
    constexpr int kRequests = 50;
    {
        AjaxProxy proxy(proxy_config(service.base()));
        for (int i = 0; i < kRequests; ++i) {
            const std::string n = std::to_string(i);
            // Each request has a user id of its own and so is sealed differently; an answer paired
            // with the wrong request would not give the expected text. For i = 7 the script is
            // ajax.pc_callback('id7','answer to body7').
            proxy.proxy_ajax("id" + n + "||api/echo||body" + n + "||user_id=" + n, page.answer());
        }
        page.wait_for(kRequests);
    }
    // Counts each script, so a lost answer and a doubled one both show: 50 different keys, each
    // seen once.
    std::map<std::string, int> seen;
    for (const std::string& script : page.wait_for(kRequests)) ++seen[script];
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(seen[pc_callback_script("id" + n, "answer to body" + n)], 1) << n;
    }
}

TEST(AjaxProxyExchange, AnAnswerTricklingPastTheTotalTimeEndsWithAnEmptyAnswer) {
    test::TricklingService service({"/api/slow"});
    RecordingPage page;
    AjaxProxyConfig config = proxy_config(service.base_url());
    config.total_time = 1s;
    AjaxProxy proxy(config);
    proxy.proxy_ajax("slow1||api/slow||q=1||user_id=1", page.answer());
    // The service never stops sending; only the bound ends the exchange.
    EXPECT_THAT(page.wait_for(1), ::testing::ElementsAre("ajax.pc_callback('slow1','')"));
    EXPECT_EQ(service.started(), 1);
    // The client has to drop its connection too, not just give up on the answer.
    EXPECT_TRUE(test::ProgramRun::wait_until([&] { return service.open() == 0; }, 10s));
}

TEST(AjaxProxyExchange, DestroyingTheProxyEndsTheExchangesInFlight) {
    test::TricklingService service({"/api/slow"});
    RecordingPage page;
    // Held by pointer so that another thread can run the destructor while this one keeps the time.
    auto proxy = std::make_unique<AjaxProxy>(proxy_config(service.base_url()));
    for (const char* id : {"a", "b", "c"}) {
        proxy->proxy_ajax(std::string(id) + "||api/slow||null||user_id=1", page.answer());
    }
    // All three must be on the wire first; otherwise the destructor might meet requests that had
    // not started.
    ASSERT_TRUE(test::ProgramRun::wait_until([&] { return service.started() == 3; }, 20s));
    auto destroyed = std::async(std::launch::async, [&] { proxy.reset(); });
    // Without the stop the workers would wait for the trickle (60 s bound) or forever.
    const bool ended = destroyed.wait_for(20s) == std::future_status::ready;
    // Only after `ended` is settled: stopping the service ends the trickle and would make a
    // waiting destructor look prompt.
    service.stop();  // lets a hung destructor return
    destroyed.wait();
    EXPECT_TRUE(ended) << "the destructor waited for the trickling answers";
}

TEST(AjaxProxyExchange, AnAnswerBeyondTheCapGivesAnEmptyAnswer) {
    const std::string answer(3000, 'a');
    SealingService service([&](const std::string&) { return answer; });
    struct Case {
        std::size_t cap;
        std::string expected_answer;
    };
    // 3000 bytes of text seal to 3008, the next multiple of 16, so the last cap is met exactly and
    // the answer still passes; 1024 and 2999 are too small.
    for (const Case& c : {Case{1024, ""}, Case{2999, ""}, Case{3008, answer}}) {
        SCOPED_TRACE(c.cap);
        RecordingPage page;
        AjaxProxyConfig config = proxy_config(service.base());
        config.max_answer_bytes = c.cap;  // the sealed answer is 3008 bytes
        AjaxProxy proxy(config);
        proxy.proxy_ajax("big||api/echo||q||user_id=3", page.answer());
        EXPECT_THAT(page.wait_for(1),
                    ::testing::ElementsAre(pc_callback_script("big", c.expected_answer)));
    }
    EXPECT_EQ(AjaxProxyConfig{}.max_answer_bytes, 32u * 1024 * 1024);
}

TEST(AjaxProxyExchange, WhenNoThreadCanBeCreatedThePageGetsTheEmptyCallback) {
    SealingService service([](const std::string& body) { return "answer to " + body; });
    RecordingPage page;
    std::atomic<int> created{0};
    AjaxProxyConfig config = proxy_config(service.base());
    config.launch_thread = failing_after(0, created);
    AjaxProxy proxy(config);
    // With no worker to hand the request to, the script is already there when this returns, so the
    // wait below asks for 0 scripts.
    proxy.proxy_ajax("x1||api/echo||q||user_id=1", page.answer());
    // Answered at once, on the calling thread.
    EXPECT_THAT(page.wait_for(0), ::testing::ElementsAre("ajax.pc_callback('x1','')"));
}

TEST(AjaxProxyExchange, RequestsWaitForTheWorkersThatCouldBeCreated) {
    struct Case {
        const char* name;
        int threads_allowed;
    };
    for (const Case& c :
         {Case{"one thread, the rest failing", 1}, Case{"no failures: at most the cap", 1000}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> in_flight{0};
        std::atomic<int> most{0};
        SealingService service([&](const std::string& body) {
            const int now = ++in_flight;
            // Raises `most` to `now`. A failed exchange reloads `seen` with the current maximum,
            // and the loop ends once the swap succeeds or another handler has stored a value at
            // least as high.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Holds the request long enough for others to overlap with it, or `most` would say
            // little about the cap.
            std::this_thread::sleep_for(20ms);
            --in_flight;
            return "answer to " + body;
        });
        RecordingPage page;
        std::atomic<int> created{0};
        constexpr int kRequests = 20;
        {
            AjaxProxyConfig config = proxy_config(service.base());
            config.launch_thread = failing_after(c.threads_allowed, created);
            AjaxProxy proxy(config);
            for (int i = 0; i < kRequests; ++i) {
                proxy.proxy_ajax(
                    "r" + std::to_string(i) + "||api/echo||b" + std::to_string(i) + "||user_id=1",
                    page.answer());
            }
            page.wait_for(kRequests);
        }
        const auto scripts = page.wait_for(kRequests);
        ASSERT_EQ(scripts.size(), static_cast<std::size_t>(kRequests));
        for (int i = 0; i < kRequests; ++i) {
            const std::string n = std::to_string(i);
            // Workers finish in any order, so each script is looked for, not expected at a fixed
            // place.
            EXPECT_THAT(scripts,
                        ::testing::Contains(pc_callback_script("r" + n, "answer to b" + n)));
        }
        EXPECT_LE(most.load(), static_cast<int>(AjaxProxy::kMaxWorkers));
        // With one thread allowed, no more than 1 is created and it serves all 20 requests; with
        // 1000 allowed, no more than one per request.
        EXPECT_LE(created.load(), std::min<int>(c.threads_allowed, kRequests));
    }
}

}  // namespace
}  // namespace zemlo::bridge
