// What the process benchmarks measure of programs they start: the resident memory and the CPU
// time of a process and everything below it, read from /proc, and the small statistics they
// print (median, percentile).
//
// CPU time of a tree: utime + stime of each live process plus its cutime + cstime, the CPU time
// of the children it has waited for (an exited child the tree reaped still counts; one that
// was reparented outside the tree before it exited does not). The difference of two samples is
// the CPU time the tree used between them, as long as no process of the tree exited unreaped.
//
// Thread: any; each call reads /proc afresh.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zemlo::bench {


// `root` and every process below it, `root` first; empty when `root` is gone.
inline std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    bool root_seen = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        root_seen = root_seen || pid == root;
        children[parent].push_back(pid);
    }
    std::vector<pid_t> tree;
    if (!root_seen) return tree;
    std::vector<pid_t> todo = {root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        tree.push_back(pid);
        for (pid_t child : children[pid]) todo.push_back(child);
    }
    return tree;
}

struct TreeSample {
    long rss_kb = 0;   // VmRSS: anonymous, file-backed and shared memory pages
    long anon_kb = 0;  // RssAnon: the processes' own memory, without mapped files
    long pss_kb = 0;   // Pss: resident pages, each shared page split among its sharers, so
                       // the libraries every helper process maps count once in the sum
    double cpu_s = 0;  // user + system, with the waited-for children (see above)
    std::size_t processes = 0;
};

// One sample of the processes in `roots` and everything below them.
// Adds the figures of the one process `pid` to `sample`.
inline void add_process(pid_t pid, TreeSample& sample) {
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) sample.rss_kb += std::stol(line.substr(6));
        if (line.rfind("RssAnon:", 0) == 0) sample.anon_kb += std::stol(line.substr(8));
    }
    std::ifstream rollup(dir + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0) sample.pss_kb += std::stol(line.substr(4));
    }
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return;
    // Fields after the name: state (3) ... utime (14), stime, cutime, cstime (17).
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double cpu = 0;
    for (int i = 3; i <= 17 && rest >> field; ++i) {
        if (i >= 14) cpu += std::stod(field);
    }
    sample.cpu_s += cpu / ticks;
    ++sample.processes;
}

inline TreeSample sample_trees(const std::vector<pid_t>& roots) {
    TreeSample sample;
    for (pid_t root : roots) {
        for (pid_t pid : process_tree(root)) add_process(pid, sample);
    }
    return sample;
}

inline TreeSample sample_tree(pid_t root) { return sample_trees({root}); }

// Resident kilobytes of `root` and every process below it.
inline long tree_rss_kb(pid_t root) { return sample_tree(root).rss_kb; }

// Samples the trees of `roots` every `period` on a thread of its own while it exists and keeps
// the peaks; the roots may come and go.
class PeakSampler {
  public:
    explicit PeakSampler(std::vector<pid_t> roots,
                         std::chrono::milliseconds period = std::chrono::milliseconds(50))
        : roots_(std::move(roots)), thread_([this, period] {
              while (!stop_.load()) {
                  const TreeSample s = sample_trees(roots_);
                  peak_rss_kb_.store(std::max(peak_rss_kb_.load(), s.rss_kb));
                  peak_anon_kb_.store(std::max(peak_anon_kb_.load(), s.anon_kb));
                  peak_pss_kb_.store(std::max(peak_pss_kb_.load(), s.pss_kb));
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~PeakSampler() { stop(); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    long peak_rss_kb() const { return peak_rss_kb_.load(); }
    long peak_anon_kb() const { return peak_anon_kb_.load(); }
    long peak_pss_kb() const { return peak_pss_kb_.load(); }

  private:
    const std::vector<pid_t> roots_;
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_rss_kb_{0};
    std::atomic<long> peak_anon_kb_{0};
    std::atomic<long> peak_pss_kb_{0};
    std::thread thread_;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// The ratio of each round's pair (a[i] / b[i]), for the spread of a comparison: rounds run in
// turns, so each pair met the same machine load.
inline std::vector<double> round_ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (b[i] > 0) ratios.push_back(a[i] / b[i]);
    }
    return ratios;
}

// "median r (rounds min-max, spread s%)": the spread is (max - min) / median of the rounds'
// ratios, the figure two runs of a benchmark must agree within.
inline std::string ratio_text(const std::vector<double>& a, const std::vector<double>& b) {
    const std::vector<double> ratios = round_ratios(a, b);
    if (ratios.empty()) return "no rounds";
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const double mid = median(ratios);
    char text[160];
    std::snprintf(text, sizeof text, "%.2f (rounds %.2f-%.2f, spread %.0f%%)", mid, *low, *high,
                  mid > 0 ? 100.0 * (*high - *low) / mid : 0.0);
    return text;
}

// One line per process of the tree under `root`: its PSS, RSS and command name, for seeing
// where a tree's memory goes.
inline void print_tree(pid_t root, const char* label) {
    for (pid_t pid : process_tree(root)) {
        TreeSample one;
        add_process(pid, one);
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::printf("  %s %-16s PSS %4ld MiB, RSS %4ld MiB\n", label, name.c_str(),
                    one.pss_kb / 1024, one.rss_kb / 1024);
    }
}

// What a process's proportional share (PSS, KiB) is made of, from /proc/PID/smaps, by kind of
// mapping: "heap and anonymous" (malloc'd and mmap'd memory, the JavaScript heap), "stacks",
// "libraries" (.so files), "fonts", "engine resources" (Chromium's .pak and ICU data files),
// "other files" and "shared memory" (/dev/shm, memfd: what processes hand each other, such as
// drawn frames).
inline std::map<std::string, long> pss_by_kind(pid_t pid) {
    std::map<std::string, long> kinds;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    std::string kind = "heap and anonymous";
    const auto ends = [](const std::string& text, const char* suffix) {
        const std::string s(suffix);
        return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
    };
    while (std::getline(smaps, line)) {
        if (line.empty()) continue;
        // A mapping's first line: "start-end perms offset dev inode [path]".
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            std::istringstream in(line);
            std::string range, perms, offset, dev, inode, path;
            in >> range >> perms >> offset >> dev >> inode;
            std::getline(in, path);
            path.erase(0, path.find_first_not_of(' '));
            if (path.empty() || path == "[heap]" || path.rfind("[anon", 0) == 0) {
                kind = "heap and anonymous";
            } else if (path.rfind("[stack", 0) == 0) {
                kind = "stacks";
            } else if (path.rfind("/dev/shm", 0) == 0 || path.rfind("/memfd:", 0) == 0 ||
                       path.find("(deleted)") != std::string::npos) {
                kind = "shared memory";
            } else if (path.find(".so") != std::string::npos) {
                kind = "libraries";
            } else if (ends(path, ".ttf") || ends(path, ".ttc") || ends(path, ".otf") ||
                       path.find("fontconfig") != std::string::npos) {
                kind = "fonts";
            } else if (ends(path, ".pak") || ends(path, ".dat") || ends(path, ".bin")) {
                kind = "engine resources";
            } else if (path[0] == '[') {
                kind = "heap and anonymous";  // [vvar], [vdso] and the like: next to nothing
            } else {
                kind = "other files";
            }
            continue;
        }
        if (line.rfind("Pss:", 0) == 0) kinds[kind] += std::atol(line.c_str() + 4);
    }
    return kinds;
}

// A whole number from the environment variable `name`, or `fallback`.
inline int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

}  // namespace zemlo::bench
