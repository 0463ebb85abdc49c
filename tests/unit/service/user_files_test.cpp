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

// The members depend on each other in declaration order: opened_ owns the database, db_ points
// into it and files_ works on it. Moving one up would build it from something not yet constructed.
class UserFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(db_) << opened_.error;
        // The schema has to exist before the registry can record users. The ids come from real
        // log-ins because adopting for an unknown user is refused.
        ASSERT_EQ(prepare_schema(*db_), "");
        UserRegistry users(*db_);
        alice_ = users.log_in_by_name("alice")->id;
        bob_ = users.log_in_by_name("bob")->id;
        fs::create_directories(dir_ / "incoming");
    }
    // A finished file of the job engine, waiting to be adopted.
    fs::path incoming(const std::string& name, const std::string& content) const {
        // The name here is only that of the waiting file. The name to store under is passed to
        // adopt separately, so many files can ask for the same one.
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
    // Every folder made on the way is checked, the common root included, since adopting creates
    // all three. The mask drops the file type bits and leaves the permissions, which must be the
    // owner's alone.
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
    // A file smaller than the smallest charge counts as that.
    EXPECT_EQ(files_.used_bytes(alice_), kSmallestFileCharge);

    const auto found = files_.find_by_token(list[0].token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user_id, alice_);
    EXPECT_EQ(found->name, "电影.mp4");
    EXPECT_EQ(found->path, list[0].path);

    // Nothing of it shows for another user.
    EXPECT_TRUE(files_.list(bob_).empty());
    EXPECT_EQ(files_.used_bytes(bob_), 0u);
    EXPECT_FALSE(files_.find_by_token(std::string(32, '0')));
    // A token without its first character must find nothing: only the whole token counts.
    EXPECT_FALSE(files_.find_by_token(list[0].token.substr(1)));
}

TEST_F(UserFilesTest, NamesAreMadeUniquePerUserAndEveryTokenDiffers) {
    ASSERT_EQ(files_.adopt(alice_, incoming("a", "1"), "report.txt"), "report.txt");
    ASSERT_EQ(files_.adopt(alice_, incoming("b", "22"), "report.txt"), "report (2).txt");
    ASSERT_EQ(files_.adopt(alice_, incoming("c", "333"), "report.txt"), "report (3).txt");
    // A file in the folder that nobody recorded is never replaced.
    write_file(dir_ / "data" / "users" / alice_ / "files" / "notes", "someone else's");
    // The name is free in the records but taken on disk, so choosing a unique name has to look at
    // the folder as well as at the database.
    ASSERT_EQ(files_.adopt(alice_, incoming("d", "4444"), "notes"), "notes (2)");
    EXPECT_EQ(read_file(dir_ / "data" / "users" / alice_ / "files" / "notes"), "someone else's");
    // Another user may have the same name.
    ASSERT_EQ(files_.adopt(bob_, incoming("e", "55555"), "report.txt"), "report.txt");

    const auto list = files_.list(alice_);
    // Four adopted files; the unrecorded notes file is neither listed nor charged.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(files_.used_bytes(alice_), 4 * kSmallestFileCharge);
    EXPECT_EQ(files_.used_bytes(bob_), kSmallestFileCharge);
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
    // Separators and control characters become underscores one for one, while the two dot names
    // and the empty one get an underscore in front. The last row runs after the empty one on
    // purpose: names are made unique after they are cleaned, so the second underscore becomes "_
    // (2)".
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
    // Each character takes 3 bytes in UTF-8, so the name has 300 bytes before its extension. The
    // limit counts bytes, and the cut must fall between characters: at most 65 fit beside .mkv, as
    // 65 * 3 + 4 is 199.
    for (int i = 0; i < 100; ++i) long_name += "长";
    const std::string cut = safe_file_name(long_name + ".mkv");
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with("长.mkv")) << cut;
    EXPECT_TRUE(is_single_component(cut));
}

// Every file counts at least the smallest charge against the quota, an empty one too;
// a larger one counts its size.
TEST_F(UserFilesTest, EveryFileCountsAtLeastTheSmallestCharge) {
    ASSERT_TRUE(files_.adopt(alice_, incoming("empty", ""), "empty.txt"));
    EXPECT_EQ(files_.used_bytes(alice_), kSmallestFileCharge);
    ASSERT_TRUE(files_.adopt(alice_, incoming("big", std::string(10000, 'x')), "big.bin"));
    EXPECT_EQ(files_.used_bytes(alice_), kSmallestFileCharge + 10000);
}

// Many files of one name at once, some of whose names the user already has: each stored
// under its own name, recorded over several transactions.
TEST_F(UserFilesTest, AdoptAllGivesManyFilesOfOneNameDistinctNames) {
    // The two names leave a gap at 2, so the numbering has to use the gap and then step over the
    // taken 3.
    ASSERT_EQ(files_.adopt(alice_, incoming("old1", "1"), "same.txt"), "same.txt");
    ASSERT_EQ(files_.adopt(alice_, incoming("old2", "2"), "same (3).txt"), "same (3).txt");
    // Two full batches and 17 more files, so names must stay distinct across three batches and not
    // just within one.
    constexpr std::size_t kCount = 2 * UserFiles::kAdoptBatch + 17;
    std::vector<IncomingFile> batch;
    for (std::size_t i = 0; i < kCount; ++i) {
        batch.push_back({incoming("new" + std::to_string(i), std::to_string(i)), "same.txt"});
    }
    const auto stored = files_.adopt_all(alice_, batch);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), kCount);
    // Results come in the order of the input. The first file gets 2, 3 is taken by an earlier
    // file, and the second gets 4.
    EXPECT_EQ(stored->front(), "same (2).txt");
    EXPECT_EQ((*stored)[1], "same (4).txt");
    const std::set<std::string> names(stored->begin(), stored->end());
    EXPECT_EQ(names.size(), kCount);
    EXPECT_FALSE(names.contains("same.txt"));
    EXPECT_FALSE(names.contains("same (3).txt"));
    const fs::path folder = dir_ / "data" / "users" / alice_ / "files";
    for (std::size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(read_file(folder / (*stored)[i]), std::to_string(i)) << (*stored)[i];
    }
    EXPECT_EQ(files_.list(alice_).size(), kCount + 2);
    EXPECT_EQ(files_.used_bytes(alice_), (kCount + 2) * kSmallestFileCharge);
}

// A file that cannot be taken stops the adoption: the batches before it are stored, its
// own batch and the files after it stay where they were.
TEST_F(UserFilesTest, AdoptAllStopsAtAFileItCannotTake) {
    // The fourth file of the second batch, so three good files of that batch come before it and
    // must not be lost.
    constexpr std::size_t kBad = UserFiles::kAdoptBatch + 3;
    std::vector<IncomingFile> batch;
    for (std::size_t i = 0; i < 2 * UserFiles::kAdoptBatch; ++i) {
        fs::path source = incoming("f" + std::to_string(i), "x");
        if (i == kBad) {
            // A folder now stands where the file was: the path still exists, yet it is not a
            // regular file.
            fs::remove(source);
            fs::create_directory(source);
        }
        batch.push_back({source, "f" + std::to_string(i)});
    }
    // The call fails as a whole although the first batch stays stored, so a caller cannot take a
    // failure to mean that nothing was adopted.
    EXPECT_FALSE(files_.adopt_all(alice_, batch));
    EXPECT_EQ(files_.list(alice_).size(), UserFiles::kAdoptBatch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Sources of the first batch are gone and all later ones are still there, the folder at
        // kBad among them.
        EXPECT_EQ(fs::exists(batch[i].source), i >= UserFiles::kAdoptBatch) << i;
    }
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
    // The user rows and the source rows each have one wrong part. The link points at a good file
    // and is refused all the same, so the source itself must be a regular file.
    for (const Case& c :
         {Case{"unknown user", "99999999", source}, Case{"not a user id", "../alice", source},
          Case{"missing source", alice_, dir_ / "incoming" / "missing"},
          Case{"a folder", alice_, dir_ / "incoming" / "folder"},
          Case{"a symbolic link", alice_, dir_ / "incoming" / "link"}}) {
        EXPECT_FALSE(files_.adopt(c.user, c.source, "keep.bin")) << c.what;
    }
    EXPECT_EQ(read_file(source), "stay");
    EXPECT_TRUE(files_.list(alice_).empty());

    // Without a data folder the object can still be built and asked: adopting is refused, listing
    // gives nothing, and the source is left alone.
    UserFiles none(*db_, std::nullopt);
    EXPECT_FALSE(none.enabled());
    EXPECT_FALSE(none.adopt(alice_, source, "keep.bin"));
    EXPECT_EQ(read_file(source), "stay");
    EXPECT_TRUE(none.list(alice_).empty());
}

}  // namespace
}  // namespace zemlo::service
