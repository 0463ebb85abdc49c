#include "magnet/linkward_launch.h"

#include <signal.h>

#include <optional>
#include <string>

#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"

namespace zemlo::magnet {
namespace {

std::filesystem::path program_or_self(const std::filesystem::path& program) {
    if (!program.empty()) return program;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

// Waits until `child` (when given) has ended and been reaped and no process named "linkward"
// runs, for at most `limit`. The child is watched by its id as well, since the name says
// nothing before it has started the program. `*reaped` tells whether the child was reaped.
LinkwardWait wait_until_ended(const Pause& pause, std::chrono::milliseconds limit,
                              std::optional<pid_t> child, bool* reaped) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    *reaped = !child;
    while (true) {
        *reaped = *reaped || os::has_exited(*child);
        if (*reaped && os::count_processes_named("linkward") == 0) return LinkwardWait::kEnded;
        if (std::chrono::steady_clock::now() >= deadline) return LinkwardWait::kTimeLimit;
        if (!pause(kLinkwardPollPeriod)) return LinkwardWait::kGivenUp;
    }
}

}  // namespace

bool run_elevated(const std::filesystem::path& program, std::string_view argument) {
    const std::filesystem::path path = program_or_self(program);
    if (path.empty()) return false;
    return os::start_detached(path, {std::string(argument)});
}

LinkwardWait wait_for_linkward(const Pause& pause, std::chrono::milliseconds limit) {
    bool reaped = false;
    return wait_until_ended(pause, limit, std::nullopt, &reaped);
}

void LinkwardProgram::run(std::string_view command, const Pause& pause) {
    const std::filesystem::path path = program_or_self(program_);
    // A program that did not start leaves nothing to wait for; the caller reads whatever
    // the settings file holds.
    if (path.empty()) return;
    const std::optional<pid_t> pid = os::start_program(path, {std::string(command)});
    if (!pid) return;
    bool reaped = false;
    const LinkwardWait end = wait_until_ended(pause, limit_, pid, &reaped);
    if (reaped) return;  // another installation's run still going is left alone
    if (end == LinkwardWait::kTimeLimit) {
        // Not reaped, so the id is still our child's.
        ::kill(*pid, SIGKILL);
        os::wait_for_exit(*pid);
    } else {
        os::reap_in_background(*pid);
    }
}

}  // namespace zemlo::magnet
