// A service on 127.0.0.1 (a port of its own) that accepts connections, reads what arrives and
// never answers. It tells how many connections it took and how many of them are still open
// from the client's side; closing it closes them, so a waiting client gives up at once.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace zemlo::test {

class SilentService {
  public:
    SilentService() {
        const LoopbackListener listener = listen_on_loopback(8);
        listen_fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { run(); });
    }
    ~SilentService() {
        stopping_ = true;
        thread_.join();
        for (int fd : clients_) ::close(fd);
        ::close(listen_fd_);
    }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int accepted() const { return accepted_; }
    // Connections the client has not closed.
    int open() const { return open_; }

  private:
    void run() {
        while (!stopping_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    clients_.push_back(fd);
                    ++accepted_;
                    ++open_;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0 && fds[i].fd >= 0) {
                    // The client closed: keep the descriptor out of the poll set.
                    for (int& fd : clients_) {
                        if (fd == fds[i].fd) {
                            ::close(fd);
                            fd = -1;
                        }
                    }
                    --open_;
                }
            }
            std::erase(clients_, -1);
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> accepted_ = 0;
    std::atomic<int> open_ = 0;
    std::vector<int> clients_;  // the service thread's only
    std::thread thread_;
};

}  // namespace zemlo::test
