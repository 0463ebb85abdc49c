// The transfer-list commands: each word reaches its operation, the file actions act on the
// task's own file and folder, and anything unknown does nothing.
#include "download/list_commands.h"

#include <gtest/gtest.h>

#include "download_harness.h"

namespace zemlo::download::test {
namespace {

// Commands go in through file_menu and come out as recorded calls: on the engines, on the page's
// scripts and on the launcher. The command object is built from the harness and the launcher, so
// it is declared after them.
struct ListCommandsTest : ::testing::Test {
    Harness h;
    RecordingLauncher launcher;
    ListCommands commands{h.scheduler, h.model, launcher};

    std::string dir() const { return h.dir.path().string(); }
    // A task of the HTTP engine, started by the dispatcher.
    std::string running_http(const std::string& name) {
        // The engine is chosen before the task is added and dispatched, so the task ends up with
        // the HTTP engine whatever the setting was before.
        h.settings.engine_value = "http";
        const std::string id = h.add(name);
        h.dispatch_all();
        return id;
    }
};

TEST_F(ListCommandsTest, TaskWordsReachTheScheduler) {
    const std::string id = running_http("a.mp4");
    // Forgets the calls made while the task was started, so the comparison below sees only what
    // the command caused.
    h.http.calls.clear();

    commands.file_menu("pause", id);
    EXPECT_EQ(h.http.calls, std::vector<std::string>{"stop a.mp4"});
    // The page shows the pause at once, before the engine has reported that it stopped.
    EXPECT_EQ(h.page.scripts.back(),
              R"(download_home.set_status(")" + id + R"(","2","暂停中"))");

    // The pause only asked the engine to stop. The report and the timer pass bring the task to its
    // stopped state, from which "start" can run it again without a call to dispatch_all here.
    h.http.report("a.mp4").state = EngineState::Stopped;
    h.scheduler.timer_pass();
    h.http.calls.clear();
    commands.file_menu("start", id);
    EXPECT_EQ(h.http.calls, std::vector<std::string>{"start a.mp4"});
    EXPECT_EQ(h.running_count(), 1);
}

// Neither task is dispatched, so both are removed without a running transfer. Taking one off the
// list leaves its file on disk, while deleting the other makes the engine discard it.
TEST_F(ListCommandsTest, DelListKeepsTheFileAndDeleteRemovesAStoppedTask) {
    h.settings.engine_value = "http";
    const std::string kept = h.add("kept.bin");
    const std::string gone = h.add("gone.bin");
    zemlo::test::write_file(h.dir / "kept.bin", "data");

    commands.file_menu("del_list", kept);
    EXPECT_FALSE(h.has(kept));
    EXPECT_TRUE(std::filesystem::exists(h.dir / "kept.bin"));
    EXPECT_EQ(h.page.scripts.back(), R"(download_home.remove_item(")" + kept + R"("))");

    commands.file_menu("delete", gone);
    EXPECT_FALSE(h.has(gone));
    EXPECT_EQ(h.http.calls.back(), "discard gone.bin");
}

TEST_F(ListCommandsTest, OpenFileOpensTheTasksOwnFile) {
    h.settings.engine_value = "http";
    DownloadTask media;
    // The space, the quotes and the non-ASCII character must reach the launcher unchanged.
    media.filename = "片 \"1\".mp4";
    media.filetype = "1";
    media.save_path = dir();  // no trailing "/"
    media.url = "http://127.0.0.1/x";
    const std::string media_id = h.model.add_task(media, true);
    DownloadTask other = media;
    other.filename = "doc.pdf";
    // The two tasks differ in type and in the end of their folder: type "1" is played and "0"
    // opened, and both paths must have exactly one slash before the name.
    other.filetype = "0";
    other.save_path = dir() + "/";
    const std::string other_id = h.model.add_task(other, true);

    commands.file_menu("open_file", media_id);
    commands.file_menu("open_file", other_id);
    EXPECT_EQ(launcher.calls,
              (std::vector<std::string>{"play 片 \"1\".mp4|" + dir() + "/片 \"1\".mp4|FTN5K=1",
                                        "open " + dir() + "/doc.pdf"}));
}

TEST_F(ListCommandsTest, FileActionsFollowTheNameTheEngineWrites) {
    // The target existed, so the engine writes a numbered name; the user's own file must not
    // be the one opened.
    zemlo::test::write_file(h.dir / "a.txt", "the user's own file");
    const std::string id = running_http("a.txt");
    h.http.report("a.txt").file_name = "a（1）.txt";
    // The pass carries the name in the engine's report over to the task; the file actions then use
    // it instead of a.txt.
    h.scheduler.timer_pass();

    commands.file_menu("open_file", id);
    commands.file_menu("open_dir", id);
    EXPECT_EQ(launcher.calls,
              (std::vector<std::string>{"play a（1）.txt|" + dir() + "/a（1）.txt|FTN5K=1",
                                        "show " + dir() + "/a（1）.txt|" + dir()}));
}

TEST_F(ListCommandsTest, OpenDirShowsTheTasksFileInItsFolder) {
    // The launcher selects the file where it exists and opens the folder otherwise.
    const std::string id = h.add("later.mp4");
    commands.file_menu("open_dir", id);
    EXPECT_EQ(launcher.calls,
              std::vector<std::string>{"show " + dir() + "/later.mp4|" + dir()});
}

TEST_F(ListCommandsTest, ForceFinishStopsOnlyAnHttpTask) {
    const std::string http_id = running_http("h.bin");
    // Changed between the two adds, so that one task belongs to each engine and both are running
    // when the command comes.
    h.settings.engine_value = "xl";
    const std::string xl_id = h.add("x.bin");
    h.dispatch_all();
    h.http.calls.clear();
    h.xl.calls.clear();
    // Starting the tasks may already have run scripts, so the count is compared before and after
    // instead of expecting none.
    const std::size_t scripts = h.page.scripts.size();

    commands.file_menu("force_finish", xl_id);
    commands.file_menu("force_finish", http_id);
    EXPECT_TRUE(h.xl.calls.empty());
    EXPECT_EQ(h.http.calls, std::vector<std::string>{"stop h.bin"});
    // No status shown at once and none changed in memory: the next pass shows the stop.
    EXPECT_EQ(h.page.scripts.size(), scripts);
    EXPECT_EQ(h.entry(http_id).task.status, static_cast<std::int32_t>(TaskStatus::Downloading));
}

TEST_F(ListCommandsTest, UnknownWordsAndIdsDoNothing) {
    const std::string id = running_http("a.bin");
    h.http.calls.clear();
    const std::size_t scripts = h.page.scripts.size();
    // First come words that nearly match, by case, by a trailing space or by being empty, with an
    // id that exists. Then come real words with an unknown or empty id. Words must therefore match
    // exactly, and a failed lookup must end the command quietly.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"PAUSE", id},       {"Delete", id},          {"open_file ", id}, {"", id},
        {"pause", "999"},    {"delete", "999"},       {"del_list", ""},   {"open_file", "999"},
        {"open_dir", "999"}, {"force_finish", "999"},
    };
    for (const auto& [command, task_id] : calls) commands.file_menu(command, task_id);
    EXPECT_TRUE(h.http.calls.empty());
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_EQ(h.page.scripts.size(), scripts);
    // The "Delete" and "delete" calls above must not have removed the one real task.
    EXPECT_TRUE(h.has(id));
}

}  // namespace
}  // namespace zemlo::download::test
