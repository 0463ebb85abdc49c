// The files Zemlo keeps its own state in: only a regular file at the path is read or written
// (a FIFO never blocks, a link is never followed), files are private whatever the umask, and
// the helper files beside a download always fit the 255-byte name limit.
#include "download/own_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "download/helper_name.h"
#include "download/http_owner_file.h"
#include "download/http_part_file.h"
#include "download/http_state_file.h"
#include "download/http_task.h"
#include "support/file_kinds.h"
#include "support/temp_dir.h"

namespace zemlo::download {
namespace {

using test::FileKind;
using test::mode_of;
using test::TempDir;
using test::UmaskScope;

constexpr FileKind kKinds[] = {FileKind::kFifo, FileKind::kDanglingLink, FileKind::kFolder,
                               FileKind::kReadOnly};

// Reads and writes of the owner and state files with something else at their path: nothing
// blocks, nothing is written through a link, and only a regular file is read.
TEST(OwnFile, StateAndOwnerFilesAreReadOnlyFromRegularFiles) {
    const std::string owner_text = encode_owner_record(OwnerRecord{"t1", "\"v\"", {}});
    const std::string state_text = encode_state_file(100, 50);
    for (const FileKind kind : kKinds) {
        SCOPED_TRACE(test::name_of(kind));
        TempDir dir;
        const auto outside = dir / "outside";
        const auto owner = dir / "a.bin.tarvikown";
        const auto state = dir / "a.bin.tarvikcfg";
        test::plant(kind, owner, owner_text, outside);
        test::plant(kind, state, state_text, outside);
        const bool regular = kind == FileKind::kReadOnly;
        EXPECT_EQ(read_owner_file(owner).has_value(), regular);
        EXPECT_EQ(read_state_file(state).has_value(), regular);
        EXPECT_EQ(read_own_file(owner, 1024).has_value(), regular);
        EXPECT_TRUE(test::still_planted(kind, owner, owner_text));
        EXPECT_FALSE(std::filesystem::exists(outside));
    }
}

// A write replaces a planted link or FIFO by a regular file of its own; the link's target is
// never created. (A directory cannot be replaced by a file: the write fails.)
TEST(OwnFile, WritesReplaceWhatIsPlantedWithoutWritingThroughIt) {
    for (const FileKind kind : {FileKind::kFifo, FileKind::kDanglingLink}) {
        SCOPED_TRACE(test::name_of(kind));
        TempDir dir;
        const auto outside = dir / "outside";
        const auto owner = dir / "a.bin.tarvikown";
        const auto state = dir / "a.bin.tarvikcfg";
        test::plant(kind, owner, "kept", outside);
        test::plant(kind, state, "kept", outside);
        // Temporary files planted as well: they are removed, never written through.
        test::plant(kind, own_temp_path(owner), "kept", dir / "outside2");
        test::plant(kind, own_temp_path(state), "kept", dir / "outside3");
        ASSERT_TRUE(write_owner_file(owner, OwnerRecord{"t1", "v", {}}));
        ASSERT_TRUE(write_state_file(state, StateFileValues{10, 5}));
        EXPECT_EQ(read_owner_file(owner), (OwnerRecord{"t1", "v", {}}));
        EXPECT_EQ(read_state_file(state)->resume_offset, 5);
        for (const char* name : {"outside", "outside2", "outside3"}) {
            EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
        }
    }
    TempDir dir;
    std::filesystem::create_directory(dir / "a.bin.tarvikown");
    EXPECT_FALSE(write_owner_file(dir / "a.bin.tarvikown", OwnerRecord{"t1", "v", {}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bin.tarvikown.tmp"));
}

// The part file of a download: a FIFO, a link or a folder under its name is refused at once.
TEST(OwnFile, APartFileIsClaimedOnlyAsARegularFile) {
    for (const FileKind kind : {FileKind::kFifo, FileKind::kDanglingLink, FileKind::kFolder}) {
        for (const bool create_only : {false, true}) {
            SCOPED_TRACE(std::string(test::name_of(kind)) +
                         (create_only ? ", new file wanted" : ", resume"));
            TempDir dir;
            const auto outside = dir / "outside";
            const auto part = dir / "a.bin.tarvik";
            test::plant(kind, part, "kept", outside);
            HttpPartFile::ClaimResult result = HttpPartFile::ClaimResult::Claimed;
            bool created = true;
            EXPECT_EQ(HttpPartFile::claim(part, create_only, result, created), nullptr);
            EXPECT_NE(result, HttpPartFile::ClaimResult::Claimed);
            EXPECT_FALSE(created);
            EXPECT_TRUE(test::still_planted(kind, part, "kept"));
        }
    }
}

// Private files are 0600 whatever the umask allows beyond that, and never wider than the
// umask; a replacement never widens an existing file. Downloads follow the umask.
TEST(OwnFile, PrivateFilesAre0600AndDownloadsFollowTheUmask) {
    struct Case {
        mode_t umask;
        int private_mode;
        int download_mode;
    };
    for (const Case c : {Case{022, 0600, 0644}, Case{077, 0600, 0600}, Case{002, 0600, 0664},
                         Case{0277, 0400, 0400}}) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        TempDir dir;
        {
            UmaskScope mask(c.umask);
            ASSERT_TRUE(write_owner_file(dir / "a.tarvikown", OwnerRecord{"t", "", {}}));
            ASSERT_TRUE(write_state_file(dir / "a.tarvikcfg", StateFileValues{1, 0}));
            const int fd = open_own_file(dir / "log", O_WRONLY | O_CREAT | O_APPEND);
            ASSERT_GE(fd, 0);
            ::close(fd);
            HttpPartFile::ClaimResult result{};
            bool created = false;
            auto part = HttpPartFile::claim(dir / "a.tarvik", true, result, created);
            ASSERT_NE(part, nullptr);
        }
        EXPECT_EQ(mode_of(dir / "a.tarvikown"), c.private_mode);
        EXPECT_EQ(mode_of(dir / "a.tarvikcfg"), c.private_mode);
        EXPECT_EQ(mode_of(dir / "log"), c.private_mode);
        EXPECT_EQ(mode_of(dir / "a.tarvik"), c.download_mode);
    }
    // An existing file is not widened by a replacement (a wider one is narrowed to 0600).
    TempDir dir;
    UmaskScope mask(0);
    for (const mode_t before : {mode_t{0644}, mode_t{0400}, mode_t{0600}}) {
        test::write_file(dir / "o", "x");
        ::chmod((dir / "o").c_str(), before);
        ASSERT_TRUE(replace_own_file(dir / "o", "y"));
        EXPECT_EQ(mode_of(dir / "o"), static_cast<int>(before & 0600));
    }
}

// Helper files always fit the 255-byte name limit with room for their temporary file; the
// download keeps its whole name, and a shortened helper name is the same in every run.
TEST(HelperName, HelperFilesFitEveryNameLength) {
    std::string cjk;
    for (int i = 0; i < 80; ++i) cjk += "汉";  // 240 bytes
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"200 bytes", std::string(196, 'a') + ".mp4"},
        {"239 bytes", std::string(235, 'b') + ".mp4"},
        {"255 bytes", std::string(251, 'c') + ".mp4"},
        {"80 CJK characters", cjk + ".mp4"},
        {"255 bytes of CJK", cjk + "汉汉汉汉汉"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.file.size(), kMaxFileName);
        TempDir dir;
        const std::string folder = dir.path().string() + "/";
        for (const auto& path : {http_part_path(folder, c.file), http_state_path(folder, c.file),
                                 http_owner_path(folder, c.file)}) {
            const std::string name = path.filename().string();
            EXPECT_LE(name.size() + 4, kMaxFileName) << name;
            // Cut between whole characters: the name is still valid UTF-8 of the stem.
            EXPECT_EQ(name.substr(0, std::min<std::size_t>(name.size(), 10)),
                      c.file.substr(0, std::min<std::size_t>(name.size(), 10)));
        }
        EXPECT_EQ(http_target_path(folder, c.file).filename().string(), c.file);
        // Each helper file and its temporary file can really be made.
        ASSERT_TRUE(write_owner_file(http_owner_path(folder, c.file), OwnerRecord{"t", "", {}}));
        ASSERT_TRUE(write_state_file(http_state_path(folder, c.file), StateFileValues{1, 0}));
        HttpPartFile::ClaimResult result{};
        bool created = false;
        EXPECT_NE(HttpPartFile::claim(http_part_path(folder, c.file), true, result, created),
                  nullptr);
        std::ofstream(http_target_path(folder, c.file)) << "x";
        EXPECT_TRUE(std::filesystem::exists(http_target_path(folder, c.file)));
    }
    // Short names keep the plain form; long ones that share their beginning stay apart.
    EXPECT_EQ(helper_file_name("a.mp4", "tarvikcfg"), "a.mp4.tarvikcfg");
    const std::string long_a = std::string(250, 'x') + "a.mp4";
    const std::string long_b = std::string(250, 'x') + "b.mp4";
    EXPECT_NE(helper_file_name(long_a, "tarvik"), helper_file_name(long_b, "tarvik"));
    EXPECT_EQ(helper_file_name(long_a, "tarvik"), helper_file_name(long_a, "tarvik"));
    // A cut never splits a character.
    const std::string shortened = helper_file_name(cjk + "汉汉汉汉汉", "tarvikown");
    const std::size_t mark = shortened.find('~');
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(mark % 3, 0u);
}

}  // namespace
}  // namespace zemlo::download
