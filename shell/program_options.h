// The command line's own options, answered before anything else starts: `--help` and
// `--version` print to standard output and end the program with 0, with no instance hand-off
// and no display needed. Every other argument (a magnet link, Qt's own options) is left to
// the program.
#pragma once

#include <string>

namespace zemlo {

enum class ProgramOption { kRun, kHelp, kVersion };

// What the command line asks for; the first of `--help`/`-h` and `--version`/`-V` decides.
ProgramOption program_option(int argc, const char* const* argv);

// The texts printed for them, each ending with a new line.
std::string help_text();
std::string version_text();

}  // namespace zemlo
