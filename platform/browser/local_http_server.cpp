#include "platform/browser/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zemlo::browser {
namespace {

std::string_view reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        default:
            return "Internal Server Error";
    }
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

LocalHttpServer::~LocalHttpServer() { stop(); }

bool LocalHttpServer::start(const std::string& address, std::uint16_t port, int backlog,
                            Handler handler) {
    if (running()) return true;
    error_.clear();
    sockaddr_in bind_address{};
    bind_address.sin_family = AF_INET;
    bind_address.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &bind_address.sin_addr) != 1 ||
        (ntohl(bind_address.sin_addr.s_addr) >> 24) != 127) {
        error_ = "not a loopback address: " + address;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bind_address), sizeof bind_address) != 0 ||
        ::listen(fd, backlog) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof bind_address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bind_address), &length);
    port_ = ntohs(bind_address.sin_port);
    listener_ = fd;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void LocalHttpServer::stop() {
    if (!running()) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listener_ = -1;
    wake_[0] = wake_[1] = -1;
}

void LocalHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void LocalHttpServer::answer(int connection) {
    // Reads the request head (up to the blank line) within the time and size bounds.
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || head.size() >= kMaxRequestBytes) return;
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return;
        char buffer[4096];
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // "METHOD SP target SP version"
    const std::size_t first_space = head.find(' ');
    const std::size_t line_end = head.find_first_of("\r\n");
    std::string_view target;
    if (first_space != std::string::npos && first_space < line_end) {
        const std::size_t second_space = head.find(' ', first_space + 1);
        const std::size_t end = second_space < line_end ? second_space : line_end;
        target = std::string_view(head).substr(first_space + 1, end - first_space - 1);
    }
    const LocalHttpAnswer reply = handler_ ? handler_(target) : LocalHttpAnswer{};
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    response += reason_of(reply.status);
    response += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    response += std::to_string(reply.body.size());
    response += "\r\nConnection: close\r\n\r\n";
    response += reply.body;
    send_all(connection, response);
}

}  // namespace zemlo::browser
