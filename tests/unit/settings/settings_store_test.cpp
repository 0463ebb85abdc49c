/*
 * Tests the settings store against a config file in a temporary folder: how stored text is
 * converted, which defaults fill the gaps and what is written back. load_settings fills the record
 * and calls the hooks it was given, record() lets a test read or change the values, and
 * save_all_settings writes them to the file. write_setting puts a single key into the file at
 * once. Order matters, since a key written after the load is not in the record and a later
 * save-all overwrites it.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>

#include "support/temp_dir.h"

namespace zemlo {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

struct SettingsStoreTest : ::testing::Test {
    TempDir dir;
    // Members are initialised in the order of declaration, so dir has to come before the two built
    // from its path. The portable layout keeps the config in that same folder, which makes this
    // the file the store works on.
    std::filesystem::path config = dir / "config";
    SettingsStore store{FileLocations::portable(dir.path())};
};

TEST(SettingInt, ParsesTheLeadingDecimalPart) {
    struct Case {
        const char* text;
        int value;
    };
    // Leading blanks are skipped, then one sign may come, then digits are read up to the first
    // other character, so " 3x" and "3.9" both give 3. Without a digit right after the sign the
    // result is 0, as for "- 4". A leading zero does not mean octal, and a number out of range
    // stops at INT_MAX or INT_MIN instead of wrapping.
    const Case cases[] = {
        {"5", 5},
        {"abc", 0},
        {" 3x", 3},
        {"\t12", 12},
        {"-7", -7},
        {"+4", 4},
        {"", 0},
        {"- 4", 0},
        {"0012", 12},
        {"3.9", 3},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_setting_int(c.text), c.value) << c.text;
}

TEST(SettingFlag, OnlyOneIsTrue) {
    EXPECT_TRUE(parse_setting_flag("1"));
    // The text is compared and not read as a number, so "01" is false as well.
    for (const char* text : {"0", "true", "01", "yes", "", "2"}) {
        EXPECT_FALSE(parse_setting_flag(text)) << text;
    }
}

TEST_F(SettingsStoreTest, DefaultsOnFirstRunWriteNothingAndCreateTheDownloadFolder) {
    // Starts at a value that is not the default, so the 5 expected below shows that the hook was
    // really called.
    int max_running = -1;
    store.load_settings(
        {.set_max_running = [&](int n) { max_running = n; }, .query_association = nullptr});
    const Settings& s = store.record();
    EXPECT_EQ(s.down.save_path, dir.path().string() + "/下载/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "下载"));
    EXPECT_EQ(s.down.max_down_num, 5);
    EXPECT_EQ(max_running, 5);
    EXPECT_EQ(s.down.retry_num, 1);
    EXPECT_EQ(s.down.down_xc_num, 5);
    EXPECT_EQ(s.down.engine, "xl");
    EXPECT_EQ(s.down.speed_limit, 0);
    EXPECT_EQ(s.play.volume, 80);
    EXPECT_EQ(s.play.front, 1);
    EXPECT_FALSE(s.play.normalize);
    EXPECT_FALSE(s.play.hard_decode);
    EXPECT_EQ(s.play.speed, "1");
    EXPECT_FALSE(s.play.showed_desp);
    EXPECT_EQ(s.play.window_w, 900);
    EXPECT_EQ(s.play.window_h, 500);
    EXPECT_EQ(s.play.video_ratio, "native");
    EXPECT_TRUE(s.system.show_float);
    EXPECT_EQ(s.system.float_x, 100);
    EXPECT_EQ(s.system.float_y, 100);
    EXPECT_FALSE(s.system.is_union_magnet);
    EXPECT_TRUE(s.system.alerted_union_magnet);
    EXPECT_TRUE(s.system.desktop_notify);
    EXPECT_FALSE(std::filesystem::exists(config));
}

TEST_F(SettingsStoreTest, StoredValuesAreConverted) {
    // A key that is present but not a number gives 0, not its default: retry_num=abc loads as 0,
    // while a missing retry_num would load as 1. In the same way show_float=true loads as false,
    // although the default is true.
    write_file(config,
               "[down]\nmax_down_num= 3x\nretry_num=abc\nengine=http\nspeed_limit=512\n"
               "save_path=" +
                   (dir / "a/b/c").string() +
                   "\n"
                   "[system]\nshow_float=true\nalerted_union_magnet=0\ndesktop_notify=0\n"
                   "[play]\nspeed=1.25\n");
    store.load_settings({});
    const Settings& s = store.record();
    EXPECT_EQ(s.down.max_down_num, 3);
    EXPECT_EQ(s.down.retry_num, 0);
    EXPECT_EQ(s.down.engine, "http");
    EXPECT_EQ(s.down.speed_limit, 512);
    EXPECT_FALSE(s.system.show_float);
    EXPECT_FALSE(s.system.alerted_union_magnet);
    EXPECT_FALSE(s.system.desktop_notify);
    EXPECT_EQ(s.play.speed, "1.25");
    // The folder is created with its last component; the value stays as stored.
    EXPECT_EQ(s.down.save_path, (dir / "a/b/c").string());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
}

TEST_F(SettingsStoreTest, AssociationIsReadAfterTheQueryHasWrittenIt) {
    // The hook writes the key while the load is running, so load_settings has to call it before
    // reading is_union_magnet. The default is false, so true can only come from this write.
    store.load_settings({.set_max_running = nullptr, .query_association = [&] {
                            store.write_setting("system", "is_union_magnet", "1");
                        }});
    EXPECT_TRUE(store.record().system.is_union_magnet);
}

TEST_F(SettingsStoreTest, SaveAllWritesExactlyItsFourteenKeysInOrder) {
    write_file(config, "[play]\nvolume=30\nhard_decode=0\n[conn]\ndata=pending\n");
    store.load_settings({});
    // Another program changes a key after the load: save-all writes back the loaded value.
    store.write_setting("play", "hard_decode", "1");
    store.record().down.retry_num = 3;
    store.save_all_settings();
    // Keys already in the file keep their place, new ones go to the end of their section, and
    // missing sections follow at the end of the file. [conn] passes through unchanged. save_path
    // and speed_limit do not appear, because save-all leaves them out.
    EXPECT_EQ(read_file(config),
              "[play]\nvolume=30\nhard_decode=0\nfront=1\nnormalize=0\nspeed=1\nshowed_desp=0\n"
              "[conn]\ndata=pending\n"
              "[system]\nfloat_x=100\nfloat_y=100\nshow_float=1\nis_union_magnet=0\n"
              "alerted_union_magnet=1\n"
              "[down]\nmax_down_num=5\nretry_num=3\ndown_xc_num=5\nengine=xl\n");
}

TEST_F(SettingsStoreTest, BrokenFilesGiveDefaultsAndAreNeverCut) {
    std::string garbage = "\x01\xff\xfe[down\n=\n[[]]\nmax_down_num";
    garbage += std::string(100000, '\xC8');
    // Of two sections with the same name the first one counts, so the load gives 2 and not 9.
    garbage += "\r\n[down]\r\nmax_down_num=2\r\n[down]\r\nmax_down_num=9\r\n";
    write_file(config, garbage);
    store.load_settings({});
    EXPECT_EQ(store.record().down.max_down_num, 2);
    store.save_all_settings();
    const std::string after = read_file(config);
    // All that stands before the first valid key must come back byte for byte.
    const std::string untouched = garbage.substr(0, garbage.find("max_down_num=2"));
    EXPECT_EQ(after.substr(0, untouched.size()), untouched);
    EXPECT_NE(after.find("[down]\r\nmax_down_num=9\r\n"), std::string::npos);
    SettingsStore reloaded(FileLocations::portable(dir.path()));
    reloaded.load_settings({});
    EXPECT_EQ(reloaded.record().down.max_down_num, 2);
    EXPECT_EQ(reloaded.record().system.float_x, 100);
}

TEST_F(SettingsStoreTest, UnwritableConfigStillLoadsDefaults) {
    // A folder in place of the file makes reading and writing fail even for root, whom permission
    // bits would not stop.
    std::filesystem::create_directory(config);
    store.load_settings({});
    EXPECT_EQ(store.record().down.max_down_num, 5);
    store.save_all_settings();  // ignored
    store.write_setting("down", "save_path", "/x");
    EXPECT_TRUE(std::filesystem::is_directory(config));
}

}  // namespace
}  // namespace zemlo
