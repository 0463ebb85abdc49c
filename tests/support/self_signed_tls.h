// TLS for test servers on 127.0.0.1: a certificate for that address signed by its own key
// (marked as a certificate authority, so a client can be told to trust it through a PEM
// file), and an https server that uses one and so is refused by any client not told so.
// Needs OpenSSL and a cpp-httplib built with its OpenSSL support.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace zemlo::test {

class SelfSignedCertificate {
  public:
    SelfSignedCertificate() : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
        if (!key_ || !cert_ || !sign()) {
            X509_free(cert_);
            cert_ = nullptr;
        }
    }
    ~SelfSignedCertificate() {
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    bool valid() const { return key_ && cert_; }
    X509* cert() const { return cert_; }
    EVP_PKEY* key() const { return key_; }

    // The certificate as PEM in `file`, for a client to trust.
    bool write_pem(const std::filesystem::path& file) const {
        FILE* out = std::fopen(file.c_str(), "w");
        if (!out) return false;
        const bool written = PEM_write_X509(out, cert_) == 1;
        return std::fclose(out) == 0 && written;
    }

  private:
    bool sign() {
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
        // The address matches, so only the missing trust can make a client refuse it.
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (!ext) return false;
            X509_add_ext(cert_, ext, -1);
            X509_EXTENSION_free(ext);
        }
        return X509_sign(cert_, key_, EVP_sha256()) > 0;
    }

    EVP_PKEY* key_;
    X509* cert_;
};

// An https server with a fresh self-signed certificate that nobody trusts. Answers every GET
// and POST with "secret" and counts the requests that reached it.
class SelfSignedTlsServer {
  public:
    SelfSignedTlsServer() {
        SelfSignedCertificate certificate;
        if (!certificate.valid()) return;
        server_ = std::make_unique<httplib::SSLServer>(certificate.cert(), certificate.key());
        if (!server_->is_valid()) {
            server_.reset();
            return;
        }
        for (const bool post : {false, true}) {
            auto answer = [this](const httplib::Request&, httplib::Response& res) {
                ++handled_;
                res.set_content("secret", "text/plain");
            };
            if (post) {
                server_->Post(".*", answer);
            } else {
                server_->Get(".*", answer);
            }
        }
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SelfSignedTlsServer() {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    bool valid() const { return server_ != nullptr; }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    int handled() const { return handled_.load(); }

  private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> handled_{0};
};

}  // namespace zemlo::test
