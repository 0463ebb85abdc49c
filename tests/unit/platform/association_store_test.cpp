#include "platform/os/association_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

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
        {"only the first group named so is edited",
         "[Default Applications]\na=b\n[Default Applications]\nx-scheme-handler/magnet=q.desktop\n",
         "[Default Applications]\na=b\n[Default Applications]\n"
         "x-scheme-handler/magnet=zemlo-magnet.desktop;q.desktop;\n"},
    };
    for (const Case& c : cases) {
        const std::string after = with_default_handler(c.before, kMagnetMimeType, kMagnetEntryName);
        EXPECT_EQ(after, c.after) << c.name;
        EXPECT_EQ(default_handler(after, kMagnetMimeType), kMagnetEntryName) << c.name;
    }
    EXPECT_EQ(
        default_handler("[Added Associations]\nx-scheme-handler/magnet=a;\n", kMagnetMimeType), "");
}

struct AssociationStoreTest : ::testing::Test {
    TempDir dir;
    AssociationStore store{XdgDirs{dir / "data", dir / "config"}};
};

TEST_F(AssociationStoreTest, SetPointsAtTheProgramAndBlankTakesItAway) {
    EXPECT_EQ(store.associated_program(), "");
    const std::filesystem::path program = dir / "my run" / "Zemlo";
    ASSERT_TRUE(store.set(program).ok);
    EXPECT_EQ(store.associated_program(), program.string());
    EXPECT_NE(read_file(store.entry_path()).find("MimeType=x-scheme-handler/magnet;"),
              std::string::npos);

    ASSERT_TRUE(store.blank().ok);
    EXPECT_EQ(store.associated_program(), "");
    // Nothing deleted: the entry and the default are still there.
    EXPECT_TRUE(std::filesystem::exists(store.entry_path()));
    EXPECT_EQ(default_handler(read_file(store.mimeapps_path()), kMagnetMimeType), kMagnetEntryName);
}

TEST_F(AssociationStoreTest, AnotherDefaultMeansNotOurs) {
    ASSERT_TRUE(store.set("/opt/Zemlo").ok);
    write_file(store.mimeapps_path(),
               "[Default Applications]\nx-scheme-handler/magnet=q.desktop\n");
    EXPECT_EQ(store.associated_program(), "");
}

TEST_F(AssociationStoreTest, SymbolicLinkToTheListStays) {
    std::filesystem::create_directories(dir / "dotfiles");
    std::filesystem::create_directories(dir / "config");
    write_file(dir / "dotfiles" / "mimeapps.list", "[Added Associations]\na=b;\n");
    std::filesystem::create_symlink(dir / "dotfiles" / "mimeapps.list", store.mimeapps_path());
    ASSERT_TRUE(store.set("/opt/Zemlo").ok);
    EXPECT_TRUE(std::filesystem::is_symlink(store.mimeapps_path()));
    EXPECT_EQ(default_handler(read_file(dir / "dotfiles" / "mimeapps.list"), kMagnetMimeType),
              kMagnetEntryName);
    EXPECT_EQ(store.associated_program(), "/opt/Zemlo");
}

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
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/h", 1);
    for (const Case& c : cases) {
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
