#include "download/task_model.h"

#include <gtest/gtest.h>

#include "download/page_scripts.h"
#include "download_harness.h"

namespace zemlo::download {
namespace {

using test::Harness;
using zemlo::test::read_file;
using zemlo::test::write_file;

TEST(TaskModel, AddTaskCreatesEntryEngineTaskRowAndRecord) {
    Harness h;
    h.settings.engine_value = "http";
    const std::string id = h.add("电影.mp4", 1536);
    // A new id: 10 digits of seconds (local clock as UTC+8), then up to 9 random digits.
    EXPECT_EQ(id.substr(0, 10), "1709593689");
    EXPECT_GE(id.size(), 11u);
    EXPECT_LE(id.size(), 19u);

    TaskEntry& e = h.entry(id);
    EXPECT_EQ(e.task.status, -1);
    EXPECT_EQ(e.slot.engine_kind, "http");
    EXPECT_FALSE(e.slot.running);
    EXPECT_EQ(h.http.calls, std::vector<std::string>{"create 电影.mp4"});
    EXPECT_TRUE(h.xl.calls.empty());
    EXPECT_EQ(h.page.scripts,
              std::vector<std::string>{add_list_script(id, "电影.mp4", "1.5KB", "1")});
    EXPECT_EQ(h.stored(id), e.task);
}

TEST(TaskModel, SameUrlTwiceGivesTwoTasks) {
    Harness h;
    const std::string a = h.add("a.mp4");
    const std::string b = h.add("a.mp4");
    EXPECT_NE(a, b);
    auto lock = h.table.lock();
    EXPECT_EQ(h.table.task_count(), 2u);
}

TEST(TaskModel, FileNamesBecomeOnePathComponent) {
    Harness h;
    const std::string id = h.add("../../x/.bashrc");
    EXPECT_EQ(h.entry(id).task.filename, ".._.._x_.bashrc");
}

TEST(TaskModel, LoadedTaskShowsStatusAndProgress) {
    Harness h;
    DownloadTask done;
    done.task_id = "11";
    done.filename = "done.mp4";
    done.status = 3;
    done.progress = 100;
    h.model.add_task(done, false);
    DownloadTask half = done;
    half.task_id = "12";
    half.filename = "half.mp4";
    half.status = 2;
    half.progress = 50;
    h.model.add_task(half, false);

    // Complete: no engine task; half done: an engine task with the engine setting.
    EXPECT_FALSE(h.entry("11").slot.engine_task);
    EXPECT_EQ(h.entry("11").slot.engine_kind, "");
    EXPECT_TRUE(h.entry("12").slot.engine_task);
    EXPECT_EQ(h.xl.calls, std::vector<std::string>{"create half.mp4"});
    EXPECT_EQ(h.page.scripts, (std::vector<std::string>{
                                  add_list_script("11", "done.mp4", "0B", ""),
                                  set_status_script("11", "3", "已完成"),
                                  set_progress_script("11", 100),
                                  add_list_script("12", "half.mp4", "0B", ""),
                                  set_status_script("12", "2", "暂停中"),
                                  set_progress_script("12", 50),
                              }));
}

TEST(TaskModel, ShowStatusCodesAndLabels) {
    struct Case {
        std::int32_t status;
        const char* code;
        const char* label;
    };
    const Case cases[] = {
        {-1, "-1", "等待中"}, {1, "1", "下载中"}, {2, "2", "暂停中"}, {3, "3", "已完成"},
        {4, "2", "下载失败"}, {5, "5", "暂停中"}, {6, "6", ""},       {9, "9", ""},
    };
    Harness h;
    for (const Case& c : cases) {
        h.page.scripts.clear();
        h.model.show_status("7", c.status);
        EXPECT_EQ(h.page.scripts, std::vector<std::string>{set_status_script("7", c.code, c.label)})
            << c.status;
    }
}

TEST(TaskModel, RemoveTask) {
    Harness h;
    const std::string keep = h.add("keep.mp4");
    const std::string gone = h.add("gone.mp4");
    write_file(h.dir / "keep.mp4", "k");
    write_file(h.dir / "gone.mp4", "g");
    h.page.scripts.clear();

    h.model.remove_task("404", true);
    EXPECT_TRUE(h.page.scripts.empty());

    h.model.remove_task(keep, false);  // remove from the list: the file stays
    h.model.remove_task(gone, true);
    EXPECT_EQ(h.page.scripts,
              (std::vector<std::string>{remove_item_script(keep), remove_item_script(gone)}));
    EXPECT_TRUE(std::filesystem::exists(h.dir / "keep.mp4"));
    EXPECT_FALSE(std::filesystem::exists(h.dir / "gone.mp4"));
    EXPECT_FALSE(h.has(keep));
    EXPECT_TRUE(TaskStore(h.store.path()).store_load_all().tasks.empty());
}

DownloadTask stored_task(std::string id, std::int32_t status, std::int32_t progress) {
    DownloadTask t;
    t.task_id = id;
    t.filename = "f" + id + ".mp4";
    t.save_path = "/tmp/";
    t.status = status;
    t.progress = progress;
    return t;
}

TEST(TaskModel, LoadTasksRewritesStatusesWithoutWritingThemBack) {
    struct Case {
        std::int32_t stored;
        std::int32_t progress;
        std::int32_t loaded;
        bool engine_task;
    };
    const Case cases[] = {
        {-1, 0, -1, true}, {1, 30, 2, true}, {2, 40, 2, true}, {3, 100, 3, false}, {5, 0, -1, true},
    };
    Harness h;
    {
        TaskStore writer(h.store.path());
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            writer.store_add(
                stored_task(std::to_string(i + 1), cases[i].stored, cases[i].progress));
        }
    }
    const std::string before = read_file(h.store.path());
    h.model.load_tasks();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = std::to_string(i + 1);
        EXPECT_EQ(h.entry(id).task.status, cases[i].loaded) << cases[i].stored;
        EXPECT_EQ(static_cast<bool>(h.entry(id).slot.engine_task), cases[i].engine_task)
            << cases[i].stored;
    }
    // Same statuses and progress in the file (the progress is written back unchanged).
    EXPECT_EQ(read_file(h.store.path()), before);
    EXPECT_EQ(h.page.with_prefix("download_home.add_list").size(), std::size(cases));
    EXPECT_EQ(h.page.with_prefix("download_home.set_status").size(), 3u);  // the rewritten 2s, 3
    EXPECT_TRUE(h.toaster.toasts.empty());
}

TEST(TaskModel, ASecondLoadResendsTheRowsAndAddsNothing) {
    Harness h;
    TaskStore(h.store.path()).store_add(stored_task("1", 2, 40));
    h.model.load_tasks();
    const std::vector<std::string> first = h.page.scripts;
    h.page.scripts.clear();
    h.model.load_tasks();
    EXPECT_EQ(h.page.scripts, first);
    auto lock = h.table.lock();
    EXPECT_EQ(h.table.task_count(), 1u);
    EXPECT_EQ(h.xl.calls.size(), 1u);  // one engine task
}

TEST(TaskModel, ADamagedStoreIsReportedWithAToast) {
    struct Case {
        const char* name;
        std::string content;
        std::string_view toast;
        std::size_t tasks;
    };
    const std::string record = TaskStore::encode_record(stored_task("1", 2, 0));
    const Case cases[] = {
        {"one bad record among good ones",
         record + std::string(TaskStore::kRecordSize, 'x') +
             TaskStore::encode_record(stored_task("2", 2, 0)),
         "下载列表中有1条记录已损坏，已另存为down_list.dat.bad", 2},
        {"bad record and partial record",
         std::string(TaskStore::kRecordSize, '\0') + record + record.substr(0, 100),
         "下载列表中有2条记录已损坏，已另存为down_list.dat.bad", 1},
    };
    for (const Case& c : cases) {
        Harness h;
        write_file(h.store.path(), c.content);
        h.model.load_tasks();
        ASSERT_EQ(h.toaster.toasts.size(), 1u) << c.name;
        EXPECT_EQ(h.toaster.toasts[0].text, c.toast) << c.name;
        EXPECT_TRUE(h.toaster.toasts[0].failure) << c.name;
        auto lock = h.table.lock();
        EXPECT_EQ(h.table.task_count(), c.tasks) << c.name;
    }
}

}  // namespace
}  // namespace zemlo::download
