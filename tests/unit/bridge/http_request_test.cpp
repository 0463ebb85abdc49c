/*
 * Sends real requests with HttpRequest to servers started by the tests and checks both directions.
 * HttpRequestTest compares the recorded request line, headers and body with what was set;
 * HttpResponseTest serves scripted replies and checks the status, header and body readers; the
 * last test offers a certificate that must be refused. The order of use is open, then headers and
 * cookie, then send_text, then the readers. One object may go through that order again with
 * another open.
 */
#include "bridge/http_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "recording_server.h"

namespace zemlo::bridge {
namespace {

using test::RecordedRequest;
using test::RecordingServer;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Headers written by HttpRequest have no blank after the colon, while the Host and Content-Length
// lines do. The comparisons are exact, so the difference matters in the expected lists.
const std::string kAgentLine = "User-Agent:" + std::string(HttpRequest::kAgent);

// A server that answers every request with "ok".
class HttpRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ok = [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        };
        // The pattern matches every path, so a test may pick a target freely. Handlers are
        // registered before start(), while no server thread can be reading them.
        server_.http().Get(".*", ok);
        server_.http().Post(".*", ok);
        server_.http().Put(".*", ok);
        server_.http().Delete(".*", ok);
        server_.start();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the empty
    // record then keeps front() from being called on an empty list.
    RecordedRequest only_request() {
        const auto all = server_.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.front();
    }

    RecordingServer server_;
};

struct WireCase {
    const char* name;
    // The server is passed in because its address is known only at run time, after the table's
    // text is written.
    std::function<void(HttpRequest&, const RecordingServer&)> prepare;  // open and headers
    std::string body;
    std::string method;
    std::string target;
    std::vector<std::string> lines;  // after Host; "{host}" stands for the server's address
    std::string sent_body;
    // Cases that leave this out expect 200; only the range case sets another value.
    int status = 200;
};

TEST_F(HttpRequestTest, SendsExactlyTheRequestDescribed) {
    const std::vector<WireCase> cases = {
        {"plain GET with the default headers",
         [](HttpRequest& r, const RecordingServer& s) { r.open("GET", s.url("/a?b=1")); },
         "",
         "GET",
         "/a?b=1",
         {kAgentLine, "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache"},
         ""},
        {"empty method is GET and a URL without scheme or path asks for /",
         [](HttpRequest& r, const RecordingServer& s) { r.open("", s.host()); },
         "",
         "GET",
         "/",
         {kAgentLine, "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache"},
         ""},
        {"method is upper-cased; POST with an empty body has a form type and length 0",
         [](HttpRequest& r, const RecordingServer& s) { r.open("post", s.url("/p")); },
         "",
         "POST",
         "/p",
         {kAgentLine, "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache",
          "Content-Type:application/x-www-form-urlencoded", "Content-Length: 0"},
         ""},
        {"range and cookie in the order set, before the defaults",
         [](HttpRequest& r, const RecordingServer& s) {
             r.open("GET", s.url("/seg"));
             // The body "ok" is two bytes long, so the range 0-1 covers all of it: the status
             // becomes 206 while the body still reads "ok".
             r.set_header("Range", "bytes=0-1");
             r.set_cookie("sid=1; user_id=42");
         },
         "",
         "GET",
         "/seg",
         {kAgentLine, "Range:bytes=0-1", "Cookie:sid=1; user_id=42", "Accept:*/*",
          "Accept-Language:zh-cn", "Cache-Control:no-cache"},
         "",
         206},
        {"a header set twice keeps its place and takes the last value",
         [](HttpRequest& r, const RecordingServer& s) {
             r.open("GET", s.url("/"));
             r.set_header("X-One", "1");
             r.set_header("X-Two", "2");
             // Names are compared without regard to case. The line stays where X-One was first
             // set, with that first spelling, and only its value changes to 3.
             r.set_header("x-one", "3");
         },
         "",
         "GET",
         "/",
         {kAgentLine, "X-One:3", "X-Two:2", "Accept:*/*", "Accept-Language:zh-cn",
          "Cache-Control:no-cache"},
         ""},
        {"a caller's header replaces the default of that name and the agent",
         [](HttpRequest& r, const RecordingServer& s) {
             r.open("GET", s.url("/"));
             r.set_header("accept", "text/html");
             // The caller's agent is sent at the place where it was set, after accept, while the
             // built-in one would come first. The spelling "accept" is kept and no second Accept
             // line follows.
             r.set_header("User-Agent", "probe");
         },
         "",
         "GET",
         "/",
         {"accept:text/html", "User-Agent:probe", "Accept-Language:zh-cn",
          "Cache-Control:no-cache"},
         ""},
        {"an empty cookie sends no Cookie header, also after one was set",
         [](HttpRequest& r, const RecordingServer& s) {
             r.open("GET", s.url("/"));
             r.set_cookie("a=1");
             // Removes the cookie set just before instead of sending an empty Cookie line.
             r.set_cookie("");
         },
         "",
         "GET",
         "/",
         {kAgentLine, "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache"},
         ""},
        {"without default headers only the agent is added",
         [](HttpRequest& r, const RecordingServer& s) {
             // This also takes away the form type that a POST otherwise gets, but not
             // Content-Length, without which the server could not tell where the body ends.
             r.set_add_default_headers(false);
             r.open("POST", s.url("/"));
         },
         "x",
         "POST",
         "/",
         {kAgentLine, "Content-Length: 1"},
         "x"},
        {"PUT with a body carries its length and the form type",
         [](HttpRequest& r, const RecordingServer& s) { r.open("PUT", s.url("/u")); },
         std::string("a\0b", 3),
         "PUT",
         "/u",
         {kAgentLine, "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache",
          "Content-Type:application/x-www-form-urlencoded", "Content-Length: 3"},
         std::string("a\0b", 3)},
        {"DELETE without a body sends no length",
         [](HttpRequest& r, const RecordingServer& s) { r.open("DELETE", s.url("/d")); },
         "",
         "DELETE",
         "/d",
         {kAgentLine, "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache"},
         ""},
        {"path bytes outside printable ASCII are percent-encoded",
         [](HttpRequest& r, const RecordingServer& s) {
             // Encoding works byte by byte on the UTF-8 text: 下 is three bytes and becomes
             // %E4%B8%8B, the blank becomes %20. The slash, question mark and equals sign keep
             // their meaning and stay as they are.
             r.open("GET", s.url("/下载/a b.mp4?n=文"));
         },
         "",
         "GET",
         "/%E4%B8%8B%E8%BD%BD/a%20b.mp4?n=%E6%96%87",
         {kAgentLine, "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases and its list keeps growing, so the count is taken
        // here; exactly one more afterwards shows that nothing was sent twice.
        const std::size_t before = server_.requests().size();
        {
            HttpRequest request;
            c.prepare(request, server_);
            ASSERT_TRUE(request.send_text(c.body));
            EXPECT_EQ(request.status_code(), c.status);
            EXPECT_EQ(request.response_body(), "ok");
        }
        const auto all = server_.requests();
        ASSERT_EQ(all.size(), before + 1);
        const RecordedRequest& got = all.back();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.target, c.target);
        // Host comes first in each request and is added here because it depends on the server's
        // address.
        std::vector<std::string> expected = {"Host: " + server_.host()};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        // Compares count, order and text of all header lines, so an extra header fails the case as
        // surely as a missing one.
        EXPECT_THAT(got.header_lines, ElementsAreArray(expected));
        EXPECT_EQ(got.body, c.sent_body);
    }
}

TEST_F(HttpRequestTest, RefusesHeaderTextThatCouldStartAnotherHeader) {
    HttpRequest request;
    // Headers belong to an opened request; before open there is nothing to attach them to and the
    // call returns false.
    EXPECT_FALSE(request.set_header("X-Early", "1")) << "no request is open yet";
    ASSERT_TRUE(request.open("GET", server_.url("/")));
    // Either line break character alone is enough for a refusal, as is a zero byte. In a name the
    // colon is refused too, since it would end the name early, and so is an empty name.
    EXPECT_FALSE(request.set_header("X-A", "1\r\nX-Injected: 1"));
    EXPECT_FALSE(request.set_header("X-A", "1\nX-Injected: 1"));
    EXPECT_FALSE(request.set_header("X-A", "1\rX-Injected: 1"));
    EXPECT_FALSE(request.set_header("X-A", std::string("1\0X", 3)));
    EXPECT_FALSE(request.set_header("X-A\r\nX-Injected", "1"));
    EXPECT_FALSE(request.set_header("X:A", "1"));
    EXPECT_FALSE(request.set_header("", "1"));
    EXPECT_FALSE(request.set_cookie("a=1\r\nX-Injected: 1"));
    // Refused headers leave the request usable: it still goes out, only without them.
    ASSERT_TRUE(request.send_text(""));
    const RecordedRequest got = only_request();
    EXPECT_EQ(got.count("X-Injected"), 0u);
    EXPECT_EQ(got.count("X-A"), 0u);
    EXPECT_EQ(got.count("Cookie"), 0u);
}

TEST_F(HttpRequestTest, OpenAppliesTheSchemeDefault) {
    HttpRequest request;
    // The scheme number is 0 before the first open, 1 for http and 2 for https.
    EXPECT_EQ(request.scheme(), 0);
    ASSERT_TRUE(request.open("GET", server_.host() + "/x"));
    EXPECT_EQ(request.url(), "http://" + server_.host() + "/x");
    EXPECT_EQ(request.scheme(), 1);

    // The scheme is recognised in any letter case, but url() returns it as the caller wrote it.
    ASSERT_TRUE(request.open("GET", "HTTPS://" + server_.host() + "/x"));
    EXPECT_EQ(request.url(), "HTTPS://" + server_.host() + "/x");
    EXPECT_EQ(request.scheme(), 2);
    // The plain server cannot complete a TLS handshake: the request really went out secure.
    EXPECT_FALSE(request.send_text(""));
    // With no answer the status stays 0, so 0 can be told from every real HTTP status.
    EXPECT_EQ(request.status_code(), 0);
}

TEST_F(HttpRequestTest, OpenFailsForBadUrlsAndMethodsAndChangesNothing) {
    // In order: no host, a blank in the host, a bracket that is never closed, a port above 65535,
    // and a zero byte. The last needs the explicit length 11, or the literal would end at its zero
    // byte.
    const std::vector<std::string> bad = {"http://", "http://exa mple.com/", "http://[::1/",
                                          "http://host:99999/", std::string("http://a\0b/", 11)};
    HttpRequest request;
    ASSERT_TRUE(request.open("GET", server_.url("/kept")));
    for (const auto& url : bad) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(request.open("GET", url));
        EXPECT_EQ(request.url(), server_.url("/kept"));
    }
    // A blank or line break in the method would change the request line itself, so such a method
    // is refused before anything is sent.
    for (const std::string method : {"GET / HTTP/1.1\r\nX-Injected: 1\r\n", "GE T", "GET\n"}) {
        SCOPED_TRACE(method);
        EXPECT_FALSE(request.open(method, server_.url("/other")));
        EXPECT_EQ(request.url(), server_.url("/kept"));
    }
    // Shows that the failed calls left more than the url text alone: the request first opened is
    // still complete and goes to /kept.
    ASSERT_TRUE(request.send_text(""));
    EXPECT_EQ(only_request().target, "/kept");
}

TEST_F(HttpRequestTest, ReusesTheConnectionForTheSameHostAndPort) {
    // Listens on a port of its own, so a connection to it cannot serve requests for server_.
    RecordingServer other;
    other.http().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("other", "text/plain");
    });
    other.start();

    {
        HttpRequest request;
        ASSERT_TRUE(request.open("GET", server_.url("/1")));
        ASSERT_TRUE(request.send_text(""));
        // Reading the body to its end matters for the reuse: HTTP/1.1 can carry the next answer on
        // a connection only after the previous one has been taken off it.
        EXPECT_EQ(request.response_body(), "ok");
        ASSERT_TRUE(request.open("GET", server_.url("/2")));
        ASSERT_TRUE(request.send_text(""));
        EXPECT_EQ(request.response_body(), "ok");
        ASSERT_TRUE(request.open("GET", other.url("/3")));
        ASSERT_TRUE(request.send_text(""));
        EXPECT_EQ(request.response_body(), "other");
    }
    {
        // A later request object of the same thread finds the connection too.
        HttpRequest request;
        ASSERT_TRUE(request.open("GET", server_.url("/4")));
        ASSERT_TRUE(request.send_text(""));
        EXPECT_EQ(request.response_body(), "ok");
    }
    const auto here = server_.requests();
    ASSERT_EQ(here.size(), 3u);
    EXPECT_EQ(here[0].connection, here[1].connection);
    // The third request here came after the visit to the other server and from a new object, so
    // neither of these may close or forget the first connection.
    EXPECT_EQ(here[1].connection, here[2].connection);
    ASSERT_EQ(other.requests().size(), 1u);
}

// Scripted replies for the readers.
class HttpResponseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& h = server_.http();
        h.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            // A decoy whose name contains Content-Length. The reader must match the whole name and
            // report 5, not this 0.
            res.set_header("X-Content-Length", "0");
            res.set_content("hello", "text/plain");
        });
        h.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "text/plain");
        });
        h.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        h.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [](size_t offset, httplib::DataSink& sink) {
                    // offset counts the bytes already written, so the calls come at 0, 10000 and
                    // 20000 and the one at 30000 ends the body. Chunked replies carry no
                    // Content-Length.
                    if (offset >= 30000) {
                        sink.done();
                    } else {
                        sink.write(std::string(10000, 'c').data(), 10000);
                    }
                    return true;
                });
        });
        h.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
            // Announces 100 bytes, sends 50, then drops the connection.
            res.set_content_provider(100, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(std::string(50, 'x').data(), 50);
                                             return true;
                                         }
                                         // Returning false makes the server give up the transfer,
                                         // which closes the connection with 50 bytes still owed.
                                         return false;
                                     });
        });
        h.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello", 302);
        });
        h.Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
            // 256 MiB made on demand; remembers how far the client let it get.
            res.set_content_provider(kHuge, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // Written by a server thread and read by the test, hence
                                         // the atomic. It holds where the latest piece starts,
                                         // which is enough for a coarse upper bound.
                                         served_ = offset;
                                         // At most 64 KiB per call, so the body never exists in
                                         // memory as a whole and the server stops soon after the
                                         // client leaves.
                                         const std::string chunk(
                                             std::min<std::size_t>(length, 65536), 'h');
                                         return sink.write(chunk.data(), chunk.size());
                                     });
        });
        h.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5000, 'b'), "application/octet-stream");
        });
        server_.start();
    }

    static constexpr std::size_t kHuge = 256u << 20;
    std::atomic<std::size_t> served_{0};
    RecordingServer server_;
};

struct ReplyCase {
    const char* name;
    std::string path;
    std::string method;
    int status;
    // -1 stands for a reply that gave no length, which differs from a given length of 0.
    std::int64_t content_length;
    std::string body;
};

TEST_F(HttpResponseTest, ReadersGiveStatusHeadersAndBody) {
    // The cut-off reply still reports the announced 100, because the length comes from the header,
    // but its 50 received bytes are withheld rather than passed off as the body. HEAD likewise
    // reports 5 with no body.
    const std::vector<ReplyCase> cases = {
        {"body with its length", "/hello", "GET", 200, 5, "hello"},
        {"a length of 0 gives an empty body", "/empty", "GET", 200, 0, ""},
        {"error status with its body", "/missing", "GET", 404, 2, "no"},
        {"no length: read until the end", "/chunked", "GET", 200, -1, std::string(30000, 'c')},
        {"HEAD gives the length and no body", "/hello", "HEAD", 200, 5, ""},
        {"a redirect is followed to the final answer", "/moved", "GET", 200, 5, "hello"},
        {"a connection dropped mid-body gives no body", "/truncated", "GET", 200, 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        // The readers may be called before open and then give 0, not -1, for the length.
        EXPECT_EQ(request.status_code(), 0);
        EXPECT_EQ(request.content_length(), 0);
        ASSERT_TRUE(request.open(c.method, server_.url(c.path)));
        // Succeeds for the 404 and the cut-off body too: the result says that an answer began, not
        // that it was a good or a complete one.
        ASSERT_TRUE(request.send_text(""));
        EXPECT_EQ(request.status_code(), c.status);
        EXPECT_EQ(request.content_length(), c.content_length);
        const std::string& headers = request.response_headers();
        EXPECT_EQ(headers.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << headers;
        // The header text includes the blank line that ends it. A text shorter than four bytes
        // would make substr throw, which also fails the test.
        EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");
        // Location belongs to the 302 reply, so its absence shows that only the final answer's
        // headers are kept.
        EXPECT_EQ(headers.find("Location"), std::string::npos);
        EXPECT_EQ(request.response_body(), c.body);
        EXPECT_EQ(request.response_body(), c.body) << "a second call gives the same bytes";
    }
}

TEST_F(HttpResponseTest, ABodyBeyondTheLimitIsNotTaken) {
    HttpRequest request;
    ASSERT_TRUE(request.open("GET", server_.url("/big")));
    ASSERT_TRUE(request.send_text(""));
    // The body has 5000 bytes, one more than allowed. The result is empty, not the first 4999
    // bytes, and the error text gives the reason.
    EXPECT_THAT(request.response_body(4999), IsEmpty());
    EXPECT_THAT(request.error_text(), HasSubstr("larger"));

    ASSERT_TRUE(request.open("GET", server_.url("/big")));
    ASSERT_TRUE(request.send_text(""));
    // The limit is inclusive: a body of exactly 5000 bytes passes.
    EXPECT_EQ(request.response_body(5000).size(), 5000u);
}

TEST_F(HttpResponseTest, AnUnreadBodyIsNeverDownloaded) {
    {
        HttpRequest request;
        ASSERT_TRUE(request.open("GET", server_.url("/huge")));
        // Returns once the headers are in; the body is fetched only when response_body is called,
        // which this test never does. Leaving the scope then drops the request.
        ASSERT_TRUE(request.send_text(""));
        EXPECT_EQ(request.status_code(), 200);
        EXPECT_EQ(request.content_length(), static_cast<std::int64_t>(kHuge));
    }
    // Only what fits in the socket buffers left the server before the request was dropped.
    EXPECT_LT(served_.load(), kHuge / 4);
}

TEST(HttpRequestTls, ASelfSignedCertificateIsRefused) {
    // Nobody vouches for a certificate signed by its own key, so verification has to fail.
    test::SelfSignedTlsServer server;
    ASSERT_TRUE(server.valid());
    HttpRequest request;
    ASSERT_TRUE(request.open("GET", server.url("/secret")));
    // Unlike an error status, a refused certificate makes the send itself fail, and the readers
    // then give 0 and empty text.
    EXPECT_FALSE(request.send_text(""));
    EXPECT_EQ(request.status_code(), 0);
    EXPECT_THAT(request.response_headers(), IsEmpty());
    EXPECT_THAT(request.response_body(), IsEmpty());
    EXPECT_THAT(request.error_text(), HasSubstr("certificate"));
    // The handshake ends before any HTTP is sent, so not even the path has reached the server's
    // handlers.
    EXPECT_EQ(server.handled(), 0);
}

}  // namespace
}  // namespace zemlo::bridge
