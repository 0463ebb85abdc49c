// Program entry of `linkward`: performs one command on the `magnet:` association and ends.
// It shows no window; a failure is told on standard error and in the exit status.
#include <cstdio>

#include "linkward/linkward_command.h"
#include "platform/os/run_directory.h"

int main(int argc, char** argv) {
    const std::optional<zemlo::linkward::Command> command =
        zemlo::linkward::parse_command(argc, argv);
    if (!command) {
        std::fputs("usage: linkward set|del|get\n", stderr);
        return 2;
    }
    zemlo::os::AssociationStore store(zemlo::os::XdgDirs::from_environment());
    const zemlo::linkward::CommandResult result =
        zemlo::linkward::run_command(
        *command, zemlo::FileLocations::for_program(zemlo::os::run_directory()), store);
    if (!result.ok) {
        std::fprintf(stderr, "linkward: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
