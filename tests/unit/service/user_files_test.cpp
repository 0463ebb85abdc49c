// Users' own files: adopting a finished file into a user's folder, its record and token,
// names made safe and unique, and a service without a data folder.
#include "service/user_files.h"

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "service/file_catalog.h"
#include "service/service_schema.h"
#include "service/user_registry.h"
#include "support/temp_dir.h"

namespace zemlo::service {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

class UserFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(db_) << opened_.error;
        ASSERT_EQ(prepare_schema(*db_), "");
        UserRegistry users(*db_);
        alice_ = users.log_in_by_name("alice")->id;
        bob_ = users.log_in_by_name("bob")->id;
        fs::create_directories(dir_ / "incoming");
    }
    // A finished file of the job engine, waiting to be adopted.
    fs::path incoming(const std::string& name, const std::string& content) const {
        const fs::path path = dir_ / "incoming" / name;
        write_file(path, content);
        return path;
    }

    TempDir dir_;
    Database::Opened opened_ = Database::open_in_memory();
    Database* db_ = opened_.db.get();
    UserFiles files_{*db_, dir_ / "data" / "users"};
    std::string alice_;
    std::string bob_;
};

TEST_F(UserFilesTest, AdoptMovesTheFileIntoThePrivateFolderOfItsUser) {
    const fs::path source = incoming("电影.mp4", "twelve bytes");
    const auto stored = files_.adopt(alice_, source, "电影.mp4");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "电影.mp4");
    EXPECT_FALSE(fs::exists(source));
    const fs::path folder = dir_ / "data" / "users" / alice_ / "files";
    EXPECT_EQ(read_file(folder / "电影.mp4"), "twelve bytes");
    for (const fs::path& made : {dir_ / "data" / "users", folder.parent_path(), folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }

    const auto list = files_.list(alice_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "电影.mp4");
    EXPECT_EQ(list[0].size, 12u);
    EXPECT_EQ(list[0].path, folder / "电影.mp4");
    EXPECT_EQ(list[0].token.size(), 32u);
    EXPECT_EQ(files_.used_bytes(alice_), 12u);

    const auto found = files_.find_by_token(list[0].token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user_id, alice_);
    EXPECT_EQ(found->name, "电影.mp4");
    EXPECT_EQ(found->path, list[0].path);

    // Nothing of it shows for another user.
    EXPECT_TRUE(files_.list(bob_).empty());
    EXPECT_EQ(files_.used_bytes(bob_), 0u);
    EXPECT_FALSE(files_.find_by_token(std::string(32, '0')));
    EXPECT_FALSE(files_.find_by_token(list[0].token.substr(1)));
}

TEST_F(UserFilesTest, NamesAreMadeUniquePerUserAndEveryTokenDiffers) {
    ASSERT_EQ(files_.adopt(alice_, incoming("a", "1"), "report.txt"), "report.txt");
    ASSERT_EQ(files_.adopt(alice_, incoming("b", "22"), "report.txt"), "report (2).txt");
    ASSERT_EQ(files_.adopt(alice_, incoming("c", "333"), "report.txt"), "report (3).txt");
    // A file in the folder that nobody recorded is never replaced.
    write_file(dir_ / "data" / "users" / alice_ / "files" / "notes", "someone else's");
    ASSERT_EQ(files_.adopt(alice_, incoming("d", "4444"), "notes"), "notes (2)");
    EXPECT_EQ(read_file(dir_ / "data" / "users" / alice_ / "files" / "notes"), "someone else's");
    // Another user may have the same name.
    ASSERT_EQ(files_.adopt(bob_, incoming("e", "55555"), "report.txt"), "report.txt");

    const auto list = files_.list(alice_);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(files_.used_bytes(alice_), 1u + 2 + 3 + 4);
    EXPECT_EQ(files_.used_bytes(bob_), 5u);
    std::set<std::string> tokens;
    for (const auto& f : list) tokens.insert(f.token);
    tokens.insert(files_.list(bob_)[0].token);
    EXPECT_EQ(tokens.size(), 5u);
}

TEST_F(UserFilesTest, UnsafeNamesBecomeOneComponentInsideTheFolder) {
    struct Case {
        const char* what;
        std::string name;
        std::string stored;
    };
    const Case cases[] = {
        {"parent path", "../../escape.txt", ".._.._escape.txt"},
        {"absolute", "/etc/passwd", "_etc_passwd"},
        {"backslash", "a\\b", "a_b"},
        {"control characters", "a\nb\x7f", "a_b_"},
        {"dot dot", "..", "_.."},
        {"dot", ".", "_."},
        {"empty", "", "_"},
        {"empty again", "", "_ (2)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto stored =
            files_.adopt(alice_, incoming("src" + std::to_string(++n), "x"), c.name);
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(*stored, c.stored) << c.what;
        EXPECT_TRUE(fs::exists(dir_ / "data" / "users" / alice_ / "files" / *stored)) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
    // Not UTF-8: replaced, still one component; overlong: cut, keeping the extension.
    EXPECT_TRUE(is_single_component(safe_file_name("\xff\xfe.bin")));
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "长";
    const std::string cut = safe_file_name(long_name + ".mkv");
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with("长.mkv")) << cut;
    EXPECT_TRUE(is_single_component(cut));
}

TEST_F(UserFilesTest, RefusedAdoptionsLeaveTheSourceWhereItWas) {
    const fs::path source = incoming("keep.bin", "stay");
    fs::create_directories(dir_ / "incoming" / "folder");
    fs::create_symlink(source, dir_ / "incoming" / "link");
    struct Case {
        const char* what;
        std::string user;
        fs::path source;
    };
    for (const Case& c :
         {Case{"unknown user", "99999999", source}, Case{"not a user id", "../alice", source},
          Case{"missing source", alice_, dir_ / "incoming" / "missing"},
          Case{"a folder", alice_, dir_ / "incoming" / "folder"},
          Case{"a symbolic link", alice_, dir_ / "incoming" / "link"}}) {
        EXPECT_FALSE(files_.adopt(c.user, c.source, "keep.bin")) << c.what;
    }
    EXPECT_EQ(read_file(source), "stay");
    EXPECT_TRUE(files_.list(alice_).empty());

    UserFiles none(*db_, std::nullopt);
    EXPECT_FALSE(none.enabled());
    EXPECT_FALSE(none.adopt(alice_, source, "keep.bin"));
    EXPECT_EQ(read_file(source), "stay");
    EXPECT_TRUE(none.list(alice_).empty());
}

}  // namespace
}  // namespace zemlo::service
