// A reusable libcurl handle of the segmented engine: it keeps the connection of its last
// exchange open (libcurl's own per-handle connection cache), so the next exchange to the same
// server goes out on it without a new connect or TLS handshake. libcurl checks a kept
// connection before it reuses it, and a request whose reused connection turns out closed
// before any answer arrived (a server that closed it while idle) is sent again on a new one;
// an answer that said "Connection: close", or an exchange ended early, leaves no connection
// to reuse, and the next exchange connects anew.
//
// Threads: one thread at a time uses a connection (whoever holds it); it may move between
// threads in between. The share it is given must outlive it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::download {

class HttpConnectionShare;

class HttpConnection {
  public:
    // `share`, when given, holds the TLS sessions, resolved names and trusted certificates
    // this handle uses and adds to.
    explicit HttpConnection(HttpConnectionShare* share = nullptr);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Null when libcurl could not create a handle: every exchange on it fails.
    CURL* easy() const { return easy_; }
    // Sets the handle up for its next exchange, right after curl_easy_reset.
    void prepare_exchange();
    // The buffer in which a segment's piece is assembled (one segment long).
    std::vector<char>& piece() { return piece_; }

    // The origin (see http_origin) of the last exchange's URL: the server the kept
    // connection most likely leads to.
    const std::string& origin() const { return origin_; }
    void set_origin(std::string origin) { origin_ = std::move(origin); }

    // When the connection was last given back to a cache.
    std::chrono::steady_clock::time_point idle_since;

  private:
    HttpConnectionShare* share_ = nullptr;
    CURL* easy_ = nullptr;
    std::vector<char> piece_;
    std::string origin_;
};

// The scheme, host and port of a URL in lower case ("http://" assumed when it names no
// scheme): "https://example.org:8443". Exchanges to one origin can share a connection.
std::string http_origin(std::string_view url);

}  // namespace zemlo::download
