// A scripted HTTP/1.1 server on 127.0.0.1 (port 0) for the HTTP engine's tests: each request
// is answered with exactly the reply a handler returns, faults included (wrong headers, short
// or long bodies, dropped connections, stalls). cpp-httplib cannot serve these: it rewrites
// every answer to a request with a Range header into its own correct range answer.
//
// Connections are kept alive until a reply asks to close. Every connection has its own thread;
// stop() (and the destructor) ends them all. The server counts the connections it accepted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <utility>
#include <vector>

#include "support/loopback_listener.h"

namespace zemlo::test {

struct FaultRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    // The single byte range asked for ("bytes=a-b"), when there is one.
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    int number = 0;         // 1 for the server's first request, and so on
    int on_connection = 0;  // 1 for the first request on its connection, and so on

    std::string header(const std::string& lower_name) const {
        const auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct FaultReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in order
    std::string body;
    bool send_length = true;             // add "Content-Length: <body size>" (unless chunked)
    bool chunked = false;                // send the body with chunked transfer coding
    std::int64_t drop_after = -1;        // close the connection after this many body bytes
    std::chrono::milliseconds delay{0};  // wait this long before the headers
    std::chrono::milliseconds stall{0};  // wait this long before the body (after the headers)
    std::int64_t bytes_per_second = 0;   // pace the body; 0 sends at once
    bool close = false;                  // close the connection after the reply
    bool hang_up = false;  // close the connection at once, without a reply (as a server does
                           // that closed an idle connection while the request was under way)

    FaultReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

// The correct answer for a file: HEAD gives the headers only, a range request a 206 with its
// Content-Range, anything else a 200. An unsatisfiable range gives 416.
inline FaultReply serve_file(const std::string& data, const FaultRequest& request,
                             const std::string& etag = "\"v1\"") {
    FaultReply reply;
    if (!etag.empty()) reply.header("ETag", etag);
    reply.header("Accept-Ranges", "bytes");
    const auto size = static_cast<std::int64_t>(data.size());
    bool whole = !request.range.has_value();
    if (request.range && !request.header("if-range").empty() &&
        request.header("if-range") != etag) {
        whole = true;  // the validator no longer matches: the whole current file
    }
    if (whole) {
        reply.status = 200;
        reply.body = data;
    } else {
        auto [first, last] = *request.range;
        if (first >= size) {
            reply.status = 416;
            reply.header("Content-Range", "bytes */" + std::to_string(size));
        } else {
            last = std::min(last, size - 1);
            reply.status = 206;
            reply.header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                              std::to_string(last) + "/" + std::to_string(size));
            reply.body = data.substr(static_cast<std::size_t>(first),
                                     static_cast<std::size_t>(last - first + 1));
        }
    }
    return reply;
}

class FaultServer {
  public:
    using Handler = std::function<FaultReply(const FaultRequest&)>;

    explicit FaultServer(Handler handler) : handler_(std::move(handler)) {
        const test::LoopbackListener listener = test::listen_on_loopback(64);
        listener_ = listener.fd;
        port_ = listener.port;
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~FaultServer() { stop(); }
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    void stop() {
        if (stopping_.exchange(true)) return;
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(connections_);
        }
        for (std::thread& t : threads) t.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return counter_.load(); }
    int connections() const { return accepted_.load(); }

  private:
    // Waits until `fd` is readable or the server stops; false when it stops.
    bool wait_readable(int fd) {
        while (!stopping_.load()) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 50);
            if (n > 0) return true;
            if (n < 0) return false;
        }
        return false;
    }

    void accept_loop() {
        while (wait_readable(listener_)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            if (stopping_.load()) return false;
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool sleep_for(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping_.load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static std::string lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    static FaultRequest parse(const std::string& head) {
        FaultRequest request;
        std::size_t at = head.find("\r\n");
        const std::string line = head.substr(0, at);
        const std::size_t s1 = line.find(' ');
        const std::size_t s2 = line.find(' ', s1 + 1);
        request.method = line.substr(0, s1);
        request.path = line.substr(s1 + 1, s2 - s1 - 1);
        while (at != std::string::npos && at + 2 < head.size()) {
            const std::size_t next = head.find("\r\n", at + 2);
            const std::string field = head.substr(at + 2, next - at - 2);
            const std::size_t colon = field.find(':');
            if (colon != std::string::npos) {
                std::string value = field.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers.emplace(lower(field.substr(0, colon)), value);
            }
            at = next;
        }
        const std::string range = request.header("range");
        if (range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
            const std::size_t dash = range.find('-');
            request.range = std::make_pair(std::stoll(range.substr(6, dash - 6)),
                                           std::stoll(range.substr(dash + 1)));
        }
        return request;
    }

    bool send_reply(int fd, const FaultRequest& request, const FaultReply& reply) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        if (reply.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (reply.send_length) {
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        if (reply.close || (!reply.chunked && !reply.send_length)) head += "Connection: close\r\n";
        head += "\r\n";
        if (reply.delay.count() > 0 && !sleep_for(reply.delay)) return false;
        if (!send_all(fd, head.data(), head.size())) return false;
        if (request.method == "HEAD") return !reply.close;
        if (reply.stall.count() > 0 && !sleep_for(reply.stall)) return false;
        std::size_t limit = reply.body.size();
        if (reply.drop_after >= 0)
            limit = std::min(limit, static_cast<std::size_t>(reply.drop_after));
        const std::size_t step =
            reply.bytes_per_second > 0
                ? static_cast<std::size_t>(std::max<std::int64_t>(1, reply.bytes_per_second / 50))
                : limit;
        for (std::size_t at = 0; at < limit;) {
            const std::size_t n = std::min(step, limit - at);
            if (reply.chunked) {
                char size_line[32];
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
                if (!send_all(fd, size_line, std::strlen(size_line))) return false;
            }
            if (!send_all(fd, reply.body.data() + at, n)) return false;
            if (reply.chunked && !send_all(fd, "\r\n", 2)) return false;
            at += n;
            if (reply.bytes_per_second > 0 && !sleep_for(std::chrono::milliseconds(20))) {
                return false;
            }
        }
        if (reply.drop_after >= 0) return false;
        if (reply.chunked && !send_all(fd, "0\r\n\r\n", 5)) return false;
        return !reply.close && (reply.chunked || reply.send_length);
    }

    void serve(int fd) {
        std::string buffer;
        for (int on_connection = 1;; ++on_connection) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (!wait_readable(fd)) return finish(fd);
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return finish(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            FaultRequest request = parse(buffer.substr(0, end + 2));
            buffer.erase(0, end + 4);
            request.number = ++counter_;
            request.on_connection = on_connection;
            const FaultReply reply = handler_(request);
            if (reply.hang_up) return finish(fd);
            if (!send_reply(fd, request, reply)) return finish(fd);
        }
    }

    static void finish(int fd) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> counter_{0};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

}  // namespace zemlo::test
