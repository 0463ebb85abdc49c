// The listening socket of the tests' own servers: TCP on 127.0.0.1 at a port the system
// chooses, so the servers never reach beyond the machine and never collide.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zemlo::test {

struct LoopbackListener {
    int fd = -1;   // -1 when the socket could not listen
    int port = 0;
};

// Listens with `backlog`; `type_flags` are added to SOCK_STREAM | SOCK_CLOEXEC (such as
// SOCK_NONBLOCK for a server that polls). The address may be taken again at once
// (SO_REUSEADDR), so a test that restarts its server is not refused.
inline LoopbackListener listen_on_loopback(int backlog, int type_flags = 0) {
    LoopbackListener listener;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0);
    if (fd < 0) return listener;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return listener;
    }
    listener.fd = fd;
    listener.port = ntohs(address.sin_port);
    return listener;
}

}  // namespace zemlo::test
