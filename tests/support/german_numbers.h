// Sets the C library's numeric locale to German ("," as the decimal mark) for the life of the
// object, as Qt does when the environment names a German locale. The locale is compiled from
// the system's locale sources (package `locales`) into a private folder once per process, so
// the test does not depend on which locales the machine has generated.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zemlo::test {

class GermanNumbers {
  public:
    GermanNumbers() {
        static TempDir folder;
        static const bool compiled = compile(folder.path());
        if (!compiled) return;
        ::setenv("LOCPATH", folder.path().c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~GermanNumbers() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
    }
    GermanNumbers(const GermanNumbers&) = delete;
    GermanNumbers& operator=(const GermanNumbers&) = delete;

    // True when the locale is in force (then printf writes 1.5 as "1,5").
    bool active() const { return active_; }

  private:
    static bool compile(const std::filesystem::path& folder) {
        const std::string out = (folder / "de_DE.UTF-8").string();
        const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv),
                           environ) != 0) {
            return false;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool active_ = false;
};

}  // namespace zemlo::test
