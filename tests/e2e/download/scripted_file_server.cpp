// scripted_file_server: an HTTP/1.1 file server on 127.0.0.1 for the crash harness
// (bench/crash_harness.sh), with the faults of real servers on demand: a file replaced while it
// is downloaded, If-Range ignored, bodies cut off. It counts and logs every byte of body it sent,
// so the harness can tell how much a client fetched beyond the file sizes.
//
//   scripted_file_server --file NAME:SIZE [--file ...] [--port-file PATH] [--rate BYTES]
//                        [--validator etag|last-modified] [--change-after-bytes N]
//                        [--ignore-if-range] [--cut-every N] [--log-ranges PATH]
//   scripted_file_server --verify NAME:SIZE PATH --versions N
//
// Files: /NAME is SIZE bytes; version v of it is a pseudo-random sequence of NAME and v, so a
// version is never stored and the verify form can tell which version every byte of a saved
// file belongs to. Every file starts at version 1.
//   --port-file PATH        the port (chosen by the system) is written there once listening
//   --rate BYTES            body bytes per second per connection (0, the default: unpaced)
//   --validator KIND        the validator of the answers: "etag" (an ETag naming the version,
//                           the default) or "last-modified" (only a Last-Modified, a minute
//                           later for each version)
//   --change-after-bytes N  the file is replaced by its next version (same size, new
//                           validator) once per link: when N body bytes of the file were sent
//                           for one URL (path and query), so a client that refreshes its link
//                           on each run sees the file change during every run. Answers already
//                           under way go on with the version they began with, as a server that
//                           opened the file before it was replaced.
//   --ignore-if-range       If-Range is ignored: a range is answered with 206 from the current
//                           version whatever validator the client names
//   --cut-every N           every answer's body is cut off after N bytes (the connection closes)
//   --log-ranges PATH       one line per answer when it ends: "NAME VERSION STATUS FIRST LAST
//                           SENT QUERY" (FIRST and LAST the bytes answered, -1 -1 for HEAD or
//                           416; SENT the body bytes sent), flushed at once
// Verify form: prints "VERSION" when the file at PATH is exactly version VERSION of NAME (one
// of 1..N), otherwise "mixed" and, per version, how many of its 131072-byte segments match that
// version (and how many match none); exit status 0 for an exact version, 1 otherwise.
//
// Threads: the acceptor thread, and one thread per connection; the version and the per-link
// counts are under one mutex, the log under another. SIGTERM or SIGINT ends the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "support/loopback_listener.h"

namespace {

constexpr std::int64_t kSegment = 131072;

struct Options {
    std::map<std::string, std::int64_t> files;
    std::string port_file;
    std::int64_t rate = 0;
    bool last_modified_only = false;
    std::int64_t change_after = 0;
    bool ignore_if_range = false;
    std::int64_t cut_every = 0;
    std::string log_path;
};

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint64_t name_seed(std::string_view name) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// Appends the bytes [first, first + count) of version `version` of the file seeded `seed`.
void append_content(std::string& out, std::uint64_t seed, int version, std::int64_t first,
                    std::int64_t count) {
    const std::uint64_t base = mix(seed ^ (static_cast<std::uint64_t>(version) << 48));
    for (std::int64_t at = first; at < first + count;) {
        const std::uint64_t word = mix(base + static_cast<std::uint64_t>(at / 8));
        const std::int64_t end = std::min(first + count, (at / 8 + 1) * 8);
        for (; at < end; ++at) out.push_back(static_cast<char>(word >> (8 * (at % 8))));
    }
}

std::string http_date(int version) {
    const std::time_t when = 1735689600 + static_cast<std::time_t>(version) * 60;  // 2025-01-01
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

bool parse_number(std::string_view text, std::int64_t& out) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && out >= 0;
}

bool parse_file(std::string_view text, std::string& name, std::int64_t& size) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    name = std::string(text.substr(0, colon));
    return parse_number(text.substr(colon + 1), size) && size > 0;
}

struct Request {
    std::string method;
    std::string path;                            // without the query
    std::string query;                           // after "?", empty when none
    std::map<std::string, std::string> headers;  // names in lower case
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Request parse_request(const std::string& head) {
    Request r;
    std::size_t at = head.find("\r\n");
    const std::string line = head.substr(0, at);
    const std::size_t s1 = line.find(' ');
    const std::size_t s2 = line.find(' ', s1 + 1);
    r.method = line.substr(0, s1);
    std::string target = s1 == std::string::npos ? "" : line.substr(s1 + 1, s2 - s1 - 1);
    const std::size_t question = target.find('?');
    if (question != std::string::npos) {
        r.query = target.substr(question + 1);
        target.resize(question);
    }
    r.path = target;
    while (at != std::string::npos && at + 2 < head.size()) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string field = head.substr(at + 2, next - at - 2);
        const std::size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string value = field.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            r.headers.emplace(lower(field.substr(0, colon)), value);
        }
        at = next;
    }
    return r;
}

// The single range "bytes=A-B", "bytes=A-" or "bytes=-N" of a file of `size` bytes; nullopt
// when there is no usable single range.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_range(const std::string& text,
                                                                 std::int64_t size) {
    if (text.rfind("bytes=", 0) != 0 || text.find(',') != std::string::npos) return std::nullopt;
    const std::string spec = text.substr(6);
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::int64_t first = 0;
    std::int64_t last = size - 1;
    if (dash == 0) {
        std::int64_t suffix = 0;
        if (!parse_number(spec.substr(1), suffix)) return std::nullopt;
        first = std::max<std::int64_t>(0, size - suffix);
    } else {
        if (!parse_number(spec.substr(0, dash), first)) return std::nullopt;
        if (dash + 1 < spec.size() && !parse_number(spec.substr(dash + 1), last)) {
            return std::nullopt;
        }
    }
    return std::make_pair(first, last);
}

class Server {
  public:
    explicit Server(Options options) : options_(std::move(options)) {
        for (const auto& [name, size] : options_.files) versions_[name] = 1;
        if (!options_.log_path.empty()) {
            log_ = std::fopen(options_.log_path.c_str(), "a");
        }
    }

    // Listens on 127.0.0.1 (a port the system chooses) and serves until the program ends.
    int run() {
        const zemlo::test::LoopbackListener listening = zemlo::test::listen_on_loopback(128);
        if (listening.fd < 0) {
            std::perror("scripted_file_server: listen");
            return 1;
        }
        const int listener = listening.fd;
        const int port = listening.port;
        if (!options_.port_file.empty()) {
            // Written whole under another name and renamed, so a reader never sees half a port.
            const std::string temporary = options_.port_file + ".tmp";
            std::ofstream(temporary) << port << "\n";
            std::rename(temporary.c_str(), options_.port_file.c_str());
        } else {
            std::cout << port << std::endl;
        }
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                continue;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // A small send buffer: bytes counted as sent are close to the bytes the client
            // read, also when the client is killed in the middle of a body.
            const int buffer = 64 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

  private:
    struct Answer {
        int status = 200;
        std::string name;
        int version = 0;
        std::int64_t first = -1;
        std::int64_t last = -1;
        std::string head;
    };

    std::string validator_header(int version, const std::string& name) const {
        if (options_.last_modified_only) return "Last-Modified: " + http_date(version) + "\r\n";
        return "ETag: " + etag(name, version) + "\r\n";
    }
    static std::string etag(const std::string& name, int version) {
        return "\"" + std::to_string(name_seed(name) % 100000) + "-v" + std::to_string(version) +
               "\"";
    }

    Answer answer_for(const Request& r) {
        Answer a;
        const std::string name = r.path.empty() ? "" : r.path.substr(1);
        const auto file = options_.files.find(name);
        if (file == options_.files.end() || (r.method != "GET" && r.method != "HEAD")) {
            a.status = 404;
            a.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            return a;
        }
        const std::int64_t size = file->second;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            a.version = versions_[name];
        }
        a.name = name;
        std::string validator =
            options_.last_modified_only ? http_date(a.version) : etag(name, a.version);
        const auto range_header = r.headers.find("range");
        std::optional<std::pair<std::int64_t, std::int64_t>> range;
        if (range_header != r.headers.end()) range = parse_range(range_header->second, size);
        const auto if_range = r.headers.find("if-range");
        if (range && if_range != r.headers.end() && !options_.ignore_if_range &&
            if_range->second != validator) {
            range.reset();  // another version than the client's: the whole current file
        }
        std::string head;
        if (range && range->first >= size) {
            a.status = 416;
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                   std::to_string(size) + "\r\nContent-Length: 0\r\n";
        } else if (range) {
            a.status = 206;
            a.first = range->first;
            a.last = std::min(range->second, size - 1);
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                   std::to_string(a.first) + "-" + std::to_string(a.last) + "/" +
                   std::to_string(size) +
                   "\r\nContent-Length: " + std::to_string(a.last - a.first + 1) + "\r\n";
        } else {
            a.status = 200;
            a.first = 0;
            a.last = size - 1;
            head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n";
        }
        head += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n" +
                validator_header(a.version, name) + "\r\n";
        a.head = std::move(head);
        if (r.method == "HEAD") {
            a.first = -1;
            a.last = -1;
        }
        return a;
    }

    // Counts `bytes` of body of `name` sent for the link `link`; replaces the file by its next
    // version when the link's count reaches the threshold.
    void count_sent(const std::string& name, const std::string& link, std::int64_t bytes) {
        if (options_.change_after <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::int64_t& sent = link_bytes_[link];
        const bool before = sent >= options_.change_after;
        sent += bytes;
        if (!before && sent >= options_.change_after) ++versions_[name];
    }

    void log_answer(const Answer& a, std::int64_t sent, const std::string& query) {
        if (!log_) return;
        std::lock_guard<std::mutex> lock(log_mutex_);
        std::fprintf(log_, "%s %d %d %lld %lld %lld %s\n", a.name.empty() ? "-" : a.name.c_str(),
                     a.version, a.status, static_cast<long long>(a.first),
                     static_cast<long long>(a.last), static_cast<long long>(sent),
                     query.empty() ? "-" : query.c_str());
        std::fflush(log_);
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Sends the body of `a`; returns the bytes sent and whether the connection stays usable.
    std::pair<std::int64_t, bool> send_body(int fd, const Answer& a, const std::string& link) {
        const std::int64_t total = a.last - a.first + 1;
        std::int64_t limit = total;
        if (options_.cut_every > 0) limit = std::min(limit, options_.cut_every);
        const std::int64_t step =
            options_.rate > 0 ? std::max<std::int64_t>(1, options_.rate / 50) : 256 * 1024;
        const std::uint64_t seed = name_seed(a.name);
        std::int64_t sent = 0;
        auto next = std::chrono::steady_clock::now();
        std::string chunk;
        while (sent < limit) {
            const std::int64_t n = std::min(step, limit - sent);
            chunk.clear();
            append_content(chunk, seed, a.version, a.first + sent, n);
            if (!send_all(fd, chunk.data(), chunk.size())) return {sent, false};
            sent += n;
            count_sent(a.name, link, n);
            if (options_.rate > 0) {
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        }
        return {sent, sent == total};
    }

    void serve(int fd) {
        std::string buffer;
        for (;;) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0 || buffer.size() > 65536) {
                    ::close(fd);
                    return;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            const Request request = parse_request(buffer.substr(0, end + 2));
            buffer.erase(0, end + 4);
            const Answer a = answer_for(request);
            bool usable = send_all(fd, a.head.data(), a.head.size());
            std::int64_t sent = 0;
            if (usable && request.method == "GET" && a.first >= 0) {
                std::tie(sent, usable) = send_body(fd, a, request.path + "?" + request.query);
            }
            if (a.status != 404) log_answer(a, sent, request.query);
            const auto connection = request.headers.find("connection");
            if (!usable ||
                (connection != request.headers.end() && lower(connection->second) == "close")) {
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                return;
            }
        }
    }

    Options options_;
    std::mutex mutex_;
    std::map<std::string, int> versions_;
    std::map<std::string, std::int64_t> link_bytes_;
    std::mutex log_mutex_;
    std::FILE* log_ = nullptr;
};

// The verify form: which version of `name` the file at `path` is, segment by segment.
int verify(const std::string& name, std::int64_t size, const std::string& path, int versions) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cout << "missing\n";
        return 1;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (static_cast<std::int64_t>(data.size()) != size) {
        std::cout << "size " << data.size() << " instead of " << size << "\n";
        return 1;
    }
    const std::uint64_t seed = name_seed(name);
    std::vector<std::int64_t> matching(static_cast<std::size_t>(versions) + 1, 0);
    std::int64_t none = 0;
    std::string expected;
    for (std::int64_t at = 0; at < size; at += kSegment) {
        const std::int64_t n = std::min(kSegment, size - at);
        bool found = false;
        for (int v = versions; v >= 1 && !found; --v) {
            expected.clear();
            append_content(expected, seed, v, at, n);
            if (data.compare(static_cast<std::size_t>(at), static_cast<std::size_t>(n), expected) ==
                0) {
                ++matching[static_cast<std::size_t>(v)];
                found = true;
            }
        }
        if (!found) ++none;
    }
    const std::int64_t segments = (size + kSegment - 1) / kSegment;
    for (int v = 1; v <= versions; ++v) {
        if (matching[static_cast<std::size_t>(v)] == segments) {
            std::cout << v << "\n";
            return 0;
        }
    }
    std::string parts;
    for (int v = 1; v <= versions; ++v) {
        if (matching[static_cast<std::size_t>(v)] > 0) {
            parts += (parts.empty() ? "" : ", ") +
                     std::to_string(matching[static_cast<std::size_t>(v)]) +
                     " segments of version " + std::to_string(v);
        }
    }
    if (none > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(none) + " of no version";
    std::cout << "mixed: " << parts << " (of " << segments << ")\n";
    return 1;
}

void usage() {
    std::cerr << "usage: scripted_file_server --file NAME:SIZE [--file ...] [--port-file PATH]\n"
                 "           [--rate BYTES] [--validator etag|last-modified]\n"
                 "           [--change-after-bytes N] [--ignore-if-range] [--cut-every N]\n"
                 "           [--log-ranges PATH]\n"
                 "       scripted_file_server --verify NAME:SIZE PATH --versions N\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string verify_name;
    std::int64_t verify_size = 0;
    std::string verify_path;
    std::int64_t versions = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) return {};
            return argv[++i];
        };
        std::string name;
        std::int64_t number = 0;
        bool ok = true;
        if (arg == "--file") {
            ok = parse_file(value(), name, number);
            options.files[name] = number;
        } else if (arg == "--port-file") {
            options.port_file = std::string(value());
            ok = !options.port_file.empty();
        } else if (arg == "--rate") {
            ok = parse_number(value(), options.rate);
        } else if (arg == "--validator") {
            const std::string_view kind = value();
            ok = kind == "etag" || kind == "last-modified";
            options.last_modified_only = kind == "last-modified";
        } else if (arg == "--change-after-bytes") {
            ok = parse_number(value(), options.change_after);
        } else if (arg == "--ignore-if-range") {
            options.ignore_if_range = true;
        } else if (arg == "--cut-every") {
            ok = parse_number(value(), options.cut_every);
        } else if (arg == "--log-ranges") {
            options.log_path = std::string(value());
            ok = !options.log_path.empty();
        } else if (arg == "--verify") {
            ok = parse_file(value(), verify_name, verify_size);
            verify_path = std::string(value());
            ok = ok && !verify_path.empty();
        } else if (arg == "--versions") {
            ok = parse_number(value(), versions) && versions > 0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "scripted_file_server: wrong or missing value at " << arg << "\n";
            usage();
            return 2;
        }
    }
    if (!verify_name.empty()) {
        if (versions <= 0) versions = 1;
        return verify(verify_name, verify_size, verify_path, static_cast<int>(versions));
    }
    if (options.files.empty()) {
        usage();
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    Server server(std::move(options));
    return server.run();
}
