// zemlo-fetch as a program: killed at random points and run again it still ends with the
// source's bytes; an interrupt keeps the resume point; wrong command lines and failed
// downloads end with their exit status and a message.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "download/http_state_file.h"
#include "fault_server.h"
#include "support/file_kinds.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using namespace std::chrono_literals;
using zemlo::test::FaultReply;
using zemlo::test::FaultRequest;
using zemlo::test::FaultServer;
using zemlo::test::serve_file;
using zemlo::test::TempDir;

// Data sizes and resume thresholds in these tests are multiples of this, so 4 * S is 524288 bytes.
constexpr std::int64_t S = 131072;

using zemlo::test::make_data;

using zemlo::test::sha256;

// One run of zemlo-fetch with its standard output and error in files.
class Fetch {
  public:
    // Starts the program at once: the child sends its output to the two files and then becomes
    // zemlo-fetch, while the parent returns from the constructor with the child's pid. Tests
    // follow it with signal() and wait().
    Fetch(const std::vector<std::string>& args, const std::filesystem::path& logs)
        : out_(logs / "stdout"), err_(logs / "stderr") {
        pid_ = ::fork();
        if (pid_ == 0) {
            // O_TRUNC empties what an earlier run left, so runs sharing one log folder do not mix
            // their text. Read out() and err() of a run before starting the next one in the same
            // folder.
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // execv wants mutable strings, so argv points into these copies. They must outlive the
            // call and must not be resized once the pointers are taken. If execv fails, _exit ends
            // the child with 127 without running the exit handlers it inherited from the test
            // program.
            std::vector<std::string> copies = args;
            std::vector<char*> argv{const_cast<char*>(ZEMLO_FETCH)};
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ZEMLO_FETCH, argv.data());
            ::_exit(127);
        }
    }
    // Covers a test that leaves early, for example on a failed ASSERT: the child is killed and
    // reaped rather than left running. Once status_ is set the pid has been reaped and may belong
    // to another process, so nothing is sent.
    ~Fetch() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait(10s);
        }
    }

    // Call this only before wait() has returned a status, because a reaped pid can be given to
    // another process.
    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status (128 + signal when killed), or nullopt when still running at `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // A child can be reaped only once, so its status is kept and later calls return it without
        // asking the system again.
        while (!status_) {
            int raw = 0;
            // With WNOHANG the call returns 0 while the child runs, so the loop keeps polling
            // instead of blocking past the limit.
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                // An exit status is returned as it is and a death by signal as 128 plus its
                // number: SIGKILL is 9 and gives 137.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            // The deadline is tested after the poll, so even a zero limit looks at the child once.
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

    // The text is complete only after wait() has returned a status; before that it is whatever has
    // been written so far.
    std::string out() const { return zemlo::test::read_file(out_); }
    std::string err() const { return zemlo::test::read_file(err_); }

  private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    // Empty until the child has been reaped; both wait() and the destructor go by it.
    std::optional<int> status_;
};

// A file server with paced answers, so that a download takes a few seconds.
class SlowServer {
  public:
    // Each answer comes from serve_file and is then slowed to the given rate. The start of its
    // range is noted so that a test can tell where a run began to fetch.
    SlowServer(std::string data, std::int64_t bytes_per_second)
        : data_(std::move(data)), server_([this, bytes_per_second](const FaultRequest& q) {
              FaultReply r = serve_file(data_, q);
              // Requests without a range and those for just byte 1 are left out. If the latter
              // were noted, the smallest start in the interrupt test would be 1 instead of the
              // resume offset.
              if (q.range && !(q.range->first == 1 && q.range->second == 1)) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  firsts_.push_back(q.range->first);
              }
              r.bytes_per_second = bytes_per_second;
              return r;
          }) {}
    std::string url() const { return server_.url("/data.bin"); }
    // Hands over the starts noted so far and leaves the list empty, so the next call reports only
    // requests made after this one.
    std::vector<std::int64_t> take_firsts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(firsts_, {});
    }

  private:
    std::string data_;
    std::mutex mutex_;
    std::vector<std::int64_t> firsts_;  // first byte of every segment request
    // Declared last because its handler uses the data, the mutex and the list: they are built
    // before the server can answer and destroyed after it is gone.
    FaultServer server_;
};

// Ten runs of one command in one folder are killed after 50 to 1500 ms, each starting from
// whatever the previous one left there. A last undisturbed run must then finish.
TEST(ZemloFetch, KilledAtRandomPointsAndRunAgainEndsWithTheSourcesBytes) {
    TempDir dir;
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directory(out);
    // This is 6291533 bytes, not a multiple of S. A single answer at 786432 bytes per second would
    // need about eight seconds, far longer than the longest delay before a kill.
    const std::string data = make_data(48 * S + 77, 21);
    SlowServer server(data, 768 * 1024);
    const unsigned seed = std::random_device{}();
    // The seed is printed with a failure, so the same series of delays can be used again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> when(50, 1500);
    const std::vector<std::string> args{server.url(), "-o", out.string(), "-n", "4"};
    for (int round = 0; round < 10; ++round) {
        // The logs go beside the output folder, not into it, because the loop at the end takes the
        // files in that folder for downloads.
        Fetch fetch(args, dir.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(when(random)));
        fetch.signal(SIGKILL);
        const std::optional<int> status = fetch.wait(10s);
        ASSERT_TRUE(status);
        // Done before the kill came: the run succeeded, and the next one downloads anew.
        EXPECT_TRUE(*status == 128 + SIGKILL || *status == 0) << fetch.err();
    }
    Fetch last(args, dir.path());
    ASSERT_EQ(last.wait(120s), 0) << last.err();
    // The path is read from standard output rather than assumed, since an earlier round may
    // already have finished a file in this folder.
    std::string path = last.out();
    ASSERT_FALSE(path.empty());
    path.pop_back();  // the line end
    EXPECT_EQ(sha256(zemlo::test::read_file(path)), sha256(data));
    // Every finished file is whole; nothing of the finished download is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        // Skips names that contain this text anywhere, so .tarvikcfg and .tarvikown files are
        // passed over too. Killed rounds may leave such files; the rest must hold the full data.
        if (name.find(".tarvik") != std::string::npos) continue;
        EXPECT_EQ(sha256(zemlo::test::read_file(entry.path())), sha256(data)) << name;
    }
    const std::string finished = std::filesystem::path(path).filename().string();
    // Only the name of the last finished file is checked here, since helper files of another name
    // may come from a killed round.
    EXPECT_FALSE(std::filesystem::exists(out / (finished + ".tarvik")));
    EXPECT_FALSE(std::filesystem::exists(out / (finished + ".tarvikcfg")));
}

TEST(ZemloFetch, InterruptKeepsTheResumePointAndTheNextRunContinues) {
    TempDir dir;
    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directory(out);
    // This is 5242880 bytes, about ten seconds at 524288 bytes per second, which leaves time to
    // interrupt the run after the first 4 * S bytes.
    const std::string data = make_data(40 * S, 22);
    SlowServer server(data, 512 * 1024);
    const std::vector<std::string> args{server.url(), "-o", out.string(), "-n", "1"};
    {
        Fetch first(args, dir.path());
        const std::filesystem::path state = out / "data.bin.tarvikcfg";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The state file may not exist yet or may not be readable, and then the loop just tries
        // again. If the deadline passes, the signal is still sent and the check of the saved
        // offset below fails.
        while (std::chrono::steady_clock::now() < deadline) {
            const auto saved = zemlo::download::read_state_file(state);
            if (saved && saved->resume_offset >= 4 * S) break;
            std::this_thread::sleep_for(20ms);
        }
        first.signal(SIGINT);
        // A process killed by SIGINT would also be reported as 130 (128 + 2), so the message
        // checked next is what shows that the program handled the signal itself.
        EXPECT_EQ(first.wait(30s), 130);
        EXPECT_NE(first.err().find("run the same command again to resume"), std::string::npos);
        // Plain progress lines when standard error is not a terminal.
        EXPECT_NE(first.err().find("% "), std::string::npos) << first.err();
        EXPECT_NE(first.err().find("/s"), std::string::npos);
    }
    // Read again after the exit, because the offset may have moved on between the last poll and
    // the end of the run.
    const auto saved = zemlo::download::read_state_file(out / "data.bin.tarvikcfg");
    ASSERT_TRUE(saved);
    ASSERT_GE(saved->resume_offset, 4 * S);
    // Drops the starts noted during the first run, so the minimum below speaks for the second run
    // alone.
    server.take_firsts();
    Fetch second(args, dir.path());
    ASSERT_EQ(second.wait(120s), 0) << second.err();
    EXPECT_EQ(zemlo::test::read_file(out / "data.bin"), data);
    const std::vector<std::int64_t> firsts = server.take_firsts();
    ASSERT_FALSE(firsts.empty());
    // A smaller start would mean that saved bytes were fetched again, a larger one that the bytes
    // from the resume offset on were not asked for.
    EXPECT_EQ(*std::min_element(firsts.begin(), firsts.end()), saved->resume_offset);
}

TEST(ZemloFetch, ExitStatusAndMessage) {
    TempDir dir;
    const std::string data = make_data(3 * S, 23);
    // Any path but /data.bin gets a 404, which the case with /missing.bin relies on.
    FaultServer server([&](const FaultRequest& q) {
        if (q.path == "/data.bin") return serve_file(data, q);
        FaultReply r;
        r.status = 404;
        return r;
    });
    const std::string folder = dir.path().string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;  // part of standard error
    };
    // Status 2 goes with a command line that is refused, 1 with a download that fails and 0 with
    // success.
    const Case cases[] = {
        {"no URL", {"-o", folder}, 2, "no URL given"},
        {"unknown option", {server.url("/data.bin"), "--fast"}, 2, "unknown option --fast"},
        {"not http", {"ftp://127.0.0.1/x", "-o", folder}, 2, "only http and https"},
        {"segments out of range", {server.url("/data.bin"), "-n", "0"}, 2, "-n wants a number"},
        {"missing folder", {server.url("/data.bin"), "-o", folder + "/none"}, 2, "is not a folder"},
        {"cookie with a line break",
         {server.url("/data.bin"), "-o", folder, "--cookie", "a=1\r\nX: y"},
         2,
         "must not contain line breaks"},
        {"not found on the server",
         {server.url("/missing.bin"), "-o", folder},
         1,
         "download failed: the server gave no usable answer (code 2000)"},
        {"success", {server.url("/data.bin"), "-o", folder}, 0, "saved"},
    };
    // The cases share one folder, and only the last is meant to save anything there, so the
    // data.bin read after the loop comes from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetch fetch(c.args, dir.path());
        EXPECT_EQ(fetch.wait(60s), c.status);
        EXPECT_NE(fetch.err().find(c.message), std::string::npos) << fetch.err();
    }
    EXPECT_EQ(zemlo::test::read_file(dir / "data.bin"), data);
}

// The files belong to the output path: a run interrupted by SIGTERM and run again with a
// refreshed link (same name, another query string) resumes when the server's validator agrees
// (no validator before and none now agrees, the size being equal) and starts over in place when
// it does not. Either way the finished run leaves only the file itself.
TEST(ZemloFetch, ARerunWithARefreshedLinkResumesByTheOutputName) {
    struct Case {
        const char* name;
        std::string first_etag;
        std::string second_etag;
        bool second_data_changes;
        bool resumes;
    };
    const Case cases[] = {
        {"same validator", "\"v1\"", "\"v1\"", false, true},
        {"no validator before nor now", "", "", false, true},
        {"validator changed", "\"v1\"", "\"v2\"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path out = dir / "out";
        std::filesystem::create_directory(out);
        const std::string first_data = make_data(40 * S, 24);
        // The bytes change along with the validator. Resuming on the old part would then give a
        // mixed file, which the comparison with second_data would catch.
        const std::string second_data = c.second_data_changes ? make_data(40 * S, 25) : first_data;
        std::mutex mutex;
        // Switches the server to the second answer. The mutex guards it and firsts, as both the
        // handler and the test use them.
        bool second = false;
        std::vector<std::int64_t> firsts;
        FaultServer server([&](const FaultRequest& q) {
            std::lock_guard<std::mutex> lock(mutex);
            FaultReply r = second ? serve_file(second_data, q, c.second_etag)
                                  : serve_file(first_data, q, c.first_etag);
            // Only the second run's starts are noted, again without the request for byte 1 alone.
            if (second && q.range && !(q.range->first == 1 && q.range->second == 1)) {
                firsts.push_back(q.range->first);
            }
            // Only the first run is slowed, to leave time for the signal; the second may go at
            // full speed.
            if (!second) r.bytes_per_second = 512 * 1024;
            return r;
        });
        // The token changes the URL but not its last path part, so both runs write to data.bin.
        const auto run_args = [&](const char* token) {
            return std::vector<std::string>{server.url("/data.bin?token=") + token, "-o",
                                            out.string(), "-n", "1"};
        };
        std::int64_t resume = 0;
        {
            Fetch first(run_args("first"), dir.path());
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < deadline) {
                const auto saved = zemlo::download::read_state_file(out / "data.bin.tarvikcfg");
                if (saved && saved->resume_offset >= 4 * S) break;
                std::this_thread::sleep_for(20ms);
            }
            first.signal(SIGTERM);
            // A process killed by SIGTERM would give 143 (128 + 15), so 130 shows that the program
            // caught the signal and chose its own exit status.
            ASSERT_EQ(first.wait(30s), 130) << first.err();
            resume = zemlo::download::read_state_file(out / "data.bin.tarvikcfg")->resume_offset;
            ASSERT_GE(resume, 4 * S);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            second = true;
        }
        Fetch again(run_args("refreshed"), dir.path());
        ASSERT_EQ(again.wait(120s), 0) << again.err();
        EXPECT_EQ(zemlo::test::read_file(out / "data.bin"), second_data);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            names.push_back(e.path().filename().string());
        }
        // Comparing the whole listing also rules out a numbered second copy and any helper file.
        EXPECT_EQ(names, std::vector<std::string>{"data.bin"});
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(firsts.empty());
        // The resume offset is at least 4 * S, so it cannot be confused with the 0 of a fresh
        // start.
        EXPECT_EQ(*std::min_element(firsts.begin(), firsts.end()), c.resumes ? resume : 0);
    }
}

// A FIFO, a dangling link or a folder under a helper file's name never holds zemlo-fetch up:
// the run completes, and SIGTERM or SIGINT during a run ends it with its files kept.
TEST(ZemloFetch, SpecialFilesNeverHoldItUpAndSignalsEndIt) {
    const std::string data = make_data(24 * S, 26);
    SlowServer server(data, 1024 * 1024);
    for (const auto kind : {zemlo::test::FileKind::kFifo, zemlo::test::FileKind::kDanglingLink,
                            zemlo::test::FileKind::kFolder}) {
        // 0 stands for no signal: that run goes to its end and its file is compared with the
        // source.
        for (const int sig : {0, SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(zemlo::test::name_of(kind)) + ", signal " +
                         std::to_string(sig));
            TempDir dir;
            const auto outside = dir / "outside";
            const auto out = dir / "out";
            std::filesystem::create_directory(out);
            // Planted before the start, so the program meets it as soon as it uses the name.
            zemlo::test::plant(kind, out / "data.bin.tarvikown", "kept", outside);
            Fetch fetch({server.url(), "-o", out.string(), "-n", "2"}, dir.path());
            if (sig != 0) {
                std::this_thread::sleep_for(1500ms);
                fetch.signal(sig);
                EXPECT_EQ(fetch.wait(30s), 130) << fetch.err();
            } else {
                ASSERT_EQ(fetch.wait(120s), 0) << fetch.err();
                // The first line of standard output is the path of the saved file.
                const std::string saved = fetch.out().substr(0, fetch.out().find('\n'));
                EXPECT_EQ(zemlo::test::read_file(saved), data);
            }
            // Had anything been written through the dangling link, this file would now exist.
            EXPECT_FALSE(std::filesystem::exists(outside));
            // The FIFO and the folder must still be in place afterwards; for the dangling link
            // only the check above applies.
            if (kind != zemlo::test::FileKind::kDanglingLink) {
                EXPECT_TRUE(zemlo::test::still_planted(kind, out / "data.bin.tarvikown", "kept"));
            }
        }
    }
}

}  // namespace
