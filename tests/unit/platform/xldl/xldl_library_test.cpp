// libxldl.so through its C interface, against a file server on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_server.h"
#include "resume_file.h"
#include "task_param.h"
#include "platform/os/text_codec.h"
#include "platform/xldl/xl_records.h"
#include "platform/xldl/xldl.h"
#include "support/program_run.h"
#include "support/speed_limit_check.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
namespace i = xl::info;
using test::eventually;
using test::FileServer;
using test::make_param;
using test::ParamSpec;
using test::saved_bytes;
using test::TempDir;

struct Info {
    bool valid = false;
    std::int32_t stat = -1;
    std::int32_t fail_code = 0;
    std::string filename;
    float percent = 0;
    std::int64_t total = 0;
    std::int64_t downloaded = 0;
};

Info query(std::uint32_t handle) {
    std::vector<std::uint8_t> record(i::kSize, 0xEE);
    Info info;
    info.valid = XL_QueryTaskInfoEx(handle, record.data()) != 0;
    if (!info.valid) return info;
    info.stat = xl::get_i32(record, i::stat);
    info.fail_code = xl::get_i32(record, i::fail_code);
    info.filename = os::utf16_to_utf8(xl::get_text(record, i::szFilename));
    info.percent = xl::get_f32(record, i::fPercent);
    info.total = xl::get_i64(record, i::nTotalSize);
    info.downloaded = xl::get_i64(record, i::nTotalDownload);
    return info;
}

bool reaches(std::uint32_t handle, std::int32_t stat) {
    return eventually([&] { return query(handle).stat == stat; });
}

using zemlo::test::sha256;

class XldlLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(XL_Init(), 1); }
    void TearDown() override { XL_UnInit(); }

    std::uint32_t create(const ParamSpec& spec) {
        params_.push_back(make_param(spec));
        return XL_CreateTask(params_.back().data());
    }
    ParamSpec spec(const std::string& path, const std::string& name) const {
        return {server_.url(path), "", name, dir_.path().string()};
    }

    TempDir dir_;
    FileServer server_{test::test_content(3 << 20), 256 << 10};
    std::vector<std::vector<std::uint8_t>> params_;  // records stay at fixed addresses
};

TEST_F(XldlLibraryTest, NewTaskReportsStoppedWithEverythingElseZero) {
    std::uint32_t h = create(spec("/file/a", "a.bin"));
    ASSERT_NE(h, 0u);
    std::vector<std::uint8_t> record(i::kSize, 0xEE);
    ASSERT_EQ(XL_QueryTaskInfoEx(h, record.data()), 1);
    EXPECT_EQ(xl::get_i32(record, i::stat), 2);
    record[0] = 0;  // stat 2 is the only non-zero byte
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](auto b) { return b == 0; }));
}

// Another download run to completion in the meantime gives the session every chance to act
// on a task it should leave alone.
TEST_F(XldlLibraryTest, TaskMakesNoRequestBeforeItIsStarted) {
    std::uint32_t idle = create(spec("/file/idle", "idle.bin"));
    std::uint32_t other = create(spec("/file/other", "other.bin"));
    XL_StartTask(other);
    ASSERT_TRUE(reaches(other, 4));
    EXPECT_EQ(query(idle).stat, 2);
    for (const auto& seen : server_.requests()) EXPECT_EQ(seen.path, "/file/other");
    EXPECT_FALSE(fs::exists(dir_ / "idle.bin"));
}

TEST_F(XldlLibraryTest, UnknownHandleIsNotAnswered) {
    std::vector<std::uint8_t> record(i::kSize, 0xEE);
    EXPECT_EQ(XL_QueryTaskInfoEx(12345, record.data()), 0);
    EXPECT_EQ(record[0], 0xEE);
    EXPECT_EQ(XL_StartTask(12345), 0);
    EXPECT_EQ(XL_ForceStopTask(12345), 0);
    EXPECT_EQ(XL_DeleteTask(12345), 0);
}

TEST_F(XldlLibraryTest, DownloadsWithTheCookieToCompletion) {
    ParamSpec s = spec("/file/a", "下载.bin");
    s.cookie = "sid=abc; FTN5K=1";
    std::uint32_t h = create(s);
    ASSERT_EQ(XL_StartTask(h), 1);
    ASSERT_TRUE(reaches(h, 4));

    Info info = query(h);
    EXPECT_EQ(info.filename, "下载.bin");
    EXPECT_EQ(info.percent, 1.0f);
    EXPECT_EQ(info.total, static_cast<std::int64_t>(server_.content().size()));
    EXPECT_EQ(info.downloaded, info.total);
    fs::path file = dir_ / "下载.bin";
    EXPECT_EQ(sha256(test::read_file(file)), sha256(server_.content()));
    EXPECT_FALSE(fs::exists(file.string() + ".aria2"));
    auto seen = server_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().cookie, "sid=abc; FTN5K=1");
}

TEST_F(XldlLibraryTest, FailedTransferReportsAria2ErrorCode) {
    std::uint32_t h = create(spec("/missing", "m.bin"));
    ASSERT_EQ(XL_StartTask(h), 1);
    ASSERT_TRUE(reaches(h, 1));
    EXPECT_EQ(query(h).fail_code, 3);  // resource not found
    EXPECT_FALSE(fs::exists(dir_ / "m.bin"));
}

TEST_F(XldlLibraryTest, UnusableRequestsFailWhenStartedWithTheirOwnCode) {
    struct Case {
        const char* name;
        ParamSpec spec;
        std::int32_t code;
    };
    std::string dir = dir_.path().string();
    std::string url = server_.url("/file/a");
    const Case cases[] = {
        {"local file URL", {"file:///etc/passwd", "", "p", dir}, XLDL_FAIL_BAD_URL},
        {"no URL", {"", "", "p", dir}, XLDL_FAIL_BAD_URL},
        {"magnet", {"magnet:?xt=urn:btih:0", "", "p", dir}, XLDL_FAIL_BAD_URL},
        {"parent folder", {url, "", "../escape.bin", dir}, XLDL_FAIL_BAD_FILENAME},
        {"subfolder", {url, "", "sub/x.bin", dir}, XLDL_FAIL_BAD_FILENAME},
        {"dot dot", {url, "", "..", dir}, XLDL_FAIL_BAD_FILENAME},
        {"no save folder", {url, "", "x.bin", ""}, XLDL_FAIL_BAD_SAVE_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t h = create(c.spec);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(query(h).stat, 2);
        XL_StartTask(h);
        Info info = query(h);
        EXPECT_EQ(info.stat, 1);
        EXPECT_EQ(info.fail_code, c.code);
    }
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape.bin"));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(XldlLibraryTest, CookieWithLineBreaksStaysOneHeader) {
    ParamSpec s = spec("/file/a", "c.bin");
    s.cookie = "a=1\r\nX-Injected: yes";
    std::uint32_t h = create(s);
    XL_StartTask(h);
    ASSERT_TRUE(reaches(h, 4));
    auto seen = server_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().cookie, "a=1  X-Injected: yes");
    for (const std::string& name : seen.front().header_names) EXPECT_NE(name, "X-Injected");
}

TEST_F(XldlLibraryTest, ExistingFileIsNeverOverwritten) {
    test::write_file(dir_ / "user.bin", "the user's own file");
    std::uint32_t renamed = create(spec("/file/a", "user.bin"));
    XL_StartTask(renamed);
    ASSERT_TRUE(reaches(renamed, 4));
    EXPECT_EQ(query(renamed).filename, "user.1.bin");
    EXPECT_EQ(sha256(test::read_file(dir_ / "user.1.bin")), sha256(server_.content()));

    ParamSpec strict = spec("/file/b", "user.bin");
    strict.disable_auto_rename = true;
    std::uint32_t refused = create(strict);
    XL_StartTask(refused);
    ASSERT_TRUE(reaches(refused, 1));
    EXPECT_EQ(query(refused).fail_code, 13);  // file already exists
    EXPECT_EQ(test::read_file(dir_ / "user.bin"), "the user's own file");
}

// Redirects: the cookie follows a redirect within the origin and never to another host; the
// download completes either way.
TEST_F(XldlLibraryTest, TheCookieNeverFollowsARedirectToAnotherOrigin) {
    FileServer other(test::test_content(1 << 20, 9), 1 << 30);
    struct Case {
        const char* name;
        std::string target;
        const FileServer* server;
        bool cookie_expected;
    };
    const Case cases[] = {
        {"same origin", server_.url("/file/same"), &server_, true},
        {"other host", other.url("/file/other"), &other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamSpec s = spec("/redirect?to=" + c.target, std::string(c.name) + ".bin");
        s.cookie = "sid=secret";
        const std::uint32_t h = create(s);
        XL_StartTask(h);
        ASSERT_TRUE(reaches(h, 4));
        EXPECT_EQ(test::read_file(dir_ / (std::string(c.name) + ".bin")), c.server->content());
        const std::string path = c.target.substr(c.target.find("/file/"));
        bool reached = false;
        for (const auto& seen : c.server->requests()) {
            if (seen.path != path) continue;
            reached = true;
            EXPECT_EQ(seen.cookie, c.cookie_expected ? "sid=secret" : "");
        }
        EXPECT_TRUE(reached);
    }
}

// A link planted at the target (dangling, or to a file outside the folder) is never written
// through: the download goes to a numbered name and nothing appears outside.
TEST_F(XldlLibraryTest, ALinkAtTheTargetIsNeverWrittenThrough) {
    TempDir elsewhere;
    const fs::path outside = elsewhere / "outside.bin";
    fs::create_symlink(outside, dir_ / "a.bin");
    const std::uint32_t h = create(spec("/file/a", "a.bin"));
    XL_StartTask(h);
    ASSERT_TRUE(reaches(h, 4));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(dir_ / "a.bin"));
    EXPECT_EQ(query(h).filename, "a.1.bin");
    EXPECT_EQ(sha256(test::read_file(dir_ / "a.1.bin")), sha256(server_.content()));

    ParamSpec strict = spec("/file/b", "a.bin");
    strict.disable_auto_rename = true;
    const std::uint32_t refused = create(strict);
    XL_StartTask(refused);
    ASSERT_TRUE(reaches(refused, 1));
    EXPECT_EQ(query(refused).fail_code, 13);
    EXPECT_FALSE(fs::exists(outside));
}

// Starts a held download and waits until it has written part of the file and is stopped.
class XldlPausedTest : public XldlLibraryTest {
  protected:
    void SetUp() override {
        XldlLibraryTest::SetUp();
        handle_ = create(spec("/held/p", "p.bin"));
        ASSERT_EQ(XL_StartTask(handle_), 1);
        // Stopped once part of the file is written and the rest is held back.
        ASSERT_TRUE(eventually([&] { return server_.holding() && query(handle_).downloaded > 0; }));
        ASSERT_EQ(XL_ForceStopTask(handle_), 1);
        ASSERT_TRUE(reaches(handle_, 2));
    }
    fs::path file() const { return dir_ / "p.bin"; }
    fs::path resume_file() const { return dir_ / "p.bin.aria2"; }

    std::uint32_t handle_ = 0;
};

TEST_F(XldlPausedTest, StoppedTaskKeepsItsPartAndNamesIt) {
    Info info = query(handle_);
    EXPECT_EQ(info.filename, "p.bin");
    EXPECT_GT(info.percent, 0.0f);
    EXPECT_LT(info.percent, 1.0f);
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_TRUE(fs::exists(resume_file()));

    // It stays stopped while the session goes on with other work.
    std::size_t requests = server_.requests().size();
    std::uint32_t other = create(spec("/file/other", "other.bin"));
    XL_StartTask(other);
    ASSERT_TRUE(reaches(other, 4));
    EXPECT_EQ(query(handle_).stat, 2);
    // The other task's redirect check and its transfer.
    EXPECT_EQ(server_.requests().size(), requests + 2);
}

TEST_F(XldlPausedTest, StartAgainResumesWhereItStopped) {
    server_.release();
    ASSERT_EQ(XL_StartTask(handle_), 1);
    ASSERT_TRUE(reaches(handle_, 4));
    EXPECT_EQ(sha256(test::read_file(file())), sha256(server_.content()));
    auto seen = server_.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(seen.back().range, "");
    EXPECT_NE(seen.back().range.rfind("bytes=0-", 0), 0u);
}

TEST_F(XldlPausedTest, NewTaskFromTheSameRecordResumes) {
    server_.release();
    std::vector<std::uint8_t>& record = params_.back();
    XL_DeleteTask(handle_);
    std::uint32_t again = XL_CreateTask(record.data());
    ASSERT_EQ(XL_StartTask(again), 1);
    ASSERT_TRUE(reaches(again, 4));
    EXPECT_EQ(query(again).filename, "p.bin");
    EXPECT_EQ(sha256(test::read_file(file())), sha256(server_.content()));
    EXPECT_NE(server_.requests().back().range.rfind("bytes=0-", 0), 0u);
}

// A crash loses at most the last second of progress: libaria2 saves the resume file every
// second while the download runs, so the process that starts after the crash resumes where
// the saved file says, rather than fetching the file again into a numbered copy.
TEST_F(XldlLibraryTest, AfterACrashTheDownloadResumesFromTheSavedProgress) {
    const fs::path file = dir_ / "k.bin";
    const auto hold_at = static_cast<std::int64_t>(server_.hold_at());
    {
        TempDir logs;
        test::ProgramRun child(XLDL_DOWNLOAD_CHILD,
                               {server_.url("/held/k"), "k.bin", dir_.path().string()},
                               logs / "child.err");
        // Everything before the held part is written and saved while the download runs.
        ASSERT_TRUE(eventually([&] { return saved_bytes(file.string() + ".aria2") >= hold_at; },
                               std::chrono::seconds(30)))
            << child.stderr_text();
        ::kill(child.pid(), SIGKILL);
        ASSERT_TRUE(child.wait_exit(std::chrono::seconds(30)).has_value());
    }
    // The new run has the saved bytes back while the server sends it no more than its first
    // 16 KiB.
    server_.hold_from(16 << 10);
    const std::size_t before = server_.requests().size();
    const std::uint32_t h = create(spec("/held/k", "k.bin"));
    ASSERT_EQ(XL_StartTask(h), 1);
    ASSERT_TRUE(eventually([&] { return query(h).downloaded >= hold_at; }));
    server_.release();
    ASSERT_TRUE(reaches(h, 4));
    EXPECT_EQ(query(h).filename, "k.bin");
    EXPECT_EQ(sha256(test::read_file(file)), sha256(server_.content()));
    EXPECT_FALSE(fs::exists(dir_ / "k.1.bin"));
    // Its ranges start after the saved bytes (beside the redirect check's first byte and
    // libaria2's opening request, whose body it leaves unread once the resume file is loaded).
    const auto seen = server_.requests();
    for (std::size_t k = before; k < seen.size(); ++k) {
        const std::string& range = seen[k].range;
        SCOPED_TRACE(range);
        if (range.empty() || range == "bytes=0-0") continue;
        ASSERT_EQ(range.rfind("bytes=", 0), 0u);
        EXPECT_GE(std::stoll(range.substr(6)), hold_at);
    }
}

TEST_F(XldlPausedTest, DelTempFileRemovesThePartAndTheResumeFile) {
    XL_DelTempFile(params_.back().data());
    XL_DeleteTask(handle_);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(resume_file()));
}

// XL_DelTempFile for a task of the same file name (another URL) never removes the paused
// task's files, in this session or after a restart; the paused task's own record does.
TEST_F(XldlPausedTest, DelTempFileOfADuplicateLeavesThePausedTasksFiles) {
    struct Case {
        const char* name;
        bool restart;
        bool own_record;
        bool removed;
    };
    const Case cases[] = {
        {"duplicate, same session", false, false, false},
        {"duplicate after a restart", true, false, false},
        {"own record after a restart", true, true, true},
    };
    const ParamSpec own = spec("/held/p", "p.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.restart) {
            XL_UnInit();
            ASSERT_EQ(XL_Init(), 1);
        }
        const std::uint32_t h = create(c.own_record ? own : spec("/file/other", "p.bin"));
        XL_DelTempFile(params_.back().data());
        XL_DeleteTask(h);
        EXPECT_EQ(fs::exists(file()), !c.removed);
        EXPECT_EQ(fs::exists(resume_file()), !c.removed);
    }
}

// A long name's files are found again after a restart: the task's record names the long name,
// the engine wrote under the short one, and its owner record says whose they are.
TEST_F(XldlLibraryTest, DelTempFileAfterARestartRemovesTheFilesOfALongName) {
    const std::string name = std::string(251, 'L') + ".bin";
    const std::uint32_t h = create(spec("/held/long", name));
    ASSERT_EQ(XL_StartTask(h), 1);
    ASSERT_TRUE(eventually([&] { return server_.holding() && query(h).downloaded > 0; }));
    ASSERT_EQ(XL_ForceStopTask(h), 1);
    ASSERT_TRUE(reaches(h, 2));
    const std::string written = query(h).filename;
    EXPECT_LT(written.size(), name.size());
    EXPECT_TRUE(fs::exists(dir_ / (written + ".aria2")));
    EXPECT_TRUE(fs::exists(dir_ / (written + ".xlowner")));

    XL_UnInit();
    ASSERT_EQ(XL_Init(), 1);
    const std::uint32_t again = create(spec("/held/long", name));
    XL_DelTempFile(params_.back().data());
    XL_DeleteTask(again);
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(XldlLibraryTest, DelTempFileLeavesFinishedAndForeignFiles) {
    std::uint32_t h = create(spec("/file/a", "done.bin"));
    XL_StartTask(h);
    ASSERT_TRUE(reaches(h, 4));
    XL_DelTempFile(params_.back().data());
    EXPECT_TRUE(fs::exists(dir_ / "done.bin"));

    test::write_file(dir_ / "mine.bin", "not the engine's");
    create(spec("/file/a", "mine.bin"));
    XL_DelTempFile(params_.back().data());
    EXPECT_EQ(test::read_file(dir_ / "mine.bin"), "not the engine's");
}

TEST_F(XldlLibraryTest, DeletedTaskIsGone) {
    std::uint32_t h = create(spec("/file/a", "d.bin"));
    ASSERT_EQ(XL_DeleteTask(h), 1);
    EXPECT_FALSE(query(h).valid);
}

TEST(XldlLifecycleTest, NothingIsCreatedBeforeInitAndAfterUnInit) {
    std::vector<std::uint8_t> param = make_param({"http://127.0.0.1:9/x", "", "x", "/tmp"});
    EXPECT_EQ(XL_CreateTask(param.data()), 0u);
    ASSERT_EQ(XL_Init(), 1);
    EXPECT_EQ(XL_Init(), 1);
    std::uint32_t h = XL_CreateTask(param.data());
    EXPECT_NE(h, 0u);
    XL_UnInit();
    EXPECT_FALSE(query(h).valid);
    EXPECT_EQ(XL_CreateTask(param.data()), 0u);
}

// The overall limit of the session: all of its connections together stay within 5% of it
// over ten seconds, and a change applies to the running download.
class XldlSpeedLimitTest : public XldlLibraryTest {
  protected:
    void TearDown() override {
        XL_SetSpeedLimit(0);
        XldlLibraryTest::TearDown();
    }
    std::int64_t downloaded(std::uint32_t h) { return query(h).downloaded; }
    FileServer big_{test::test_content(80 << 20, 11), std::size_t{1} << 40};
};

// The session reports its progress in steps of whole pieces (a MiB or two, now and then a
// second late): the rate is measured as a slope (measured_rate), at a limit high enough for
// the steps to be small.
TEST_F(XldlSpeedLimitTest, TheOverallLimitHolds) {
    constexpr std::int64_t kLimit = 6 << 20;
    ASSERT_EQ(XL_SetSpeedLimit(kLimit), 1);
    const std::uint32_t h = create({big_.url("/file/big"), "", "big.bin", dir_.path().string()});
    ASSERT_EQ(XL_StartTask(h), 1);
    ASSERT_TRUE(eventually([&] { return downloaded(h) > 0; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double rate =
        test::measured_rate([&] { return downloaded(h); }, std::chrono::seconds(10));
    EXPECT_EQ(query(h).stat, 3);
    test::expect_rate_within_limit(rate, kLimit);
}

TEST_F(XldlSpeedLimitTest, AChangeAppliesToTheRunningDownload) {
    ASSERT_EQ(XL_SetSpeedLimit(256 << 10), 1);  // five minutes for the file
    const std::uint32_t h = create({big_.url("/file/big"), "", "big.bin", dir_.path().string()});
    ASSERT_EQ(XL_StartTask(h), 1);
    ASSERT_TRUE(eventually([&] { return downloaded(h) > 0; }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(downloaded(h), 2 << 20);
    ASSERT_EQ(XL_SetSpeedLimit(0), 1);
    EXPECT_TRUE(reaches(h, 4));
    EXPECT_EQ(sha256(test::read_file(dir_ / "big.bin")), sha256(big_.content()));
}

}  // namespace
}  // namespace zemlo
