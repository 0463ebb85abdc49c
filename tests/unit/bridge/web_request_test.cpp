/*
 * Checks web requests at two levels. The WebRequestText tests hand strings to the helper functions
 * and compare exact results. The fixture tests send real requests over loopback, then compare both
 * the returned WebResponse and the header lines that the RecordingServer wrote down, so what goes
 * out and what comes back are checked apart. Failures show the same shape throughout: status 0, an
 * empty body and, where it is checked, an error text. Bounds and stops run against a service that
 * answers slowly, and the process-wide end runs in a child process because it cannot be undone.
 */
#include "bridge/web_request.h"
#include "bridge/web_request_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/os/byte_encoding.h"
#include "recording_server.h"
#include "support/program_run.h"
#include "support/trickling_service.h"

namespace zemlo::bridge {
namespace {

using test::RecordedRequest;
using test::RecordingServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// The given text stays in front and the missing headers follow in a fixed order: Accept, Referer,
// Accept-Language, User-Agent and, for POST, Content-Type. Each addition brings its own leading
// CRLF, which is why an empty text yields a result that starts with a line break. Names are
// compared without regard to case, so "REFERER:r" keeps the default Referer out.
TEST(WebRequestText, CompletesMissingHeadersInOrder) {
    struct Case {
        const char* name;
        std::string headers;
        int method;
        std::string expected;
    };
    const std::string url = "http://svc/api";
    const std::string ua = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
    const std::vector<Case> cases = {
        {"all added to an empty text, form type for POST", "", kWebPost,
         "\r\nAccept: */*\r\nReferer: http://svc/api\r\nAccept-Language: zh-cn\r\n" + ua +
             "\r\nContent-Type: application/x-www-form-urlencoded"},
        {"no form type for GET", "", kWebGet,
         "\r\nAccept: */*\r\nReferer: http://svc/api\r\nAccept-Language: zh-cn\r\n" + ua},
        {"a name given in another case is not added again", "User-agent:zemlo_win_1.0", kWebPost,
         "User-agent:zemlo_win_1.0\r\nAccept: */*\r\nReferer: http://svc/api\r\n"
         "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"},
        {"given names are kept where they are", "accept:a\r\nREFERER:r", kWebGet,
         "accept:a\r\nREFERER:r\r\nAccept-Language: zh-cn\r\n" + ua},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(complete_header_text(c.headers, url, c.method), c.expected);
    }
}

// The first letter of a name and the letter after each hyphen become capitals, and the other
// letters are left alone: "x-fOO-bar" gives "X-FOO-Bar", not "X-Foo-Bar". Dropping lines without a
// colon also removes the empty first line that complete_header_text produces from an empty text.
TEST(WebRequestText, NormalisesHeaderNames) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"parts between hyphens are capitalised", "user-agent:x\r\nx-time:17",
         "User-Agent:x\r\nX-Time:17"},
        {"other letters stay as they are", "x-fOO-bar: v", "X-FOO-Bar: v"},
        {"only the name changes", "x-a:some-value: more", "X-A:some-value: more"},
        {"lines without a colon are dropped", "\r\nbroken\r\naccept: */*", "Accept: */*"},
        {"empty text stays empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalise_header_names(c.in), c.out);
    }
}

TEST(WebRequestText, SplitsHeaderLines) {
    using List = HeaderList;
    struct Case {
        const char* name;
        std::string in;
        // An empty optional means the whole text was refused, not merely the offending line.
        std::optional<List> out;
    };
    // Lines end at CRLF, so a CR or LF standing alone would travel inside a value and could start
    // a header of its own; such text is refused as a whole. A repeated name keeps the place and
    // spelling of its first line and takes the last value: "X-A: 1", "X-B: 2", "x-a: 3" give
    // X-A=3, then X-B=2. The NUL case passes the length 7 explicitly, since a plain literal would
    // end before the NUL and test an ordinary line.
    const std::vector<Case> cases = {
        {"name and value trimmed", "  X-A :  1 \r\nX-B:2", List{{"X-A", "1"}, {"X-B", "2"}}},
        {"split at the first colon", "X-Url: http://a:1/", List{{"X-Url", "http://a:1/"}}},
        {"Connection: keep-alive is skipped", "Connection: keep-alive\r\nX:1", List{{"X", "1"}}},
        {"Connection with another value is set", "Connection: close",
         List{{"Connection", "close"}}},
        {"a later line replaces an earlier one in place", "X-A: 1\r\nX-B: 2\r\nx-a: 3",
         List{{"X-A", "3"}, {"X-B", "2"}}},
        {"empty value kept", "X-Empty:", List{{"X-Empty", ""}}},
        {"empty lines and lines without colon ignored", "\r\n\r\nnocolon\r\nX:1", List{{"X", "1"}}},
        {"lone LF refused", "X-A: 1\nX-Injected: 1", std::nullopt},
        {"lone CR refused", "X-A: 1\rX-Injected: 1", std::nullopt},
        {"NUL refused", std::string("X-A: 1\0", 7), std::nullopt},
        {"empty name refused", ": v", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header_lines(c.in), c.out);
    }
}

// Positive values are seconds and are multiplied by 1000. Zero and negative values fall back to
// 15000, except -1, which yields no value at all, so callers must handle the empty optional.
TEST(WebRequestText, TimeOutRule) {
    EXPECT_EQ(web_timeout_ms(30), 30000);
    EXPECT_EQ(web_timeout_ms(1), 1000);
    EXPECT_EQ(web_timeout_ms(0), 15000);
    EXPECT_EQ(web_timeout_ms(-5), 15000);
    EXPECT_EQ(web_timeout_ms(-1), std::nullopt);
}

TEST(WebRequestText, MethodNames) {
    EXPECT_EQ(web_method_name(0), "GET");
    EXPECT_EQ(web_method_name(1), "POST");
    EXPECT_EQ(web_method_name(2), "HEAD");
    EXPECT_EQ(web_method_name(3), "PUT");
    EXPECT_EQ(web_method_name(4), "OPTIONS");
    EXPECT_EQ(web_method_name(5), "DELETE");
    EXPECT_EQ(web_method_name(6), "TRACE");
    EXPECT_EQ(web_method_name(7), "CONNECT");
    // Numbers outside 0 to 7 fall back to GET on both sides of the range.
    EXPECT_EQ(web_method_name(8), "GET");
    EXPECT_EQ(web_method_name(-1), "GET");
}

TEST(WebRequestText, ResponseCookies) {
    struct Case {
        const char* name;
        std::string sent;
        std::string block;
        // False leaves the sent cookies out of the result.
        bool merge;
        std::string out;
    };
    // Mixes the spellings Set-Cookie and set-cookie, attributes after the value, the value
    // "deleted" that removes a cookie, and one name set twice.
    const std::string block =
        "HTTP/1.1 200 OK\r\nSet-Cookie: sid=new; Path=/; HttpOnly\r\nset-cookie: old=deleted\r\n"
        "Set-Cookie: extra=1\r\nSet-Cookie: extra=2\r\n\r\n";
    // In the first case sid=x becomes sid=new where it stands, old is removed by its "deleted"
    // value, and extra, unknown so far, is appended once with its last value 2. Path and HttpOnly
    // do not reach the result. Duplicates among the sent cookies collapse too: "a=1; a=2" gives
    // "a=2" even when the response sets nothing.
    const std::vector<Case> cases = {
        {"merged: replaced in place, deleted dropped, new appended once",
         "user_id=42; sid=x; old=1", block, true, "user_id=42; sid=new; extra=2"},
        {"not merged: only the response's cookies", "user_id=42", block, false, "sid=new; extra=2"},
        {"no Set-Cookie keeps the sent cookies when merged", "a=1; a=2", "HTTP/1.1 200 OK\r\n\r\n",
         true, "a=2"},
        {"nothing at all", "", "HTTP/1.1 200 OK\r\n\r\n", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(response_cookies(c.sent, c.block, c.merge), c.out);
    }
}

// A service that echoes nothing but answers per path, and can hold a reply back.
class WebRequestTest : public ::testing::Test {
  protected:
    // Routes are registered before the server starts, and the ".*" route comes last because the
    // first matching pattern answers; placed earlier it would swallow the other GET paths.
    void SetUp() override {
        auto& h = server_.http();
        h.Post("/api/list", [](const httplib::Request&, httplib::Response& res) {
            // The length is given because the body holds a NUL byte; without it the string would
            // end after one byte.
            res.set_content(std::string("\x01\x00\xff", 3), "application/octet-stream");
        });
        h.Post("/client/check_update", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"code\":1}", "application/json");
        });
        h.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/target", 302);
            // The redirect carries a body of its own, so a test can tell a 302 handed to the
            // caller from the followed answer "target".
            res.set_content("moved", "text/plain");
        });
        h.Get("/target", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("target", "text/plain");
        });
        h.Get("/cookies", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=new; Path=/");
            res.set_content("c", "text/plain");
        });
        h.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate form copes with spurious wake-ups and with a release that came before
            // the wait began. The 20 seconds bound the handler if nobody releases it.
            released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
            res.set_content("late", "text/plain");
        });
        h.Get("/hundred", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100, 'h'), "text/plain");
        });
        // Also answers requests sent to this server as a proxy, whose target is a full URL.
        h.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("any", "text/plain");
        });
        server_.start();
    }

    // Lets a /slow handler that is still waiting return at once, so that it does not hold its
    // thread for the rest of its 20 seconds after the test.
    void TearDown() override {
        {
            // The flag changes under the mutex: a handler that has just found it false is then
            // already waiting when the notification comes, and cannot miss it.
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    // Declared last and therefore destroyed first, while the mutex, condition variable and flag
    // used by its /slow handler still exist.
    RecordingServer server_;
};

// Follows a POST with binary body, cookies and own headers from the options to the wire. Both
// bodies are set to show that byte_body wins over text_body.
TEST_F(WebRequestTest, SignedServiceRequestGoesOutAsDescribed) {
    // Four bytes, a space and "sealed" make 11, the Content-Length expected below. The count is
    // needed because the second byte is NUL.
    const std::string body("\x10\x00\x7f\xfe sealed", 11);
    WebRequestOptions o;
    o.method = kWebPost;
    o.byte_body = body;
    o.text_body = "ignored";
    o.cookies = "user_id=42; sid=x";
    o.headers = "User-agent:zemlo_win_1.0\r\nx-time:1700000000";
    o.timeout = 30;
    const WebResponse r = web_request(server_.url("/api/list"), o);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string("\x01\x00\xff", 3));
    EXPECT_THAT(r.error, IsEmpty());

    const auto all = server_.requests();
    // Stops the test here on a mismatch, since the lines below index into the list.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].target, "/api/list");
    // ElementsAre pins the order and the full set, so one extra header fails as well. Host and
    // Cookie come first, then the caller's headers with normalised names, then the completed ones,
    // and Content-Length last. The caller's User-agent keeps the default User-Agent out.
    EXPECT_THAT(
        all[0].header_lines,
        ElementsAre("Host: " + server_.host(), "Cookie: user_id=42; sid=x",
                    "User-Agent: zemlo_win_1.0", "X-Time: 1700000000", "Accept: */*",
                    "Referer: " + server_.url("/api/list"), "Accept-Language: zh-cn",
                    "Content-Type: application/x-www-form-urlencoded", "Content-Length: 11"));
    EXPECT_EQ(all[0].body, body);
}

TEST_F(WebRequestTest, UpdateCheckGoesOutAsDescribed) {
    WebRequestOptions o;
    o.method = kWebPost;
    o.text_body = "type=win&ver=1.0";
    o.timeout = 0;
    const WebResponse r = web_request(server_.url("/client/check_update"), o);
    EXPECT_EQ(r.body, "{\"code\":1}");
    const auto all = server_.requests();
    ASSERT_EQ(all.size(), 1u);
    // With no cookies set there is no Cookie line, and the default User-Agent appears because the
    // caller gave none. The text body is 16 bytes long.
    EXPECT_THAT(
        all[0].header_lines,
        ElementsAre("Host: " + server_.host(), "Accept: */*",
                    "Referer: " + server_.url("/client/check_update"), "Accept-Language: zh-cn",
                    "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                    "Content-Type: application/x-www-form-urlencoded", "Content-Length: 16"));
    EXPECT_EQ(all[0].body, "type=win&ver=1.0");
}

TEST_F(WebRequestTest, OptionsShapeTheRequest) {
    struct Case {
        const char* name;
        WebRequestOptions options;
        std::string method;
        std::vector<std::string> lines;  // after Host
    };
    // Builds options inside a table row: the lambda changes the few fields that matter to the case
    // and the rest keep their defaults.
    auto opts = [](auto fn) {
        WebRequestOptions o;
        fn(o);
        return o;
    };
    // Most rows turn completion off so that the expected lines hold just what the option under
    // test adds. Name normalising stays on unless a row turns it off, hence "connection: close"
    // goes out as "Connection: close". The Cookie row shows that a prefix in the text is not
    // doubled on the wire.
    const std::vector<Case> cases = {
        {"nothing completed, names as given, keep-alive dropped",
         opts([](WebRequestOptions& o) {
             o.complete_headers = false;
             o.normalise_names = false;
             o.headers = "x-lower: 1\r\nConnection: keep-alive";
         }),
         "GET",
         {"x-lower: 1"}},
        {"Connection with another value is sent",
         opts([](WebRequestOptions& o) {
             o.complete_headers = false;
             o.headers = "connection: close";
         }),
         "GET",
         {"Connection: close"}},
        {"Cookie: prefixes are removed from the cookie text",
         opts([](WebRequestOptions& o) {
             o.complete_headers = false;
             o.cookies = "Cookie: a=1; b=2";
         }),
         "GET",
         {"Cookie: a=1; b=2"}},
        {"an empty cookie text sends no cookie",
         opts([](WebRequestOptions& o) {
             o.complete_headers = false;
             o.cookies = "";
         }),
         "GET",
         {}},
        {"unknown method numbers are GET",
         opts([](WebRequestOptions& o) {
             o.method = 42;
             o.complete_headers = false;
         }),
         "GET",
         {}},
        {"PUT with a text body",
         opts([](WebRequestOptions& o) {
             o.method = kWebPut;
             o.complete_headers = false;
             o.text_body = "abc";
         }),
         "PUT",
         {"Content-Length: 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps its records from case to case, so each case checks that the list grew
        // by one and looks at the last entry.
        const std::size_t before = server_.requests().size();
        web_request(server_.url("/any"), c.options);
        const auto all = server_.requests();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().method, c.method);
        std::vector<std::string> expected = {"Host: " + server_.host()};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_THAT(all.back().header_lines, ElementsAreArray(expected));
    }
}

// Line breaks in caller text would let one value add headers of its own. Each such request must
// fail before it is sent, which the check after the loop confirms on the server's side. In cookies
// even a proper CRLF is refused, whereas in the header text it separates lines.
TEST_F(WebRequestTest, RefusesLineBreaksInHeaderTextCookiesAndUrl) {
    struct Case {
        const char* name;
        std::string url_suffix;
        WebRequestOptions options;
    };
    WebRequestOptions header_lf;
    header_lf.headers = "X-A: 1\nX-Injected: 1";
    WebRequestOptions cookie_crlf;
    cookie_crlf.cookies = "a=1\r\nX-Injected: 1";
    WebRequestOptions cookie_cr;
    cookie_cr.cookies = "a=1\rX-Injected: 1";
    // The URL case needs no options of its own: header completion is on by default and copies the
    // URL into the Referer.
    const std::vector<Case> cases = {
        {"lone LF in the header text", "/any", header_lf},
        {"CRLF in the cookie text", "/any", cookie_crlf},
        {"CR in the cookie text", "/any", cookie_cr},
        {"CRLF in the URL (it becomes the Referer)", "/any\r\nX-Injected: 1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WebResponse r = web_request(server_.url(c.url_suffix), c.options);
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.body, IsEmpty());
        EXPECT_THAT(r.error, Not(IsEmpty()));
    }
    EXPECT_THAT(server_.requests(), IsEmpty());
}

// By default the caller sees only the final answer. With no_redirect it gets the 302 itself, with
// that response's body and headers, and has to read Location from the header text.
TEST_F(WebRequestTest, RedirectsFollowedUnlessTurnedOff) {
    const WebResponse followed = web_request(server_.url("/moved"));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "target");

    WebRequestOptions o;
    o.no_redirect = true;
    const WebResponse stopped = web_request(server_.url("/moved"), o);
    EXPECT_EQ(stopped.status, 302);
    EXPECT_EQ(stopped.body, "moved");
    EXPECT_NE(stopped.headers.find("Location: /target"), std::string::npos);
}

TEST_F(WebRequestTest, ResponseCookiesMergedWithTheSentOnes) {
    WebRequestOptions o;
    // The response sets sid=new, so merging replaces sid in place and keeps user_id; without
    // merging, only the response's own cookie is returned.
    o.cookies = "user_id=42; sid=old";
    EXPECT_EQ(web_request(server_.url("/cookies"), o).cookies, "user_id=42; sid=new");
    o.merge_cookies = false;
    EXPECT_EQ(web_request(server_.url("/cookies"), o).cookies, "sid=new");
}

// The recording server plays the proxy. Names under .invalid never resolve, so an answer can only
// have come through it, and the recorded target is the full URL that a client sends to an HTTP
// proxy.
TEST_F(WebRequestTest, ProxyReceivesTheRequestAndItsCredentials) {
    WebRequestOptions o;
    o.proxy = server_.host();
    o.proxy_user = "user";
    // The colon is deliberate: user and password are joined as "user:pa:ss" before encoding, and
    // the password's own colon must survive.
    o.proxy_password = "pa:ss";
    o.complete_headers = false;
    const WebResponse r = web_request("http://zemlo.invalid/via-proxy", o);
    EXPECT_EQ(r.body, "any");

    o.proxy_basic = 0;  // credentials for the server: nothing for the proxy
    web_request("http://zemlo.invalid/server-credentials", o);

    // The password is still set and proxy_basic is 1 again, so the missing header in the third
    // request is due to the empty user name alone.
    o.proxy_user.clear();
    o.proxy_basic = 1;
    web_request("http://zemlo.invalid/no-user", o);

    const auto all = server_.requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].target, "http://zemlo.invalid/via-proxy");
    EXPECT_EQ(all[0].header("Proxy-Authorization"), "Basic " + os::base64_encode("user:pa:ss"));
    EXPECT_EQ(all[1].target, "http://zemlo.invalid/server-credentials");
    EXPECT_EQ(all[1].count("Proxy-Authorization"), 0u);
    EXPECT_EQ(all[2].count("Proxy-Authorization"), 0u);
}

TEST_F(WebRequestTest, ATimeOutGivesAnEmptyAnswer) {
    WebRequestOptions o;
    // One second, far below the 20 seconds for which /slow can hold its reply, so the client gives
    // up first.
    o.timeout = 1;
    const WebResponse r = web_request(server_.url("/slow"), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.body, IsEmpty());
    EXPECT_THAT(r.error, Not(IsEmpty()));
}

TEST_F(WebRequestTest, NoConnectionGivesAnEmptyAnswer) {
    // A port that was free a moment ago: bound, then closed without listening.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // sin_port stays zero from the initialisation, which makes bind choose a free port;
    // getsockname then reports which one it was.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    const WebResponse r = web_request("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.body, IsEmpty());
}

// The certificate is rejected during the TLS handshake, before any HTTP goes out, so the server
// must have handled nothing and the posted body never leaves the client.
TEST(WebRequestTls, ASelfSignedCertificateIsRefused) {
    test::SelfSignedTlsServer server;
    ASSERT_TRUE(server.valid());
    WebRequestOptions o;
    o.method = kWebPost;
    o.text_body = "x";
    const WebResponse r = web_request(server.url("/client/check_update"), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.body, IsEmpty());
    EXPECT_THAT(r.error, ::testing::HasSubstr("certificate"));
    EXPECT_EQ(server.handled(), 0);
}

// total_time limits the exchange as a whole, so a peer that keeps sending slowly cannot stretch
// it. max_body_bytes is inclusive: 100 bytes pass a cap of 100, while a cap of 99 yields an empty
// body and an error rather than the first 99 bytes. A total_time of 0ms does not cut the exchange
// short.
TEST_F(WebRequestTest, BoundsOnTheWholeExchange) {
    using namespace std::chrono_literals;
    test::TricklingService trickle({"/slow"});
    struct Case {
        const char* name;
        std::string url;
        std::chrono::milliseconds total_time;
        std::size_t max_body_bytes;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a trickle ends at the total time", trickle.base_url() + "slow", 1s, SIZE_MAX, ""},
        {"a body beyond the cap is not received", server_.url("/hundred"), 0ms, 99, ""},
        {"a body at the cap is", server_.url("/hundred"), 0ms, 100, std::string(100, 'h')},
        {"a quick answer within the total time", server_.url("/hundred"), 5s, SIZE_MAX,
         std::string(100, 'h')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebRequestOptions o;
        o.total_time = c.total_time;
        o.max_body_bytes = c.max_body_bytes;
        const WebResponse r = web_request(c.url, o);
        EXPECT_EQ(r.body, c.body);
        // Rows that expect a body expect no error, and rows with an empty body expect one.
        EXPECT_EQ(r.error.empty(), !c.body.empty()) << r.error;
    }
}

TEST_F(WebRequestTest, AStopEndsTheExchangeInFlightAndAnEarlierStopSendsNothing) {
    using namespace std::chrono_literals;
    test::TricklingService trickle({"/slow"});
    std::stop_source stop;
    // Requests the stop only once the service has begun the exchange, or after 20 seconds, so that
    // the stop meets a request in flight and not one still to be sent.
    std::thread stopper([&] {
        test::ProgramRun::wait_until([&] { return trickle.started() == 1; }, 20s);
        stop.request_stop();
    });
    WebRequestOptions o;
    o.stop = stop.get_token();
    const WebResponse in_flight = web_request(trickle.base_url() + "slow", o);
    // Joined before the checks: a joinable thread must not be destroyed, and this one uses the
    // locals by reference.
    stopper.join();
    EXPECT_EQ(in_flight.status, 0);
    EXPECT_THAT(in_flight.body, IsEmpty());
    EXPECT_EQ(in_flight.error, "stopped");
    // The service notices the closed connection a little after the client returns, so the count is
    // polled.
    EXPECT_TRUE(test::ProgramRun::wait_until([&] { return trickle.open() == 0; }, 10s));

    // The token stays stopped for good, so reusing the options must fail at once. This request
    // goes to server_, which the first one never touched, so its record has to be empty.
    const WebResponse later = web_request(server_.url("/hundred"), o);
    EXPECT_EQ(later.error, "stopped");
    EXPECT_THAT(server_.requests(), IsEmpty());
}

// end_all_web_requests holds for the rest of the process: it runs in a child process.
TEST(WebRequestEnd, EndingAllRequestsEndsTheOneInFlightAndEveryLaterOne) {
    // In this style the child runs the test binary afresh up to this statement instead of
    // continuing from a bare fork, which matters in a program that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Checks inside the child would not reach the parent's report, so the outcome travels as the
    // exit code: 0 when both requests report "stopped" and the service saw just one exchange.
    // _Exit leaves without running destructors.
    EXPECT_EXIT(
        {
            using namespace std::chrono_literals;
            test::TricklingService trickle({"/slow"});
            WebResponse in_flight;
            WebRequestOptions bounded;  // so that a failure to end it shows, not hangs
            bounded.total_time = 30s;
            std::thread request(
                [&] { in_flight = web_request(trickle.base_url() + "slow", bounded); });
            const bool started =
                test::ProgramRun::wait_until([&] { return trickle.started() == 1; }, 20s);
            end_all_web_requests();
            request.join();
            const WebResponse later = web_request(trickle.base_url() + "slow");
            const bool ok = started && in_flight.error == "stopped" && in_flight.body.empty() &&
                            later.error == "stopped" && trickle.started() == 1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zemlo::bridge
