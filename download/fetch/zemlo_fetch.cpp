// zemlo-fetch: downloads one URL with the segmented HTTP engine, from the command line.
//
//   zemlo-fetch URL [-o DIR] [-n SEGMENTS] [--cookie TEXT]
//
// The files are the engine's own (part file, state file, numbered names) and belong to the
// output path, not to the URL: a run that was interrupted (Ctrl-C, a kill, a crash) continues
// where it stopped when it is run again for the same output, also with a refreshed link (same
// name, another query string), as long as the server's validator agrees (no validator before
// and none now agrees when the size is the same); otherwise it starts over in place. A
// finished run leaves none of its helper files behind. Ctrl-C or SIGTERM stops the download
// and keeps its files for a later run. Progress goes to standard error: one live line on a
// terminal, plain lines once a second otherwise. The path of the finished file goes to standard
// output. Exit status: 0 when the file is complete, 1 when the download failed, 2 for a wrong
// command line, 130 when interrupted.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "download/http_engine.h"
#include "download/task_text.h"
#include "platform/os/ascii_text.h"
#include "platform/os/number_text.h"

namespace {

using zemlo::download::HttpEngine;
using zemlo::download::HttpEngineOptions;
using zemlo::download::HttpTaskState;
using zemlo::download::HttpTaskStatus;

std::atomic<int> g_interrupts{0};

void on_signal(int) { g_interrupts.fetch_add(1); }

constexpr int kMaxSegments = 55;

void usage() {
    std::cerr << "usage: zemlo-fetch URL [-o DIR] [-n SEGMENTS] [--cookie TEXT]\n"
                 "  -o DIR         folder to save into (default: the current folder)\n"
                 "  -n SEGMENTS    segments in flight at once, 1 to "
              << kMaxSegments
              << " (default: 5)\n"
                 "  --cookie TEXT  value of the Cookie header sent with every request\n";
}

using zemlo::os::hex_digit_value;

// The file name a URL names: the last segment of its path, percent-decoded, made one path
// component; "download" when the path names no file.
std::string name_from_url(std::string_view url) {
    const std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return "download";
    const std::string_view path = rest.substr(slash);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    std::string decoded;
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (last[i] == '%' && i + 2 < last.size() && hex_digit_value(last[i + 1]) >= 0 &&
            hex_digit_value(last[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex_digit_value(last[i + 1]) * 16 +
                                                hex_digit_value(last[i + 2])));
            i += 2;
        } else {
            decoded.push_back(last[i]);
        }
    }
    if (decoded.empty()) return "download";
    return zemlo::download::safe_file_name(decoded);
}

std::string size_text(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return zemlo::os::decimal_text(bytes, unit == 0 ? 0 : 1) + " " + units[unit];
}

std::string duration_text(double seconds) {
    const auto total = static_cast<long long>(seconds + 0.5);
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    }
    return buffer;
}

std::string progress_text(const HttpTaskStatus& s) {
    std::string line;
    const double written = static_cast<double>(s.written_bytes);
    if (s.size_known && s.file_size > 0) {
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%",
                      static_cast<int>(written * 100.0 / static_cast<double>(s.file_size)));
        line = std::string(percent) + "  " + size_text(written) + " of " +
               size_text(static_cast<double>(s.file_size));
    } else {
        line = size_text(written);
    }
    line += "  " + size_text(s.speed) + "/s";
    if (s.size_known && s.speed > 0) {
        line += "  ETA " + duration_text((static_cast<double>(s.file_size) - written) / s.speed);
    }
    return line;
}

std::string failure_text(std::int32_t code) {
    switch (code) {
        case zemlo::download::kHttpFailServer:
            return "the server gave no usable answer (code 2000)";
        case zemlo::download::kHttpFailPartFile:
            return "the part file could not be created in the folder (code 1000)";
        case zemlo::download::kHttpFailWrite:
            return "the part file could not be written, or the transfer broke off (code 1001)";
        case zemlo::download::kHttpFailDigest:
            return "the file does not match the SHA-256 digest the server stated (code 3000)";
        default:
            return "code " + std::to_string(code);
    }
}

struct Arguments {
    std::string url;
    std::string folder = ".";
    int segments = 5;
    std::string cookie;
};

// Parses the command line; prints the problem and returns false when it is wrong.
bool parse(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::cerr << "zemlo-fetch: " << arg << " needs a value\n";
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            usage();
            std::exit(0);
        } else if (arg == "-o") {
            if (!value(args.folder)) return false;
        } else if (arg == "-n") {
            std::string text;
            if (!value(text)) return false;
            int n = 0;
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec != std::errc() || ptr != text.data() + text.size() || n < 1 ||
                n > kMaxSegments) {
                std::cerr << "zemlo-fetch: -n wants a number from 1 to " << kMaxSegments << "\n";
                return false;
            }
            args.segments = n;
        } else if (arg == "--cookie") {
            if (!value(args.cookie)) return false;
        } else if (!arg.empty() && arg.front() == '-') {
            std::cerr << "zemlo-fetch: unknown option " << arg << "\n";
            return false;
        } else if (args.url.empty()) {
            args.url = arg;
        } else {
            std::cerr << "zemlo-fetch: only one URL at a time\n";
            return false;
        }
    }
    if (args.url.empty()) {
        std::cerr << "zemlo-fetch: no URL given\n";
        return false;
    }
    const bool has_scheme = args.url.find("://") != std::string::npos;
    if (has_scheme && !zemlo::os::starts_with_caseless(args.url, "http://") &&
        !zemlo::os::starts_with_caseless(args.url, "https://")) {
        std::cerr << "zemlo-fetch: only http and https URLs can be fetched\n";
        return false;
    }
    if (zemlo::download::has_line_break(args.cookie) || zemlo::download::has_line_break(args.url)) {
        std::cerr << "zemlo-fetch: the URL and the cookie must not contain line breaks\n";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(args.folder, ec)) {
        std::cerr << "zemlo-fetch: " << args.folder << " is not a folder\n";
        return false;
    }
    args.folder = std::filesystem::absolute(args.folder, ec).lexically_normal().string();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, args)) {
        usage();
        return 2;
    }

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    HttpEngineOptions options;
    const int segments = args.segments;
    options.segments_per_task = [segments] { return segments; };
    HttpEngine engine(options);
    const std::string name = name_from_url(args.url);
    // The output path is the owner id: a run for the same output resumes its own files (the
    // engine checks that the server still has the same resource), and never takes over the
    // files of a download of Zemlo's under the same name.
    const std::string owner = "zemlo-fetch " + zemlo::download::http_folder(args.folder) + name;
    const std::int32_t index = engine.http_create(args.url, args.cookie, name, args.folder, owner);
    engine.http_start(index);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto began = std::chrono::steady_clock::now();
    auto last_line = began;
    bool stopping = false;
    std::size_t shown = 0;
    for (;;) {
        // A query is cheap (it never waits for the engine's locks or the disk): a short
        // period notices the end of the download at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_interrupts.load() > 1) {
            // A second interrupt: leave at once; the state file of the last second stays.
            std::cerr << "\nzemlo-fetch: interrupted; run the same command again to resume\n";
            return 130;
        }
        if (g_interrupts.load() > 0 && !stopping) {
            stopping = true;
            engine.http_stop(index);
        }
        const HttpTaskStatus s = engine.http_query(index);
        const auto now = std::chrono::steady_clock::now();
        const bool ended = s.state == HttpTaskState::Done || s.state == HttpTaskState::Aborted ||
                           s.state == HttpTaskState::Stopped;
        if (s.state == HttpTaskState::Running || s.state == HttpTaskState::Stopping || ended) {
            const auto period = terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(1);
            if (now - last_line >= period || ended) {
                const std::string line = progress_text(s);
                if (terminal) {
                    std::cerr << '\r' << line;
                    if (line.size() < shown) std::cerr << std::string(shown - line.size(), ' ');
                    shown = line.size();
                } else if (s.state != HttpTaskState::Done || shown == 0) {
                    std::cerr << line << '\n';
                    shown = 1;
                }
                std::cerr.flush();
                last_line = now;
            }
        }
        if (!ended) continue;
        if (terminal && shown > 0) std::cerr << '\n';
        const double seconds = std::chrono::duration<double>(now - began).count();
        if (s.state == HttpTaskState::Done) {
            // The file is complete under its name: its owner record is no longer needed.
            engine.http_finish(index);
            const std::filesystem::path path = std::filesystem::path(args.folder) / s.file_name;
            std::cerr << "zemlo-fetch: saved " << size_text(static_cast<double>(s.file_size))
                      << " in " << duration_text(seconds) << "\n";
            std::cout << path.string() << std::endl;
            return 0;
        }
        if (s.state == HttpTaskState::Stopped) {
            std::cerr << "zemlo-fetch: interrupted; run the same command again to resume\n";
            return 130;
        }
        std::cerr << "zemlo-fetch: download failed: " << failure_text(s.fail_code) << "\n";
        return 1;
    }
}
