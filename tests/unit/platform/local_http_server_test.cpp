// The browser engine's local HTTP server: answers, bounds, loopback only.
#include "platform/browser/local_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge/browser_host.h"

namespace zemlo::browser {
namespace {

// Connects to 127.0.0.1:`port`, sends `request`, and returns everything read until the server
// closes the connection (or 30 s pass).
std::string exchange(std::uint16_t port, std::string_view request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "connect failed";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

LocalHttpServer::Handler host_rule() {
    return [](std::string_view target) {
        const bridge::LocalServerAnswer answer = bridge::local_server_answer(target);
        return LocalHttpAnswer{answer.status, answer.body};
    };
}

TEST(LocalHttpServer, AnswersEveryRequestAndClosesTheConnection) {
    LocalHttpServer server;
    ASSERT_TRUE(server.start("127.0.0.1", 0, 20, host_rule())) << server.error();
    const std::string error = exchange(server.port(), "GET /x.y HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(error.substr(0, 13), "HTTP/1.1 500 ");
    EXPECT_NE(error.find("\r\n\r\nsystem error"), std::string::npos) << error;
    const std::string two = exchange(server.port(), "GET /abc/d_1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(two.substr(0, 13), "HTTP/1.1 404 ") << two;
}

TEST(LocalHttpServer, StartingAgainChangesNothingAndABusyPortIsAnError) {
    LocalHttpServer server;
    ASSERT_TRUE(server.start("127.0.0.1", 0, 20, host_rule()));
    const std::uint16_t port = server.port();
    EXPECT_TRUE(server.start("127.0.0.1", 0, 20, host_rule()));
    EXPECT_EQ(server.port(), port);

    LocalHttpServer second;
    EXPECT_FALSE(second.start("127.0.0.1", port, 20, host_rule()));
    EXPECT_FALSE(second.error().empty());
    EXPECT_FALSE(second.running());
}

TEST(LocalHttpServer, ListensOnLoopbackOnly) {
    LocalHttpServer server;
    EXPECT_FALSE(server.start("0.0.0.0", 0, 20, host_rule()));
    EXPECT_FALSE(server.start("192.168.1.1", 0, 20, host_rule()));
    ASSERT_TRUE(server.start("127.0.0.1", 0, 20, host_rule()));
    // The bound address is 127.0.0.1 itself, not every address.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(server.port());
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Another address of the machine is still free on that port.
    sockaddr_in other = any;
    other.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    ::close(fd);
}

TEST(LocalHttpServer, OversizedOrSilentRequestsAreDropped) {
    LocalHttpServer server;
    ASSERT_TRUE(server.start("127.0.0.1", 0, 20, host_rule()));
    const std::string huge =
        "GET /" + std::string(LocalHttpServer::kMaxRequestBytes + 10, 'a') + " HTTP/1.1\r\n";
    EXPECT_EQ(exchange(server.port(), huge), "");
    // A request that never ends its head is closed after the read time; the server answers
    // the next one.
    EXPECT_EQ(exchange(server.port(), "GET /a/b HTTP/1.1\r\n"), "");
    EXPECT_EQ(exchange(server.port(), "GET /x HTTP/1.0\r\n\r\n").substr(0, 13), "HTTP/1.1 500 ");
}

}  // namespace
}  // namespace zemlo::browser
