// The demo's installation and the package's side by side: this build installed twice, once in
// the portable layout the demo uses and once in the user layout of the package, both started
// for the same user. Each is a first instance with a lock of its own: the demo keeps its lock,
// settings and list in its own folder, the installed program in the user's XDG folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/os/ini_file.h"
#include "platform/os/instance_lock.h"
#include "settings/file_locations.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramRun;

// True when the lock file at `path` exists and another process holds its lock.
bool lock_is_held(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// A port of 127.0.0.1 where nothing listens (taken from the system, then given back).
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(InstallLayouts, TheDemoAndTheInstalledProgramRunSideBySide) {
    test::TempDir dir;
    for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(dir / sub);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

    // The package's install (the build's default layout) and the demo's (portable, as
    // scripts/demo configures it; chosen here at install time, on the same build).
    const fs::path installed = dir / "opt zemlo";
    const fs::path demo = dir / "demo" / "run";
    const test::ProgramResult user_install = test::run_to_end(
        ZEMLO_CMAKE, {"--install", ZEMLO_BUILD_DIR, "--prefix", installed.string()}, dir.path(), {},
        180s);
    ASSERT_EQ(user_install.exit_code, 0) << user_install.out << user_install.err;
    const test::ProgramResult demo_install = test::run_to_end(
        ZEMLO_CMAKE,
        {"-DCMAKE_INSTALL_PREFIX=" + demo.string(), "-DZEMLO_INSTALL_LAYOUT=portable", "-P",
         (fs::path(ZEMLO_BUILD_DIR) / "cmake_install.cmake").string()},
        dir.path(), {}, 180s);
    ASSERT_EQ(demo_install.exit_code, 0) << demo_install.out << demo_install.err;
    ASSERT_EQ(read_file_layout(installed / "installation"), FileLayout::kUser);
    ASSERT_EQ(read_file_layout(demo / "installation"), FileLayout::kPortable);

    // No service answers either of them: each shows its outage page and keeps running.
    const std::string base_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    for (const fs::path& prefix : {installed, demo}) {
        ASSERT_TRUE(os::IniFile(prefix / "installation").write("service", "base_url", base_url));
    }
    std::vector<std::string> env = test::web_engine_env();
    ProgramRun installed_run(installed / "Zemlo", {}, dir / "installed.err", env);
    const fs::path installed_lock = dir / "data" / "zemlo" / os::InstanceLock::kFileName;
    ASSERT_TRUE(ProgramRun::wait_until([&] { return lock_is_held(installed_lock); }, 60s))
        << installed_run.stderr_text();
    ProgramRun demo_run(demo / "Zemlo", {}, dir / "demo.err", env);
    const fs::path demo_lock = demo / os::InstanceLock::kFileName;
    ASSERT_TRUE(ProgramRun::wait_until([&] { return lock_is_held(demo_lock); }, 60s))
        << demo_run.stderr_text();

    // Neither handed over to the other and ended: both run, each on its own folder.
    EXPECT_FALSE(demo_run.wait_exit(3s)) << demo_run.stderr_text();
    EXPECT_FALSE(installed_run.wait_exit(0ms)) << installed_run.stderr_text();
    EXPECT_TRUE(fs::exists(demo / "config"));
    EXPECT_TRUE(fs::exists(dir / "config" / "zemlo" / "config"));
    EXPECT_FALSE(fs::exists(installed / "config"));
    EXPECT_FALSE(fs::exists(installed / os::InstanceLock::kFileName));

    // The demo's end gives back its lock only; the installed program keeps its own.
    ASSERT_EQ(::kill(demo_run.pid(), SIGTERM), 0);
    EXPECT_EQ(demo_run.wait_exit(60s), 0) << demo_run.stderr_text();
    EXPECT_FALSE(lock_is_held(demo_lock));
    EXPECT_TRUE(lock_is_held(installed_lock));
    ASSERT_EQ(::kill(installed_run.pid(), SIGTERM), 0);
    EXPECT_EQ(installed_run.wait_exit(60s), 0) << installed_run.stderr_text();
}

}  // namespace
}  // namespace zemlo
