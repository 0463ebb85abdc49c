/*
 * Keeps the raw bytes of each connection while httplib handles them, and turns them into requests
 * only when asked. The Recorder's connection loop wraps the socket in a RecordingStream, so what
 * httplib reads is appended to that connection's entry in raw_; requests() parses the entries
 * afresh on each call. Connection threads and the test's thread share raw_ under one mutex. The
 * port is bound on construction, start() runs the accept loop on its own thread, and destruction
 * ends idle connections before joining it.
 */
#include "recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace zemlo::test {
namespace {

// False covers both a timeout and a failed poll. A hang-up counts as ready, so the caller learns
// of it from recv or send.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
}

// A socket stream for httplib that copies every byte it reads into `raw`.
class RecordingStream : public httplib::Stream {
  public:
    // The string and the mutex are references into the Recorder, which has to outlive the stream.
    RecordingStream(int sock, std::string& raw, std::mutex& mutex)
        : sock_(sock), raw_(raw), mutex_(mutex) {}

    bool is_readable() const override { return wait_for(sock_, POLLIN, 5000); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, 5000); }
    ssize_t read(char* ptr, size_t size) override {
        if (!is_readable()) return -1;
        const ssize_t n = ::recv(sock_, ptr, size, 0);
        // 0 means the peer has closed and -1 an error, so neither adds bytes. The lock covers the
        // append alone and not the wait for data, so a slow client doesn't hold up requests().
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            raw_.append(ptr, static_cast<std::size_t>(n));
        }
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the test program.
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    int sock_;
    std::string& raw_;
    std::mutex& mutex_;
};

// Splits the bytes of one connection into requests (bodies by Content-Length).
void parse_requests(const std::string& raw, int connection, std::vector<RecordedRequest>& out) {
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t head_end = raw.find("\r\n\r\n", at);
        // The head is not complete yet; raw is left as it is, so a later call can still find the
        // request.
        if (head_end == std::string::npos) return;
        RecordedRequest r;
        r.connection = connection;
        const std::string head = raw.substr(at, head_end - at);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        // The first and the last space bound the target, so blanks inside it survive: GET /a b
        // HTTP/1.1 gives /a b.
        const std::size_t sp1 = request_line.find(' ');
        const std::size_t sp2 = request_line.rfind(' ');
        r.method = request_line.substr(0, sp1);
        r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        // line_end sits on the CRLF before the next header line. The head was cut before its
        // closing blank line, so the last header has no CRLF after it and takes the rest.
        while (line_end != std::string::npos) {
            const std::size_t next = head.find("\r\n", line_end + 2);
            r.header_lines.push_back(head.substr(
                line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2));
            line_end = next;
        }
        at = head_end + 4;
        const std::string length = r.header("Content-Length");
        const std::size_t n = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
        r.body = raw.substr(at, n);
        at += n;
        out.push_back(std::move(r));
    }
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& line : header_lines) {
        const std::size_t colon = line.find(':');
        // Comparing the colon's place with the name's length makes the whole name count, so
        // X-Content-Length is not taken for Content-Length, and a line without a colon doesn't
        // match.
        if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::size_t v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
            return line.substr(v);
        }
    }
    return std::string();
}

std::size_t RecordedRequest::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& line : header_lines) {
        const std::size_t colon = line.find(':');
        if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) ++n;
    }
    return n;
}

// httplib's server with its per-connection loop replaced by one that reads through a
// RecordingStream. (httplib lets a subclass override this virtual.)
class RecordingServer::Recorder : public httplib::Server {
  public:
    // Ends the wait for further requests on kept-alive connections.
    void finish() {
        // An idle connection loop leaves on this flag alone; without it the loop would go on
        // polling and the join in the destructor would not return.
        finishing_ = true;
        stop();
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<RecordedRequest> out;
        for (const auto& [connection, raw] : raw_) parse_requests(raw, connection, out);
        return out;
    }

  private:
    bool process_and_close_socket(socket_t sock) override {
        int connection = 0;
        std::string* raw = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connection = ++connections_;
            // std::map leaves its elements where they are when others are added, so this pointer
            // stays good after the lock is released.
            raw = &raw_[connection];
        }
        RecordingStream stream(sock, *raw, mutex_);
        bool closed = false;
        // Idle rounds of 50 ms don't count towards the 100, only handled requests do.
        for (int served = 0; served < 100 && !closed;) {
            // Wait for the next request of a kept-alive connection while the server runs.
            if (!wait_for(sock, POLLIN, 50)) {
                if (finishing_) break;
                continue;
            }
            if (!process_request(stream, false, closed, [](httplib::Request&) {})) break;
            ++served;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    std::atomic<bool> finishing_{false};
    mutable std::mutex mutex_;
    int connections_ = 0;
    std::map<int, std::string> raw_;
};

RecordingServer::RecordingServer() : server_(std::make_unique<Recorder>()) {
    // Binding here makes port(), host() and url() usable before start().
    port_ = server_->bind_to_any_port("127.0.0.1");
}

RecordingServer::~RecordingServer() {
    server_->finish();
    // There is no thread to join if start() was not called.
    if (thread_.joinable()) thread_.join();
}

httplib::Server& RecordingServer::http() { return *server_; }

void RecordingServer::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only acts on a running server: wait until it runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string RecordingServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string RecordingServer::url(std::string_view path) const {
    return "http://" + host() + std::string(path);
}

std::vector<RecordedRequest> RecordingServer::requests() const { return server_->requests(); }

}  // namespace zemlo::test
