/*
 * Checks how the base folders follow from environment variables, how the download folder is read
 * from user-dirs text, and how the two file layouts are chosen and filled in. The parsing and path
 * tests pass in a variable lookup, a text or fixed folders, while the tests that need real files
 * work in a temporary folder. The pieces build on each other: base folders feed both
 * download_folder and FileLocations::user, and the installation file decides which layout
 * for_program returns. The table tests run their rows through one loop, with SCOPED_TRACE naming
 * the row that failed.
 */
#include "settings/file_locations.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace zemlo {
namespace {

using Vars = std::map<std::string, std::string>;

// Looks names up in the map instead of the process environment. An absent name gives nullptr, as
// getenv does, while a name mapped to "" gives an empty string, so unset and empty stay two
// separate cases. The pointer leads into the map's own string and is valid only while vars is
// alive and unchanged.
os::XdgBaseFolders folders_for(const Vars& vars) {
    return os::xdg_base_folders([&vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    });
}

TEST(XdgBaseFolders, EachVariableSetUnsetEmptyOrRelative) {
    struct Case {
        const char* what;
        Vars vars;
        const char* config;
        const char* data;
        const char* cache;
    };
    // Only an absolute value is taken; unset, empty and relative values all give the default under
    // HOME. "~/cache" counts as relative because the tilde is not expanded. The last three rows
    // show that each variable is decided on its own: in "data only", /srv/d is used although
    // XDG_CACHE_HOME=rel is turned down in the same call.
    const Case cases[] = {
        {"all unset", {{"HOME", "/home/u"}}, "/home/u/.config", "/home/u/.local/share",
         "/home/u/.cache"},
        {"all set",
         {{"HOME", "/home/u"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_CACHE_HOME", "/k"}},
         "/c", "/d", "/k"},
        {"all empty",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}},
         "/home/u/.config", "/home/u/.local/share", "/home/u/.cache"},
        {"all relative",
         {{"HOME", "/home/u"},
          {"XDG_CONFIG_HOME", "conf"},
          {"XDG_DATA_HOME", "./data"},
          {"XDG_CACHE_HOME", "~/cache"}},
         "/home/u/.config", "/home/u/.local/share", "/home/u/.cache"},
        {"config only",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/etc/u"}},
         "/etc/u", "/home/u/.local/share", "/home/u/.cache"},
        {"data only",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/srv/d"}, {"XDG_CACHE_HOME", "rel"}},
         "/home/u/.config", "/srv/d", "/home/u/.cache"},
        {"cache only",
         {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/tmp/k"}, {"XDG_CONFIG_HOME", ""}},
         "/home/u/.config", "/home/u/.local/share", "/tmp/k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const os::XdgBaseFolders f = folders_for(c.vars);
        EXPECT_EQ(f.home, "/home/u");
        EXPECT_EQ(f.config_home, c.config);
        EXPECT_EQ(f.data_home, c.data);
        EXPECT_EQ(f.cache_home, c.cache);
    }
}

TEST(XdgBaseFolders, EmptyHomeFallsBackToTheAccount) {
    const os::XdgBaseFolders f = folders_for({{"HOME", ""}});
    // The account's home differs between machines, so the test can only ask that it is absolute
    // and that config_home is built from it.
    EXPECT_TRUE(f.home.is_absolute());
    EXPECT_EQ(f.config_home, f.home / ".config");
}

TEST(UserDirsDownloadFolder, ReadsTheShellStyleAssignment) {
    struct Case {
        const char* text;
        // nullopt means that the text gives no folder: the key is absent, commented out or only
        // the start of a longer name, the path is relative, the closing quote is missing, or $HOME
        // runs on into another name, as in $HOMEWORK.
        std::optional<std::string> folder;
    };
    // The value may stand in double quotes, single quotes or none, and $HOME is expanded in all
    // three, which a shell would not do inside single quotes. Blanks around the assignment and a
    // carriage return at its end are dropped, and \" becomes a plain quote. When the key occurs
    // twice the last one wins, and "$HOME/" loses its final slash to give /home/u.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", "/home/u/下载"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
         "/home/u/Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/Unquoted\n", "/home/u/Unquoted"},
        {"XDG_DOWNLOAD_DIR='$HOME/single quoted'\n", "/home/u/single quoted"},
        {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"\r\n", "/srv/downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\"\"", "/home/u/with \"quote\""},
        {"  XDG_DOWNLOAD_DIR=\"$HOME/indented\"  \n", "/home/u/indented"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/last\"\n", "/home/u/last"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/u"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u"},
        {"", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/commented\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIRX=\"$HOME/other\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"relative/path\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto folder = os::user_dirs_download_folder(c.text, "/home/u");
        // Ends the test when only one side has a value, so *c.folder below is read only when it
        // holds one.
        ASSERT_EQ(folder.has_value(), c.folder.has_value());
        if (folder) {
            EXPECT_EQ(folder->string(), *c.folder);
        }
    }
}

TEST(UserDirsDownloadFolder, FileMissingOrSilentGivesHomeDownloads) {
    test::TempDir dir;
    // The temporary folder serves as the home, so $HOME in the file written below has to expand to
    // it.
    const os::XdgBaseFolders f{dir.path(), dir / "conf", dir / "data", dir / "cache"};
    EXPECT_EQ(os::download_folder(f), dir / "Downloads");  // no config folder at all
    std::filesystem::create_directories(dir / "conf");
    test::write_file(dir / "conf" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(os::download_folder(f), dir / "Downloads");
    test::write_file(dir / "conf" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    // The same f gives a new answer once the file has changed, so the file has to be read again on
    // each call.
    EXPECT_EQ(os::download_folder(f), dir / "下载");
}

TEST(FileLocations, LayoutFollowsTheInstallationFile) {
    test::TempDir dir;
    struct Case {
        const char* text;  // nullptr: no file
        FileLayout layout;
    };
    // The layout is portable unless the [paths] section asks for user, so an unknown value such as
    // "elsewhere" also gives kPortable. The last row shows that section, key and value match in
    // any letter case and that blanks around them are ignored: "Layout = User " gives kUser.
    const Case cases[] = {
        {nullptr, FileLayout::kPortable},
        {"[service]\nbase_url=http://127.0.0.1:9/\n", FileLayout::kPortable},
        {"[paths]\nlayout=portable\n", FileLayout::kPortable},
        {"[paths]\nlayout=elsewhere\n", FileLayout::kPortable},
        {"[paths]\nlayout=user\n", FileLayout::kUser},
        {"[PATHS]\nLayout = User \n", FileLayout::kUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // Clears what the previous row wrote, so the nullptr row would test a missing file
        // wherever it stood in the table. Removing a file that does not exist is not an error
        // here.
        std::filesystem::remove(dir / "installation");
        if (c.text) test::write_file(dir / "installation", c.text);
        EXPECT_EQ(read_file_layout(dir / "installation"), c.layout);
        EXPECT_EQ(FileLocations::for_program(dir.path()).layout, c.layout);
    }
}

// Where each file lives in either layout: all in the program folder, or each in its XDG
// folder with the installation beside the programs.
TEST(FileLocations, EachLayoutPutsEveryFileInItsPlace) {
    using Path = std::filesystem::path FileLocations::*;
    struct Case {
        const char* layout;
        FileLocations at;
        // Pointers to members let a single loop check different fields, each paired with the path
        // it must hold.
        std::vector<std::pair<Path, const char*>> paths;
        const char* save_path;
    };
    // The cache folder lies outside the home, so a browser_cache derived from home instead of
    // cache_home would show up: the row expects /var/cache/u/zemlo.
    const os::XdgBaseFolders user{"/home/u", "/home/u/.config", "/home/u/.local/share",
                                  "/var/cache/u"};
    const Case cases[] = {
        {"portable",
         FileLocations::portable("/opt/run"),
         {{&FileLocations::program_folder, "/opt/run"},
          {&FileLocations::installation, "/opt/run/installation"},
          {&FileLocations::config, "/opt/run/config"},
          {&FileLocations::state_folder, "/opt/run"},
          {&FileLocations::task_list, "/opt/run/down_list.dat"},
          {&FileLocations::failure_log, "/opt/run/down_err.dat"},
          {&FileLocations::identity_file, "/opt/run/download.dll"},
          {&FileLocations::browser_data, "/opt/run/webdata"},
          {&FileLocations::browser_cache, "/opt/run/cache"}},
         "/opt/run/下载/"},
        {"user",
         FileLocations::user("/opt/zemlo", user, "/home/u/下载"),
         {{&FileLocations::program_folder, "/opt/zemlo"},
          {&FileLocations::installation, "/opt/zemlo/installation"},
          {&FileLocations::config, "/home/u/.config/zemlo/config"},
          {&FileLocations::state_folder, "/home/u/.local/share/zemlo"},
          {&FileLocations::task_list, "/home/u/.local/share/zemlo/down_list.dat"},
          {&FileLocations::failure_log, "/home/u/.local/share/zemlo/down_err.dat"},
          {&FileLocations::identity_file, "/home/u/.local/share/zemlo/download.dll"},
          {&FileLocations::browser_data, "/home/u/.local/share/zemlo/webdata"},
          {&FileLocations::browser_cache, "/var/cache/u/zemlo"}},
         "/home/u/下载/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        for (const auto& [member, expected] : c.paths) {
            EXPECT_EQ(c.at.*member, expected);
        }
        // The save path ends in a slash in both layouts, although the user row passes "/home/u/下载"
        // without one.
        EXPECT_EQ(c.at.default_save_path, c.save_path);
    }
}

TEST(FileLocations, StateFoldersAreCreatedPrivate) {
    test::TempDir dir;
    const os::XdgBaseFolders user{dir.path(), dir / "conf", dir / "data", dir / "cache"};
    const FileLocations at = FileLocations::user(dir / "prog", user, dir / "Downloads");
    // Under a mask of 022 a folder made with the usual mode 0777 would end up as 0755. The 0700
    // expected below therefore has to come from make_state_folders itself and not from a strict
    // mask in the environment.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(at.make_state_folders());
    ::umask(old_mask);
    for (const auto& folder : {at.config_folder, at.state_folder, at.browser_cache}) {
        SCOPED_TRACE(folder.string());
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // The program folder is not a state folder, so making the others must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir / "prog"));
}

}  // namespace
}  // namespace zemlo
