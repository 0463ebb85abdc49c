// The move from the layout of earlier installed versions, started from a data folder laid out
// as such a version left it: copies of the programs and the launcher's temporaries beside the
// user's settings, list, failure log, identity file and downloads.
#include "settings/layout_migration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/os/ini_file.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Every file under `root` with its contents, and every folder.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        found[name] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    }
    return found;
}

mode_t permission_bits(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct LayoutMigrationTest : ::testing::Test {
    test::TempDir dir;
    fs::path prefix = dir / "opt" / "zemlo";
    os::XdgBaseFolders user{dir / "home", dir / "config", dir / "data", dir / "cache"};
    FileLocations files = FileLocations::user(prefix, user, dir / "home" / "Downloads");
    fs::path old_run = dir / "data" / "zemlo";
    os::AssociationStore association{os::XdgDirs{dir / "data", dir / "config"}};
    std::string config_text;  // the user's settings as the earlier version wrote them

    void SetUp() override {
        fs::create_directories(prefix);
        write_file(prefix / "Zemlo", "installed program");
        write_file(prefix / "installation", "[paths]\nlayout=user\n");
        fs::create_directories(old_run / "下载");
        fs::create_directories(user.config_home);
        // What the earlier launcher copied, and temporaries a start cut short left behind.
        for (const char* name : kPreviouslyCopiedFiles) write_file(old_run / name, "old copy");
        write_file(old_run / ".Zemlo.new", "half a copy");
        write_file(old_run / ".libxldl.so.new", "half a copy");
        // The user's own files.
        os::IniFile settings(old_run / "config");
        ASSERT_TRUE(settings.write("down", "save_path", "/home/u/电影/"));
        ASSERT_TRUE(settings.write("system", "is_union_magnet", "1"));
        ::chmod((old_run / "config").c_str(), 0600);
        config_text = read_file(old_run / "config");
        write_file(old_run / "down_list.dat", "the task list");
        write_file(old_run / "down_err.dat", "the failure log");
        write_file(old_run / "download.dll", "the identity");
        write_file(old_run / "下载" / "film.mkv", "a download");
        write_file(old_run / "notes.new", "not a temporary of the launcher");
    }
};

TEST_F(LayoutMigrationTest, ThePreviousFolderBecomesTheUserLayout) {
    ASSERT_TRUE(association.set(old_run / "Zemlo").ok);
    ASSERT_EQ(association.associated_program(), (old_run / "Zemlo").string());

    const LayoutMigration done = migrate_previous_layout(files, association);
    EXPECT_TRUE(done.errors.empty()) << done.errors.front();
    EXPECT_TRUE(done.config_moved);
    // The copies, two temporaries and the lock file of the moved settings.
    EXPECT_EQ(done.removed.size(), std::size(kPreviouslyCopiedFiles) + 3);

    // The copies and the temporaries are gone; the user's files stay where they were.
    const std::map<std::string, std::string> left = snapshot(old_run);
    const std::map<std::string, std::string> expected = {
        {"down_list.dat", "the task list"}, {"down_err.dat", "the failure log"},
        {"download.dll", "the identity"},   {"下载", "<folder>"},
        {"下载/film.mkv", "a download"},     {"notes.new", "not a temporary of the launcher"}};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(files.task_list, old_run / "down_list.dat");

    // The settings moved whole, still private, the save path with them.
    EXPECT_EQ(read_file(files.config), config_text);
    EXPECT_EQ(permission_bits(files.config), 0600u);
    EXPECT_EQ(os::IniFile(files.config).read("down", "save_path", ""), "/home/u/电影/");

    // The association names the installed program, still the default handler.
    EXPECT_EQ(association.associated_program(), (prefix / "Zemlo").string());
    // The installed folder is untouched.
    EXPECT_EQ(read_file(prefix / "Zemlo"), "installed program");

    // A second start finds nothing to do.
    const auto before_data = snapshot(dir / "data");
    const auto before_config = snapshot(dir / "config");
    const LayoutMigration again = migrate_previous_layout(files, association);
    EXPECT_TRUE(again.removed.empty());
    EXPECT_FALSE(again.config_moved);
    EXPECT_TRUE(again.errors.empty());
    EXPECT_EQ(snapshot(dir / "data"), before_data);
    EXPECT_EQ(snapshot(dir / "config"), before_config);
}

TEST_F(LayoutMigrationTest, SettingsAlreadyInTheConfigFolderAreNeverReplaced) {
    fs::create_directories(files.config_folder);
    write_file(files.config, "[down]\nsave_path=/newer/\n");
    const LayoutMigration done = migrate_previous_layout(files, association);
    EXPECT_FALSE(done.config_moved);
    EXPECT_TRUE(done.errors.empty());
    EXPECT_EQ(read_file(files.config), "[down]\nsave_path=/newer/\n");
    // The older settings stay where they are, not lost.
    EXPECT_EQ(read_file(old_run / "config"), config_text);
    EXPECT_FALSE(fs::exists(old_run / "Zemlo"));
}

TEST_F(LayoutMigrationTest, AnAssociationWithAnotherProgramIsLeftAsItIs) {
    struct Case {
        const char* what;
        fs::path program;
        bool blank;
    };
    const Case cases[] = {
        {"another program", dir / "elsewhere" / "Zemlo", false},
        {"blanked by the user", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.blank ? association.blank().ok : association.set(c.program).ok);
        const fs::path entry = association.entry_path();
        const std::string entry_before = read_file(entry);
        const std::string list_before = read_file(association.mimeapps_path());
        const LayoutMigration done = migrate_previous_layout(files, association);
        EXPECT_TRUE(done.errors.empty());
        EXPECT_EQ(read_file(entry), entry_before);
        EXPECT_EQ(read_file(association.mimeapps_path()), list_before);
    }
}

TEST_F(LayoutMigrationTest, AHiddenEntryOfTheOldCopyStaysHidden) {
    // The user made another handler the default: only the entry's program changes.
    ASSERT_TRUE(association.set(old_run / "Zemlo").ok);
    write_file(association.mimeapps_path(),
               "[Default Applications]\nx-scheme-handler/magnet=other.desktop;\n");
    const std::string entry = read_file(association.entry_path());
    write_file(association.entry_path(), entry + "Hidden=true\n");
    ASSERT_TRUE(migrate_previous_layout(files, association).errors.empty());
    const std::string now = read_file(association.entry_path());
    EXPECT_NE(now.find(prefix.string()), std::string::npos) << now;
    EXPECT_EQ(now.find(old_run.string()), std::string::npos) << now;
    EXPECT_NE(now.find("Hidden=true"), std::string::npos) << now;
    EXPECT_EQ(read_file(association.mimeapps_path()),
              "[Default Applications]\nx-scheme-handler/magnet=other.desktop;\n");
}

TEST_F(LayoutMigrationTest, ThePortableLayoutAndAUserProgramFolderAreNeverTouched) {
    ASSERT_TRUE(association.set(old_run / "Zemlo").ok);
    const auto before = snapshot(dir.path());
    // A portable folder holds the programs themselves.
    EXPECT_TRUE(migrate_previous_layout(FileLocations::portable(old_run), association)
                    .removed.empty());
    // A user layout whose program folder is the state folder.
    EXPECT_TRUE(
        migrate_previous_layout(FileLocations::user(old_run, user, dir / "home" / "Downloads"),
                                association)
            .removed.empty());
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace zemlo
