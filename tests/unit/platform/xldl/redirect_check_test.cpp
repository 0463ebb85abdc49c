// The second engine's redirect check against an https server of the test's own on 127.0.0.1
// (a certificate made by the test, trusted through RedirectCheckOptions::ca_file): an https
// answer that redirects to plain http ends the task with the insecure-redirect code, and the
// cookie never travels in clear.
#include "platform/xldl/redirect_check.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "file_server.h"
#include "platform/xldl/aria2_engine.h"
#include "platform/xldl/xl_records.h"
#include "platform/xldl/xldl.h"
#include "support/self_signed_tls.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo {
namespace {

using test::eventually;
using test::FileServer;
using test::TempDir;
using xldl::Aria2Engine;
using xldl::RedirectCheckOptions;

// An https server on 127.0.0.1 with a certificate for that address, signed by itself and
// written as PEM to `ca_file()` for the client to trust. GET /to?url=U answers 302 to U; GET
// /file/... answers a few bytes. It records the Cookie header of every request.
class TlsRedirectServer {
  public:
    explicit TlsRedirectServer(const std::filesystem::path& ca_file) : ca_file_(ca_file) {
        test::SelfSignedCertificate certificate;
        if (certificate.valid() && certificate.write_pem(ca_file_)) {
            server_ = std::make_unique<httplib::SSLServer>(certificate.cert(), certificate.key());
            if (!server_->is_valid()) server_.reset();
        }
        if (!server_) return;
        server_->Get("/to", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_redirect(req.get_param_value("url"), 302);
        });
        server_->Get(R"(/file/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("tls file", "application/octet-stream");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsRedirectServer() {
        if (!server_) return;
        server_->stop();
        thread_.join();
    }
    TlsRedirectServer(const TlsRedirectServer&) = delete;
    TlsRedirectServer& operator=(const TlsRedirectServer&) = delete;

    bool running() const { return server_ != nullptr && port_ > 0; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> cookies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return cookies_;
    }

  private:
    void record(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mutex_);
        cookies_.push_back(req.get_header_value("Cookie"));
    }

    std::filesystem::path ca_file_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> cookies_;
};

struct RedirectCheckTest : ::testing::Test {
    TempDir dir;
    TlsRedirectServer tls{dir / "ca.pem"};
    FileServer plain{test::test_content(64 << 10), 1 << 30};
    RedirectCheckOptions options{.ca_file = (dir / "ca.pem").string(), .timeout_seconds = 10};
};

// The check itself: a hop from https to http is a downgrade, a hop within the https origin is
// followed; the cookie goes over TLS only.
TEST_F(RedirectCheckTest, HttpsToHttpIsADowngradeAndHttpsWithinTheOriginIsFollowed) {
    ASSERT_TRUE(tls.running());
    struct Case {
        const char* label;
        std::string target;
        bool downgrade;
        std::string ends_at;
    };
    const Case cases[] = {
        {"https to http", plain.url("/file/clear"), true, tls.url("/to?url=")},
        {"https within the origin", tls.url("/file/same"), false, tls.url("/file/same")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string start = tls.url("/to?url=") + c.target;
        const xldl::RedirectCheck check =
            xldl::check_redirects(start, "sid=secret", options, [] { return false; });
        EXPECT_EQ(check.downgrade, c.downgrade);
        EXPECT_TRUE(check.url.starts_with(c.ends_at)) << check.url;
        // A downgrade ends the chain where it began; a hop within the origin keeps the cookie.
        EXPECT_TRUE(check.same_origin);
    }
    for (const std::string& cookie : tls.cookies()) EXPECT_EQ(cookie, "sid=secret");
    EXPECT_FALSE(tls.cookies().empty());
    EXPECT_TRUE(plain.requests().empty());
}

// The task of an https URL that redirects to http fails with the insecure-redirect code: no
// file is written, and the plain server never gets the cookie (nor any request).
TEST_F(RedirectCheckTest, AnHttpsTaskRedirectedToHttpFailsWithoutSendingTheCookieInClear) {
    ASSERT_TRUE(tls.running());
    TempDir save;
    Aria2Engine engine(options);
    ASSERT_TRUE(engine.init());
    xldl::TaskRequest request;
    request.url = tls.url("/to?url=") + plain.url("/file/clear");
    request.cookie = "sid=secret";
    request.filename = "clear.bin";
    request.save_path = save.path().string();
    const int origin = 0;
    const std::uint32_t handle = engine.create(request, &origin);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(engine.start(handle));
    ASSERT_TRUE(eventually([&] {
        const auto report = engine.query(handle);
        return report && (report->stat == xl::info::kStatFailed ||
                          report->stat == xl::info::kStatComplete);
    }));
    EXPECT_EQ(engine.query(handle)->stat, xl::info::kStatFailed);
    EXPECT_EQ(engine.query(handle)->fail_code, XLDL_FAIL_INSECURE_REDIRECT);
    // Give a transfer that should not happen the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(plain.requests().empty());
    for (const auto& seen : plain.requests()) EXPECT_EQ(seen.cookie, "");
    EXPECT_FALSE(tls.cookies().empty());
    EXPECT_FALSE(std::filesystem::exists(save / "clear.bin"));
    engine.uninit();
}

}  // namespace
}  // namespace zemlo
