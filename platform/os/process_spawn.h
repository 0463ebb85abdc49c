// Starting programs directly, with an argument vector and never through a shell, so no
// argument can run a command.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::os {

// Starts `program` with `args` (argv[0] is the program path) and returns its process id, or
// nullopt when it could not be started. The caller must reap it (wait_for_exit).
std::optional<pid_t> start_program(const std::filesystem::path& program,
                                   const std::vector<std::string>& args);

// Starts `program` without waiting for it; a background thread reaps it when it ends.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts `program` without waiting for it, with `input` on its standard input: a pipe that a
// background thread fills and closes, then reaps the program. What must stay off the command
// line (other local users read those in /proc) is handed over this way. A program that ends
// before it has read all of it ends the writing, never this process.
bool start_detached_with_input(const std::filesystem::path& program,
                               const std::vector<std::string>& args, std::string input);

// Reaps the started process `pid` on a background thread when it ends.
void reap_in_background(pid_t pid);

// Whether the started process `pid` has ended; reaps it when it has. Once true, `pid` is no
// longer this process's child: call nothing else on it.
bool has_exited(pid_t pid);

// Waits until the process ends and returns its exit status (-1 when it did not exit normally).
int wait_for_exit(pid_t pid);

}  // namespace zemlo::os
