#include "platform/os/process_spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/os/file_io.h"

extern char** environ;

namespace zemlo::os {
namespace {

std::optional<pid_t> spawn(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    std::string argv0 = program.string();
    argv.push_back(argv0.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

// Writes `input` to the pipe `fd` with SIGPIPE held back on this thread, so a reader that has
// gone ends the write (EPIPE) instead of this process; the signal raised then is taken back.
void write_to_pipe(int fd, std::string_view input) {
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    if (!write_all(fd, input) && errno == EPIPE) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

std::optional<pid_t> start_program(const std::filesystem::path& program,
                                   const std::vector<std::string>& args) {
    return spawn(program, args, nullptr);
}

bool start_detached_with_input(const std::filesystem::path& program,
                               const std::vector<std::string>& args, std::string input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copy open across exec; the pipe's own ends close there.
    ::posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    const std::optional<pid_t> pid = spawn(program, args, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    const int writer = fds[1];
    if (!pid) {
        ::close(writer);
        return false;
    }
    try {
        std::thread([pid = *pid, writer, input = std::move(input)] {
            write_to_pipe(writer, input);
            ::close(writer);
            wait_for_exit(pid);
        }).detach();
    } catch (const std::system_error&) {
        // No thread (the system's limit): the program sees the end of its input at once.
        ::close(writer);
    }
    return true;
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
