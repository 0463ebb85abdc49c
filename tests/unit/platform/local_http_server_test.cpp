// The browser engine's local HTTP server: answers, bounds, loopback only.
#include "platform/browser/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// What the scheduler counts for the threads of this process other than the calling one (the
// server's thread): time on a CPU, and time waiting for one. A thread that loops without
// sleeping is always one or the other, however loaded the machine is; on a loaded machine its
// time on a CPU alone can stay small. The count files are opened at construction, so reading
// them later needs no free descriptor.
class OtherThreadsTimes {
  public:
    struct Times {
        std::chrono::nanoseconds on_cpu{0};
        std::chrono::nanoseconds waiting{0};
    };

    OtherThreadsTimes() {
        const std::string self = std::to_string(::gettid());
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) continue;
            files_.push_back(::open((task.path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC));
        }
    }
    ~OtherThreadsTimes() {
        for (int fd : files_) ::close(fd);
    }

    // Nullopt where the kernel keeps no such count.
    std::optional<Times> read() const {
        Times times;
        for (int fd : files_) {
            char text[128] = {};
            long long on_cpu = 0, waiting = 0;
            if (fd < 0 || ::pread(fd, text, sizeof text - 1, 0) <= 0 ||
                std::sscanf(text, "%lld %lld", &on_cpu, &waiting) != 2) {
                return std::nullopt;
            }
            times.on_cpu += std::chrono::nanoseconds(on_cpu);
            times.waiting += std::chrono::nanoseconds(waiting);
        }
        return times;
    }

  private:
    std::vector<int> files_;
};

// Runs in a child process of its own, whose descriptor limit it lowers: fills the descriptor
// table while a client waits in the server's listen queue, checks that the server does not spin
// on the failing accept for a second, then frees the table and checks that the client is
// answered. 0 when both hold; otherwise what failed is printed and the result is 1.
int serve_through_a_full_descriptor_table() {
    LocalHttpServer server;
    if (!server.start("127.0.0.1", 0, 20, host_rule())) {
        std::fprintf(stderr, "start: %s\n", server.error().c_str());
        return 1;
    }
    // The client's own socket is made before the table fills; connecting needs no descriptor.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const OtherThreadsTimes server_thread;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string_view request = "GET /x HTTP/1.1\r\n\r\n";
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(client, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        std::perror("connect");
        return 1;
    }

    // The server cannot take the connection. This bounds what trying costs it over a second,
    // and says nothing about speed: a busy loop is on a CPU or waiting for one all the time.
    const auto before = server_thread.read();
    pollfd p{client, POLLIN, 0};
    const int early = ::poll(&p, 1, 1000);
    const auto after = server_thread.read();
    int result = 0;
    if (early != 0) {
        std::fprintf(stderr, "the client was answered without a descriptor to spare\n");
        result = 1;
    }
    if (!before || !after) {
        std::fprintf(stderr, "no scheduler times in /proc/self/task/*/schedstat\n");
        result = 1;
    } else {
        using std::chrono::milliseconds;
        const auto on_cpu = after->on_cpu - before->on_cpu;
        const auto runnable = on_cpu + (after->waiting - before->waiting);
        if (on_cpu > milliseconds(300) || runnable > milliseconds(600)) {
            std::fprintf(stderr,
                         "in one second of a full table: %lld ms on a CPU, %lld ms runnable\n",
                         static_cast<long long>(on_cpu.count() / 1000000),
                         static_cast<long long>(runnable.count() / 1000000));
            result = 1;
        }
    }

    for (int fd : filler) ::close(fd);
    const std::string reply = read_until_closed(client, 30000).value_or("not closed");
    if (reply.substr(0, 13) != "HTTP/1.1 500 ") {
        std::fprintf(stderr, "reply once descriptors were free: %s\n", reply.c_str());
        result = 1;
    }
    ::close(client);
    return result;
}

TEST(LocalHttpServerDeathTest, AFullDescriptorTableCostsNoBusyLoopAndServingResumes) {
    EXPECT_EXIT(std::exit(serve_through_a_full_descriptor_table()), ::testing::ExitedWithCode(0),
                "");
}

}  // namespace
}  // namespace zemlo::browser
