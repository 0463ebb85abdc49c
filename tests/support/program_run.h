// Runs a program of the project as a child process for end-to-end tests: its standard error
// goes to a file the test can read (and its standard output too, when a file is given), with
// extra environment variables for the child only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace zemlo::test {

class ProgramRun {
  public:
    ProgramRun(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& stderr_file,
               const std::vector<std::string>& extra_env = {},
               const std::filesystem::path& stdout_file = {})
        : stderr_file_(stderr_file) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) ::dup2(fd, 2);
            if (!stdout_file.empty()) {
                int out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out >= 0) ::dup2(out, 1);
            }
            for (const std::string& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            std::string argv0 = program.string();
            argv.push_back(argv0.data());
            std::vector<std::string> copies(args);
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~ProgramRun() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The exit code once the program has ended within `limit` (0: has it ended now?), else
    // nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exit_code_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exit_code_;
    }

    // Waits until the program's standard error contains `text`.
    bool wait_stderr(const std::string& text, std::chrono::milliseconds limit) {
        return wait_until([&] { return read_file(stderr_file_).find(text) != std::string::npos; },
                          limit);
    }

    std::string stderr_text() const { return read_file(stderr_file_); }
    pid_t pid() const { return pid_; }

    template <typename Pred>
    static bool wait_until(Pred pred, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }

  private:
    std::filesystem::path stderr_file_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// What a program that ran to its end left: its exit code (nullopt when it did not end within
// the limit; it is then killed) and its standard output and error.
struct ProgramResult {
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

// Runs `program` with `args` to its end; `dir` holds its output files.
inline ProgramResult run_to_end(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& dir,
                                const std::vector<std::string>& extra_env = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const std::filesystem::path out = dir / (program.filename().string() + ".out");
    const std::filesystem::path err = dir / (program.filename().string() + ".err");
    ProgramResult result;
    {
        ProgramRun run(program, args, err, extra_env, out);
        result.exit_code = run.wait_exit(limit);
    }
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

}  // namespace zemlo::test
