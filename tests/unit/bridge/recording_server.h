// Test servers on 127.0.0.1: a cpp-httplib server that also records every request exactly as
// its bytes arrived (request line, header lines in order, body); the TLS server with a
// freshly made self-signed certificate comes from the shared test support.
#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/self_signed_tls.h"

namespace zemlo::test {

struct RecordedRequest {
    int connection = 0;  // number of the connection it came on, from 1 in accept order
    std::string method;
    std::string target;
    std::vector<std::string> header_lines;  // exactly as sent, without CRLF
    std::string body;

    // The value of the first header `name` (any case), leading blanks removed; empty if none.
    std::string header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

// Register handlers on `http()` before start(); the destructor stops the server.
class RecordingServer {
  public:
    RecordingServer();
    ~RecordingServer();

    httplib::Server& http();
    void start();
    int port() const { return port_; }
    std::string url(std::string_view path) const;
    std::string host() const;  // "127.0.0.1:<port>"

    // Every request received so far, connection by connection, each in arrival order.
    std::vector<RecordedRequest> requests() const;

  private:
    class Recorder;
    std::unique_ptr<Recorder> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace zemlo::test
