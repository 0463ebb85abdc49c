// What a whole-program test or benchmark sets up before it starts Zemlo: a run directory with a
// copy of the program and stand-ins for its companion programs, and the environment Qt
// WebEngine programs need on this machine.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zemlo::test {

// Creates `run` (when missing) with a copy of `program` under `name` and companion programs
// (linkward, player) that do nothing. Returns `run`.
inline std::filesystem::path install_program(const std::filesystem::path& run,
                                             const std::filesystem::path& program,
                                             const std::string& name = "Zemlo") {
    namespace fs = std::filesystem;
    fs::create_directories(run);
    fs::copy_file(program, run / name, fs::copy_options::overwrite_existing);
    for (const char* companion : {"linkward", "player"}) {
        write_file(run / companion, "#!/bin/sh\nexit 0\n");
        fs::permissions(run / companion, fs::perms::owner_all);
    }
    return run;
}

// Sandbox off (as the tests run Qt WebEngine); no GPU process when run as root.
inline std::vector<std::string> web_engine_env() {
    std::vector<std::string> env = {"QTWEBENGINE_DISABLE_SANDBOX=1"};
    if (::geteuid() == 0) env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu");
    return env;
}

}  // namespace zemlo::test
