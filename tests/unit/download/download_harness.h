// The download core wired to fakes, on a temporary folder: table, store, model, failure log and
// scheduler with a scripted engine for each engine kind.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "download/failure_log.h"
#include "download/scheduler.h"
#include "download/task_model.h"
#include "download/task_store.h"
#include "download/task_table.h"
#include "download_fakes.h"
#include "platform/os/clock.h"
#include "support/temp_dir.h"

namespace zemlo::download::test {

struct Harness {
    zemlo::test::TempDir dir;
    TaskTable table;
    TaskStore store{dir / "down_list.dat"};
    FakeSettings settings;
    RecordingPage page;
    RecordingToaster toaster;
    FakeClock clock;
    ScriptedEngine xl;
    ScriptedEngine http;
    FolderTrash trash{dir / "trash"};
    ScriptedQuestion question;
    TaskModel model{
        {table, store, EngineSet{&xl, &http}, settings, page, toaster, clock, trash, question}};
    FailureLog log{dir / "down_err.dat", clock};
    std::vector<std::chrono::milliseconds> sleeps;
    // What happens while the scheduler sleeps (the engines go on meanwhile).
    std::function<void()> during_sleep;
    Scheduler scheduler{model, settings, log, toaster, [this](std::chrono::milliseconds d) {
                            sleeps.push_back(d);
                            if (during_sleep) during_sleep();
                        }};

    // `page_ready`: the list page's document is ready from the start (rows are sent at once).
    explicit Harness(bool page_ready = true) {
        clock.time = os::LocalTime{2024, 3, 5, 7, 8, 9, 10, 1709622489};
        {
            auto lock = table.lock();
            table.set_max_running(5);
        }
        if (page_ready) model.page_ready();
    }

    // Adds a task as the router does (new id, persisted), with `name` as its file name.
    std::string add(const std::string& name, std::int64_t size = 2048) {
        DownloadTask t;
        t.filename = name;
        t.filetype = "1";
        t.filesize = size;
        t.save_path = dir.path().string();
        t.url = "http://127.0.0.1/" + name;
        t.cookie = "sid=1";
        return model.add_task(t, true);
    }

    TaskEntry& entry(const std::string& id) {
        auto lock = table.lock();
        TaskEntry* e = table.find_task(id);
        if (!e) throw std::runtime_error("no task " + id);
        return *e;
    }
    bool has(const std::string& id) {
        auto lock = table.lock();
        return table.find_task(id) != nullptr;
    }
    int running_count() {
        auto lock = table.lock();
        return table.running_count();
    }
    // The stored record of a task.
    DownloadTask stored(const std::string& id) {
        for (auto& t : TaskStore(store.path()).store_load_all().tasks) {
            if (t.task_id == id) return t;
        }
        throw std::runtime_error("not stored " + id);
    }
    // The stored list loaded as the download window's creation loads it, the work handed to
    // the user-interface thread run at once.
    void load() {
        model.load_stored_list(settings.engine(), [](std::function<void()> work) { work(); });
    }
    // Runs dispatcher cycles until none starts a task.
    int dispatch_all() {
        int started = 0;
        while (!scheduler.dispatch_once().empty()) ++started;
        return started;
    }
};

}  // namespace zemlo::download::test
