#include "download/scheduler.h"

#include <thread>
#include <vector>

#include "download/http_task.h"
#include "download/page_scripts.h"
#include "download/task_text.h"
#include "platform/os/number_text.h"

namespace zemlo::download {
namespace {

constexpr std::int32_t code(TaskStatus status) { return static_cast<std::int32_t>(status); }

}  // namespace

Scheduler::Scheduler(TaskModel& model, const DownloadSettings& settings, FailureLog& log,
                     Toaster& toaster, Sleep sleep)
    : model_(model),
      table_(model.table()),
      settings_(settings),
      log_(log),
      toaster_(toaster),
      sleep_(std::move(sleep)) {
    if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Scheduler::~Scheduler() { stop_dispatcher(); }

DownloadEngine* Scheduler::engine_of(const TaskEntry& entry) const {
    if (!entry.slot.engine_task) return nullptr;
    return model_.engines().for_kind(entry.slot.engine_kind);
}

void Scheduler::add_running(int delta) {
    const int count = table_.running_count() + delta;
    table_.set_running_count(count < 0 ? 0 : count);
}

// ---- Dispatcher ----

std::string Scheduler::dispatch_once() {
    std::string picked;
    {
        auto lock = table_.lock();
        if (table_.running_count() < table_.max_running()) {
            for (std::size_t i = 1; i <= table_.task_count(); ++i) {
                TaskEntry* entry = table_.at(i);
                if (entry->task.status == code(TaskStatus::Waiting) && !entry->slot.running &&
                    entry->slot.engine_task) {
                    entry->task.status = code(TaskStatus::Initializing);
                    picked = entry->task.task_id;
                    break;
                }
            }
        }
    }
    if (picked.empty()) return "";
    auto lock = table_.lock();
    // Paused or deleted between the pick and now: leave it.
    TaskEntry* entry = table_.find_task(picked);
    if (!entry || entry->task.status != code(TaskStatus::Initializing)) return "";
    start_task(picked);
    model_.set_status_in_memory(picked, code(TaskStatus::Downloading));
    return picked;
}

int Scheduler::dispatch_cycle() {
    int started = 0;
    while (!dispatch_once().empty()) ++started;
    return started;
}

void Scheduler::wake_dispatcher() {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    loop_wake_ = true;
    loop_cv_.notify_all();
}

void Scheduler::run_dispatcher() {
    std::unique_lock<std::mutex> lock(loop_mutex_);
    if (loop_stop_) return;
    loop_running_ = true;
    while (true) {
        loop_cv_.wait_for(lock, std::chrono::milliseconds(1000),
                          [&] { return loop_stop_ || loop_wake_; });
        if (loop_stop_) break;
        loop_wake_ = false;
        lock.unlock();
        dispatch_cycle();
        lock.lock();
    }
    loop_running_ = false;
    loop_cv_.notify_all();
}

bool Scheduler::post_dispatcher(WorkerPool& pool) {
    {
        std::lock_guard<std::mutex> lock(loop_mutex_);
        loop_stop_ = false;
    }
    return pool.post([this](std::int32_t, std::int32_t) { run_dispatcher(); }, 0, 0);
}

void Scheduler::stop_dispatcher() {
    std::unique_lock<std::mutex> lock(loop_mutex_);
    loop_stop_ = true;
    loop_cv_.notify_all();
    loop_cv_.wait(lock, [&] { return !loop_running_; });
}

// ---- Timer pass ----

void Scheduler::start_timer(UiTimer& timer) {
    timer.start(std::chrono::milliseconds(1000), [this] { timer_pass(); });
}

void Scheduler::timer_pass() {
    auto lock = table_.lock();
    const std::size_t n = table_.task_count();
    for (std::size_t i = 1; i <= n; ++i) {
        TaskEntry* entry = table_.at(i);
        if (!entry || !entry->slot.running) continue;
        DownloadEngine* engine = engine_of(*entry);
        if (!engine) continue;
        EngineReport report = engine->query(*entry->slot.engine_task);
        if (!report.valid) {
            if (++entry->slot.passes_without_report < kPassesWithoutReport) continue;
            // The engine never answers for this task: it fails like any other failure.
            report = EngineReport{};
            report.valid = true;
            report.state = EngineState::Failed;
            report.failure_code = kNoReportFailure;
            report.percent = entry->slot.shown_progress;
        }
        entry->slot.passes_without_report = 0;
        if (handle_report(*entry, report) == PassEnd::Stop) return;
    }
}

Scheduler::PassEnd Scheduler::handle_report(TaskEntry& entry, const EngineReport& report) {
    const std::string id = entry.task.task_id;
    DownloadEngine* engine = engine_of(entry);
    if (!report.file_name.empty()) {
        // The engine writes under another name (the target existed): the task follows it.
        const std::string name = safe_file_name(report.file_name);
        if (name != entry.task.filename) {
            entry.task.filename = name;
            model_.store().store_rename(id, name);
        }
    }
    const bool deleting = entry.task.status == code(TaskStatus::Deleting);
    switch (report.state) {
        case EngineState::Completed:
            if (deleting) {
                engine->finish(*entry.slot.engine_task);
                entry.slot.engine_task.reset();
                end_run(entry);
                add_running(-1);
                finish_deleted(entry, id, report.state);
                return PassEnd::Stop;
            }
            entry.task.status = code(TaskStatus::Completed);
            // Stored first: until the list says completed, the engine keeps what tells a later
            // start that the file is finished (a crash in between never downloads it again).
            model_.store().store_update(id, code(TaskStatus::Completed), true, 0, false);
            engine->finish(*entry.slot.engine_task);
            entry.slot.engine_task.reset();
            end_run(entry);
            model_.show_status(id, code(TaskStatus::Completed));
            add_running(-1);
            if (outcomes_) outcomes_->task_completed(entry.task);
            break;
        case EngineState::Running:
            if (!deleting) {
                entry.task.status = code(TaskStatus::Downloading);
                model_.store().store_update(id, code(TaskStatus::Downloading), true, 0, false);
                model_.show_status(id, code(TaskStatus::Downloading));
            }
            break;
        case EngineState::Stopped: {
            const bool start_again = entry.slot.start_after_stop;
            end_run(entry);
            add_running(-1);
            if (deleting) {
                finish_deleted(entry, id, report.state);
                return PassEnd::Stop;
            }
            entry.task.status = code(TaskStatus::Paused);
            model_.store().store_update(id, code(TaskStatus::Paused), true, 0, false);
            model_.show_status(id, code(TaskStatus::Paused));
            // The user started the task again while it was stopping.
            if (start_again) start_task(id);
            break;
        }
        case EngineState::Failed:
            if (deleting) {
                end_run(entry);
                add_running(-1);
                finish_deleted(entry, id, report.state);
                return PassEnd::Stop;
            }
            handle_failure(entry, id, report.failure_code);
            break;
        case EngineState::NoChange:
            break;
    }
    // The last progress and speed, also for a task that just ended. An engine that has not
    // learned the progress yet (a run that is starting) leaves the stored one.
    if (report.percent >= 0) {
        model_.set_progress(id, report.percent);
        entry.slot.shown_progress = report.percent;
    }
    model_.page().run_script(set_speed_script(id, speed_text(report.speed)));
    return PassEnd::Continue;
}

void Scheduler::finish_deleted(TaskEntry& entry, const std::string& id, EngineState state) {
    if (state == EngineState::Completed) {
        // The download finished before the stop: the user still deleted it, with its file.
        model_.remove_task(id, true);
        return;
    }
    if (entry.slot.engine_task) {
        engine_of(entry)->discard_after_stop(*entry.slot.engine_task, engine_spec(entry.task));
    }
    model_.remove_task(id, false);
}

void Scheduler::handle_failure(TaskEntry& entry, const std::string& id, std::int32_t failure_code) {
    const DownloadTask& task = entry.task;
    log_.log_failure(task.filename, os::size_text(task.filesize), task.progress, failure_code);
    end_run(entry);
    // The HTTP engine's codes of a server that gave no usable answer and of a body cut short
    // (which it shares with a failed write of the part file).
    entry.slot.failed_unanswered =
        entry.slot.engine_kind != kSecondEngineKind &&
        (failure_code == kHttpFailServer || failure_code == kHttpFailWrite);
    entry.task.status = code(TaskStatus::Paused);
    model_.store().store_update(id, code(TaskStatus::Paused), true, 0, false);
    model_.show_status(id, code(TaskStatus::Failed));
    add_running(-1);
    std::string_view notice = failure_code == kFailDigest ? kDigestNotice : kFailedNotice;
    if (entry.slot.engine_kind == kSecondEngineKind) {
        engine_of(entry)->recreate(*entry.slot.engine_task, engine_spec(task));
        if (entry.slot.retry_count < settings_.retry_num()) {
            ++entry.slot.retry_count;
            start_task(id);
            notice = kRetryNotice;
        }
    }
    toaster_.show_toast(gb18030_prefix(task.filename, 12) + std::string(notice), true,
                        Toaster::kDefaultSeconds);
    if (outcomes_) outcomes_->task_failed(task, notice);
}

// ---- Task commands ----

void Scheduler::end_run(TaskEntry& entry) {
    entry.slot.running = false;
    entry.slot.stop_requested = false;
    entry.slot.start_after_stop = false;
}

void Scheduler::start_task(std::string_view task_id) {
    auto lock = table_.lock();
    TaskEntry* entry = table_.find_task(task_id);
    if (!entry) return;
    if (entry->slot.running) {
        // Its stop is still under way: the start is carried out when the engine reports it.
        if (entry->slot.stop_requested && entry->task.status != code(TaskStatus::Deleting)) {
            entry->slot.start_after_stop = true;
        }
        return;
    }
    const std::int32_t status = entry->task.status;
    if (status == code(TaskStatus::Completed) || status == code(TaskStatus::Deleting)) return;
    DownloadEngine* engine = engine_of(*entry);
    if (!engine) return;
    if (status == code(TaskStatus::Paused) && entry->slot.engine_kind == kSecondEngineKind) {
        engine->recreate(*entry->slot.engine_task, engine_spec(entry->task));
    }
    entry->slot.running = true;
    entry->slot.passes_without_report = 0;
    entry->slot.failed_unanswered = false;
    add_running(1);
    engine->start(*entry->slot.engine_task);
}

void Scheduler::pause_task(std::string_view task_id) {
    auto lock = table_.lock();
    TaskEntry* entry = table_.find_task(task_id);
    if (!entry) return;
    const std::int32_t status = entry->task.status;
    if (status == code(TaskStatus::Deleting)) return;
    if (!entry->slot.running) {
        if (status == code(TaskStatus::Waiting) || status == code(TaskStatus::Initializing)) {
            const std::string id = entry->task.task_id;
            entry->task.status = code(TaskStatus::Paused);
            model_.store().store_update(id, code(TaskStatus::Paused), true, 0, false);
            model_.show_status(id, code(TaskStatus::Paused));
        }
        return;
    }
    entry->task.status = code(TaskStatus::Downloading);
    entry->slot.stop_requested = true;
    entry->slot.start_after_stop = false;
    engine_of(*entry)->stop(*entry->slot.engine_task);
    // The HTTP engine's page shows the pause at once; the second engine's at the next pass.
    if (entry->slot.engine_kind != kSecondEngineKind) {
        model_.show_status(entry->task.task_id, code(TaskStatus::Paused));
    }
}

void Scheduler::delete_task(std::string_view task_id) {
    auto lock = table_.lock();
    TaskEntry* entry = table_.find_task(task_id);
    if (!entry) return;
    const std::string id = entry->task.task_id;
    if (entry->task.status == code(TaskStatus::Completed)) {
        const std::string file = task_file_path(entry->task.save_path, entry->task.filename);
        // The file goes to the trash, or a question is asked: not under the table lock, which
        // the dispatcher and the engines' threads wait for meanwhile. A completed task is
        // left alone by them, so it is still the same task afterwards. A file the user keeps
        // keeps its task too.
        lock.unlock();
        if (model_.discard_finished_file(file, true)) model_.remove_task(id, false);
        return;
    }
    if (entry->slot.running) {
        // Removed by the timer pass when the engine reports the end of the run.
        if (entry->task.status != code(TaskStatus::Deleting)) {
            engine_of(*entry)->stop(*entry->slot.engine_task);
            entry->task.status = code(TaskStatus::Deleting);
            entry->slot.stop_requested = true;
            entry->slot.start_after_stop = false;
        }
        return;
    }
    if (DownloadEngine* engine = engine_of(*entry)) {
        engine->discard(*entry->slot.engine_task, engine_spec(entry->task));
    }
    model_.remove_task(id, false);
}

void Scheduler::remove_from_list(std::string_view task_id) {
    auto lock = table_.lock();
    TaskEntry* entry = table_.find_task(task_id);
    if (!entry) return;
    if (entry->slot.running) {
        engine_of(*entry)->stop(*entry->slot.engine_task);
        end_run(*entry);
        add_running(-1);
    }
    const std::string id = entry->task.task_id;
    model_.remove_task(id, false);
}

void Scheduler::stop_all_on_exit(const std::function<void()>& hide_window) {
    // No task may start while the running ones are being stopped.
    stop_dispatcher();
    if (hide_window) hide_window();
    std::vector<std::string> running;
    {
        auto lock = table_.lock();
        for (std::size_t i = 1; i <= table_.task_count(); ++i) {
            const TaskEntry* entry = table_.at(i);
            if (entry->slot.running) running.push_back(entry->task.task_id);
        }
        for (const std::string& id : running) {
            pause_task(id);
            // The program ends: a start asked for during the stop is not carried out.
            if (TaskEntry* entry = table_.find_task(id)) entry->slot.start_after_stop = false;
        }
    }
    if (running.empty()) return;
    sleep_(std::chrono::milliseconds(3000));
    // The engines had the wait to stop. Each task that was running is asked once more, so
    // that one that completed meanwhile (also in the last moments before the exit, which no
    // timer pass saw) is recorded as completed: its engine has already let go of the files
    // the next start would resume from.
    auto lock = table_.lock();
    for (const std::string& id : running) {
        TaskEntry* entry = table_.find_task(id);
        if (!entry || !entry->slot.running) continue;
        finish_on_exit(*entry, id);
    }
}

void Scheduler::finish_on_exit(TaskEntry& entry, const std::string& id) {
    DownloadEngine* engine = engine_of(entry);
    EngineReport report;
    if (engine) report = engine->query(*entry.slot.engine_task);
    const bool completed = report.valid && report.state == EngineState::Completed;
    if (completed && !report.file_name.empty()) {
        // The engine wrote the file under another name (the target existed).
        const std::string name = safe_file_name(report.file_name);
        if (name != entry.task.filename) {
            entry.task.filename = name;
            model_.store().store_rename(id, name);
        }
    }
    end_run(entry);
    add_running(-1);
    if (entry.task.status == code(TaskStatus::Deleting)) {
        if (completed) {
            engine->finish(*entry.slot.engine_task);
            entry.slot.engine_task.reset();
        }
        // A deletion under way: finished now, or it would come back at the next start as a
        // paused task with its partial files.
        finish_deleted(entry, id, completed ? EngineState::Completed : EngineState::Stopped);
        return;
    }
    if (completed) {
        entry.task.status = code(TaskStatus::Completed);
        model_.store().store_update(id, code(TaskStatus::Completed), true, 100, true);
        // Stored first, as in the timer pass.
        engine->finish(*entry.slot.engine_task);
        entry.slot.engine_task.reset();
        model_.show_status(id, code(TaskStatus::Completed));
        return;
    }
    // Stopped, failed, or still stopping: its files stay for the next start to resume from.
    if (report.valid && report.state == EngineState::Failed) {
        log_.log_failure(entry.task.filename, os::size_text(entry.task.filesize),
                         entry.task.progress, report.failure_code);
    }
    entry.task.status = code(TaskStatus::Paused);
    if (report.valid && report.percent >= 0) {
        model_.store().store_update(id, code(TaskStatus::Paused), true, report.percent, true);
    } else {
        model_.store().store_update(id, code(TaskStatus::Paused), true, 0, false);
    }
    model_.show_status(id, code(TaskStatus::Paused));
}

void Scheduler::restart_unanswered_tasks() {
    auto lock = table_.lock();
    bool queued = false;
    for (std::size_t i = 1; i <= table_.task_count(); ++i) {
        TaskEntry* entry = table_.at(i);
        if (!entry->slot.failed_unanswered) continue;
        entry->slot.failed_unanswered = false;
        // Only a task still waiting as failed: one the user started or deleted meanwhile is
        // left as it is.
        if (entry->slot.running || entry->task.status != code(TaskStatus::Paused)) continue;
        // Queued again: the dispatcher starts it within the running limit.
        const std::string id = entry->task.task_id;
        entry->task.status = code(TaskStatus::Waiting);
        model_.store().store_update(id, code(TaskStatus::Waiting), true, 0, false);
        model_.show_status(id, code(TaskStatus::Waiting));
        queued = true;
    }
    if (queued) wake_dispatcher();
}

bool Scheduler::may_close(YesNoQuestion& question) {
    int running;
    {
        auto lock = table_.lock();
        running = table_.running_count();
    }
    return running <= 0 || question.ask(kCloseQuestion);
}

}  // namespace zemlo::download
