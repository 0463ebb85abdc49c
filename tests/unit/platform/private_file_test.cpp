// Zemlo's own files: the permission bits they are created with under different umasks, and
// what happens when something other than a regular file sits at their names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/atomic_file.h"
#include "platform/os/ini_file.h"
#include "platform/os/instance_lock.h"
#include "platform/os/state_file.h"
#include "support/file_kinds.h"
#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

using test::mode_of;
using test::TempDir;
using test::UmaskScope;

constexpr int kUmasks[] = {022, 077};

TEST(PrivateFileModes, NewFilesAndFoldersAreNeverWiderThanPrivateOrTheUmask) {
    for (const int mask : kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        UmaskScope scope(static_cast<mode_t>(mask));
        IniFile config(dir / "config");
        ASSERT_TRUE(config.write("down", "save_path", "/d/"));
        ASSERT_TRUE(replace_file(dir / "download.dll", "identity"));
        ASSERT_TRUE(replace_file(dir / "shared.desktop", "entry", FileAccess::kShared));
        ASSERT_TRUE(make_private_folders(dir / "state" / "inner"));
        { FileLock lock(dir / "other"); }
        InstanceLock::acquire(dir.path());
        std::string temporary;
        const int fd = create_temporary_file(dir / "tmp", 0600, &temporary);
        ASSERT_GE(fd, 0);
        ::close(fd);

        const struct {
            const char* name;
            std::filesystem::path path;
            int expected;
        } cases[] = {
            {"settings file", dir / "config", 0600 & ~mask},
            {"its lock file", dir / "config.lock", 0600 & ~mask},
            {"identity file", dir / "download.dll", 0600 & ~mask},
            {"temporary file", temporary, 0600 & ~mask},
            {"other lock file", dir / "other.lock", 0600 & ~mask},
            {"instance lock", dir / InstanceLock::kFileName, 0600 & ~mask},
            {"state folder", dir / "state", 0700 & ~mask},
            {"inner state folder", dir / "state" / "inner", 0700 & ~mask},
            {"shared desktop file", dir / "shared.desktop", 0666 & ~mask},
        };
        for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.expected) << c.name;
        // No temporary file of a write is left behind.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "config.lock") continue;
            EXPECT_FALSE(name.starts_with("config.") || name.starts_with("download.dll.")) << name;
        }
    }
}

TEST(PrivateFileModes, AnExistingFileIsNeverWidened) {
    TempDir dir;
    UmaskScope scope(0);
    const struct {
        const char* name;
        mode_t before;
        FileAccess access;
        int after;
    } cases[] = {
        {"private file written 0644 by an earlier version", 0644, FileAccess::kPrivate, 0600},
        {"private file the user narrowed", 0400 | 0200, FileAccess::kPrivate, 0600},
        {"private file without group bits", 0600, FileAccess::kPrivate, 0600},
        {"shared file keeps its bits", 0640, FileAccess::kShared, 0640},
        {"shared file narrow as it was", 0600, FileAccess::kShared, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "file";
        test::write_file(path, "old");
        ::chmod(path.c_str(), c.before);
        ASSERT_TRUE(replace_file(path, "new", c.access));
        EXPECT_EQ(test::read_file(path), "new");
        EXPECT_EQ(mode_of(path), c.after);
        std::filesystem::remove(path);
    }
    // An existing folder keeps its bits.
    std::filesystem::create_directory(dir / "mine");
    ::chmod((dir / "mine").c_str(), 0755);
    ASSERT_TRUE(make_private_folders(dir / "mine" / "state"));
    EXPECT_EQ(mode_of(dir / "mine"), 0755);
    EXPECT_EQ(mode_of(dir / "mine" / "state"), 0700);
}

// Every kind of non-file at the settings file's name: reading gives the default at once
// (nothing blocks on a FIFO), writing fails and leaves the thing as it was.
TEST(PrivateFileKinds, SettingsFileThatIsNoRegularFileFailsAtOnceAndStays) {
    const std::string text = "[down]\nsave_path=/mine/\n";
    for (const test::FileKind kind : test::kAllFileKinds) {
        SCOPED_TRACE(test::name_of(kind));
        TempDir dir;
        const auto path = dir / "config";
        test::plant(kind, path, text);
        const bool read_only = kind == test::FileKind::kReadOnly;
        ASSERT_TRUE(test::finishes_within([&] { IniFile(path).read("down", "save_path", ""); }));
        ASSERT_TRUE(test::finishes_within([&] { IniFile(path).write("down", "save_path", "x"); }));
        EXPECT_EQ(IniFile(path).read("down", "save_path", "default"),
                  read_only ? "/mine/" : "default");
        EXPECT_FALSE(IniFile(path).write("down", "save_path", "/other/"));
        EXPECT_TRUE(IniFile(path).take("down", "save_path").empty());
        EXPECT_TRUE(test::still_planted(kind, path, text));
        EXPECT_FALSE(replace_file(path, "x"));
        EXPECT_TRUE(test::still_planted(kind, path, text));
        EXPECT_EQ(read_whole_file(path).has_value(), read_only);
    }
}

TEST(PrivateFileKinds, LockFilesThatAreNoRegularFilesAreNotTaken) {
    for (const test::FileKind kind :
         {test::FileKind::kFifo, test::FileKind::kDanglingLink, test::FileKind::kFolder}) {
        SCOPED_TRACE(test::name_of(kind));
        TempDir dir;
        test::plant(kind, dir / "config.lock", "");
        test::plant(kind, dir / InstanceLock::kFileName, "");
        ASSERT_TRUE(test::finishes_within([&] { FileLock lock(dir / "config"); }));
        EXPECT_FALSE(FileLock(dir / "config").held());
        EXPECT_FALSE(IniFile(dir / "config").write("a", "b", "c"));
        EXPECT_EQ(InstanceLock::acquire(dir.path()).role(), InstanceLock::Role::kUndecided);
        EXPECT_TRUE(test::still_planted(kind, dir / "config.lock", ""));
        EXPECT_FALSE(std::filesystem::exists(dir / "config"));
    }
}

TEST(PrivateFileKinds, DescriptionsNameWhatWasFound) {
    TempDir dir;
    const struct {
        test::FileKind kind;
        const char* words;
    } cases[] = {
        {test::FileKind::kFifo, "not a regular file"},
        {test::FileKind::kDanglingLink, "symbolic link"},
        {test::FileKind::kFolder, "folder"},
        {test::FileKind::kReadOnly, "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::name_of(c.kind));
        const auto path = dir / test::name_of(c.kind);
        test::plant(c.kind, path, "x");
        EXPECT_NE(describe_file_error(replace_refusal(path)).find(c.words), std::string::npos);
    }
    EXPECT_EQ(replace_refusal(dir / "missing"), 0);
}

}  // namespace
}  // namespace zemlo::os
