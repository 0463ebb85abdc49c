// The browser engine's local HTTP server: a small HTTP/1.x listener on a loopback address.
// Every request gets one answer chosen by the handler and its connection is closed; a request
// head larger than kMaxRequestBytes or not complete within kReadTimeout is dropped, so no
// client can hold the server.
//
// Thread: start and stop from one thread (the UI thread); the server answers on a thread of
// its own, which calls the handler. The destructor stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zemlo::browser {

struct LocalHttpAnswer {
    int status = 500;
    std::string body;
};

class LocalHttpServer {
  public:
    static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
    static constexpr std::chrono::milliseconds kReadTimeout{5000};

    // Receives the request target (the path of the request line).
    using Handler = std::function<LocalHttpAnswer(std::string_view target)>;

    LocalHttpServer() = default;
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Listens on `address` (an IPv4 loopback address) and `port` (0: any free port) with
    // `backlog`. True when it listens; a server that runs already stays as it is and returns
    // true. False, with `error` set, when the address cannot be bound (a port in use).
    bool start(const std::string& address, std::uint16_t port, int backlog, Handler handler);
    void stop();

    bool running() const { return listener_ >= 0; }
    // The port it listens on (the chosen one for port 0).
    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

  private:
    void serve();
    void answer(int connection);

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that wakes the serving thread to stop
    std::uint16_t port_ = 0;
    std::string error_;
    std::thread thread_;
};

}  // namespace zemlo::browser
