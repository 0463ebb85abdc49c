// zemlo-service as a program, over HTTP on 127.0.0.1, started through the test-support
// launcher that the end-to-end tests use.
#include <gtest/gtest.h>

#include <regex>

#include "bridge/byte_encoding.h"
#include "bridge/sealed_payload.h"
#include "download/clock.h"
#include "download/task_text.h"
#include "service/generated_bytes.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"

namespace zemlo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string header(const ServiceReply& reply, const std::string& name) {
    const std::regex line("(^|\n)" + name + ": ([^\r\n]*)", std::regex::icase);
    std::smatch match;
    return std::regex_search(reply.headers, match, line) ? match[2].str() : "";
}

// The page configuration a page carries (window.zemloPage = {...};).
json page_config(const std::string& html) {
    const std::string marker = "window.zemloPage = ";
    const std::size_t at = html.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t end = html.find(";</script>", at);
    return json::parse(html.substr(at + marker.size(), end - at - marker.size()), nullptr, false);
}

class ServiceHttp : public testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = new ReferenceService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(service_->running()) << service_->log(); }

    // Logs `name` in and returns the cookie text "user_id=<id>".
    static std::string log_in(const std::string& name) {
        const ServiceReply reply = service_request(service_->url("login"), "POST", "name=" + name,
                                                   {"Content-Type: application/x-www-form-urlencoded"});
        EXPECT_EQ(reply.status, 302);
        const std::string cookie = header(reply, "Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }

    static ReferenceService* service_;
};

ReferenceService* ServiceHttp::service_ = nullptr;

TEST_F(ServiceHttp, ServesTheRangeAskedForWithItsValidators) {
    const ServiceReply reply = service_request(service_->url("files/gen/100000"), "GET", {},
                                               {"Range: bytes=1000-1999"});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(header(reply, "Content-Range"), "bytes 1000-1999/100000");
    EXPECT_EQ(reply.body, service::generated_bytes(1000, 1000));
    EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes");
    EXPECT_FALSE(header(reply, "ETag").empty());
    EXPECT_EQ(header(reply, "Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");

    const ServiceReply beyond = service_request(service_->url("files/gen/100000"), "GET", {},
                                                {"Range: bytes=100000-"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(header(beyond, "Content-Range"), "bytes */100000");
}

TEST_F(ServiceHttp, BuiltInFilesIncludeAChineseNameAndDeterministicBytes) {
    const ServiceReply reply = service_request(
        service_->url("files/" + std::string("%E6%BC%94%E7%A4%BA%E6%95%B0%E6%8D%AE.bin")));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), 4u << 20);
    EXPECT_TRUE(reply.body == service::generated_bytes(0, 4u << 20));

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
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(header(head, "ETag"), header(get, "ETag"));
    EXPECT_EQ(header(head, "Last-Modified"), header(get, "Last-Modified"));
}

TEST_F(ServiceHttp, IfRangeAndIfNoneMatchFollowTheEntityTag) {
    const std::string url = service_->url("files/gen/5000");
    const std::string tag = header(service_request(url, "HEAD"), "ETag");
    ASSERT_FALSE(tag.empty());

    const ServiceReply current =
        service_request(url, "GET", {}, {"Range: bytes=4000-", "If-Range: " + tag});
    EXPECT_EQ(current.status, 206);
    EXPECT_EQ(current.body, service::generated_bytes(4000, 1000));

    const ServiceReply stale =
        service_request(url, "GET", {}, {"Range: bytes=4000-", "If-Range: \"stale\""});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body.size(), 5000u);

    EXPECT_EQ(service_request(url, "GET", {}, {"If-None-Match: " + tag}).status, 304);
    EXPECT_EQ(service_request(service_->url("files/gen/5001"), "GET", {},
                              {"If-None-Match: " + tag})
                  .status,
              200);
}

TEST_F(ServiceHttp, PathsWithTwoLeadingSlashesAnswerLikeOneSlash) {
    struct Case {
        const char* path;
        const char* method;
    };
    for (const Case c : {Case{"download_home", "GET"}, Case{"files/readme.txt", "GET"},
                         Case{"assets/common.js", "GET"}, Case{"client/check_update", "POST"},
                         Case{"login", "GET"}}) {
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
    for (const char* name : {"add_list", "set_status", "set_progress", "set_speed", "remove_item",
                             "'file_menu'", "'window_do'", "'eMoveMsg'"}) {
        EXPECT_NE(script.find(name), std::string::npos) << name;
    }
}

TEST_F(ServiceHttp, StartPageNeedsALoginAndShowsTheUser) {
    const ServiceReply anonymous = service_request(service_->base_url());
    EXPECT_EQ(anonymous.status, 302);
    EXPECT_EQ(header(anonymous, "Location"), "/login");

    const std::string cookie = log_in("%E5%BC%A0%E4%B8%89");  // 张三
    ASSERT_TRUE(cookie.starts_with("user_id="));
    const ServiceReply page = service_request(service_->base_url(), "GET", {}, {"Cookie: " + cookie});
    EXPECT_EQ(page.status, 200);
    const json config = page_config(page.body);
    EXPECT_EQ(config["user"]["name"], "张三");
    EXPECT_EQ(config["user"]["id"], cookie.substr(8));
    EXPECT_EQ(config["files"].size(), 3u);
    // The configuration cannot end the script element it sits in.
    EXPECT_EQ(page.body.find("</script>", page.body.find("window.zemloPage")),
              page.body.find(";</script>", page.body.find("window.zemloPage")) + 1);

    const ServiceReply unknown =
        service_request(service_->base_url(), "GET", {}, {"Cookie: user_id=1"});
    EXPECT_EQ(unknown.status, 302);
}

// A signed request as the client sends it.
ServiceReply signed_request(const std::string& url, const std::string& user_id,
                            std::int64_t time, const std::string& nonce, const std::string& body) {
    const Installation installation = Installation::defaults();
    std::string http_body = nonce;
    if (!body.empty()) {
        http_body += bridge::seal_payload(user_id, time, nonce, body, installation.seal_separator);
    }
    return service_request(url, "POST", http_body,
                           {"X-Time: " + std::to_string(time), "Cookie: user_id=" + user_id,
                            "Content-Type: application/x-www-form-urlencoded"});
}

std::int64_t request_time() {
    return bridge::parse_int64(download::timestamp_text(download::SystemClock(), true));
}

TEST_F(ServiceHttp, SignedEchoComesBackSealedUnderTheRequestKey) {
    const std::string user_id = log_in("echo-user").substr(8);
    const std::int64_t time = request_time();
    const std::string nonce = "A1b2C3d4E5f6G7h8";
    const std::string text = "it's a \\ back\r\nslash 中文";
    const ServiceReply reply =
        signed_request(service_->url("api/echo"), user_id, time, nonce,
                       "text=it%27s%20a%20%5C%20back%0D%0Aslash%20%E4%B8%AD%E6%96%87");
    ASSERT_EQ(reply.status, 200) << header(reply, "X-Refused");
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
    ASSERT_EQ(signed_request(url, user_id, time, "nonce-used-once!", "").status, 200);

    struct Case {
        const char* name;
        std::string user_id;
        std::int64_t time;
        std::string nonce;
        const char* reason;
    };
    for (const Case& c : {Case{"unknown user", "1", time, "fresh-nonce-0001", "user"},
                          Case{"stale time", user_id, time - 3600, "fresh-nonce-0002", "time"},
                          Case{"future time", user_id, time + 3600, "fresh-nonce-0003", "time"},
                          Case{"replayed nonce", user_id, time, "nonce-used-once!", "nonce"},
                          Case{"short nonce", user_id, time, "short", "nonce"}}) {
        const ServiceReply reply = signed_request(url, c.user_id, c.time, c.nonce, "");
        EXPECT_EQ(reply.status, 403) << c.name;
        EXPECT_EQ(header(reply, "X-Refused"), c.reason) << c.name;
        EXPECT_TRUE(reply.body.empty()) << c.name;
    }
    const json log = service_->events("ajax");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["reason"], "nonce");
}

TEST_F(ServiceHttp, UpdateCheckAnswersAsChosen) {
    const std::string url = service_->base_url() + "/client/check_update";
    EXPECT_EQ(json::parse(service_request(url, "POST", "type=win&ver=1.0").body)["code"], 0);

    ASSERT_EQ(service_request(service_->url("test/update_answer?answer=offer"), "POST").status, 204);
    const json offer = json::parse(service_request(url, "POST", "type=win&ver=1.0").body);
    EXPECT_EQ(offer["code"], 1);
    EXPECT_EQ(offer["data"]["go_url"], service_->url("client/download"));
    EXPECT_FALSE(offer["data"]["notice"].get<std::string>().empty());

    service_request(service_->url("test/update_answer?answer=invalid"), "POST");
    EXPECT_TRUE(json::parse(service_request(url, "POST").body, nullptr, false).is_discarded());
    service_request(service_->url("test/update_answer?answer=error"), "POST");
    EXPECT_EQ(service_request(url, "POST").status, 500);
    service_request(service_->url("test/update_answer?answer=none"), "POST");
}

TEST_F(ServiceHttp, TestControlQueuesActionsOnceAndRecordsReports) {
    const std::int64_t id =
        service_->queue_action("vip", {{"kind", "query"}, {"text", "zmlo://init_device_id/"}});
    ASSERT_GT(id, 0);
    const json first = json::parse(service_request(service_->url("test/poll?page=vip")).body);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["id"], id);
    EXPECT_EQ(first[0]["text"], "zmlo://init_device_id/");
    EXPECT_TRUE(json::parse(service_request(service_->url("test/poll?page=vip")).body).empty());

    const std::int64_t after = service_->last_event("calls");
    ASSERT_EQ(service_request(service_->url("test/report"), "POST",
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
    EXPECT_EQ(service_request(service_->url("test/report"), "POST", R"({"log":"secrets"})").status,
              400);
}

TEST_F(ServiceHttp, FileRequestsAreRecordedWithTheirRangeAndCookie) {
    const std::int64_t after = service_->last_event("files");
    service_request(service_->url("files/gen/300"), "GET", {},
                    {"Range: bytes=10-", "Cookie: user_id=5"});
    const auto event = service_->wait_for_event(
        "files", [](const json& e) { return e["path"] == "/files/gen/300"; }, 5s, after);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["range"], "bytes=10-");
    EXPECT_EQ((*event)["cookie"], "user_id=5");
    EXPECT_EQ((*event)["status"], 206);
}

TEST(ServiceHttpOptions, TestControlIsOffUnlessAskedFor) {
    ReferenceService service({.test_control = false});
    ASSERT_TRUE(service.running()) << service.log();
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
    write_file(root / "secret.txt", "outside");
    ReferenceService service({.files_dir = root / "share", .auto_login = "tester"});
    ASSERT_TRUE(service.running()) << service.log();

    const json files = page_config(service_request(service.base_url()).body)["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["name"], "a b.txt");
    EXPECT_EQ(files[0]["url"], "/files/a%20b.txt");
    EXPECT_EQ(files[1]["name"], "中文.mp4");
    EXPECT_EQ(files[1]["media"], true);
    EXPECT_EQ(service_request(service.url("files/a%20b.txt")).body, "first file");
    EXPECT_EQ(service_request(service.url("files/%E4%B8%AD%E6%96%87.mp4"), "GET", {},
                              {"Range: bytes=-5"})
                  .body,
              "video");
    for (const char* path : {"files/..%2Fsecret.txt", "files/%2E%2E", "files/../secret.txt",
                             "files/missing.txt"}) {
        const ServiceReply reply = service_request(service.url(path));
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body.find("outside"), std::string::npos) << path;
    }
    // A file added while the service runs is offered.
    write_file(root / "share" / "later.txt", "x");
    EXPECT_EQ(page_config(service_request(service.base_url()).body)["files"].size(), 3u);
}

TEST(ServiceHttpOptions, StopsOnTerminationAndRefusesAPortInUse) {
    ReferenceService first;
    ASSERT_TRUE(first.running()) << first.log();
    ReferenceService second({.extra_args = {"--port", std::to_string(first.port())},
                             .start_limit = 10s});
    EXPECT_FALSE(second.running());
    EXPECT_NE(second.log().find("cannot listen"), std::string::npos) << second.log();
    EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace zemlo::test
