#include "platform/os/process_spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace zemlo::os {

std::optional<pid_t> start_program(const std::filesystem::path& program,
                                   const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string argv0 = program.string();
    argv.push_back(argv0.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::optional<pid_t> pid = start_program(program, args);
    if (!pid) return false;
    reap_in_background(*pid);
    return true;
}

void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] { wait_for_exit(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread for the wait (the system's limit): the program runs all the same; only
        // its exit status stays unread until this process ends.
    }
}

bool has_exited(pid_t pid) {
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // An id that is no child of ours (already reaped) has nothing left to wait for.
    return result == pid || (result < 0 && errno == ECHILD);
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zemlo::os
