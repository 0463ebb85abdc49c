// The browser engine's local HTTP server: answers, bounds, loopback only.
#include "platform/browser/local_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/browser_host.h"

namespace zemlo::browser {
namespace {

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything read from `fd` until the server closes the connection; nullopt when it has not
// closed it within `limit_ms`.
std::optional<std::string> read_until_closed(int fd, int limit_ms) {
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return reply;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
}

// Connects to 127.0.0.1:`port`, sends `request`, and returns everything read until the server
// closes the connection (or `limit_ms` pass).
std::string exchange(std::uint16_t port, std::string_view request, int limit_ms = 30000) {
    const int fd = connect_to(port);
    if (fd < 0) return "connect failed";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string reply = read_until_closed(fd, limit_ms).value_or("not closed");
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
    // Not even a first byte: closed after the read time as well.
    const int idle = connect_to(server.port());
    EXPECT_EQ(read_until_closed(idle, 30000), "");
    ::close(idle);
    EXPECT_EQ(exchange(server.port(), "GET /x HTTP/1.0\r\n\r\n").substr(0, 13), "HTTP/1.1 500 ");
}

// Well below the read time: an answer this late was held up by another connection.
constexpr int kPromptly = 3000;
static_assert(kPromptly < LocalHttpServer::kReadTimeout.count());

TEST(LocalHttpServer, IdleConnectionsHoldNoOtherRequestUp) {
    LocalHttpServer server;
    ASSERT_TRUE(server.start("127.0.0.1", 0, 20, host_rule()));
    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) idle.push_back(connect_to(server.port()));
    // One sends half a head and stays.
    ::send(idle[0], "GET /x HT", 9, MSG_NOSIGNAL);

    std::vector<std::string> replies(4);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        clients.emplace_back(
            [&, i] { replies[i] = exchange(server.port(), "GET /x HTTP/1.1\r\n\r\n", kPromptly); });
    }
    for (std::thread& t : clients) t.join();
    for (const std::string& reply : replies) EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 500 ");

    // The idle ones are closed at their own deadline; the half head gets no answer.
    for (int fd : idle) {
        EXPECT_EQ(read_until_closed(fd, 30000), "");
        ::close(fd);
    }
}

TEST(LocalHttpServer, BeyondTheConnectionCapTheOldestIsDropped) {
    LocalHttpServer server;
    ASSERT_TRUE(server.start("127.0.0.1", 0, 20, host_rule()));
    std::vector<int> idle;
    for (std::size_t i = 0; i < LocalHttpServer::kMaxConnections; ++i) {
        idle.push_back(connect_to(server.port()));
        ASSERT_GE(idle.back(), 0);
    }
    EXPECT_EQ(exchange(server.port(), "GET /x HTTP/1.1\r\n\r\n", kPromptly).substr(0, 13),
              "HTTP/1.1 500 ");
    // The first one made room, before its read time was over.
    EXPECT_EQ(read_until_closed(idle.front(), kPromptly), "");
    for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace zemlo::browser
