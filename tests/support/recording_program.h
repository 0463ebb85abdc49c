// A stand-in for a program the system under test starts (the desktop's opener, a media
// player): a shell script that writes its arguments, one a line, to a file and exits with 0.
// The file appears complete or not at all (written beside it and renamed), so a test may read
// it as soon as it exists.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace zemlo::test {

// Writes the stand-in `program`, recording into `args_file`.
inline void write_recording_program(const std::filesystem::path& program,
                                    const std::filesystem::path& args_file) {
    const std::string args = args_file.string();
    write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                            ".tmp' && mv '" + args + ".tmp' '" + args + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

}  // namespace zemlo::test
