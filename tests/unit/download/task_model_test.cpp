/*
 * Drives the task model through a harness that keeps the scripts sent to the page, the calls made
 * to the two engines, the toasts and the trash, then compares them with the task table and the
 * list file. Tasks enter on two paths: a new download, which gets a generated id and a stored
 * record, and the load of the stored list, which fills the table batch by batch and hands the page
 * work to a callback. The page gets rows only once its document is ready, so the largest test
 * mixes ready, load, add and callback in many orders. Table reads made directly by the tests are
 * done under the table's lock.
 */
#include "download/task_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "download/page_scripts.h"
#include "download_harness.h"

namespace zemlo::download {
namespace {

using test::Harness;
using zemlo::test::read_file;
using zemlo::test::write_file;

// A new task must show up in four places at once: the table entry, the chosen engine, the page and
// the store. Each is checked on its own, so a failure tells which one was missed.
TEST(TaskModel, AddTaskCreatesEntryEngineTaskRowAndRecord) {
    Harness h;
    // The setting has to be in place before the add, because the add picks the engine. With "http"
    // set, the create call lands in h.http and h.xl must stay without calls.
    h.settings.engine_value = "http";
    const std::string id = h.add("电影.mp4", 1536);
    // A new id: 10 digits of seconds (local clock as UTC+8), then up to 9 random digits.
    EXPECT_EQ(id.substr(0, 10), "1709593689");
    // Ten digits of seconds plus one to nine random digits give 11 to 19 characters. That stays
    // below the 20 bytes a stored record has for the id, so an id is never cut on its way to the
    // file.
    EXPECT_GE(id.size(), 11u);
    EXPECT_LE(id.size(), 19u);

    TaskEntry& e = h.entry(id);
    // Status -1 is the waiting state. The engine task exists already, but adding does not start
    // it, hence running is false below.
    EXPECT_EQ(e.task.status, -1);
    EXPECT_EQ(e.slot.engine_kind, "http");
    EXPECT_FALSE(e.slot.running);
    EXPECT_EQ(h.http.calls, std::vector<std::string>{"create 电影.mp4"});
    EXPECT_TRUE(h.xl.calls.empty());
    // The size is shown in units of 1024: 1536 / 1024 = 1.5, sent as "1.5KB". A waiting task sends
    // its row alone, without a status or progress script.
    EXPECT_EQ(h.page.scripts,
              std::vector<std::string>{add_list_script(id, "电影.mp4", "1.5KB", "1")});
    EXPECT_EQ(h.stored(id), e.task);
}

// The id, not the address or the name, tells tasks apart, so adding the same download again must
// neither be refused nor replace the first entry.
TEST(TaskModel, SameUrlTwiceGivesTwoTasks) {
    Harness h;
    const std::string a = h.add("a.mp4");
    const std::string b = h.add("a.mp4");
    EXPECT_NE(a, b);
    auto lock = h.table.lock();
    EXPECT_EQ(h.table.task_count(), 2u);
}

// Each slash turns into an underscore while the dots stay: "../../x/.bashrc" has four slashes less
// one at the start, so it becomes ".._.._x_.bashrc". Without a separator the name can't lead out
// of the save folder.
TEST(TaskModel, FileNamesBecomeOnePathComponent) {
    Harness h;
    const std::string id = h.add("../../x/.bashrc");
    EXPECT_EQ(h.entry(id).task.filename, ".._.._x_.bashrc");
}

// Passing false to add_task takes the path of a task that already has an id and a state, as a
// stored one does. The id is kept, and status and progress follow the row.
TEST(TaskModel, LoadedTaskShowsStatusAndProgress) {
    Harness h;
    DownloadTask done;
    done.task_id = "11";
    done.filename = "done.mp4";
    done.status = 3;
    done.progress = 100;
    h.model.add_task(done, false);
    // The copy keeps every field not set below, so the two tasks differ just in id, name, status
    // and progress, and the differing results come from these.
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
    // Order matters here: the row must exist in the page before its status and progress can be
    // set. Size and the last argument show the values of fields the test left unset.
    EXPECT_EQ(h.page.scripts, (std::vector<std::string>{
                                  add_list_script("11", "done.mp4", "0B", ""),
                                  set_status_script("11", "3", "已完成"),
                                  set_progress_script("11", 100),
                                  add_list_script("12", "half.mp4", "0B", ""),
                                  set_status_script("12", "2", "暂停中"),
                                  set_progress_script("12", 50),
                              }));
}

// The code sent to the page is not always the status itself. A failed task, 4, goes out as code
// "2" with the failure label, and 5 keeps its own code but shares the paused label. Statuses
// without a label, such as 6 and 9, send an empty one instead of failing.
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
        // No task "7" is in the table. The script is built from the two arguments alone, so the
        // call works without an entry.
        h.model.show_status("7", c.status);
        EXPECT_EQ(h.page.scripts, std::vector<std::string>{set_status_script("7", c.code, c.label)})
            << c.status;
    }
}

// Removal takes the entry, the page row and the stored record in both forms; the flag decides just
// about the file on disk.
TEST(TaskModel, RemoveTask) {
    Harness h;
    const std::string keep = h.add("keep.mp4");
    const std::string gone = h.add("gone.mp4");
    write_file(h.dir / "keep.mp4", "k");
    write_file(h.dir / "gone.mp4", "g");
    // Drops the rows sent by the two adds, so that the comparisons below see what the removals
    // send and nothing else.
    h.page.scripts.clear();

    // An id that is not in the table is ignored: no script is sent, even with the flag that
    // removes the file.
    h.model.remove_task("404", true);
    EXPECT_TRUE(h.page.scripts.empty());

    h.model.remove_task(keep, false);  // remove from the list: the file stays
    h.model.remove_task(gone, true);
    EXPECT_EQ(h.page.scripts,
              (std::vector<std::string>{remove_item_script(keep), remove_item_script(gone)}));
    EXPECT_TRUE(std::filesystem::exists(h.dir / "keep.mp4"));
    EXPECT_FALSE(std::filesystem::exists(h.dir / "gone.mp4"));
    // Finding the old content in the trash folder shows that the file was moved there and not
    // deleted outright.
    EXPECT_EQ(read_file(h.trash.folder / "gone.mp4"), "g");
    EXPECT_FALSE(h.has(keep));
    // A new store on the same path has to read the file, so this shows that the records are gone
    // from disk and would not return at the next start.
    EXPECT_TRUE(TaskStore(h.store.path()).store_load_all().tasks.empty());
}

// The file name is derived from the id, so tasks made here never share a name: id "3" gives
// "f3.mp4".
DownloadTask stored_task(std::string id, std::int32_t status, std::int32_t progress) {
    DownloadTask t;
    t.task_id = id;
    t.filename = "f" + id + ".mp4";
    t.save_path = "/tmp/";
    t.status = status;
    t.progress = progress;
    return t;
}

// A download that was running when the program ended can't still be running, so stored status 1
// loads as 2, and 5 with no progress loads as -1. The new status lives in the table only. The file
// keeps the old one until something updates the task.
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
        // The inner block ends the writer's life before the file is read for comparison and before
        // the model loads it. Ids are the case index plus one, so case 0 is task "1".
        TaskStore writer(h.store.path());
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            writer.store_add(
                stored_task(std::to_string(i + 1), cases[i].stored, cases[i].progress));
        }
    }
    const std::string before = read_file(h.store.path());
    h.load();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = std::to_string(i + 1);
        EXPECT_EQ(h.entry(id).task.status, cases[i].loaded) << cases[i].stored;
        EXPECT_EQ(static_cast<bool>(h.entry(id).slot.engine_task), cases[i].engine_task)
            << cases[i].stored;
    }
    // Same statuses and progress in the file (the progress is written back unchanged).
    EXPECT_EQ(read_file(h.store.path()), before);
    EXPECT_EQ(h.page.with_prefix("download_home.add_list").size(), std::size(cases));
    // Waiting tasks send no status script. Of the loaded statuses -1, 2, 2, 3, -1 that leaves
    // three.
    EXPECT_EQ(h.page.with_prefix("download_home.set_status").size(), 3u);  // the rewritten 2s, 3
    EXPECT_TRUE(h.toaster.toasts.empty());
}

// Resending and loading must not be confused: a new document has lost its rows and needs them all
// again, while a second load finds the ids in the table and must leave page and engine alone.
TEST(TaskModel, ADocumentReadyResendsTheRowsAndASecondLoadAddsNothing) {
    Harness h;
    TaskStore(h.store.path()).store_add(stored_task("1", 2, 40));
    h.load();
    const std::vector<std::string> first = h.page.scripts;
    // One paused task gives three scripts: its row, its status and its progress.
    ASSERT_EQ(first.size(), 3u);
    h.page.scripts.clear();
    h.model.page_ready();
    EXPECT_EQ(h.page.scripts, first);
    h.page.scripts.clear();
    h.load();
    EXPECT_TRUE(h.page.scripts.empty());
    auto lock = h.table.lock();
    EXPECT_EQ(h.table.task_count(), 1u);
    EXPECT_EQ(h.xl.calls.size(), 1u);  // one engine task
}

// Damaged records cost the user those records and nothing more. The good ones around them still
// load, and a single toast gives the number set aside.
TEST(TaskModel, ADamagedStoreIsReportedWithAToast) {
    struct Case {
        const char* name;
        std::string content;
        std::string_view toast;
        std::size_t tasks;
    };
    // A well-formed record from the real encoder, so that the damage in each case is exactly what
    // the case adds to it.
    const std::string record = TaskStore::encode_record(stored_task("1", 2, 0));
    // In the first case the block of x bytes has the full record size, so the record after it
    // still starts at the right place and two tasks load. In the second, the zero-filled record
    // and the 100-byte tail count as one damaged record each, which makes two.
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
        h.load();
        ASSERT_EQ(h.toaster.toasts.size(), 1u) << c.name;
        EXPECT_EQ(h.toaster.toasts[0].text, c.toast) << c.name;
        EXPECT_TRUE(h.toaster.toasts[0].failure) << c.name;
        auto lock = h.table.lock();
        EXPECT_EQ(h.table.task_count(), c.tasks) << c.name;
    }
}

// The add_list calls of each document of the page: the scripts are split at `marker` (a
// document ready); the first part is what was sent before the first document ready.
std::vector<std::map<std::string, int>> rows_per_document(const std::vector<std::string>& scripts,
                                                          const std::string& marker) {
    // Starts with one empty part, so rows sent before any marker have a place to go. The result
    // therefore has one part more than there are markers: row s0, marker, row s0 gives two parts,
    // each with s0 counted once.
    std::vector<std::map<std::string, int>> documents(1);
    const std::string prefix = "download_home.add_list(\"";
    for (const std::string& script : scripts) {
        if (script == marker) {
            documents.emplace_back();
        } else if (script.starts_with(prefix)) {
            // The prefix ends with the opening quote of the id, so the id runs from there to the
            // next quote. Counting instead of just collecting is what makes a row sent twice
            // visible.
            const std::size_t end = script.find('"', prefix.size());
            ++documents.back()[script.substr(prefix.size(), end - prefix.size())];
        }
    }
    return documents;
}

// The stored list's load against the list page and the page's download command: the page ready
// before, after or during the load (also reloaded during it), a download added before the first
// document ready or during the load. Whatever the order, the table holds each task once, each
// document of the page gets each row at most once and the last one every row, and a task the
// page added is gone from the table once it is removed.
TEST(TaskModel, TheStoredListLoadsOnceWhateverThePageDoes) {
    enum class Step {
        Add,        // the page's download command adds a task (stored at once)
        Ready,      // the list page's document is ready (first load or reload)
        Load,       // the stored-list load, all its batches
        RunPosted,  // the user-interface thread runs what the load handed to it
    };
    enum class DuringLoad { Nothing, Ready, Add, RowsThenReady };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        DuringLoad during = DuringLoad::Nothing;  // after the first batch is in the table
    };
    const Case cases[] = {
        {"page ready after the load", {Step::Load, Step::RunPosted, Step::Ready}},
        {"page ready before the load", {Step::Ready, Step::Load, Step::RunPosted}},
        {"page ready between a batch and its rows", {Step::Load, Step::Ready, Step::RunPosted}},
        {"page ready during the load", {Step::Load, Step::RunPosted}, DuringLoad::Ready},
        {"reload during the load", {Step::Ready, Step::Load, Step::RunPosted}, DuringLoad::Ready},
        {"reload after the first rows",
         {Step::Ready, Step::Load, Step::RunPosted},
         DuringLoad::RowsThenReady},
        {"added before the first document ready, load first",
         {Step::Add, Step::Load, Step::RunPosted, Step::Ready}},
        {"added before the first document ready, page first",
         {Step::Add, Step::Ready, Step::Load, Step::RunPosted}},
        {"added before the first document ready, page ready during the load",
         {Step::Add, Step::Load, Step::RunPosted},
         DuringLoad::Ready},
        {"added during the load", {Step::Ready, Step::Load, Step::RunPosted}, DuringLoad::Add},
    };
    // Two batches of the load.
    constexpr std::size_t kStored = TaskModel::kLoadBatch + 100;
    const std::string document = "-- document ready --";
    for (const Case& c : cases) {
        Harness h(false);
        {
            std::string bytes;
            for (std::size_t i = 0; i < kStored; ++i) {
                // The "s" keeps these ids apart from generated ones, which are all digits, so an
                // added task can never collide with a stored one. Status 2 gives each an engine
                // task, which the engine count below relies on.
                bytes += TaskStore::encode_record(stored_task("s" + std::to_string(i), 2, 10));
            }
            write_file(h.store.path(), bytes);
        }
        std::vector<std::string> added;
        const auto add = [&] { added.push_back(h.add("new.mp4")); };
        const auto ready = [&] {
            // The marker must go in before page_ready(), because the rows that call sends belong
            // to the new document.
            h.page.scripts.push_back(document);
            h.model.page_ready();
        };
        std::vector<std::function<void()>> posted;
        const auto run_posted = [&] {
            // Work run here must not post again: growing the vector would invalidate the loop's
            // iterators.
            for (auto& work : posted) work();
            posted.clear();
        };
        const auto post = [&](std::function<void()> work) {
            posted.push_back(std::move(work));
            // Acts only when the queue was empty before this push, which normally means the first
            // batch. RowsThenReady empties the queue itself, so for that case a later batch meets
            // an empty queue and reloads the page once more.
            if (posted.size() != 1) return;
            switch (c.during) {
                case DuringLoad::Nothing:
                    break;
                case DuringLoad::Ready:
                    // The batch is in the table but its posted work has not run. The reload sends
                    // these rows now, and the work must then not send them to the same document a
                    // second time.
                    ready();
                    break;
                case DuringLoad::Add:
                    add();
                    break;
                case DuringLoad::RowsThenReady:
                    run_posted();
                    ready();
                    break;
            }
        };
        for (Step step : c.steps) {
            switch (step) {
                case Step::Add:
                    add();
                    break;
                case Step::Ready:
                    ready();
                    break;
                case Step::Load:
                    h.model.load_stored_list(h.settings.engine(), post);
                    break;
                case Step::RunPosted:
                    run_posted();
                    break;
            }
        }

        std::map<std::string, int> in_table;
        {
            auto lock = h.table.lock();
            // Positions in the table count from 1, so the loop includes task_count().
            for (std::size_t i = 1; i <= h.table.task_count(); ++i) {
                ++in_table[h.table.at(i)->task.task_id];
            }
        }
        EXPECT_EQ(in_table.size(), kStored + added.size()) << c.name;
        for (const auto& [id, n] : in_table) EXPECT_EQ(n, 1) << c.name << " " << id;
        // Each task, stored or added, is created in the engine exactly once; a reload of the page
        // must not create it again.
        EXPECT_EQ(h.xl.calls.size(), kStored + added.size()) << c.name;  // engine tasks

        const auto documents = rows_per_document(h.page.scripts, document);
        // At least one marker must have been seen. Otherwise back() and front() would be the same
        // part and the checks on them would contradict each other.
        ASSERT_GE(documents.size(), 2u) << c.name;
        EXPECT_TRUE(documents.front().empty()) << c.name << ": rows before a document was ready";
        for (const auto& rows : documents) {
            for (const auto& [id, n] : rows) EXPECT_EQ(n, 1) << c.name << " " << id;
        }
        // The ids within a part are unique map keys, so equal sizes mean that the last document
        // has a row for every task in the table.
        EXPECT_EQ(documents.back().size(), in_table.size()) << c.name;

        // The task the page added leaves the table with its removal; a later load brings back
        // nothing.
        for (const std::string& id : added) {
            h.model.remove_task(id, false);
            EXPECT_FALSE(h.has(id)) << c.name;
        }
        // Here the callback runs the work at once. The stored tasks are already in the table and
        // the added ones are gone from the file too, so the count must come back to kStored
        // exactly.
        h.model.load_stored_list(h.settings.engine(), [](std::function<void()> work) { work(); });
        auto lock = h.table.lock();
        EXPECT_EQ(h.table.task_count(), kStored) << c.name;
    }
}

// A stored name is made one path component by the load, as a name from the page is when a task
// is added.
TEST(TaskModel, TheLoadMakesStoredNamesOnePathComponent) {
    // Both kinds of slash become an underscore. A name that is only ".." has no slash to replace
    // but still means the parent folder, so it is replaced as a whole.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.mp4", "a_b.mp4"}, {"a\\b.mp4", "a_b.mp4"}, {"..", "_"}, {"plain.mp4", "plain.mp4"}};
    Harness h;
    std::string bytes;
    int n = 0;
    for (const auto& [stored, loaded] : cases) {
        DownloadTask t = stored_task(std::to_string(++n), -1, 0);
        t.filename = stored;
        bytes += TaskStore::encode_record(t);
    }
    write_file(h.store.path(), bytes);
    h.model.load_stored_list(h.settings.engine(), [](std::function<void()> work) { work(); });
    // Starts the ids again from 1, so that each case is matched with the record written for it
    // above.
    n = 0;
    for (const auto& [stored, loaded] : cases) {
        EXPECT_EQ(h.entry(std::to_string(++n)).task.filename, loaded) << stored;
    }
}

// A load asked to end stops after the batch under way.
TEST(TaskModel, ACancelledLoadEndsAfterTheBatchUnderWay) {
    Harness h;
    std::string bytes;
    // Two full batches, so a load that ignored the flag would end with twice the expected count.
    for (std::size_t i = 0; i < 2 * TaskModel::kLoadBatch; ++i) {
        bytes += TaskStore::encode_record(stored_task(std::to_string(i + 1), -1, 0));
    }
    write_file(h.store.path(), bytes);
    std::atomic<bool> cancel{false};
    const auto post = [&](std::function<void()> work) {
        work();
        // Raised inside the first callback, when the first batch is already in the table. The load
        // has to look at the flag before it goes on to the second.
        cancel = true;
    };
    h.model.load_stored_list("xl", post, &cancel);
    auto lock = h.table.lock();
    EXPECT_EQ(h.table.task_count(), TaskModel::kLoadBatch);
}

}  // namespace
}  // namespace zemlo::download
