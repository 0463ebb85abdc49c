/*
 * Checks how the program is registered as the handler of magnet links, in three layers. The first
 * tests work on the text of a mimeapps.list: putting our entry in front and reading back the
 * default. The next ones run AssociationStore on temporary folders, where set() writes a desktop
 * entry and the lists, and associated_program() names a program only if the lists lead to our
 * entry and the entry holds a path. The last ones check how XdgDirs takes folders and desktop
 * names from the environment.
 */
#include "platform/os/association_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/file_kinds.h"

#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Our entry is moved to the front, not added twice: "a.desktop;zemlo-magnet.desktop;" becomes
// "zemlo-magnet.desktop;a.desktop;". A changed line is written without blanks around "=" and with
// a closing ";". If no default group names the type, a line goes right below the existing header,
// or a new group is added at the end. Lines of other groups stay as they are, even when they name
// the type.
TEST(MimeappsList, DefaultHandlerIsFirstAndEverythingElseIsKept) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"empty file", "",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;\n"},
        {"other groups only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;\n"},
        {"group without the type",
         "[Default Applications]\ntext/html=firefox.desktop\n[Added Associations]\nx=y;\n",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;\n"
         "text/html=firefox.desktop\n[Added Associations]\nx=y;\n"},
        {"foreign handler kept after ours",
         "# mine\n[Default Applications]\nx-scheme-handler/magnet=qbt.desktop;deluge.desktop\n"
         "text/html=firefox.desktop\n",
         "# mine\n[Default Applications]\n"
         "x-scheme-handler/magnet=zemlo-magnet.desktop;qbt.desktop;deluge.desktop;\n"
         "text/html=firefox.desktop\n"},
        {"ours already listed later",
         "[Default Applications]\nx-scheme-handler/magnet = a.desktop;zemlo-magnet.desktop;\n",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;a.desktop;\n"},
        {"line breaks of the file",
         "[Default Applications]\r\nx-scheme-handler/magnet=a.desktop;\r\nk=v\r\n",
         "[Default Applications]\r\nx-scheme-handler/magnet=zemlo-magnet.desktop;a.desktop;\r\n"
         "k=v\r\n"},
        {"header without a final line break", "[Default Applications]",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;\n"},
        {"the type named in a later group only",
         "[Default Applications]\na=b\n[Default Applications]\nx-scheme-handler/magnet=q.desktop\n",
         "[Default Applications]\na=b\n[Default Applications]\n"
         "x-scheme-handler/magnet=zemlo-magnet.desktop;q.desktop;\n"},
        // One opener takes the first of repeated lines, another the last: every one is ours.
        {"a repeated key",
         "[Default Applications]\nx-scheme-handler/magnet=a.desktop;\n"
         "x-scheme-handler/magnet=b.desktop;\n",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;a.desktop;\n"
         "x-scheme-handler/magnet=zemlo-magnet.desktop;b.desktop;\n"},
        {"two groups naming the type",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop\n"
         "[Added Associations]\nx-scheme-handler/magnet=c.desktop;\n"
         "[Default Applications]\nx-scheme-handler/magnet=b.desktop;\n",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;\n"
         "[Added Associations]\nx-scheme-handler/magnet=c.desktop;\n"
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;b.desktop;\n"},
    };
    for (const Case& c : cases) {
        const std::string after = with_default_handler(c.before, kMagnetMimeType, kMagnetEntryName);
        EXPECT_EQ(after, c.after) << c.name;
        // default_handler() answers with a name only when the lines naming the type agree, so this
        // also proves for repeated keys and groups that no line was missed.
        EXPECT_EQ(default_handler(after, kMagnetMimeType), kMagnetEntryName) << c.name;
    }
    // A line under [Added Associations] offers a handler but does not make it the default, so it
    // does not count.
    EXPECT_EQ(
        default_handler("[Added Associations]\nx-scheme-handler/magnet=a;\n", kMagnetMimeType), "");
}

TEST(MimeappsList, EveryLineNamingTheTypeCounts) {
    struct Case {
        const char* name;
        const char* list;
        // The first handler of each line that names the type, in file order: "z;y;" adds just "z".
        // No value means that no line names the type, which differs from a line with an empty
        // value, {""}.
        std::optional<std::vector<std::string>> handlers;
        // What default_handler() makes of those: the common name, or "" if they differ, as "z" and
        // "q" do, or if there is none.
        const char* agreed;
    };
    const Case cases[] = {
        {"not named", "[Default Applications]\na=b\n", std::nullopt, ""},
        {"named in another group only", "[Added Associations]\nx-scheme-handler/magnet=a;\n",
         std::nullopt, ""},
        {"one line", "[Default Applications]\nx-scheme-handler/magnet=a;b;\n",
         std::vector<std::string>{"a"}, "a"},
        {"repeated key, ours first only",
         "[Default Applications]\nx-scheme-handler/magnet=z;\n"
         "x-scheme-handler/magnet=q;\n",
         std::vector<std::string>{"z", "q"}, ""},
        {"repeated group agreeing",
         "[Default Applications]\nx-scheme-handler/magnet=z;\n"
         "[Default Applications]\nx-scheme-handler/magnet=z;y;\n",
         std::vector<std::string>{"z", "z"}, "z"},
        {"empty value", "[Default Applications]\nx-scheme-handler/magnet=\n",
         std::vector<std::string>{""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_handlers(c.list, kMagnetMimeType), c.handlers);
        EXPECT_EQ(default_handler(c.list, kMagnetMimeType), c.agreed);
    }
}

// The folders are handed over directly, so the user's own environment and lists play no part. No
// desktop names are given, which leaves mimeapps.list as the list that counts.
struct AssociationStoreTest : ::testing::Test {
    TempDir dir;
    AssociationStore store{XdgDirs{dir / "data", dir / "config"}};
};

TEST_F(AssociationStoreTest, SetPointsAtTheProgramAndBlankTakesItAway) {
    EXPECT_EQ(store.associated_program(), "");
    // The blank in "my run" must survive being written into the entry and read back. Neither the
    // program nor the data and config folders exist here: set() does not require the program and
    // makes the folders itself.
    const std::filesystem::path program = dir / "my run" / "Zemlo";
    ASSERT_TRUE(store.set(program).ok);
    EXPECT_EQ(store.associated_program(), program.string());
    EXPECT_NE(read_file(store.entry_path()).find("MimeType=x-scheme-handler/magnet;"),
              std::string::npos);

    ASSERT_TRUE(store.blank().ok);
    EXPECT_EQ(store.associated_program(), "");
    // Nothing deleted: the entry and the default are still there.
    EXPECT_TRUE(std::filesystem::exists(store.entry_path()));
    // The list still names our entry after blank(), so the empty answer above comes from the entry
    // itself, which no longer leads to a program.
    EXPECT_EQ(default_handler(read_file(store.mimeapps_path()), kMagnetMimeType), kMagnetEntryName);
}

// The entry still points at /opt/Zemlo, but the list now prefers another one: a valid entry alone
// is not enough.
TEST_F(AssociationStoreTest, AnotherDefaultMeansNotOurs) {
    ASSERT_TRUE(store.set("/opt/Zemlo").ok);
    write_file(store.mimeapps_path(),
               "[Default Applications]\nx-scheme-handler/magnet=q.desktop\n");
    EXPECT_EQ(store.associated_program(), "");
}

// Users may keep the list elsewhere and link to it. Replacing the file under the link's name would
// leave a regular file there and the real list unchanged, so both the link and its target are
// checked.
TEST_F(AssociationStoreTest, SymbolicLinkToTheListStays) {
    std::filesystem::create_directories(dir / "dotfiles");
    // set() would make this folder, but the link has to be planted in it before set() runs.
    std::filesystem::create_directories(dir / "config");
    write_file(dir / "dotfiles" / "mimeapps.list", "[Added Associations]\na=b;\n");
    std::filesystem::create_symlink(dir / "dotfiles" / "mimeapps.list", store.mimeapps_path());
    ASSERT_TRUE(store.set("/opt/Zemlo").ok);
    EXPECT_TRUE(std::filesystem::is_symlink(store.mimeapps_path()));
    EXPECT_EQ(default_handler(read_file(dir / "dotfiles" / "mimeapps.list"), kMagnetMimeType),
              kMagnetEntryName);
    EXPECT_EQ(store.associated_program(), "/opt/Zemlo");
}

// The lists openers consult before mimeapps.list (the desktop's own) decide what "get"
// answers and get our entry from "set" when they name the type.
TEST_F(AssociationStoreTest, DesktopListsComeFirstForGetAndSet) {
    struct Case {
        const char* name;
        std::vector<std::string> desktops;
        const char* gnome_list;  // nullptr: no such file
        // Whether "get" still names our program once the desktop's list has appeared after the
        // first set(). With a foreign handler there it does not, although mimeapps.list is ours.
        bool ours_after_set_without_it;
        const char* gnome_after_set;  // nullptr: left as it was (or missing)
    };
    const char* kForeign = "[Default Applications]\nx-scheme-handler/magnet=q.desktop;\n";
    const char* kOurs =
        "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;q.desktop;\n";
    const char* kOther = "[Default Applications]\ntext/html=f.desktop\n";
    const Case cases[] = {
        {"no desktop", {}, kForeign, true, nullptr},
        {"GNOME list naming another handler", {"gnome"}, kForeign, false, kOurs},
        {"desktop list not naming the type", {"gnome"}, kOther, true, nullptr},
        {"GNOME is the second name", {"ubuntu", "gnome"}, kForeign, false, kOurs},
        {"no GNOME list", {"gnome"}, nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        AssociationStore desktop_store{XdgDirs{home / "data", home / "config", c.desktops}};
        const auto gnome = home / "config" / "gnome-mimeapps.list";
        std::filesystem::create_directories(home / "config");
        // Ours in mimeapps.list but not in the desktop's list: the desktop's list wins.
        ASSERT_TRUE(desktop_store.set("/opt/Zemlo").ok);
        // Written after the first set(), which therefore cannot have put our entry into it. The
        // second set() below is the one that has to.
        if (c.gnome_list) write_file(gnome, c.gnome_list);
        EXPECT_EQ(desktop_store.associated_program(),
                  c.ours_after_set_without_it ? "/opt/Zemlo" : "");
        ASSERT_TRUE(desktop_store.set("/opt/Zemlo").ok);
        EXPECT_EQ(desktop_store.associated_program(), "/opt/Zemlo");
        // A list that belongs to no current desktop, or does not name the type, must stay byte for
        // byte the same, as kOther does.
        if (c.gnome_list) {
            EXPECT_EQ(read_file(gnome), c.gnome_after_set ? c.gnome_after_set : c.gnome_list);
        } else {
            // A missing desktop list is not created; mimeapps.list is enough then.
            EXPECT_FALSE(std::filesystem::exists(gnome));
        }
        // mimeapps.list gets our entry whatever the desktop's list says, so the association also
        // holds where that list is not consulted.
        EXPECT_EQ(default_handler(read_file(desktop_store.mimeapps_path()), kMagnetMimeType),
                  kMagnetEntryName);
    }
}

// Whatever sits at a list's or the entry's name, "set" ends at once, fails with the name in
// its message, and changes nothing; "get" answers "not ours" at once.
TEST_F(AssociationStoreTest, FilesThatAreNoRegularFilesFailAtOnceAndChangeNothing) {
    const std::string list_text = "[Default Applications]\nx-scheme-handler/magnet=q.desktop;\n";
    struct Place {
        const char* name;
        std::vector<std::string> desktops;
        std::string file;  // relative to the temporary folder
    };
    const Place places[] = {
        {"mimeapps.list", {}, "config/mimeapps.list"},
        {"the desktop's list", {"gnome"}, "config/gnome-mimeapps.list"},
        {"the desktop entry", {}, "data/applications/zemlo-magnet.desktop"},
    };
    for (const Place& place : places) {
        for (const test::FileKind kind : test::kAllFileKinds) {
            SCOPED_TRACE(std::string(place.name) + " as " + test::name_of(kind));
            TempDir home;
            AssociationStore kinds_store{XdgDirs{home / "data", home / "config", place.desktops}};
            std::filesystem::create_directories(home / "config");
            std::filesystem::create_directories(home / "data/applications");
            const auto path = home / place.file;
            test::plant(kind, path, list_text);
            // These two calls are only timed. ASSERT matters: if one did not finish, the direct
            // calls below would block the whole test run.
            ASSERT_TRUE(test::finishes_within([&] { kinds_store.set("/opt/Zemlo"); }));
            ASSERT_TRUE(test::finishes_within([&] { kinds_store.associated_program(); }));
            const StoreResult result = kinds_store.set("/opt/Zemlo");
            EXPECT_FALSE(result.ok);
            // The message has to name the file in the way, for example "gnome-mimeapps.list", and
            // not merely report a failure.
            EXPECT_NE(result.error.find(path.filename().string()), std::string::npos)
                << result.error;
            EXPECT_TRUE(test::still_planted(kind, path, list_text));
            // Looks for half-done work. If the desktop's list cannot be used, neither the entry
            // nor mimeapps.list may have been written, so apart from folders the planted path is
            // the one thing allowed here.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
                if (entry.path() == path || entry.is_directory()) continue;
                ADD_FAILURE() << "written: " << entry.path();
            }
            EXPECT_EQ(kinds_store.associated_program(), "");
        }
    }
}

// The exact list of files is compared, so a leftover lock or temporary file of any name fails the
// test. The planted ".lock" beside the entry has to be gone as well.
TEST_F(AssociationStoreTest, NoLockFileIsLeftWhereDesktopToolsLook) {
    std::filesystem::create_directories(dir / "data/applications");
    write_file(store.entry_path().string() + ".lock", "");  // left by an earlier version
    ASSERT_TRUE(store.set("/opt/Zemlo").ok);
    ASSERT_TRUE(store.blank().ok);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(dir.path()));
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"config/mimeapps.list",
                                               "data/applications/zemlo-magnet.desktop"}));
}

// The names become parts of file names such as gnome-mimeapps.list, so empty pieces, ".." and
// names with a slash are left out. "KDE" and "kde" are the same once lower-cased and count once,
// at the first place.
TEST(XdgDirs, CurrentDesktopNamesAreLowerCasedInOrder) {
    const struct {
        const char* value;  // nullptr: unset
        std::vector<std::string> desktops;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"GNOME", {"gnome"}},
        {"ubuntu:GNOME", {"ubuntu", "gnome"}},
        {"KDE::kde:..:a/b", {"kde"}},
    };
    for (const auto& c : cases) {
        c.value ? ::setenv("XDG_CURRENT_DESKTOP", c.value, 1) : ::unsetenv("XDG_CURRENT_DESKTOP");
        EXPECT_EQ(XdgDirs::from_environment().desktops, c.desktops)
            << (c.value ? c.value : "unset");
    }
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

// A relative path counts as unset: "rel/data" gives /h/.local/share, not a folder below the
// working directory. The paths are only compared, so /h need not exist.
TEST(XdgDirs, DefaultsApplyWhenUnsetEmptyOrRelative) {
    struct Case {
        const char* data;  // nullptr: unset
        const char* config;
        const char* expected_data;
        const char* expected_config;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/h/.local/share", "/h/.config"},
        {"", "", "/h/.local/share", "/h/.config"},
        {"rel/data", "rel", "/h/.local/share", "/h/.config"},
        {"/x/data", "/x/config", "/x/data", "/x/config"},
    };
    // Copied into a string because the pointer from getenv() may no longer be valid after
    // setenv(). The check comes first since a string must not be built from a null pointer.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/h", 1);
    for (const Case& c : cases) {
        // Unset and empty are set up as separate cases, since getenv() gives null for one and ""
        // for the other, and both must lead to the default.
        c.data ? ::setenv("XDG_DATA_HOME", c.data, 1) : ::unsetenv("XDG_DATA_HOME");
        c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
        const XdgDirs dirs = XdgDirs::from_environment();
        EXPECT_EQ(dirs.data_home, c.expected_data);
        EXPECT_EQ(dirs.config_home, c.expected_config);
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zemlo::os
