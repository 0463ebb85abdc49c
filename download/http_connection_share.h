// What the connections of one engine share across threads: TLS sessions (a new connection to
// a server resumes an earlier session), resolved names, and the store of trusted
// certificates. libcurl reads the system's CA bundle anew for every connection it opens
// (with OpenSSL 3 that costs tens of milliseconds of processor time each, paid again by each
// of a task's work items before its first byte); here the bundle libcurl would read is read
// once, on the first TLS connection, and every later connection verifies against that store.
// Verification itself is libcurl's as before (peer and name); a bundle that cannot be read
// fails the TLS connection, never lets it through unverified.
//
// Threads: any; the TLS session and name data take a lock per kind of data, as libcurl asks
// of a share used by handles of several threads; the store is read once under a once-flag
// and is itself safe for concurrent verifications. Outlives every handle set up with it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace zemlo::download {

class HttpConnectionShare {
  public:
    HttpConnectionShare();
    ~HttpConnectionShare();
    HttpConnectionShare(const HttpConnectionShare&) = delete;
    HttpConnectionShare& operator=(const HttpConnectionShare&) = delete;

    // Joins `easy` to the share (once per handle; curl_easy_reset keeps it).
    void join(CURL* easy);
    // Sets `easy` up for its next exchange (after curl_easy_reset): its TLS connections trust
    // the shared store instead of reading the bundle themselves.
    void prepare(CURL* easy);

  private:
    struct Locks;
    static CURLcode on_ssl_context(CURL* easy, void* ssl_context, void* user);
    // The store of trusted certificates, read on first use; null when it cannot be read.
    void* trusted_store();

    CURLSH* handle_ = nullptr;
    std::unique_ptr<Locks> locks_;
    std::string ca_file_;  // libcurl's built-in bundle and folder; empty when it has none
    std::string ca_path_;
    std::once_flag store_once_;
    void* store_ = nullptr;  // X509_STORE
};

}  // namespace zemlo::download
