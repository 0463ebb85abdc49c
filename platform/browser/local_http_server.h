// The browser engine's local HTTP server: a small HTTP/1.x listener on a loopback address.
// Every request gets one answer chosen by the handler and its connection is closed. The
// connections are served together, each with its own deadline: a request head larger than
// kMaxRequestBytes or not complete within kReadTimeout of its connection's start is dropped,
// and so is an answer the client has not taken within kWriteTimeout, so no client holds
// another's request up. Beyond kMaxConnections open at once, the oldest is dropped.
//
// When no descriptor is left for a new connection (the process's or the system's table is
// full), the pending connections wait in the listen queue: the listener is left out of the wait
// for a pause that doubles from kFirstAcceptPause up to kLongestAcceptPause while it lasts, and
// ends early when the server closes a connection of its own. So a full table costs no busy loop,
// connections are taken again once descriptors are free, and a stop is answered at once.
//
// Thread: start and stop from one thread (the UI thread); the server serves on a thread of
// its own, which calls the handler. The destructor stops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zemlo::browser {

struct LocalHttpAnswer {
    int status = 500;
    std::string body;
};

class LocalHttpServer {
  public:
    static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
    static constexpr std::chrono::milliseconds kReadTimeout{5000};
    static constexpr std::chrono::milliseconds kWriteTimeout{5000};
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::chrono::milliseconds kFirstAcceptPause{10};
    static constexpr std::chrono::milliseconds kLongestAcceptPause{160};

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
    // One open connection: reading its request head, then writing its answer.
    struct Connection {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        std::string head;    // read so far
        std::string answer;  // set once the head is complete; sent from `sent` on
        std::size_t sent = 0;
        bool answering = false;
    };

    // Why taking connections ended.
    enum class AcceptEnd {
        Drained,       // none is waiting any more (or the listener failed otherwise)
        NoDescriptor,  // EMFILE, ENFILE or no kernel memory: the rest wait in the queue
    };

    void serve();
    AcceptEnd accept_connections(std::vector<Connection>& connections);
    // Moves the connection on as far as its socket allows; false once it is done with.
    bool read_head(Connection& connection);
    bool send_answer(Connection& connection);
    std::string answer_for(std::string_view head) const;

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that wakes the serving thread to stop
    std::uint16_t port_ = 0;
    std::string error_;
    std::thread thread_;
};

}  // namespace zemlo::browser
