// A service on 127.0.0.1 (a port of its own) that answers requests for some paths by trickling:
// the status line and headers of a 200 answer with a large Content-Length at once, then one
// body byte every `pause`, for as long as the client keeps the connection open. Every other
// path gets `page` (as text/html), or 404 when no page is given. It tells how many trickles
// began and how many the client still holds open; stop() closes every connection, so a client
// still waiting gives up at once.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listener.h"

namespace zemlo::test {

class TricklingService {
  public:
    explicit TricklingService(std::vector<std::string> trickle_paths, std::string page = {},
                              std::chrono::milliseconds pause = std::chrono::milliseconds(200))
        : trickle_paths_(std::move(trickle_paths)), page_(std::move(page)), pause_(pause) {
        const LoopbackListener listener = listen_on_loopback(16, SOCK_NONBLOCK);
        listen_fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { run(); });
    }
    ~TricklingService() { stop(); }
    TricklingService(const TricklingService&) = delete;
    TricklingService& operator=(const TricklingService&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Trickling answers begun so far.
    int started() const { return started_; }
    // Trickling answers whose connection the client has not closed.
    int open() const { return open_; }

    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        for (const Client& c : clients_) ::close(c.fd);
        clients_.clear();
        open_ = 0;
        ::close(listen_fd_);
    }

  private:
    struct Client {
        int fd = -1;
        std::string head;
        bool trickling = false;
        std::chrono::steady_clock::time_point next_byte;
    };

    // The target of a complete request head; empty while the head is incomplete.
    static std::string target_of(const std::string& head) {
        if (head.find("\r\n\r\n") == std::string::npos) return {};
        const auto first = head.find(' ');
        const auto second = head.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) return "/";
        std::string target = head.substr(first + 1, second - first - 1);
        return target.substr(0, target.find('?'));
    }

    static bool send_text(int fd, const std::string& text) {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    // Reads what arrived; false once the client closed. Answers a completed head.
    bool on_readable(Client& c) {
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (c.trickling || c.head.size() > 64 * 1024) return true;  // a body: ignored
        c.head.append(buffer, static_cast<std::size_t>(n));
        const std::string target = target_of(c.head);
        if (target.empty()) return true;
        if (std::find(trickle_paths_.begin(), trickle_paths_.end(), target) !=
            trickle_paths_.end()) {
            c.trickling = true;
            c.next_byte = std::chrono::steady_clock::now();
            ++started_;
            ++open_;
            return send_text(c.fd,
                             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: 1000000000\r\n\r\n");
        }
        const std::string answer =
            page_.empty()
                ? std::string(
                      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n")
                : "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                  "Cache-Control: no-store\r\nContent-Length: " +
                      std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
        send_text(c.fd, answer);
        return false;
    }

    void run() {
        while (!stopping_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            std::vector<Client> kept;
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                Client& c = clients_[i];
                bool keep =
                    (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || on_readable(c);
                if (keep && c.trickling && now >= c.next_byte) {
                    // A full send buffer (a client not reading now) is no close.
                    keep = ::send(c.fd, "x", 1, MSG_NOSIGNAL) == 1 || errno == EAGAIN;
                    c.next_byte = now + pause_;
                }
                if (keep) {
                    kept.push_back(std::move(c));
                } else {
                    if (c.trickling) --open_;
                    ::close(c.fd);
                }
            }
            clients_.swap(kept);
            if (fds[0].revents & POLLIN) {
                for (;;) {
                    const int fd =
                        ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (fd < 0) break;
                    clients_.push_back(Client{fd, {}, false, {}});
                }
            }
        }
    }

    std::vector<std::string> trickle_paths_;
    std::string page_;
    std::chrono::milliseconds pause_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> started_{0};
    std::atomic<int> open_{0};
    std::vector<Client> clients_;  // used by the service's thread only, until stop()
};

}  // namespace zemlo::test
