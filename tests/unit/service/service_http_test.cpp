// zemlo-service as a program, over HTTP on 127.0.0.1, started through the test-support
// launcher that the end-to-end tests use.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "bridge/sealed_payload.h"
#include "platform/os/byte_encoding.h"
#include "platform/os/clock.h"
#include "service/database.h"
#include "service/generated_bytes.h"
#include "service/local_seed.h"
#include "service/storage_rules.h"
#include "service/user_files.h"
#include "service/web_app.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"
#include "torrent_files.h"

namespace zemlo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using service::percent_encode;

// Finds the first header of that name in the raw header text, ignoring case, and returns its
// value. A missing header gives "", which tests use to assert absence. The name enters the regular
// expression unescaped, so it must hold no pattern characters. For replies with several Set-Cookie
// lines use set_cookies further down.
std::string header(const ServiceReply& reply, const std::string& name) {
    // The match starts at the beginning of a line, so a name that appears inside another header's
    // value is passed over; the value ends before the CR or LF.
    const std::regex line("(^|\n)" + name + ": ([^\r\n]*)", std::regex::icase);
    std::smatch match;
    return std::regex_search(reply.headers, match, line) ? match[2].str() : "";
}

// The Repr-Digest value of a file of `content`, computed here with OpenSSL.
std::string expected_repr_digest(const std::string& content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // OpenSSL writes the digest into the buffer and its size into length, 32 bytes for SHA-256;
    // the buffer has room for the largest digest the library knows.
    EXPECT_EQ(EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr),
              1);
    // The colons around the Base64 text are part of the header's syntax for bytes, so they belong
    // in the expected value.
    return "sha-256=:" +
           os::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length)) + ":";
}

// One service process is shared by the tests of this fixture. Logins, used nonces, queued actions
// and the chosen update answer therefore outlive the test that made them, so tests pick their own
// user names and nonces and put changed settings back. Tests that need other options start a
// ReferenceService of their own.
class ServiceHttp : public testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = new ReferenceService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    // A service that did not start, or that died in an earlier test, fails the test here with its
    // log instead of through puzzling replies later.
    void SetUp() override { ASSERT_TRUE(service_->running()) << service_->log(); }

    // Logs `name` in and returns the cookie text "user_id=<id>".
    static std::string log_in(const std::string& name) {
        // The name goes into the form body as it stands, so a caller percent-encodes whatever is
        // not plain ASCII. The origin header is needed because login forms are taken from the
        // service's own origin, which the account tests below check.
        const ServiceReply reply = service_request(
            service_->url("login"), "POST", "name=" + name,
            {"Content-Type: application/x-www-form-urlencoded", service_->origin_header()});
        EXPECT_EQ(reply.status, 302);
        const std::string cookie = header(reply, "Set-Cookie");
        // Cuts the cookie's attributes off: "user_id=7; Path=/" becomes "user_id=7". The prefix
        // "user_id=" is 8 characters long, which is why callers use substr(8) for the bare id.
        return cookie.substr(0, cookie.find(';'));
    }

    static ReferenceService* service_;
};

ReferenceService* ServiceHttp::service_ = nullptr;

TEST_F(ServiceHttp, ServesTheRangeAskedForWithItsValidators) {
    // Both ends of a range count, so 1000-1999 is 1000 bytes from offset 1000. generated_bytes
    // takes an offset and a length and can produce that stretch for comparison without the rest of
    // the file.
    const ServiceReply reply = service_request(service_->url("files/gen/100000"), "GET", {},
                                               {"Range: bytes=1000-1999"});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(header(reply, "Content-Range"), "bytes 1000-1999/100000");
    EXPECT_EQ(reply.body, service::generated_bytes(1000, 1000));
    EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes");
    EXPECT_FALSE(header(reply, "ETag").empty());
    EXPECT_EQ(header(reply, "Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");

    // The last byte of the file is number 99999, so a range starting at 100000 selects nothing;
    // the answer still tells the full size.
    const ServiceReply beyond = service_request(service_->url("files/gen/100000"), "GET", {},
                                                {"Range: bytes=100000-"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(header(beyond, "Content-Range"), "bytes */100000");
}

TEST_F(ServiceHttp, BuiltInFilesIncludeAChineseNameAndDeterministicBytes) {
    // The name is sent as percent-encoded UTF-8, three bytes for each Chinese character. The file
    // is 4 MiB, 4194304 bytes.
    const ServiceReply reply = service_request(
        service_->url("files/" + std::string("%E6%BC%94%E7%A4%BA%E6%95%B0%E6%8D%AE.bin")));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), 4u << 20);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 4 MiB.
    EXPECT_TRUE(reply.body == service::generated_bytes(0, 4u << 20));

    // HEAD is enough to learn the media type and leaves the sound data out.
    const ServiceReply tone = service_request(
        service_->url("files/%E6%8F%90%E7%A4%BA%E9%9F%B3%20440Hz.wav"), "HEAD");
    EXPECT_EQ(tone.status, 200);
    EXPECT_EQ(header(tone, "Content-Type"), "audio/wav");
}

TEST_F(ServiceHttp, HeadAnswersLikeGetWithoutABody) {
    const std::string url = service_->url("files/readme.txt");
    const ServiceReply head = service_request(url, "HEAD");
    const ServiceReply get = service_request(url);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // HEAD sends no body but has to announce the length GET would send, and the same validators,
    // so that a client can rely on either for later conditional requests.
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(header(head, "ETag"), header(get, "ETag"));
    EXPECT_EQ(header(head, "Last-Modified"), header(get, "Last-Modified"));
}

TEST_F(ServiceHttp, IfRangeAndIfNoneMatchFollowTheEntityTag) {
    const std::string url = service_->url("files/gen/5000");
    // The tag is read from the service rather than written into the test, so the test does not
    // depend on how the service forms its tags.
    const std::string tag = header(service_request(url, "HEAD"), "ETag");
    ASSERT_FALSE(tag.empty());

    // The tag still matches, so the range holds: from 4000 to the end of 5000 bytes is 1000 bytes.
    const ServiceReply current =
        service_request(url, "GET", {}, {"Range: bytes=4000-", "If-Range: " + tag});
    EXPECT_EQ(current.status, 206);
    EXPECT_EQ(current.body, service::generated_bytes(4000, 1000));

    // A tag that does not match makes the service drop the range and send the whole file with 200.
    // Otherwise a client would join bytes of two versions of a file.
    const ServiceReply stale =
        service_request(url, "GET", {}, {"Range: bytes=4000-", "If-Range: \"stale\""});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body.size(), 5000u);

    EXPECT_EQ(service_request(url, "GET", {}, {"If-None-Match: " + tag}).status, 304);
    // The tag of the 5000-byte file must not count for its neighbour of 5001 bytes, so here the
    // file itself is sent.
    EXPECT_EQ(service_request(service_->url("files/gen/5001"), "GET", {},
                              {"If-None-Match: " + tag})
                  .status,
              200);
}

// Every file is a download that no browser runs as a page of the service: full, ranged,
// HEAD, not modified, not satisfiable alike.
TEST_F(ServiceHttp, EveryFileAnswerIsASandboxedDownload) {
    // The four Chinese characters become four underscores in the quoted name, while filename*
    // carries their twelve UTF-8 bytes percent-encoded.
    const std::string demo =
        "attachment; filename=\"____.bin\"; "
        "filename*=UTF-8''%E6%BC%94%E7%A4%BA%E6%95%B0%E6%8D%AE.bin";
    const std::string readme = "attachment; filename=\"readme.txt\"; filename*=UTF-8''readme.txt";
    // Fetched ahead of the table because the row for 304 has to send a tag that matches.
    const std::string tag =
        header(service_request(service_->url("files/readme.txt"), "HEAD"), "ETag");
    struct Case {
        const char* what;
        std::string path;
        const char* method;
        std::vector<std::string> headers;
        long status;
        std::string disposition;
    };
    // The rows pass through the different ways an answer is made, including 304 and 416, which
    // send no file bytes yet must carry the same three headers. A generated file is called by its
    // size, so files/gen/300 is offered as 300.bin.
    const Case cases[] = {
        {"whole", "files/readme.txt", "GET", {}, 200, readme},
        {"head", "files/readme.txt", "HEAD", {}, 200, readme},
        {"range", "files/readme.txt", "GET", {"Range: bytes=2-5"}, 206, readme},
        {"not modified", "files/readme.txt", "GET", {"If-None-Match: " + tag}, 304, readme},
        {"beyond the end", "files/readme.txt", "GET", {"Range: bytes=100000-"}, 416, readme},
        {"chinese name, range",
         "files/%E6%BC%94%E7%A4%BA%E6%95%B0%E6%8D%AE.bin",
         "GET",
         {"Range: bytes=-100"},
         206,
         demo},
        {"chinese name, head",
         "files/%E6%BC%94%E7%A4%BA%E6%95%B0%E6%8D%AE.bin",
         "HEAD",
         {},
         200,
         demo},
        {"generated",
         "files/gen/300",
         "GET",
         {},
         200,
         "attachment; filename=\"300.bin\"; filename*=UTF-8''300.bin"},
    };
    for (const Case& c : cases) {
        const ServiceReply reply = service_request(service_->url(c.path), c.method, {}, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(header(reply, "Content-Disposition"), c.disposition) << c.what;
        EXPECT_EQ(header(reply, "Content-Security-Policy"), "sandbox") << c.what;
        EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff") << c.what;
    }
    // Pages stay pages.
    const ServiceReply page = service_request(service_->url("login"));
    // With these headers a browser would save the login page instead of showing it, and run none
    // of its scripts.
    EXPECT_EQ(header(page, "Content-Disposition"), "");
    EXPECT_EQ(header(page, "Content-Security-Policy"), "");
}

// The whole file's SHA-256 comes with full and ranged answers alike, and follows the file
// when it is replaced.
TEST(ServiceHttpOptions, FileAnswersCarryTheWholeFilesDigest) {
    TempDir root;
    std::filesystem::create_directory(root / "share");
    // 3 MiB plus 7 bytes, 3145735 in total, so reading in blocks of a round size ends with a short
    // piece that the digest must include.
    const std::string first = service::generated_bytes(0, (3u << 20) + 7);
    write_file(root / "share" / "data.bin", first);
    // An empty file still has a digest, that of no bytes at all, which differs from sending no
    // digest.
    write_file(root / "share" / "empty.txt", "");
    ReferenceService service({.files_dir = root / "share"});
    ASSERT_TRUE(service.running()) << service.log();

    struct Case {
        const char* what;
        const char* path;
        const char* method;
        std::vector<std::string> headers;
        long status;
        std::string digest;  // empty: none
    };
    // A ranged answer carries the digest of the whole file, not of the 100 or 5 bytes it sends, so
    // that a client can check the file after joining its pieces. The 416 answer describes no file
    // content and has no digest.
    const Case cases[] = {
        {"whole", "files/data.bin", "GET", {}, 200, expected_repr_digest(first)},
        {"head", "files/data.bin", "HEAD", {}, 200, expected_repr_digest(first)},
        {"first bytes",
         "files/data.bin",
         "GET",
         {"Range: bytes=0-99"},
         206,
         expected_repr_digest(first)},
        {"last bytes",
         "files/data.bin",
         "GET",
         {"Range: bytes=-5"},
         206,
         expected_repr_digest(first)},
        {"beyond the end", "files/data.bin", "GET", {"Range: bytes=99999999-"}, 416, ""},
        {"empty file", "files/empty.txt", "GET", {}, 200, expected_repr_digest("")},
        {"generated",
         "files/gen/5000",
         "GET",
         {"Range: bytes=10-20"},
         206,
         expected_repr_digest(service::generated_bytes(0, 5000))},
        // Anyone may ask for any size: no pass over gigabytes that nobody stores.
        {"large generated", "files/gen/1073741824", "HEAD", {}, 200, ""},
    };
    for (const Case& c : cases) {
        const ServiceReply reply = service_request(service.url(c.path), c.method, {}, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(header(reply, "Repr-Digest"), c.digest) << c.what;
    }

    // Replaced by other bytes of the same size: the new file's digest.
    std::string second = first;
    // Flips a single bit, which leaves the size as it was; a digest remembered by size alone would
    // now be wrong.
    second[12345] ^= 1;
    write_file(root / "share" / "data.bin", second);
    // Two writes in quick succession can end up with the same modification time. Moving the time
    // two seconds on makes the change visible even where times are compared in whole seconds.
    std::filesystem::last_write_time(
        root / "share" / "data.bin",
        std::filesystem::last_write_time(root / "share" / "data.bin") + std::chrono::seconds(2));
    // One byte is enough, since the digest covers the whole file whatever the range.
    const ServiceReply replaced =
        service_request(service.url("files/data.bin"), "GET", {}, {"Range: bytes=0-0"});
    EXPECT_EQ(header(replaced, "Repr-Digest"), expected_repr_digest(second));
}

TEST_F(ServiceHttp, PathsWithTwoLeadingSlashesAnswerLikeOneSlash) {
    struct Case {
        const char* path;
        const char* method;
    };
    for (const Case c : {Case{"download_home", "GET"}, Case{"files/readme.txt", "GET"},
                         Case{"assets/common.js", "GET"}, Case{"client/check_update", "POST"},
                         Case{"login", "GET"}}) {
        // The base URL already ends in a slash, so the first address has one slash after the port
        // and the second has two.
        const ServiceReply one = service_request(service_->base_url() + c.path, c.method);
        const ServiceReply two = service_request(service_->base_url() + "/" + c.path, c.method);
        EXPECT_EQ(one.status, 200) << c.path;
        EXPECT_EQ(two.status, one.status) << c.path;
        EXPECT_EQ(two.body, one.body) << c.path;
    }
}

TEST_F(ServiceHttp, TransferListPageDefinesThePageFunctionsAndUsesTheClientGlobals) {
    const ServiceReply page = service_request(service_->base_url() + "/download_home");
    EXPECT_EQ(page_config(page.body).value("page", ""), "download_home");
    const std::string script = service_request(service_->url("assets/download_home.js")).body;
    // The script is searched as text and not run. The last three entries include their single
    // quotes, so they have to occur as string literals and not merely as part of some identifier.
    for (const char* name : {"add_list", "set_status", "set_progress", "set_speed", "remove_item",
                             "'file_menu'", "'window_do'", "'eMoveMsg'"}) {
        EXPECT_NE(script.find(name), std::string::npos) << name;
    }
}

TEST_F(ServiceHttp, StartPageNeedsALoginAndShowsTheUser) {
    // Without a cookie the service answers with a redirect; the request helper does not follow it,
    // so the 302 and its target can be checked.
    const ServiceReply anonymous = service_request(service_->base_url());
    EXPECT_EQ(anonymous.status, 302);
    EXPECT_EQ(header(anonymous, "Location"), "/login");

    const std::string cookie = log_in("%E5%BC%A0%E4%B8%89");  // 张三
    ASSERT_TRUE(cookie.starts_with("user_id="));
    const ServiceReply page = service_request(service_->base_url(), "GET", {}, {"Cookie: " + cookie});
    EXPECT_EQ(page.status, 200);
    const json config = page_config(page.body);
    EXPECT_EQ(config["user"]["name"], "张三");
    // The page shows the same id that the login cookie carries after its 8-character prefix.
    EXPECT_EQ(config["user"]["id"], cookie.substr(8));
    EXPECT_EQ(config["files"].size(), 3u);
    // The configuration cannot end the script element it sits in.
    EXPECT_EQ(page.body.find("</script>", page.body.find("window.zemloPage")),
              page.body.find(";</script>", page.body.find("window.zemloPage")) + 1);

    // A well-formed cookie with an id the service does not know is treated like no login at all.
    const ServiceReply unknown =
        service_request(service_->base_url(), "GET", {}, {"Cookie: user_id=1"});
    EXPECT_EQ(unknown.status, 302);
}

// Logs `name` in at `service`; the user id of the login cookie.
std::string log_in_at(const ReferenceService& service, const std::string& name) {
    // The counterpart of the fixture's log_in for a service that a test started itself. It returns
    // the bare id, or "" when the reply sets no such cookie, so callers can assert on it. The
    // length find(';') - 8 leaves out both the prefix and the attributes.
    const ServiceReply reply = service_request(
        service.url("login"), "POST", "name=" + name,
        {"Content-Type: application/x-www-form-urlencoded", service.origin_header()});
    const std::string cookie = header(reply, "Set-Cookie");
    return cookie.starts_with("user_id=") ? cookie.substr(8, cookie.find(';') - 8) : "";
}

// A signed request as the client sends it, with the page's cookie text `cookies`, sealed
// for `user_id`.
ServiceReply signed_request_with_cookies(const std::string& url, const std::string& cookies,
                                         const std::string& user_id, std::int64_t time,
                                         const std::string& nonce, const std::string& body) {
    // The seal separator comes from the installation's defaults, and the tests that open an answer
    // use the same one.
    const Installation installation = Installation::defaults();
    // The body is the nonce followed directly by the sealed payload. A call without parameters
    // sends the nonce alone, which the service also accepts.
    std::string http_body = nonce;
    if (!body.empty()) {
        http_body += bridge::seal_payload(user_id, time, nonce, body, installation.seal_separator);
    }
    // The time travels in X-Time and is also part of the seal, so both must be the same number.
    // The cookies are a separate argument from the user id, which lets a test claim one identity
    // and seal for another.
    return service_request(url, "POST", http_body,
                           {"X-Time: " + std::to_string(time), "Cookie: " + cookies,
                            "Content-Type: application/x-www-form-urlencoded"});
}

// A signed request with the cookie "user_id" alone.
ServiceReply signed_request(const std::string& url, const std::string& user_id,
                            std::int64_t time, const std::string& nonce, const std::string& body) {
    return signed_request_with_cookies(url, "user_id=" + user_id, user_id, time, nonce, body);
}

// The current time as a number, in the form the signed requests carry. Callers keep the value in a
// variable, because opening the answer needs the very time the request was sent with.
std::int64_t request_time() { return os::parse_int64(os::timestamp_text(os::SystemClock(), true)); }

TEST_F(ServiceHttp, SignedEchoComesBackSealedUnderTheRequestKey) {
    const std::string user_id = log_in("echo-user").substr(8);
    // User id, time and nonce together seal the request and open the answer, so the test holds on
    // to the three of them.
    const std::int64_t time = request_time();
    const std::string nonce = "A1b2C3d4E5f6G7h8";
    // Holds a quote, a backslash, a line break and Chinese characters. The form body below encodes
    // them as %27, %5C, %0D%0A and UTF-8 bytes, and the text must survive form decoding, JSON
    // quoting and sealing unchanged.
    const std::string text = "it's a \\ back\r\nslash 中文";
    const ServiceReply reply =
        signed_request(service_->url("api/echo"), user_id, time, nonce,
                       "text=it%27s%20a%20%5C%20back%0D%0Aslash%20%E4%B8%AD%E6%96%87");
    ASSERT_EQ(reply.status, 200) << header(reply, "X-Refused");
    // Opens the answer with the values of the request, so readable JSON here shows that the
    // service sealed its answer for this user, time and nonce.
    const std::string answer = bridge::open_payload(user_id, time, nonce, reply.body,
                                                    Installation::defaults().seal_separator);
    const json parsed = json::parse(answer, nullptr, false);
    EXPECT_EQ(parsed["code"], 1);
    EXPECT_EQ(parsed["data"]["text"], text);
}

TEST_F(ServiceHttp, SignedRequestsWithBadUserTimeOrNonceAreRefused) {
    const std::string user_id = log_in("careful-user").substr(8);
    const std::int64_t time = request_time();
    const std::string url = service_->url("api/user");
    // Shows that user, time and address are good before the refusals are tested, and uses up the
    // nonce that the replay row sends again.
    ASSERT_EQ(signed_request(url, user_id, time, "nonce-used-once!", "").status, 200);

    struct Case {
        const char* name;
        std::string user_id;
        std::int64_t time;
        std::string nonce;
        const char* reason;
    };
    // Each row has one thing wrong and the rest in order, so the reason can come from nothing
    // else. The times lie an hour off in both directions. The good nonces are 16 characters long,
    // the short one has 5.
    for (const Case& c : {Case{"unknown user", "1", time, "fresh-nonce-0001", "user"},
                          Case{"stale time", user_id, time - 3600, "fresh-nonce-0002", "time"},
                          Case{"future time", user_id, time + 3600, "fresh-nonce-0003", "time"},
                          Case{"replayed nonce", user_id, time, "nonce-used-once!", "nonce"},
                          Case{"short nonce", user_id, time, "short", "nonce"}}) {
        const ServiceReply reply = signed_request(url, c.user_id, c.time, c.nonce, "");
        EXPECT_EQ(reply.status, 403) << c.name;
        EXPECT_EQ(header(reply, "X-Refused"), c.reason) << c.name;
        // The reason stands in a header; a refused request gets no content at all.
        EXPECT_TRUE(reply.body.empty()) << c.name;
    }
    const json log = service_->events("ajax");
    ASSERT_FALSE(log.empty());
    // The last row of the table was the short nonce, so the newest log entry must give that
    // reason.
    EXPECT_EQ(log.back()["reason"], "nonce");
}

TEST_F(ServiceHttp, UpdateCheckAnswersAsChosen) {
    const std::string url = service_->base_url() + "/client/check_update";
    // Expects the answer from before any choice was made, code 0, which is why the test resets the
    // choice at its end.
    EXPECT_EQ(json::parse(service_request(url, "POST", "type=win&ver=1.0").body)["code"], 0);

    ASSERT_EQ(service_->control_request("test/update_answer?answer=offer", "POST").status, 204);
    const json offer = json::parse(service_request(url, "POST", "type=win&ver=1.0").body);
    EXPECT_EQ(offer["code"], 1);
    EXPECT_EQ(offer["data"]["go_url"], service_->url("client/download"));
    EXPECT_FALSE(offer["data"]["notice"].get<std::string>().empty());
    // The link names the service's own address, never the Host the request named.
    const json foreign = json::parse(
        service_request(url, "POST", "type=win&ver=1.0", {"Host: attacker.example:80"}).body);
    EXPECT_EQ(foreign["data"]["go_url"], service_->url("client/download"));

    service_->control_request("test/update_answer?answer=invalid", "POST");
    // Parsing with exceptions turned off gives a discarded value for text that is not JSON, which
    // is exactly what this setting should produce.
    EXPECT_TRUE(json::parse(service_request(url, "POST").body, nullptr, false).is_discarded());
    service_->control_request("test/update_answer?answer=error", "POST");
    EXPECT_EQ(service_request(url, "POST").status, 500);
    // Puts the answer back to none, since the service goes on serving the other tests of the
    // fixture.
    service_->control_request("test/update_answer?answer=none", "POST");
}

TEST_F(ServiceHttp, TestControlQueuesActionsOnceAndRecordsReports) {
    const std::int64_t id =
        service_->queue_action("vip", {{"kind", "query"}, {"text", "zmlo://init_device_id/"}});
    ASSERT_GT(id, 0);
    // Polling hands out the queued actions for the page and empties the queue, so the same poll a
    // second time finds nothing. Without that a page would run an action again at every poll.
    const json first = json::parse(service_->control_request("test/poll?page=vip").body);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["id"], id);
    EXPECT_EQ(first[0]["text"], "zmlo://init_device_id/");
    EXPECT_TRUE(json::parse(service_->control_request("test/poll?page=vip").body).empty());

    // Remembers where the log stands before reporting, so the wait below passes over calls
    // recorded earlier by other tests.
    const std::int64_t after = service_->last_event("calls");
    ASSERT_EQ(service_->control_request("test/report", "POST",
                                        json({{"log", "calls"},
                                              {"page", "start"},
                                              {"function", "videder.set_user_did"},
                                              {"args", {"0123456789abcdef"}}})
                                            .dump())
                  .status,
              204);
    const auto call = service_->wait_for_call("videder.set_user_did", 5s, after);
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["args"][0], "0123456789abcdef");
    // Reports go to logs the service knows; a name outside that set is answered with 400 instead
    // of starting a new log.
    EXPECT_EQ(service_->control_request("test/report", "POST", R"({"log":"secrets"})").status,
              400);
}

TEST_F(ServiceHttp, TestControlNeedsItsHeaderAndALoopbackHost) {
    const std::string port = std::to_string(service_->port());
    const std::string control = kTestControlHeaderLine;
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        long status;
    };
    // Two conditions have to hold together: the control header with its right value, and a Host
    // that names this machine with the service's own port. Letter case in the host name does not
    // matter. A Host without a port means the HTTP default, port 80, so it is refused as well.
    const std::vector<Case> cases = {
        {"header, 127.0.0.1", {control}, 200},
        {"header, localhost", {control, "Host: localhost:" + port}, 200},
        {"header, LOCALHOST", {control, "Host: LOCALHOST:" + port}, 200},
        {"header, [::1]", {control, "Host: [::1]:" + port}, 200},
        // What a page of another origin can send without a preflight.
        {"no header", {}, 403},
        {"no header, simple cross-origin POST",
         {"Origin: http://attacker.example", "Content-Type: text/plain"},
         403},
        {"header 0", {"X-Zemlo-Test-Control: 0"}, 403},
        // A page whose host name was pointed at 127.0.0.1.
        {"header, foreign host", {control, "Host: attacker.example:" + port}, 403},
        {"header, another port", {control, "Host: 127.0.0.1:1"}, 403},
        {"header, no port", {control, "Host: 127.0.0.1"}, 403},
    };
    const std::string action = json({{"kind", "script"}, {"code", "1"}}).dump();
    // Every header set is tried on a reading request, on one that queues an action and on one that
    // clears. An accepted row removes its own action again through the clear, so what remains in
    // the queue afterwards could come only from a row that was refused.
    for (const Case& c : cases) {
        EXPECT_EQ(service_request(service_->url("test/calls"), "GET", {}, c.headers).status,
                  c.status)
            << "GET " << c.name;
        const long queued = service_request(service_->url("test/actions?page=guarded"), "POST",
                                            action, c.headers)
                                .status;
        EXPECT_EQ(queued, c.status) << "POST " << c.name;
        // Clearing has nothing to send back and answers 204 where the others answer 200; a refusal
        // looks the same for the three requests.
        EXPECT_EQ(service_request(service_->url("test/clear"), "POST", {}, c.headers).status,
                  c.status == 200 ? 204 : c.status)
            << "clear " << c.name;
    }
    // Only the allowed requests queued an action.
    service_->queue_action("guarded", json({{"kind", "script"}, {"code", "2"}}));
    const json queued = json::parse(service_->control_request("test/poll?page=guarded").body);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["code"], "2");

    // The browser asks first before sending the header from another origin; it is refused.
    const ServiceReply preflight = service_request(
        service_->url("test/actions?page=guarded"), "OPTIONS", {},
        {"Origin: http://attacker.example", "Access-Control-Request-Method: POST",
         "Access-Control-Request-Headers: x-zemlo-test-control"});
    EXPECT_EQ(preflight.status, 403);
    // A browser sends the real request after a preflight only when the reply holds Access-Control
    // headers that permit it, so their absence matters as much as the status.
    EXPECT_EQ(preflight.headers.find("Access-Control-"), std::string::npos) << preflight.headers;
}

TEST_F(ServiceHttp, RangesAreDecidedByTheFileRulesWhateverTheHeaderHolds) {
    constexpr std::uint64_t kSize = 100000;
    struct Case {
        const char* range;
        long status;
        std::uint64_t offset;
        std::uint64_t length;
        const char* content_range;
    };
    // A start or end of 2^63 does not fit a signed 64-bit number but does fit an unsigned one, so
    // such ranges are judged by their value: the end is cut to 99999, leaving 100000 - 10 bytes,
    // and the start is past the file. 99999999999999999999 is beyond 2^64 and makes the whole
    // range invalid. The suffix -10 starts at 100000 - 10 = 99990.
    for (const Case& c : {
             Case{"bytes=1000-1999", 206, 1000, 1000, "bytes 1000-1999/100000"},
             Case{"bytes=-10", 206, 99990, 10, "bytes 99990-99999/100000"},
             Case{"Bytes=0-9", 206, 0, 10, "bytes 0-9/100000"},
             // Past 2^63: the end is clamped to the file, a start is beyond it.
             Case{"bytes=10-9223372036854775808", 206, 10, kSize - 10, "bytes 10-99999/100000"},
             Case{"bytes=9223372036854775808-", 416, 0, 0, "bytes */100000"},
             Case{"bytes=100000-", 416, 0, 0, "bytes */100000"},
             // Another unit, a reversed range, a number past 2^64, several ranges, nothing:
             // ignored, the whole file.
             Case{"items=0-9", 200, 0, kSize, ""},
             Case{"bytes=20-10", 200, 0, kSize, ""},
             Case{"bytes=10-99999999999999999999", 200, 0, kSize, ""},
             Case{"bytes=0-1,5-9", 200, 0, kSize, ""},
             Case{"bytes=0-1,9-5", 200, 0, kSize, ""},
             Case{"bytes=-", 200, 0, kSize, ""},
         }) {
        for (const char* method : {"GET", "HEAD"}) {
            const ServiceReply reply = service_request(service_->url("files/gen/100000"), method,
                                                       {}, {std::string("Range: ") + c.range});
            EXPECT_EQ(reply.status, c.status) << method << " " << c.range;
            EXPECT_EQ(header(reply, "Content-Range"), c.content_range) << method << " " << c.range;
            // Holds for HEAD as well, which announces the length without sending it. For 416 the
            // expected length is 0, and the GET comparison below then expects an empty body.
            EXPECT_EQ(header(reply, "Content-Length"), std::to_string(c.length))
                << method << " " << c.range;
            if (std::string(method) == "GET") {
                EXPECT_TRUE(reply.body == service::generated_bytes(c.offset, c.length))
                    << c.range;
            }
        }
    }
    // Pages have no ranges: the whole page whatever the Range header says.
    const std::string page = service_request(service_->url("login")).body;
    // A valid, a foreign and a reversed range, each answered with the same complete page and
    // status 200.
    for (const char* range : {"bytes=0-9", "items=0-9", "bytes=9-0"}) {
        const ServiceReply reply = service_request(service_->url("login"), "GET", {},
                                                   {std::string("Range: ") + range});
        EXPECT_EQ(reply.status, 200) << range;
        EXPECT_EQ(reply.body, page) << range;
    }
}

TEST_F(ServiceHttp, BodiesAreTakenUpToTheServiceCapWhateverTheirType) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    // A login form with a large field beside the name.
    const std::string login_body = "pad=" + std::string(20000, 'x') + "&name=big-form";
    const ServiceReply login = service_request(service_->url("login"), "POST", login_body,
                                               {form, service_->origin_header()});
    EXPECT_EQ(login.status, 302);
    EXPECT_TRUE(header(login, "Set-Cookie").starts_with("user_id="));

    // A signed form body of 64 KiB comes back whole.
    const std::string user_id = log_in("long-form").substr(8);
    const std::int64_t time = request_time();
    // 65536 characters, sent inside a sealed form and returned inside a sealed JSON answer, so
    // both directions have to cope with the size.
    const std::string text(64 * 1024, 'y');
    const ServiceReply echo = signed_request(service_->url("api/echo"), user_id, time,
                                             "long-form-nonce1", "text=" + text);
    ASSERT_EQ(echo.status, 200) << header(echo, "X-Refused");
    const json answer = json::parse(bridge::open_payload(user_id, time, "long-form-nonce1",
                                                         echo.body,
                                                         Installation::defaults().seal_separator),
                                    nullptr, false);
    EXPECT_EQ(answer["data"]["text"], text);

    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::string> headers;
        long status;
    };
    // 8 MiB, 8388608 bytes. A body of exactly this size is accepted and one byte more is answered
    // with 413.
    constexpr std::size_t kCap = 8 << 20;
    // A chunked body announces no length beforehand, so the limit has to hold while it arrives as
    // well as when Content-Length tells the size. The multipart row is refused for its type with
    // 415, although its 100 bytes are far below the cap.
    for (const Case& c : {
             Case{"form at the cap", kCap, {form}, 200},
             Case{"form over the cap", kCap + 1, {form}, 413},
             Case{"chunked at the cap", kCap, {form, "Transfer-Encoding: chunked"}, 200},
             Case{"chunked over the cap", kCap + 1, {form, "Transfer-Encoding: chunked"}, 413},
             Case{"multipart", 100,
                  {"Content-Type: multipart/form-data; boundary=b"}, 415},
         }) {
        // The update check answers 200 whatever the form holds, so the filler text does not
        // disturb the test and the status depends on size and type alone.
        const ServiceReply reply = service_request(service_->url("client/check_update"), "POST",
                                                   std::string(c.size, 'z'), c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name;
    }
}

TEST_F(ServiceHttp, FileRequestsAreRecordedWithTheirRangeAndCookie) {
    // The position in the log before the request; an earlier request for the same path would
    // otherwise satisfy the wait.
    const std::int64_t after = service_->last_event("files");
    service_request(service_->url("files/gen/300"), "GET", {},
                    {"Range: bytes=10-", "Cookie: user_id=5"});
    // The record is read through the log and not from the reply, so the test waits up to five
    // seconds for it to appear.
    const auto event = service_->wait_for_event(
        "files", [](const json& e) { return e["path"] == "/files/gen/300"; }, 5s, after);
    ASSERT_TRUE(event);
    // The log keeps the header as it was sent, "bytes=10-", and not the range worked out from it,
    // 10 to 299.
    EXPECT_EQ((*event)["range"], "bytes=10-");
    EXPECT_EQ((*event)["cookie"], "user_id=5");
    EXPECT_EQ((*event)["status"], 206);
}

TEST(ServiceHttpOptions, TestControlIsOffUnlessAskedFor) {
    ReferenceService service({.test_control = false});
    ASSERT_TRUE(service.running()) << service.log();
    // With the option off these addresses do not exist and give 404, unlike the 403 that a service
    // with test control gives to a request without the header.
    EXPECT_EQ(service_request(service.url("test/calls")).status, 404);
    EXPECT_EQ(service_request(service.url("test/actions?page=start"), "POST", "{}").status, 404);
    EXPECT_EQ(service_request(service.url("test/plain_api/user")).status, 404);
    EXPECT_EQ(page_config(service_request(service.url("login")).body)["testControl"], false);
}

TEST(ServiceHttpOptions, FilesFolderIsServedAndNothingOutsideIt) {
    TempDir root;
    std::filesystem::create_directory(root / "share");
    write_file(root / "share" / "a b.txt", "first file");
    write_file(root / "share" / "中文.mp4", "not really a video");
    // Lies next to the served folder, one level up, so a path that managed to climb out would
    // reach it and show its text.
    write_file(root / "secret.txt", "outside");
    // The automatic login lets the start page be fetched without a cookie, which keeps the test to
    // the file list.
    ReferenceService service({.files_dir = root / "share", .auto_login = "tester"});
    ASSERT_TRUE(service.running()) << service.log();

    const json files = page_config(service_request(service.base_url()).body)["files"];
    // The two files of the folder take the place of the built-in ones; they are not added to them.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["name"], "a b.txt");
    EXPECT_EQ(files[0]["url"], "/files/a%20b.txt");
    EXPECT_EQ(files[1]["name"], "中文.mp4");
    EXPECT_EQ(files[1]["media"], true);
    EXPECT_EQ(service_request(service.url("files/a%20b.txt")).body, "first file");
    // The last five bytes of "not really a video" are "video", which also shows that a Chinese
    // name in the address finds its file.
    EXPECT_EQ(service_request(service.url("files/%E4%B8%AD%E6%96%87.mp4"), "GET", {},
                              {"Range: bytes=-5"})
                  .body,
              "video");
    // Tries to leave the folder with an encoded slash, with encoded dots and with plain ones, and
    // adds a file that does not exist. The answers must look alike: 404 and none of the outside
    // file's text.
    for (const char* path : {"files/..%2Fsecret.txt", "files/%2E%2E", "files/../secret.txt",
                             "files/missing.txt"}) {
        const ServiceReply reply = service_request(service.url(path));
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body.find("outside"), std::string::npos) << path;
    }
    // A file added while the service runs is offered.
    write_file(root / "share" / "later.txt", "x");
    // The third file appears without a restart, so the folder is read again when the page is made.
    EXPECT_EQ(page_config(service_request(service.base_url()).body)["files"].size(), 3u);

    // An HTML file keeps its type but is a sandboxed download; a name with a quote and a
    // percent sign cannot break out of its quoted stand-in.
    write_file(root / "share" / "evil.html", "<script>document.cookie</script>");
    write_file(root / "share" / "a\"b%c.html", "<p>");
    const ServiceReply html = service_request(service.url("files/evil.html"));
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(header(html, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(html, "Content-Disposition"),
              "attachment; filename=\"evil.html\"; filename*=UTF-8''evil.html");
    EXPECT_EQ(header(html, "Content-Security-Policy"), "sandbox");
    EXPECT_EQ(header(html, "X-Content-Type-Options"), "nosniff");
    // In the address the quote is %22 and the percent sign %25. In the quoted name both become
    // underscores, while filename* keeps them encoded.
    EXPECT_EQ(
        header(service_request(service.url("files/a%22b%25c.html"), "HEAD"), "Content-Disposition"),
        "attachment; filename=\"a_b_c.html\"; filename*=UTF-8''a%22b%25c.html");
}

TEST(ServiceHttpOptions, UpdateOfferLinksToTheConfiguredAddress) {
    // The configured address has a path of its own, /z, and the download link has to be appended
    // to that path rather than replace it.
    ReferenceService service(
        {.update_answer = "offer", .extra_args = {"--base-url", "https://pan.example:8443/z"}});
    ASSERT_TRUE(service.running()) << service.log();
    const json offer =
        json::parse(service_request(service.url("client/check_update"), "POST").body);
    EXPECT_EQ(offer["data"]["go_url"], "https://pan.example:8443/z/client/download");
}

// A signed API call as the client makes it; the opened JSON answer (null when refused).
json signed_api(const ReferenceService& service, const std::string& user_id,
                const std::string& name, const std::string& body) {
    // Shared by the calls of the whole program, so no two calls use the same nonce; a repeated one
    // would be refused as a replay.
    static unsigned counter = 0;
    std::string nonce = std::to_string(++counter);
    // Fills the number up to nine digits: 1 becomes "magnet-000000001", 16 characters. The minimum
    // keeps the unsigned subtraction from wrapping around if the number ever has more than nine
    // digits.
    nonce = "magnet-" + std::string(9 - std::min<std::size_t>(9, nonce.size()), '0') + nonce;
    const std::int64_t time = request_time();
    const ServiceReply reply = signed_request(service.url("api/" + name), user_id, time, nonce, body);
    if (reply.status != 200) return nullptr;
    return json::parse(bridge::open_payload(user_id, time, nonce, reply.body,
                                            Installation::defaults().seal_separator),
                       nullptr, false);
}

// The user's newest magnet job once it has ended (完成 or 出错); null while it runs.
json ended_job(const ReferenceService& service, const std::string& user_id) {
    // Goes through the signed API like the client, so each check uses up a nonce. The list has the
    // newest job first, which is why index 0 is the one just added.
    const json jobs = signed_api(service, user_id, "jobs", "");
    if (jobs.is_null() || jobs["data"]["jobs"].empty()) return nullptr;
    const json& job = jobs["data"]["jobs"][0];
    // Other states give null, a cancelled job's included, so a wait built on this function would
    // run to its time limit for such a job.
    return job["state"] == "完成" || job["state"] == "出错" ? job : json(nullptr);
}

// The local and remote addresses of the TCP and UDP sockets process `pid` holds, as the hex
// text of /proc/net/{tcp,tcp6,udp,udp6}.
std::vector<std::string> socket_addresses(pid_t pid) {
    std::set<std::string> inodes;
    const std::string proc = "/proc/" + std::to_string(pid);
    // The entries of the fd folder are links, and a socket's link reads like "socket:[12345]".
    // Dropping the 8 characters in front and the bracket at the end leaves the inode number: 14 -
    // 9 = 5 digits.
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        // A descriptor may be closed between listing and reading. The error code keeps that from
        // throwing, and the empty target then fails the prefix test.
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> addresses;
    // These tables list the sockets of the whole network namespace, not just of this process, so
    // the rows have to be matched with the inodes found above.
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        std::istringstream lines(read_file(proc + "/net/" + table));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
            // Split at white space, field 1 is the local address, field 2 the remote one and field
            // 9 the inode. Shorter rows are passed over, which also keeps the index in bounds.
            if (field.size() < 10 || !inodes.count(field[9])) continue;
            for (const std::string& address : {field[1], field[2]}) {
                // Drops the port: "0100007F:1F90" becomes "0100007F".
                addresses.push_back(address.substr(0, address.find(':')));
            }
        }
    }
    return addresses;
}

// 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104 in /proc's hex (each 32-bit word little-endian),
// or an unconnected peer (all zero).
bool loopback_or_none(const std::string& hex) {
    if (hex.find_first_not_of('0') == std::string::npos) return true;
    if (hex.size() == 8) return hex.ends_with("7F");
    // For ::1 the last word, with the value 1, appears as 01000000. In a mapped IPv4 address the
    // third word shows as FFFF0000, and the IPv4 part behind it ends in 7F as above.
    return hex == "00000000000000000000000001000000" ||
           (hex.starts_with("0000000000000000FFFF0000") && hex.ends_with("7F"));
}

TEST(ServiceHttpOptions, TheDemoSeedsLinkBecomesAFileThroughTheSignedApi) {
    TempDir root;
    // The folder is declared before the service and so is removed after it has gone. The options
    // keep BitTorrent on the loopback address and let the service offer a torrent of its own to
    // download.
    ReferenceService service(
        {.data_dir = root / "data", .extra_args = {"--bt-loopback", "--demo-seed"}});
    ASSERT_TRUE(service.running()) << service.log();
    const std::string user_id = log_in_at(service, "magnet-user");
    ASSERT_FALSE(user_id.empty());

    const json config = page_config(
        service_request(service.base_url(), "GET", {}, {"Cookie: user_id=" + user_id}).body);
    EXPECT_EQ(config["magnetJobs"], true);
    EXPECT_EQ(config["jobs"], json::array());
    const std::string link = config.value("demoMagnet", "");
    // The link names a peer on this machine, so the download can find its source without a tracker
    // or any search on the network.
    ASSERT_NE(link.find("x.pe=127.0.0.1:"), std::string::npos) << link;

    // A text that is no magnet link is a normal answer with code 0 and a message, sealed like
    // others, and not a refusal of the request.
    const json invalid = signed_api(service, user_id, "magnet", "link=hello");
    EXPECT_EQ(invalid["code"], 0);
    EXPECT_NE(invalid.value("msg", "").find("不是有效的磁力链接"), std::string::npos) << invalid;

    // The link contains & and = signs, which would split the form field if it were not
    // percent-encoded.
    const json added =
        signed_api(service, user_id, "magnet", "link=" + service::percent_encode(link));
    ASSERT_EQ(added["code"], 1) << added;
    const std::int64_t id = added["data"]["id"];
    json job;
    // Asks again until the job has ended, for at most 90 seconds. The job variable is captured by
    // reference, so the last answer is there for the checks that follow.
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            job = ended_job(service, user_id);
            return !job.is_null();
        },
        90s));
    EXPECT_EQ(job["state"], "完成") << job;
    EXPECT_EQ(job["id"], id);
    EXPECT_EQ(job["name"], "BT 演示数据.bin");
    EXPECT_EQ(job["progress"], 1);
    // Finished files live in a folder per user id below the data folder. Reading the file there
    // checks the bytes on disk, apart from the download over HTTP further down.
    const auto stored = root / "data" / "users" / user_id / "files" / "BT 演示数据.bin";
    EXPECT_TRUE(read_file(stored) == service::generated_bytes(0, 3u << 20)) << stored;
    // The file joins the user's list with an address to download it from.
    const json listed = signed_api(service, user_id, "list", "");
    bool in_list = false;
    for (const json& file : listed["data"]["files"]) {
        if (file.value("name", "") != "BT 演示数据.bin") continue;
        in_list = true;
        const std::string url = file.value("url", "");
        ASSERT_NE(url.find("/files/u/"), std::string::npos) << file;
        // The base URL ends in a slash and the file's address starts with one, so one of them is
        // dropped. No cookie is sent: the address itself is enough to fetch the file.
        const ServiceReply download =
            service_request(service.base_url() + url.substr(1), "GET", {}, {});
        EXPECT_EQ(download.status, 200);
        EXPECT_TRUE(download.body == service::generated_bytes(0, 3u << 20));
    }
    EXPECT_TRUE(in_list) << listed;

    const std::string other = log_in_at(service, "other-user");
    EXPECT_EQ(signed_api(service, other, "jobs", "")["data"]["jobs"], json::array());
    // Another user gets the same words as for the id "x" below, which is no number at all, so the
    // answer does not reveal that the job exists.
    EXPECT_EQ(signed_api(service, other, "cancel_job", "id=" + std::to_string(id))["msg"],
              "没有这个任务");
    // The owner is told the real reason: a finished job can no longer be cancelled.
    EXPECT_EQ(signed_api(service, user_id, "cancel_job", "id=" + std::to_string(id))["msg"],
              "这个任务已经结束，不能取消");
    EXPECT_EQ(signed_api(service, user_id, "cancel_job", "id=x")["msg"], "没有这个任务");

    // Every socket of the service, the BitTorrent sessions' included, is on 127.0.0.1: no
    // DHT, local peer discovery, UPnP or NAT-PMP.
    const std::vector<std::string> addresses = socket_addresses(service.pid());
    // Each socket adds two addresses, local and remote, so four mean at least two sockets. Without
    // this check an empty list would pass the loop below unnoticed.
    EXPECT_GE(addresses.size(), 4u);
    for (const std::string& address : addresses) {
        EXPECT_TRUE(loopback_or_none(address)) << address;
    }
    // The service has to end by itself with exit status 0 even after running BitTorrent sessions.
    EXPECT_EQ(service.stop(), 0);
}

// A torrent of thousands of files, all named same.txt, a third of them empty: every file joins
// the user's list under a name of its own and counts at least 4 KiB against the quota, so a
// quota of exactly that many 4 KiB is full afterwards. Meanwhile another user's start page and
// job list are fetched again and again; the slowest answers are printed as a measurement (the
// goal is 100 ms while the files are stored), never checked. ZEMLO_MANY_FILES=10000 measures
// the limit's case; the suite runs fewer, since libtorrent alone takes minutes for 10,000.
TEST(ServiceHttpOptions, ATorrentOfThousandsOfFilesOfOneNameJoinsTheListWhileOthersAreServed) {
    const char* many = std::getenv("ZEMLO_MANY_FILES");
    const int file_count = many ? std::atoi(many) : 2000;
    TempDir root;
    // The seed runs inside the test program and writes the files it offers below the temporary
    // folder, which it needs until the service has downloaded them.
    auto started = service::LocalSeed::start(
        service::written_torrent(root / "seed", "many", service::same_named_files(file_count)),
        root / "seed");
    ASSERT_TRUE(started.seed) << started.error;
    // The service is started after the seed is ready, so the time spent preparing thousands of
    // files does not count against the job's limit.
    ASSERT_TRUE(ProgramRun::wait_until([&] { return started.seed->seeding(); }, 120s));
    // The quota is the file count times the smallest charge per file: with 2000 files of 4096
    // bytes that is 8192000 bytes. The job just fits, and there is nothing left over.
    ReferenceService service(
        {.data_dir = root / "data",
         .extra_args = {"--bt-loopback", "--quota-bytes",
                        std::to_string(file_count * service::kSmallestFileCharge)}});
    ASSERT_TRUE(service.running()) << service.log();
    const std::string user_id = log_in_at(service, "many-files");
    const std::string bystander = log_in_at(service, "bystander");
    const json added = signed_api(service, user_id, "magnet",
                                  "link=" + service::percent_encode(started.seed->magnet()));
    ASSERT_EQ(added["code"], 1) << added;

    using Clock = std::chrono::steady_clock;
    // Runs a request and returns how long it took in milliseconds. The steady clock is not moved
    // by changes of the system time.
    const auto timed = [](auto&& request) {
        const auto start = Clock::now();
        request();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    double slowest_page = 0;
    double slowest_jobs = 0;
    int samples = 0;
    json job;
    // Every round makes the two requests of the bystander first and then looks at the job, so the
    // measurements cover the time until the job has ended, including the storing of its files. The
    // limit is five minutes.
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            slowest_page = std::max(slowest_page, timed([&] {
                                        EXPECT_EQ(service_request(service.base_url(), "GET", {},
                                                                  {"Cookie: user_id=" + bystander})
                                                      .status,
                                                  200);
                                    }));
            slowest_jobs = std::max(
                slowest_jobs,
                timed([&] { EXPECT_FALSE(signed_api(service, bystander, "jobs", "").is_null()); }));
            ++samples;
            job = ended_job(service, user_id);
            return !job.is_null();
        },
        300s));
    ASSERT_EQ(job["state"], "完成") << job;
    std::printf(
        "measurement: %d rounds while the job ran; slowest start page of another user "
        "%.1f ms, slowest job list %.1f ms\n",
        samples, slowest_page, slowest_jobs);
    RecordProperty("slowest_start_page_ms", std::to_string(slowest_page));
    RecordProperty("slowest_jobs_ms", std::to_string(slowest_jobs));

    const json files = signed_api(service, user_id, "list", "")["data"]["files"];
    std::set<std::string> names;
    std::set<std::string> urls;
    for (const json& file : files) {
        names.insert(file.value("name", ""));
        urls.insert(file.value("url", ""));
    }
    EXPECT_EQ(files.size(), file_count + 3u);  // after the three shared files
    // The sets drop duplicates, so equal sizes prove that no two files share a name or an address.
    EXPECT_EQ(names.size(), files.size());
    EXPECT_EQ(urls.size(), files.size());
    EXPECT_TRUE(names.contains("same.txt"));
    // The first file keeps the plain name and the others count from 2, so the highest number
    // equals the file count, for example "same (2000).txt".
    EXPECT_TRUE(names.contains("same (" + std::to_string(file_count) + ").txt"));
    // Full: the empty files counted too.
    const json refused = signed_api(service, user_id, "magnet",
                                    "link=magnet%3A%3Fxt%3Durn%3Abtih%3A" + std::string(40, 'e'));
    EXPECT_NE(refused.value("msg", "").find("存储空间已满"), std::string::npos) << refused;
}

TEST(ServiceHttpOptions, WithoutADataFolderTheMagnetApiSaysItIsOff) {
    ReferenceService service;
    ASSERT_TRUE(service.running()) << service.log();
    const std::string user_id = log_in_at(service, "plain-user");
    // The link is well formed, so the message can come only from the missing data folder. The
    // answer arrives sealed with code 0; a refused request would have given null here.
    const json answer = signed_api(service, user_id, "magnet",
                                   "link=magnet%3A%3Fxt%3Durn%3Abtih%3A" + std::string(40, 'a'));
    EXPECT_EQ(answer["code"], 0);
    EXPECT_EQ(answer["msg"], "本服务没有开启磁力下载");
    EXPECT_EQ(page_config(service_request(service.base_url(), "GET", {},
                                          {"Cookie: user_id=" + user_id})
                              .body)["magnetJobs"],
              false);
}

TEST(ServiceHttpOptions, StopsOnTerminationAndRefusesAPortInUse) {
    ReferenceService first;
    ASSERT_TRUE(first.running()) << first.log();
    // Asks for the port the first service holds. The start limit of ten seconds bounds how long
    // the test waits for a service that will not come up.
    ReferenceService second({.extra_args = {"--port", std::to_string(first.port())},
                             .start_limit = 10s});
    EXPECT_FALSE(second.running());
    EXPECT_NE(second.log().find("cannot listen"), std::string::npos) << second.log();
    // The failed second start must not have disturbed the first service, which still stops in good
    // order.
    EXPECT_EQ(first.stop(), 0);
}

// Accounts with passwords: a service without the test option that logs names in.
namespace accounts {

const std::string kForm = "Content-Type: application/x-www-form-urlencoded";

// The Set-Cookie lines of a reply, by cookie name.
std::map<std::string, std::string> set_cookies(const ServiceReply& reply) {
    std::map<std::string, std::string> out;
    // Matches each Set-Cookie line with the name in group 2 and the value with its attributes in
    // group 3. The match stops before the line break, so the next line can begin its own match
    // with it.
    const std::regex line("(^|\n)Set-Cookie: ([^=\r\n]*)=([^\r\n]*)", std::regex::icase);
    for (auto it = std::sregex_iterator(reply.headers.begin(), reply.headers.end(), line);
         it != std::sregex_iterator(); ++it) {
        // The attributes stay in the text because tests look for HttpOnly and Max-Age. If a name
        // is set twice, the later line wins.
        out[(*it)[2].str()] = (*it)[2].str() + "=" + (*it)[3].str();
    }
    return out;
}

// "name=value" of a Set-Cookie line.
std::string pair_of(const std::string& set_cookie) {
    return set_cookie.substr(0, set_cookie.find(';'));
}

std::string value_of(const std::string& set_cookie) {
    const std::string pair = pair_of(set_cookie);
    // Splits at the first equals sign, so a value that contains one itself stays whole.
    return pair.substr(pair.find('=') + 1);
}

// What a login hands out, kept apart by who may use it: the session opens pages, while the user id
// and key go with signed requests. An empty user id marks a login that was refused.
struct Login {
    std::string user_id;
    std::string session;  // "session=..."
    std::string api_key;  // "api_key=..."
    // The cookie text of the browser: every cookie.
    std::string browser() const { return "user_id=" + user_id + "; " + session + "; " + api_key; }
    // The cookie text a page can read and hand to the client: no HttpOnly cookie.
    std::string page() const { return "user_id=" + user_id + "; " + api_key; }
};

// Posts an account form; the login it gave (empty user_id when refused).
Login post_account(const ReferenceService& service, const std::string& page,
                   const std::string& body, ServiceReply* out = nullptr) {
    // The body must already be form-encoded. The service's own origin is sent along, as without it
    // the form would be refused whatever it contains.
    const ServiceReply reply =
        service_request(service.url(page), "POST", body, {kForm, service.origin_header()});
    if (out) *out = reply;
    const auto cookies = set_cookies(reply);
    Login login;
    // A login counts as given when the reply redirects and sets a session. The other two cookies
    // are then read with at(), so a reply lacking one of them throws instead of passing with an
    // empty value.
    if (reply.status != 302 || !cookies.contains("session")) return login;
    login.user_id = value_of(cookies.at("user_id"));
    login.session = pair_of(cookies.at("session"));
    login.api_key = pair_of(cookies.at("api_key"));
    return login;
}

// The start page as seen with `cookies`: its configuration, or null when sent to /login.
json start_page(const ReferenceService& service, const std::string& cookies) {
    const ServiceReply page =
        service_request(service.base_url(), "GET", {}, {"Cookie: " + cookies});
    // The redirect to the login page is not followed, so a cookie that logs nobody in shows up as
    // a status other than 200.
    if (page.status != 200) return nullptr;
    return page_config(page.body);
}

TEST(ServiceAccounts, PasswordsLogInAndForgedOrEndedCookiesDoNot) {
    ReferenceService service({.name_login = false});
    ASSERT_TRUE(service.running()) << service.log();

    ServiceReply reply;
    const Login ming = post_account(
        service, "reg", "name=%E5%B0%8F%E6%98%8E&password=secret%20words", &reply);  // 小明
    ASSERT_FALSE(ming.user_id.empty()) << reply.headers << reply.body;
    EXPECT_EQ(header(reply, "Location"), "/");
    // The session is HttpOnly; the id and key the client seals with are readable by pages.
    const auto cookies = set_cookies(reply);
    EXPECT_NE(cookies.at("session").find("; HttpOnly"), std::string::npos);
    EXPECT_NE(cookies.at("session").find("; SameSite=Lax"), std::string::npos);
    EXPECT_NE(cookies.at("session").find("; Path=/"), std::string::npos);
    EXPECT_EQ(cookies.at("user_id").find("HttpOnly"), std::string::npos);
    EXPECT_EQ(cookies.at("api_key").find("HttpOnly"), std::string::npos);
    EXPECT_EQ(value_of(cookies.at("session")).size(), 64u);
    EXPECT_EQ(start_page(service, ming.browser())["user"]["name"], "小明");
    // The session alone opens the page and decides whose it is; the other two cookies are not
    // needed for that.
    EXPECT_EQ(start_page(service, ming.session)["user"]["id"], ming.user_id);

    const Login again =
        post_account(service, "login", "name=%E5%B0%8F%E6%98%8E&password=secret%20words");
    ASSERT_EQ(again.user_id, ming.user_id);
    // A second login gives a session of its own and leaves the first one alone. The end of this
    // test relies on having both.
    EXPECT_NE(again.session, ming.session);

    // Refused forms: the account page again, with its message and no cookie.
    struct Case {
        const char* what;
        const char* page;
        std::string body;
        std::string error;
    };
    // A wrong password and an unknown name get the same message, so the form does not tell which
    // names exist. "1234567" has 7 characters, one fewer than the minimum of 8.
    for (const Case& c : {
             Case{"wrong password", "login", "name=%E5%B0%8F%E6%98%8E&password=secret%20wordz",
                  "用户名或密码错误"},
             Case{"unknown user", "login", "name=nobody&password=secret%20words",
                  "用户名或密码错误"},
             Case{"name without password", "login", "name=%E5%B0%8F%E6%98%8E",
                  "用户名或密码错误"},
             Case{"taken name", "reg", "name=%E5%B0%8F%E6%98%8E&password=other%20words",
                  "这个用户名已被注册"},
             Case{"short password", "reg", "name=newcomer&password=1234567",
                  "密码太短：至少需要 8 个字符"},
             Case{"registration without password", "reg", "name=newcomer",
                  "密码太短：至少需要 8 个字符"},
             Case{"empty name", "reg", "name=&password=secret%20words",
                  "请输入 1 到 32 个字的用户名"},
         }) {
        ServiceReply refused;
        EXPECT_TRUE(post_account(service, c.page, c.body, &refused).user_id.empty()) << c.what;
        // The status is 200 because the form's page is shown again; the error text sits in its
        // configuration.
        EXPECT_EQ(refused.status, 200) << c.what;
        EXPECT_TRUE(set_cookies(refused).empty()) << c.what;
        const json config = page_config(refused.body);
        EXPECT_EQ(config["page"], c.page) << c.what;
        EXPECT_EQ(config["error"], c.error) << c.what;
    }

    // A name that looks like SQL is an ordinary name.
    const Login odd = post_account(
        service, "reg", "name=" + percent_encode("x' OR '1'='1'; --") + "&password=secret%20words");
    ASSERT_FALSE(odd.user_id.empty());
    EXPECT_EQ(start_page(service, odd.session)["user"]["name"], "x' OR '1'='1'; --");
    // No account is called "x", so this login must fail even though the password fits the odd name
    // that starts with it.
    EXPECT_TRUE(post_account(service, "login", "name=x&password=secret%20words").user_id.empty());

    // Cookies that log nobody in: the id alone (as before passwords), forged sessions, the
    // signed-request key in place of the session.
    std::string altered = value_of(ming.session);
    // Changes the last character to a different one, so the value keeps its length and its form
    // and is wrong in a single place.
    altered.back() = altered.back() == '0' ? '1' : '0';
    // The list ends with the true session plus one more character, so a comparison of the
    // beginning alone would accept it.
    for (const std::string& cookie :
         std::vector<std::string>{"user_id=" + ming.user_id,
                                  "session=" + std::string(64, 'a'),
                                  "session=" + value_of(ming.api_key),
                                  "session=" + ming.user_id,
                                  "session=" + altered,
                                  "session=" + value_of(ming.session) + "0"}) {
        EXPECT_TRUE(start_page(service, cookie).is_null()) << cookie;
    }

    // Logging out ends the session: its cookie replayed is refused, the other login lives.
    const ServiceReply out = service_request(
        service.url("logout"), "POST", {}, {"Cookie: " + ming.browser(), service.origin_header()});
    EXPECT_EQ(out.status, 200);
    const auto cleared = set_cookies(out);
    // An empty value with Max-Age=0 makes the browser delete the cookie. The three have to go
    // together, or the page would keep handing an ended key to the client.
    for (const char* name : {"session", "user_id", "api_key"}) {
        ASSERT_TRUE(cleared.contains(name)) << name;
        EXPECT_EQ(value_of(cleared.at(name)), "") << name;
        EXPECT_NE(cleared.at(name).find("Max-Age=0"), std::string::npos) << name;
    }
    // Sends the old cookie text again although the browser was told to forget it, so the refusal
    // shows that the service itself ended the session.
    EXPECT_TRUE(start_page(service, ming.browser()).is_null());
    EXPECT_EQ(start_page(service, again.browser())["user"]["name"], "小明");
}

TEST(ServiceAccounts, SignedRequestsActForTheUserWhoseKeyTheyCarry) {
    ReferenceService service({.name_login = false});
    ASSERT_TRUE(service.running()) << service.log();
    const Login alice = post_account(service, "reg", "name=alice&password=alice%27s%20pw");
    const Login bob = post_account(service, "reg", "name=bob&password=bob%27s%20pw!");
    ASSERT_FALSE(alice.user_id.empty());
    ASSERT_FALSE(bob.user_id.empty());
    const std::string url = service.url("api/user");
    const std::int64_t time = request_time();

    // The page's cookies (no HttpOnly session) as the client sends them.
    const ServiceReply accepted =
        signed_request_with_cookies(url, alice.page(), alice.user_id, time, "alice-nonce-0001", "");
    ASSERT_EQ(accepted.status, 200) << header(accepted, "X-Refused");
    const json answer = json::parse(
        bridge::open_payload(alice.user_id, time, "alice-nonce-0001", accepted.body,
                             Installation::defaults().seal_separator),
        nullptr, false);
    EXPECT_EQ(answer["data"]["name"], "alice");

    struct Case {
        const char* what;
        std::string cookies;
        std::string sealed_for;
    };
    // The number starts at 11 and stays at two digits, so the nonces are distinct and 16
    // characters long. The refusals can then be put down to the user and not to a nonce.
    int n = 0;
    // In each row the payload is sealed for the id the cookies claim, empty where they claim none,
    // so the seal agrees with the cookies and the key is what fails. The second row pairs a real
    // key with the id of a different user.
    for (const Case& c : {
             Case{"the id alone", "user_id=" + alice.user_id, alice.user_id},
             Case{"another user's key", "user_id=" + alice.user_id + "; " + bob.api_key,
                  alice.user_id},
             Case{"a forged key", "user_id=" + alice.user_id + "; api_key=" + std::string(64, 'b'),
                  alice.user_id},
             Case{"the key without the id", alice.api_key, ""},
         }) {
        const ServiceReply reply = signed_request_with_cookies(
            url, c.cookies, c.sealed_for, time, "refused-nonce-" + std::to_string(10 + ++n), "");
        EXPECT_EQ(reply.status, 403) << c.what;
        EXPECT_EQ(header(reply, "X-Refused"), "user") << c.what;
    }

    // After logout the key is dead too.
    service_request(service.url("logout"), "POST", {},
                    {"Cookie: " + alice.browser(), service.origin_header()});
    EXPECT_EQ(signed_request_with_cookies(url, alice.page(), alice.user_id, time,
                                          "alice-nonce-0002", "")
                  .status,
              403);
}

TEST(ServiceAccounts, SessionsAndStoredFilesSurviveARestartAndFilesServeByToken) {
    TempDir dir;
    // The data folder does not exist yet; the first service creates it, so its permissions below
    // are the service's own choice.
    const fs::path data = dir / "data";
    Login alice;
    Login bob;
    {
        ReferenceService first({.name_login = false, .data_dir = data});
        ASSERT_TRUE(first.running()) << first.log();
        alice = post_account(first, "reg", "name=alice&password=alice%27s%20pw");
        bob = post_account(first, "reg", "name=bob&password=bob%27s%20pw!");
        ASSERT_FALSE(alice.user_id.empty());
        ASSERT_FALSE(bob.user_id.empty());
        EXPECT_EQ(start_page(first, alice.session)["files"].size(), 3u);
        // The service is stopped before the test opens the database file itself, and a clean exit
        // is demanded so that the restart finds a properly closed database.
        ASSERT_EQ(first.stop(), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    // 0700 lets the owner alone enter the folder, which also covers the files below it; the
    // database has 0600 on top of that.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data / "service.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A finished download of alice's, handed to her storage as the job engine does.
    const std::string content = service::generated_bytes(0, 100000);
    write_file(dir / "finished.mp4", content);
    {
        // Database and storage are opened directly in the test and closed again by this scope
        // before the second service starts on the same folder.
        auto opened = service::Database::open(data / "service.db");
        ASSERT_TRUE(opened.db) << opened.error;
        service::UserFiles files(*opened.db, data / "users");
        // Returns the name the file is listed under. It equals the name asked for because the user
        // has no other file of that name.
        ASSERT_EQ(files.adopt(alice.user_id, dir / "finished.mp4", "旅行 1.mp4"), "旅行 1.mp4");
    }

    ReferenceService second({.name_login = false, .data_dir = data});
    ASSERT_TRUE(second.running()) << second.log();
    const json page = start_page(second, alice.session);
    ASSERT_FALSE(page.is_null()) << "the session did not survive the restart";
    const json files = page["files"];
    // The three shared files come first and the user's own file is the fourth, at index 3.
    ASSERT_EQ(files.size(), 4u) << files;
    const json& mine = files[3];  // after the shared files
    EXPECT_EQ(mine["name"], "旅行 1.mp4");
    EXPECT_EQ(mine["size"], 100000);
    EXPECT_EQ(mine["media"], true);
    const std::string url = mine["url"];
    std::smatch parts;
    // The address holds a token of 32 hex digits and then the percent-encoded name. The token is
    // captured because the last part of the test alters it.
    ASSERT_TRUE(std::regex_match(url, parts,
                                 std::regex("/files/u/([0-9a-f]{32})/%E6%97%85%E8%A1%8C%201\\.mp4")))
        << url;
    const std::string token = parts[1];

    // Bob sees only the shared files; a password login works after the restart too.
    EXPECT_EQ(start_page(second, bob.session)["files"].size(), 3u);
    const Login back = post_account(second, "login", "name=bob&password=bob%27s%20pw!");
    EXPECT_EQ(back.user_id, bob.user_id);

    // The signed list names the file for alice, and only for her.
    const std::int64_t time = request_time();
    const ServiceReply listed = signed_request_with_cookies(
        second.url("api/list"), alice.page(), alice.user_id, time, "list-nonce-00001", "");
    ASSERT_EQ(listed.status, 200) << header(listed, "X-Refused");
    const json list = json::parse(bridge::open_payload(alice.user_id, time, "list-nonce-00001",
                                                       listed.body,
                                                       Installation::defaults().seal_separator),
                                  nullptr, false);
    ASSERT_EQ(list["data"]["files"].size(), 4u);
    // The page and the signed list have to give the same address, so the token is stable from one
    // request to the next.
    EXPECT_EQ(list["data"]["files"][3]["url"], url);

    // Served by its token, without any cookie: ranges and validators as for shared files.
    const ServiceReply range =
        service_request(second.url(url), "GET", {}, {"Range: bytes=1000-1999"});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(header(range, "Content-Range"), "bytes 1000-1999/100000");
    EXPECT_EQ(range.body, content.substr(1000, 1000));
    EXPECT_EQ(header(range, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(range, "Content-Type"), "video/mp4");
    const std::string tag = header(range, "ETag");
    ASSERT_FALSE(tag.empty());
    EXPECT_FALSE(header(range, "Last-Modified").empty());
    EXPECT_EQ(service_request(second.url(url), "GET", {}, {"If-None-Match: " + tag}).status, 304);
    // The tag matches, so the last ten bytes come as a range; the request after it repeats this
    // with a tag that does not match and gets the whole file.
    const ServiceReply if_range = service_request(
        second.url(url), "GET", {}, {"Range: bytes=-10", "If-Range: " + tag});
    EXPECT_EQ(if_range.status, 206);
    EXPECT_EQ(if_range.body, content.substr(100000 - 10));
    const ServiceReply stale = service_request(
        second.url(url), "GET", {}, {"Range: bytes=-10", "If-Range: \"stale\""});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, content);
    const ServiceReply head = service_request(second.url(url), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header(head, "Content-Length"), "100000");
    // A user's file is a sandboxed download too, with the whole file's digest.
    for (const ServiceReply* reply : {&range, &head, &if_range}) {
        EXPECT_EQ(header(*reply, "Content-Disposition"),
                  "attachment; filename=\"__ 1.mp4\"; filename*=UTF-8''%E6%97%85%E8%A1%8C%201.mp4");
        EXPECT_EQ(header(*reply, "Content-Security-Policy"), "sandbox");
        EXPECT_EQ(header(*reply, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(*reply, "Repr-Digest"), expected_repr_digest(content));
    }

    // Unknown tokens, another name under the right token, and the bare folder are not found.
    std::string other_token = token;
    // Changes one digit and keeps the length, so the token looks valid and fails because it
    // belongs to no file.
    other_token[0] = other_token[0] == '0' ? '1' : '0';
    // The token alone is not enough: the name after it has to match too. The list also tries a
    // climb to the database, an address without a name, and a token one digit short.
    for (const std::string& path :
         {"files/u/" + other_token + "/%E6%97%85%E8%A1%8C%201.mp4",
          "files/u/" + token + "/other.mp4", "files/u/" + token + "/..%2Fservice.db",
          "files/u/" + token, "files/u/" + token.substr(1) + "/%E6%97%85%E8%A1%8C%201.mp4"}) {
        EXPECT_EQ(service_request(second.url(path)).status, 404) << path;
    }
}

// The forms that change who is logged in are taken only from pages of the service's own
// origin: the browser's Origin, or without one its Referer, says where a form comes from.
TEST(ServiceAccounts, LoginRegistrationAndLogoutFormsComeOnlyFromTheServicesOrigin) {
    ReferenceService service({.name_login = false});
    ASSERT_TRUE(service.running()) << service.log();
    const std::string port = std::to_string(service.port());
    // An origin is scheme, host and port together; the rows below change one of these at a time.
    const std::string own = "http://127.0.0.1:" + port;
    ASSERT_FALSE(post_account(service, "reg", "name=member&password=member%20pw").user_id.empty());

    struct Case {
        const char* what;
        std::vector<std::string> headers;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"same origin", {"Origin: " + own}, true},
        {"same origin, foreign referer",
         {"Origin: " + own, "Referer: http://attacker.example/"},
         true},
        {"no origin, referer of the service", {"Referer: " + own + "/login"}, true},
        {"foreign origin", {"Origin: http://attacker.example"}, false},
        {"same host, another port", {"Origin: http://127.0.0.1:1"}, false},
        {"another scheme", {"Origin: https://127.0.0.1:" + port}, false},
        {"another name of the host", {"Origin: http://localhost:" + port}, false},
        {"opaque origin", {"Origin: null"}, false},
        {"opaque origin, referer of the service", {"Origin: null", "Referer: " + own + "/"}, false},
        {"foreign origin, referer of the service",
         {"Origin: http://attacker.example", "Referer: " + own + "/"},
         false},
        {"an origin with a path", {"Origin: " + own + "/login"}, false},
        {"no origin, foreign referer", {"Referer: http://127.0.0.1:1/login"}, false},
        {"neither", {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> headers = c.headers;
        headers.push_back(kForm);
        const long taken_or_refused = c.taken ? 302 : 403;

        // The counter gives each row a fresh name, "case1", "case2" and so on. A name already
        // registered would bring the form back with 200 and hide what the origin did.
        const ServiceReply reg = service_request(
            service.url("reg"), "POST",
            "name=case" + std::to_string(++n) + "&password=case%20password", headers);
        EXPECT_EQ(reg.status, taken_or_refused) << "reg: " << c.what;
        EXPECT_EQ(set_cookies(reg).contains("session"), c.taken) << "reg: " << c.what;

        const ServiceReply login = service_request(service.url("login"), "POST",
                                                   "name=member&password=member%20pw", headers);
        EXPECT_EQ(login.status, taken_or_refused) << "login: " << c.what;
        EXPECT_EQ(set_cookies(login).contains("session"), c.taken) << "login: " << c.what;

        // Logging out ends the session only when the form is taken.
        const Login session = post_account(service, "login", "name=member&password=member%20pw");
        ASSERT_FALSE(session.user_id.empty());
        // Added after the registration and login posts, so those ran without any session and this
        // one applies to the logout alone.
        headers.push_back("Cookie: " + session.browser());
        const ServiceReply out = service_request(service.url("logout"), "POST", {}, headers);
        EXPECT_EQ(out.status, c.taken ? 200 : 403) << "logout: " << c.what;
        // A logout that is taken sends cookies that clear the old ones; a refused one must leave
        // the browser's cookies untouched.
        EXPECT_EQ(set_cookies(out).empty(), !c.taken) << "logout: " << c.what;
        // Looks at the session itself and not at the reply: after a refused logout it still opens
        // the start page.
        EXPECT_EQ(start_page(service, session.session).is_null(), c.taken) << "logout: " << c.what;
    }

    // A link to the logout address logs nobody out.
    const Login session = post_account(service, "login", "name=member&password=member%20pw");
    // Sends the right origin and a living session, so the method is the sole reason for the
    // refusal. Following a link or loading an image is a GET, and neither may end a login.
    const ServiceReply link =
        service_request(service.url("logout"), "GET", {},
                        {"Cookie: " + session.browser(), service.origin_header()});
    EXPECT_EQ(link.status, 405);
    EXPECT_EQ(header(link, "Allow"), "POST");
    EXPECT_TRUE(set_cookies(link).empty());
    EXPECT_EQ(start_page(service, session.session)["user"]["name"], "member");
}

}  // namespace accounts

}  // namespace
}  // namespace zemlo::test
