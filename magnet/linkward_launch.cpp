#include "magnet/linkward_launch.h"

#include <string>

#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"

namespace zemlo::magnet {

bool run_elevated(const std::filesystem::path& program, std::string_view argument) {
    std::error_code ec;
    const std::filesystem::path path =
        program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : program;
    if (ec) return false;
    return os::start_detached(path, {std::string(argument)});
}

void wait_for_linkward(const Pause& pause) {
    while (os::count_processes_named("linkward") > 0) {
        if (!pause(kLinkwardPollPeriod)) return;
    }
}

void LinkwardProgram::run(std::string_view command, const Pause& pause) {
    // A program that did not start leaves nothing to wait for; the caller reads whatever
    // the settings file holds.
    run_elevated(program_, command);
    wait_for_linkward(pause);
}

}  // namespace zemlo::magnet
