// The jobs table and the safe names of files taken from torrents.
#include "service/job_store.h"

#include <gtest/gtest.h>

#include <set>

#include "service/safe_file_name.h"

namespace zemlo::service {
namespace {

TEST(JobStore, KeepsJobsPerUserWithTheirStateAndBinaryResumeData) {
    auto opened = Database::open_in_memory();
    ASSERT_TRUE(opened.db) << opened.error;
    // The store works on the database it is given, so opened has to outlive it. An empty error
    // text after construction means it is ready for use.
    JobStore store(*opened.db);
    ASSERT_EQ(store.error(), "");
    const auto first = store.insert("u1", "magnet:?xt=urn:btih:aa", std::string(40, 'a'), "一", 100);
    const auto second = store.insert("u1", "magnet:?xt=urn:btih:bb", std::string(40, 'b'), "二", 200);
    const auto other = store.insert("u2", "magnet:?xt=urn:btih:cc", std::string(40, 'c'), "三", 300);
    // Insert returns an optional id; testing it here allows the dereferences below.
    ASSERT_TRUE(first && second && other);

    ASSERT_TRUE(store.set_state(*second, JobState::kFailed, "出错了"));
    ASSERT_TRUE(store.set_progress(*first, "新名字", 1000, 400));
    // The literal is split before "e" because a hex escape takes as many hex digits as follow, and
    // "\xffe" would be one escape. The length 7 counts d, 4, the colon, the NUL, 0x01, 0xff and e,
    // so the NUL does not end the string.
    const std::string resume("d4:\0\x01\xff" "e", 7);
    ASSERT_TRUE(store.set_resume_data(*first, resume));
    EXPECT_EQ(store.resume_data(*first), resume);
    EXPECT_EQ(store.resume_data(*second), "");

    const auto jobs = store.of_user("u1");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, *second);  // newest first
    EXPECT_EQ(jobs[0].state, JobState::kFailed);
    EXPECT_EQ(jobs[0].error, "出错了");
    EXPECT_EQ(jobs[1].name, "新名字");
    EXPECT_EQ(jobs[1].total_bytes, 1000u);
    EXPECT_EQ(jobs[1].done_bytes, 400u);
    EXPECT_EQ(jobs[1].created, 100);

    // This list spans users: the failed job of u1 drops out, and the untouched job of u2 stays
    // beside the first one.
    const auto unfinished = store.unfinished();
    ASSERT_EQ(unfinished.size(), 2u);
    EXPECT_EQ(unfinished[0].id, *first);
    EXPECT_EQ(unfinished[1].user_id, "u2");
}

TEST(JobStore, StateNamesAndTexts) {
    struct Case {
        JobState state;
        const char* name;
        const char* text;
    };
    for (const Case c : {Case{JobState::kMetadata, "metadata", "获取元数据"},
                         Case{JobState::kDownloading, "downloading", "下载中"},
                         Case{JobState::kFinished, "finished", "完成"},
                         Case{JobState::kFailed, "failed", "出错"},
                         Case{JobState::kCancelled, "cancelled", "已取消"}}) {
        EXPECT_EQ(job_state_name(c.state), c.name);
        EXPECT_EQ(parse_job_state_name(c.name), c.state);
        EXPECT_EQ(job_state_text(c.state), c.text);
    }
    // An unknown name gives an empty result rather than some default state.
    EXPECT_FALSE(parse_job_state_name("done"));
}

TEST(SafeFileName, MakesOneHarmlessPathComponent) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Names made of dots get an underscore in front, and an empty name becomes "_". Slashes,
    // backslashes and control characters, the NUL included, turn into underscores, while a byte
    // that is not valid UTF-8 turns into a question mark.
    for (const Case& c : {Case{"电影.mp4", "电影.mp4"}, Case{"..", "_.."}, Case{".", "_."},
                          Case{"", "_"}, Case{"a/../b", "a_.._b"}, Case{"/etc/passwd", "_etc_passwd"},
                          Case{"a\\b", "a_b"}, Case{std::string("a\0b\n", 4), "a_b_"},
                          Case{"\xff.txt", "?.txt"}}) {
        EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
    }
    // 160 one-byte letters followed by three-byte characters exceed 200 bytes, so the cut falls
    // among the three-byte ones. It has to drop whole characters and still keep the extension.
    const std::string long_name = std::string(100, 'x') + std::string(60, 'x') + "长长长长长长长长长长长长长长长长长长.mkv";
    const std::string cut = safe_file_name(long_name);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_TRUE(cut.ends_with("长.mkv")) << cut;
}

TEST(SafeFileName, UniqueNamesCountUpBeforeTheExtension) {
    UniqueNames names;
    // With "a.txt" and "a (2).txt" taken, the next free name is "a (3).txt". A leading dot starts
    // no extension, so the second ".hidden" gets its number at the end.
    for (const char* taken : {"a.txt", "a (2).txt", "b"}) names.add_taken(taken);
    EXPECT_EQ(names.take("new.txt"), "new.txt");
    EXPECT_EQ(names.take("new.txt"), "new (2).txt");
    EXPECT_EQ(names.take("a.txt"), "a (3).txt");
    EXPECT_EQ(names.take("b"), "b (2)");
    EXPECT_EQ(names.take(".hidden"), ".hidden");
    EXPECT_EQ(names.take(".hidden"), ".hidden (2)");
}

// Thousands of files of one name, among them one literally named as a numbered copy: every
// name handed out once.
TEST(SafeFileName, ManyFilesOfOneNameGetDistinctNames) {
    UniqueNames names;
    names.add_taken("same (7).txt");
    std::set<std::string> seen = {"same (7).txt"};
    // By round 100 "same (9).txt" has been handed out, so asking for it gives "same (9) (2).txt".
    // The other 5999 rounds give "same.txt" and the numbers 2 to 6000 without the taken 7, hence
    // "same (6000).txt" as the last. With the name taken beforehand that makes 6001.
    for (int i = 0; i < 6000; ++i) {
        const std::string name = names.take(i == 100 ? "same (9).txt" : "same.txt");
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_EQ(seen.size(), 6001u);
    EXPECT_TRUE(seen.contains("same.txt"));
    EXPECT_TRUE(seen.contains("same (6000).txt"));
    EXPECT_TRUE(seen.contains("same (9) (2).txt"));
}

}  // namespace
}  // namespace zemlo::service
