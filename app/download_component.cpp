/*
 * Connects the download manager to the rest of the program through small adapters for settings,
 * toasts and questions. The constructor makes the parts that need no start-up options; load() then
 * makes the launchers, the window and the manager, and ties the window's callbacks to the manager.
 * The public calls afterwards pass straight through to these objects. Before load() they do
 * nothing, and running_count() gives 0.
 */
#include "app/download_component.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/desktop_trash.h"
#include "app/file_manager_launcher.h"
#include "app/queued_ui_thread.h"
#include "app/shell_notices.h"
#include "app/windows/prompter.h"
#include "download/download_manager.h"
#include "download/transfer_window.h"
#include "settings/settings_store.h"

namespace zemlo {

// The settings the download manager reads, from the settings record (user-interface thread)
// and, for the HTTP engine's start threads, from the settings file.
class DownloadComponent::Settings final : public download::DownloadSettings {
  public:
    explicit Settings(SettingsStore& store) : store_(store) {}
    int retry_num() const override { return store_.record().down.retry_num; }
    std::string engine() const override { return store_.record().down.engine; }
    // down_xc_num; safe from any thread (one read of the file).
    int down_xc_num() const {
        // Goes through read_setting() and not record(), because the record belongs to the
        // user-interface thread.
        return parse_setting_int(store_.read_setting("down", "down_xc_num", "5"));
    }
    // retry_num; safe from any thread (one read of the file).
    int retry_num_any_thread() const {
        return parse_setting_int(store_.read_setting("down", "retry_num", "1"));
    }

  private:
    SettingsStore& store_;
};

// Toasts through the shell's notices; before the toast window exists the toast waits for the
// event loop.
class DownloadComponent::Notices final : public download::Toaster {
  public:
    explicit Notices(std::function<ShellNotices*()> notices) : notices_(std::move(notices)) {}
    void show_toast(std::string_view text, bool failure, int seconds) override {
        // The function is asked on every toast, since the notices can come into being after this
        // object.
        if (ShellNotices* notices = notices_ ? notices_() : nullptr) {
            notices->show_toast(text, failure, seconds);
            return;
        }
        // The text is copied into the lambda because the caller's view may no longer be valid when
        // the event loop runs it. The notices are looked up again at that point; if there are
        // still none, the toast is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, message = std::string(text), failure, seconds] {
                if (ShellNotices* notices = notices_ ? notices_() : nullptr) {
                    notices->show_toast(message, failure, seconds);
                }
            },
            Qt::QueuedConnection);
    }

  private:
    std::function<ShellNotices*()> notices_;
};

// The download manager's yes/no question: a message box over the download window's owner.
class DownloadComponent::Question final : public download::YesNoQuestion {
  public:
    explicit Question(Prompter& prompter) : prompter_(prompter) {}
    // Set by load(); until then the question has no owner window.
    void set_owner(QWidget* owner) { owner_ = owner; }
    bool ask(std::string_view text) override {
        // The length is passed explicitly because a string_view need not end in a null character.
        return prompter_.confirm(
            owner_, default_caption(),
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }

  private:
    Prompter& prompter_;
    QWidget* owner_ = nullptr;
};

// Creates only what can exist without load()'s options. The launchers, the window and the manager
// stay null until then, which is what the checks in the methods below test for.
DownloadComponent::DownloadComponent(download::TaskTable& table,
                                     download::DownloadEngine& second_engine,
                                     SettingsStore& settings,
                                     std::function<ShellNotices*()> notices, Prompter& prompter)
    : table_(table),
      second_engine_(second_engine),
      settings_store_(settings),
      settings_(std::make_unique<Settings>(settings)),
      toaster_(std::make_unique<Notices>(std::move(notices))),
      trash_(std::make_unique<DesktopTrash>()),
      question_(std::make_unique<Question>(prompter)),
      ui_thread_(std::make_unique<QueuedUiThread>()) {}

DownloadComponent::~DownloadComponent() {
    // The manager stops its threads while the window it calls into still exists.
    manager_.reset();
    // The remaining members go in reverse declaration order, so the clock, the launchers, the
    // settings and the other parts handed to the manager outlive it.
    window_.reset();
}

// The order of the steps follows from who needs whom: the file manager launcher takes the system
// launcher, the manager takes the window as its page, and the window's callbacks take the manager.
// Call it once, since a second call would replace the launchers and the window while the first
// manager still works with them.
QWidget* DownloadComponent::load(QWidget* owner, const Options& options) {
    question_->set_owner(owner);
    system_launcher_ = std::make_unique<download::SystemLauncher>(options.run_directory);
    launcher_ = std::make_unique<FileManagerLauncher>(*system_launcher_, options.file_manager);
    window_ = std::make_unique<download::TransferWindow>(
        owner, download::TransferWindow::Options{.base_url = options.base_url,
                                                 .user_agent = options.user_agent,
                                                 .percent = options.percent,
                                                 .profile = options.profile,
                                                 .defer_load = options.defer_list_load});
    // The segment and retry counts are passed as functions, so each call reads the settings file
    // again and may come from any thread. The event pump runs processEvents(), so other
    // user-interface handlers can run in the middle of a manager call that uses it.
    manager_ = std::make_unique<download::DownloadManager>(download::DownloadManager::Collaborators{
        .table = table_,
        .second_engine = second_engine_,
        .settings = *settings_,
        .page = *window_,
        .toaster = *toaster_,
        .clock = clock_,
        .launcher = *launcher_,
        .trash = *trash_,
        .question = *question_,
        .task_list = options.task_list,
        .failure_log = options.failure_log,
        .segments_per_task = [settings = settings_.get()] { return settings->down_xc_num(); },
        .retries_per_failure = [settings = settings_.get()] {
            return settings->retry_num_any_thread();
        },
        .segment_threads = download::DownloadManager::kSegmentThreads,
        .pump_events = [] { QCoreApplication::processEvents(); },
        .ui_thread = *ui_thread_,
        .sleep = {},
        .outcomes = options.outcomes});
    // The callbacks can be attached only now, because the window had to exist before the manager.
    // They hold a plain pointer, which is good only as long as manager_ keeps this object.
    download::DownloadManager* manager = manager_.get();
    window_->attach({.document_ready = [manager] { manager->document_ready(); },
                     .file_menu = [manager](std::string_view command,
                                            std::string_view task_id) {
                         manager->file_menu(command, task_id);
                     }});
    // A set_speed_limit() call made before this point found no manager and had no effect, so the
    // starting limit comes from the settings record.
    manager_->set_speed_limit(settings_store_.record().down.speed_limit);
    manager_->start_timer(*window_);
    return window_.get();
}

void DownloadComponent::load_list_page() {
    // Before load() there is no window, and the request is not remembered; a deferred page needs
    // another call afterwards.
    if (window_) window_->load_page();
}

void DownloadComponent::set_speed_limit(int kib_per_second) {
    if (manager_) manager_->set_speed_limit(kib_per_second);
}

// A request that arrives before load() is dropped, not queued.
void DownloadComponent::add_task(const bridge::AddTaskRequest& request) {
    if (manager_) manager_->add_task(request);
}

void DownloadComponent::play(const std::string& name, const std::string& location,
                             const std::string& cookie) {
    // Playing needs only the launcher and does not involve the manager or its task table.
    if (launcher_) launcher_->play(name, location, cookie);
}

void DownloadComponent::restart_unanswered_tasks() {
    if (manager_) manager_->restart_unanswered_tasks();
}

void DownloadComponent::stop_all_on_exit() {
    if (!manager_) return;
    // Hiding is passed in as a callback, so the manager decides when in its stop sequence the
    // window disappears.
    manager_->stop_all_on_exit([this] {
        if (window_) window_->hide();
    });
}

int DownloadComponent::running_count() { return manager_ ? manager_->running_count() : 0; }

}  // namespace zemlo
