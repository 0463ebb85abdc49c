/*
 * Wires the page, the stores, the HTTP engine, the model and the scheduler into one object and
 * ties their lifetimes together. Two jobs go to the dispatch pool: the dispatcher loop and the
 * single load of the stored list, whose end is announced through load_running_ under load_mutex_.
 * Teardown ends the load, stops the dispatcher and empties the table, in that order, while the
 * HTTP engine still exists.
 */
#include "download/download_manager.h"

#include <algorithm>
#include <vector>

#include "download/http_engine.h"

namespace zemlo::download {
namespace {

// An empty callback leaves the engine's own default in place. The callbacks are moved out of `c`,
// so nothing after this call may read them from it.
std::unique_ptr<HttpEngine> make_http_engine(DownloadManager::Collaborators& c) {
    HttpEngineOptions options;
    if (c.segments_per_task) options.segments_per_task = std::move(c.segments_per_task);
    if (c.retries_per_failure) options.retries = std::move(c.retries_per_failure);
    options.pool_threads = c.segment_threads;
    return std::make_unique<HttpEngine>(std::move(options));
}

}  // namespace

// Members are built in declaration order, which matters here: model_ takes the raw pointer of
// http_, and scheduler_ and commands_ take model_.
DownloadManager::DownloadManager(Collaborators c)
    : table_(c.table),
      launcher_(c.launcher),
      second_engine_(c.second_engine),
      page_(c.page),
      store_(c.task_list),
      log_(c.failure_log, c.clock),
      http_(make_http_engine(c)),
      model_({table_, store_, EngineSet{&c.second_engine, http_.get()}, c.settings, page_,
              c.toaster, c.clock, c.trash, c.question}),
      scheduler_(model_, c.settings, log_, c.toaster, std::move(c.sleep)),
      commands_(scheduler_, model_, launcher_),
      ui_thread_(c.ui_thread) {
    scheduler_.set_outcomes(c.outcomes);
    {
        auto lock = table_.lock();
        table_.set_running_count(0);
    }
    dispatch_pool_.create(kDispatchThreads, c.pump_events);
    scheduler_.post_dispatcher(dispatch_pool_);

    // The stored list, loaded once, with the engine setting of this moment.
    TaskModel::PostToUi post_to_ui = [this, alive = std::weak_ptr<int>(alive_)](
                                         std::function<void()> work) {
        // Work still queued when the manager is destroyed finds `alive` expired and returns before
        // it touches page_ or the model.
        ui_thread_.post([this, alive, work = std::move(work)] {
            if (alive.expired()) return;
            PageBatchScope batch(page_);
            work();
        });
    };
    auto load = [this, kind = c.settings.engine(), post_to_ui = std::move(post_to_ui)] {
        model_.load_stored_list(kind, post_to_ui, &load_cancel_);
        std::lock_guard<std::mutex> lock(load_mutex_);
        load_running_ = false;
        load_cv_.notify_all();
    };
    // Set before the post: a quick load could otherwise clear the flag first, and setting it
    // afterwards would leave wait_for_load waiting forever.
    load_running_ = true;
    // Without a pool thread the load runs here.
    if (!dispatch_pool_.post([load](std::int32_t, std::int32_t) { load(); }, 0, 0)) load();
}

// The load is waited for before the table lock is taken, because it needs that lock to create its
// engine tasks and would otherwise never end.
DownloadManager::~DownloadManager() {
    wait_for_load(true);
    scheduler_.stop_dispatcher();
    // The engine records go before the engine that made them.
    auto lock = table_.lock();
    std::vector<std::string> ids;
    // Positions count from 1. The ids are copied first because each removal changes the table
    // being walked.
    for (std::size_t i = 1; i <= table_.task_count(); ++i) ids.push_back(table_.at(i)->task.task_id);
    for (const std::string& id : ids) table_.remove(id);
    table_.set_running_count(0);
}

void DownloadManager::start_timer(UiTimer& timer) {
    timer.start(std::chrono::milliseconds(1000), [this] { timer_pass(); });
}

void DownloadManager::timer_pass() {
    PageBatchScope batch(page_);
    scheduler_.timer_pass();
}

void DownloadManager::document_ready() {
    PageBatchScope batch(page_);
    model_.page_ready();
}

// Returns at once when the load has already ended. The cancel flag is never cleared, as the load
// runs only once.
void DownloadManager::wait_for_load(bool cancel) {
    if (cancel) load_cancel_.store(true);
    std::unique_lock<std::mutex> lock(load_mutex_);
    load_cv_.wait(lock, [this] { return !load_running_; });
}

void DownloadManager::set_speed_limit(int kib_per_second) {
    // A negative limit becomes 0, which means none. Widening comes before the multiplication:
    // 2097152 KiB/s gives 2147483648, one more than a 32-bit int holds.
    const std::int64_t bytes = std::int64_t{std::max(0, kib_per_second)} * 1024;
    http_->set_speed_limit(bytes);
    second_engine_.set_speed_limit(bytes);
}

void DownloadManager::restart_unanswered_tasks() {
    PageBatchScope batch(page_);
    scheduler_.restart_unanswered_tasks();
}

void DownloadManager::file_menu(std::string_view command, std::string_view task_id) {
    commands_.file_menu(command, task_id);
}

std::string DownloadManager::add_task(const bridge::AddTaskRequest& request) {
    DownloadTask task;
    task.task_id = request.task_id;
    task.filename = request.file_name;
    task.filetype = request.file_type;
    task.filesize = request.file_size;
    task.save_path = request.save_path;
    task.url = request.url;
    task.status = request.status;
    task.progress = request.progress;
    task.cookie = request.cookie;
    std::string id = model_.add_task(std::move(task), request.persist);
    // A waiting task starts now rather than at the dispatcher's next cycle.
    scheduler_.wake_dispatcher();
    return id;
}

void DownloadManager::play(const std::string& name, const std::string& location,
                           const std::string& cookie) {
    launcher_.play(name, location, cookie);
}

void DownloadManager::stop_all_on_exit(const std::function<void()>& hide_window) {
    // No task is added (nor its engine task made) while the engines are being stopped.
    wait_for_load(true);
    PageBatchScope batch(page_);
    scheduler_.stop_all_on_exit(hide_window);
}

int DownloadManager::running_count() {
    auto lock = table_.lock();
    return table_.running_count();
}

}  // namespace zemlo::download
