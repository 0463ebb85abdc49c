/*
 * Serves a loopback HTTP listener from one background thread that polls a wake pipe, the listening
 * socket and the open connections together. A connection is accepted, read until its head is
 * complete, answered through the handler and closed; the sockets do not block, so one that is not
 * ready goes back to the poll with its progress kept in its Connection. The open connections are
 * local to the serving loop and need no lock. The members that loop reads are set before its
 * thread starts and reset only after it is joined.
 */
#include "platform/browser/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Milliseconds from now to `deadline`, rounded up, at least 0.
int millis_until(std::chrono::steady_clock::time_point deadline,
                 std::chrono::steady_clock::time_point now) {
    if (deadline <= now) return 0;
    // Rounded down, the last 0.4 ms would become 0 and poll would return at once, over and over,
    // until the deadline passed; rounded up they become 1.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

// A blank line ends the head, with CRLF or bare LF line ends. The whole text is searched each
// time, so a terminator split between two reads is still found.
bool head_complete(const std::string& head) {
    return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // Lets bind succeed while closed connections of an earlier run still linger on the same port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bind_address), sizeof bind_address) != 0 ||
        ::listen(fd, backlog) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        // Read before close(), which may change errno. The pipe is made last, so on a failure the
        // socket is all there is to close.
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // For port 0 the system picks the port during bind, so the real number has to be read back.
    socklen_t length = sizeof bind_address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bind_address), &length);
    port_ = ntohs(bind_address.sin_port);
    // From here running() is true. The listener and the handler must be in place before the thread
    // starts, since serve() uses both without a lock.
    listener_ = fd;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { serve(); });
    return true;
}

// Waits for the serving thread, including a handler call in progress, so it must not be called
// from the handler. Does nothing when the server is not running.
void LocalHttpServer::stop() {
    if (!running()) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    // The join comes before the closes: otherwise the thread could still poll these descriptors,
    // or others that had been given the same numbers.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listener_ = -1;
    wake_[0] = wake_[1] = -1;
}

void LocalHttpServer::serve() {
    using Clock = std::chrono::steady_clock;
    std::vector<Connection> connections;  // in the order they were accepted
    std::vector<pollfd> fds;
    // When accepting, paused for want of descriptors, resumes (not paused once it is past),
    // and the pause's length.
    Clock::time_point accept_resume{};
    std::chrono::milliseconds accept_pause{0};
    for (;;) {
        // Connections past their deadline are dropped; the wait ends at the next deadline.
        const auto now = Clock::now();
        const std::size_t open_before = connections.size();
        std::erase_if(connections, [now](const Connection& c) {
            if (c.deadline > now) return false;
            ::close(c.fd);
            return true;
        });
        // A descriptor of our own was freed: take connections again.
        if (connections.size() < open_before) accept_resume = {};
        const bool accept_paused = accept_resume > now;
        // -1 waits without limit. Otherwise the nearest time wins: with a pause of 40 ms and
        // deadlines in 1200 and 3000 ms, the wait is 40.
        int timeout = accept_paused ? millis_until(accept_resume, now) : -1;
        for (const Connection& c : connections) {
            const int left = millis_until(c.deadline, now);
            if (timeout < 0 || left < timeout) timeout = left;
        }

        // A negative descriptor is left out of the wait: the listener while accepting pauses.
        fds.assign({{wake_[0], POLLIN, 0}, {accept_paused ? -1 : listener_, POLLIN, 0}});
        // Entry i + 2 belongs to connections[i], after the pipe and the listener; the loop that
        // handles the events relies on this order.
        for (const Connection& c : connections) {
            fds.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The byte is left unread, because the loop ends here and stop() closes the pipe.
        if (fds[0].revents != 0) break;

        std::vector<Connection> open;
        open.reserve(connections.size());
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            // Errors and hang-ups also set revents, though they were not asked for; the recv or
            // send that follows then reports them and the connection is dropped.
            const bool keep =
                fds[i + 2].revents == 0 || (c.answering ? send_answer(c) : read_head(c));
            if (keep) {
                open.push_back(std::move(c));
            } else {
                ::close(c.fd);
            }
        }
        const bool closed_some = open.size() < connections.size();
        // Swapped in before accepting, so that only connections still open count towards
        // kMaxConnections. Those accepted below have no poll entry yet and are first read in the
        // next round.
        connections.swap(open);
        if (closed_some) accept_resume = {};  // a descriptor of our own is free again
        if ((fds[1].revents & POLLIN) == 0) continue;
        if (accept_connections(connections) == AcceptEnd::Drained) {
            accept_pause = std::chrono::milliseconds{0};
        } else {
            // Successive failures give 10, 20, 40, 80, 160 and then 160 ms; the lower bound turns
            // the initial 0 into 10. Ending a pause early keeps this length, which goes back to 0
            // only when the queue is drained.
            accept_pause = std::clamp(2 * accept_pause, kFirstAcceptPause, kLongestAcceptPause);
            accept_resume = Clock::now() + accept_pause;
        }
    }
    // Reached on a stop or a failed poll; answers not fully sent are cut off.
    for (const Connection& c : connections) ::close(c.fd);
}

LocalHttpServer::AcceptEnd LocalHttpServer::accept_connections(
    std::vector<Connection>& connections) {
    for (;;) {
        // The flags are given again because an accepted socket does not inherit them from the
        // listener on Linux.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The waiting client gave up before it was accepted; the next in the queue may be
            // fine.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                return AcceptEnd::NoDescriptor;
            }
            return AcceptEnd::Drained;  // none waiting (EAGAIN), or the listener failed
        }
        // New connections are appended, so the front is the oldest: with 64 open, the 65th takes
        // its place.
        if (connections.size() >= kMaxConnections) {
            ::close(connections.front().fd);
            connections.erase(connections.begin());
        }
        Connection& c = connections.emplace_back();
        c.fd = fd;
        // Set once and not moved by arriving bytes, so a client sending one byte at a time is
        // still dropped after kReadTimeout.
        c.deadline = std::chrono::steady_clock::now() + kReadTimeout;
    }
}

bool LocalHttpServer::read_head(Connection& connection) {
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;  // closed before its head was complete, or failed
        connection.head.append(buffer, static_cast<std::size_t>(n));
        if (head_complete(connection.head)) break;
        if (connection.head.size() >= kMaxRequestBytes) return false;
    }
    // The handler runs inside this call, on the serving thread, so the other connections wait
    // until it returns.
    connection.answer = answer_for(connection.head);
    connection.head.clear();
    connection.answering = true;
    connection.deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    // Tried at once, as a fresh socket usually has room for the answer; what does not fit waits
    // for POLLOUT.
    return send_answer(connection);
}

bool LocalHttpServer::send_answer(Connection& connection) {
    while (connection.sent < connection.answer.size()) {
        const std::string_view rest = std::string_view(connection.answer).substr(connection.sent);
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which by default ends the process. A short send is normal: if 600 of 1000 bytes are
        // taken, the next call starts at 600.
        const ssize_t n = ::send(connection.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        connection.sent += static_cast<std::size_t>(n);
    }
    return false;  // all sent: the connection is closed
}

std::string LocalHttpServer::answer_for(std::string_view head) const {
    // "METHOD SP target SP version"
    const std::size_t first_space = head.find(' ');
    const std::size_t line_end = head.find_first_of("\r\n");
    // Stays empty when the first line has no space; the handler is still asked.
    std::string_view target;
    if (first_space != std::string_view::npos && first_space < line_end) {
        const std::size_t second_space = head.find(' ', first_space + 1);
        // For "GET /status HTTP/1.1" the spaces are at 3 and 11, so the target is the 7 characters
        // from 4. Without a second space on the line, npos or a later position loses to line_end
        // and the target runs to the end of the line.
        const std::size_t end = second_space < line_end ? second_space : line_end;
        target = head.substr(first_space + 1, end - first_space - 1);
    }
    // The target points into the connection's head, which is cleared after this returns, so a
    // handler must copy what it wants to keep. Without a handler the default answer, status 500,
    // is sent.
    const LocalHttpAnswer reply = handler_ ? handler_(target) : LocalHttpAnswer{};
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    response += reason_of(reply.status);
    response += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    response += std::to_string(reply.body.size());
    response += "\r\nConnection: close\r\n\r\n";
    response += reply.body;
    return response;
}

}  // namespace zemlo::browser
