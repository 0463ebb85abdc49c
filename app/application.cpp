/*
 * Builds the main window at construction and the rest of the shell in separate start-up steps,
 * then ties the parts together with Qt signals and small callbacks. Work from other threads enters
 * through queued calls: a handoff ends in on_handoff, an update offer in show_update_offer. Magnet
 * texts from the command line and from handoffs meet in open_magnet, which passes them to the page
 * or stores them. The steps build on each other: lay_out_main_window sets percent_, which
 * load_secondary_windows hands on, and put_up_tray needs the floating menu made there.
 */
#include "app/application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QScreen>
#include <QUrl>

#include "app/windows/association_operations.h"
#include "app/windows/batch_download_window.h"
#include "shell/companions.h"
#include "app/widgets/floating_menu.h"
#include "app/widgets/folder_picker.h"
#include "shell/handoff.h"
#include "app/main_page.h"
#include "app/windows/main_window.h"
#include "app/windows/main_window_placement.h"
#include "app/windows/popup_window.h"
#include "app/program_exit.h"
#include "app/widgets/program_icon.h"
#include "app/windows/prompter.h"
#include "shell/running_tasks.h"
#include "app/windows/settings_window.h"
#include "app/widgets/toast.h"
#include "app/windows/tray_icon.h"
#include "app/ui_notices.h"
#include "shell/ui_scale.h"
#include "app/widgets/ui_style.h"
#include "shell/update_check.h"
#include "app/windows/update_notice.h"
#include "app/widgets/window_shadow.h"
#include "settings/installation.h"
#include "settings/settings_store.h"

// Handoffs received from a later start; off unless enabled with Qt's logging rules.
Q_LOGGING_CATEGORY(lcHandoff, "zemlo.handoff", QtWarningMsg)

namespace zemlo {
namespace {

// `P`: the smaller of the screen's logical DPI values, as Qt reports them after its own
// device-pixel ratio (so Qt's scaling is never repeated); 96 when there is no screen.
int measure_percent() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 96;
    // Qt gives the logical DPI of each axis as a real number, so both are rounded to whole numbers
    // first: 119.6 becomes 120.
    return ui::measure_scale_percent(qRound(screen->logicalDotsPerInchX()),
                                     qRound(screen->logicalDotsPerInchY()));
}

}  // namespace

// With kVersion at "1.0" this gives "zemlo_win_1.0".
std::string user_agent_text() { return std::string("zemlo_win_") + kVersion; }

Application::Application(ShellServices services)
    : services_(std::move(services)), window_(std::make_unique<MainWindow>()) {}

Application::~Application() {
    // The threads that post here end first; the windows then go in reverse order of
    // creation (the members' order), those the main window owns with it.
    update_check_.reset();
    poller_.reset();
}

bool Application::check_companions() {
    if (auto message = missing_companion_message(services_.run_directory)) {
        services_.prompter.inform(nullptr, QString::fromStdString(*message));
        return false;
    }
    return true;
}

void Application::lay_out_main_window() {
    QApplication::setWindowIcon(program_icon());
    const ui::MainWindowLayout layout = ui::main_window_layout(measure_percent());
    // Keeps the layout's percent, not the measured one, so the windows built later share the main
    // window's scale.
    percent_ = layout.percent;
    window_->apply_layout(layout);
    // The place and size of the last run, kept as the user moves or resizes the window.
    window_->restore_placement(
        services_.settings.read_setting(kPlacementSection, kPlacementKey, ""));
    // Connected after restore_placement, so a placement_changed raised during the restore does not
    // write the setting back.
    connect(window_.get(), &MainWindow::placement_changed, this, [this] { keep_placement(); });
    attach_shadow(window_.get(), style::shadow(), style::kShadowSize);
}

void Application::keep_placement() {
    services_.settings.write_setting(kPlacementSection, kPlacementKey,
                                     placement_text(window_->placement()));
}

void Application::load_settings() {
    SettingsLoadHooks hooks;
    hooks.set_max_running = [this](int limit) { services_.tasks.set_max_running(limit); };
    // Without association operations the hook keeps its default, so the lambda may use the pointer
    // without a test.
    if (services_.association) {
        hooks.query_association = [this] { services_.association->query_association(); };
    }
    services_.settings.load_settings(hooks);
}

void Application::start_handoff_poller() {
    // The callback runs on the poller's thread. It captures the text by value because the
    // reference may be gone when the UI thread reaches the queued call. With this object as the
    // context, Qt drops calls still queued when it is destroyed.
    poller_ = std::make_unique<HandoffPoller>(services_.handoff, [this](const std::string& value) {
        QMetaObject::invokeMethod(
            this, [this, value] { on_handoff(value); }, Qt::QueuedConnection);
    });
    poller_->start();
}

void Application::load_private_font() {
    private_font_.load(services_.run_directory / "font.dat");
    window_->use_private_face();
}

void Application::load_secondary_windows() {
    // percent_ must be final here: before lay_out_main_window it is still 100, and the windows
    // below take it by value.
    floating_menu_ = std::make_unique<FloatingMenu>(percent_);
    connect(floating_menu_.get(), &FloatingMenu::main_program_requested, this, [this] {
        window_->show();
        window_->bring_to_front();
    });
    connect(floating_menu_.get(), &FloatingMenu::settings_requested, this,
            [this] { open_settings_window(); });
    connect(floating_menu_.get(), &FloatingMenu::quit_requested, this, [this] { request_quit(); });
    connect(window_.get(), &MainWindow::settings_requested, this, [this] { open_settings_window(); });

    // The update check runs beside start-up; its notice is loaded when the answer arrives.
    update_check_ = std::make_unique<UpdateCheckThread>(
        services_.installation.service_base_url, kVersion, [this](const UpdateOffer& offer) {
            QMetaObject::invokeMethod(
                this, [this, offer] { show_update_offer(offer); }, Qt::QueuedConnection);
        });

    batch_ = new BatchDownloadWindow(
        window_.get(),
        {.settings = &services_.settings,
         .run_page_script = [this](const std::string& script) { run_page_script(script); },
         .pick_folder = pick_folder,
         .prompter = &services_.prompter,
         .percent = percent_});

    toast_ = new Toast(window_.get(), percent_);
    // Takes the toast pointer, so the toast has to exist first. Until this line runs, notices()
    // has nothing to return.
    notices_ = std::make_unique<UiNotices>(window_.get(), toast_);

    popup_ = std::make_unique<PopupWindow>(percent_);
}

void Application::put_up_tray() {
    // The icon receives plain pointers to both windows. tray_ is declared after them, so it is
    // destroyed before either.
    tray_ = std::make_unique<TrayIcon>(window_.get(), floating_menu_.get());
    tray_->show();
}

void Application::finish_start_up() {
    // The test looks for the word anywhere in the text, in lower case, and passes the whole
    // command line on, not an extracted link.
    if (services_.command_line.find("magnet") != std::string::npos) open_magnet(services_.command_line);
    window_->bring_to_front();
}

void Application::show_update_offer(const UpdateOffer& offer) {
    update_checked_ = true;
    // The notice's quit goes straight to the exit request, so the question request_quit asks about
    // running downloads is not put here.
    update_notice_ = load_update_notice(
        window_.get(), offer,
        {.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); },
         .quit = [this] { services_.exit.request_exit(); },
         .percent = percent_});
}

SettingsWindow* Application::open_settings_window() {
    // The QPointer turns null when the window is deleted, so the next call builds a new one; until
    // then the existing window is shown again.
    if (!settings_window_) {
        settings_window_ = new SettingsWindow(
            window_.get(),
            {.settings = &services_.settings,
             .association = services_.association,
             .set_max_running = [this](int limit) { services_.tasks.set_max_running(limit); },
             .set_speed_limit =
                 [this](int kib_per_second) {
                     // The target is read when the limit changes, not when the window is built, so
                     // it may be set later. Without a target the change goes no further from here.
                     if (speed_limit_target_) speed_limit_target_(kib_per_second);
                 },
             .notice = [this](const QString& text,
                              bool failure) { toast_->show_toast(text, failure); },
             .pick_folder = pick_folder,
             .prompter = &services_.prompter,
             .percent = percent_});
    }
    settings_window_->show_centred();
    return settings_window_;
}

void Application::show_batch_download_window() {
    if (batch_) batch_->show_batch_download_window();
}

ShellNotices& Application::notices() { return *notices_; }

UpdateNotice* Application::update_notice() const { return update_notice_; }

void Application::on_handoff(const std::string& value) {
    qCInfo(lcHandoff, "handoff: %s", value.c_str());
    // A handoff without a magnet link still brings the window forward: starting the program again
    // shows the running one.
    if (value.find("magnet") != std::string::npos) open_magnet(value);
    window_->bring_to_front();
}

// services_.page is fixed at construction, so one shell takes the same branch for its whole life.
// Stored texts stay in pending_magnets_, since nothing in this class removes them.
void Application::open_magnet(const std::string& command_line) {
    if (services_.page) {
        services_.page->open_magnet(command_line);
    } else {
        pending_magnets_.push_back(command_line);
    }
}

void Application::run_page_script(const std::string& script) {
    if (services_.page) services_.page->run_page_script(script);
}

void Application::request_quit() {
    const int running = services_.tasks.running_count();
    // With 0 running the question is skipped and the exit requested at once. With 2 running, a
    // refusal returns before request_exit and the program goes on.
    if (running > 0 &&
        !services_.prompter.confirm(nullptr, default_caption(),
                                 QString::fromUtf8("当前还有任务正在下载，确定关闭吗"))) {
        return;
    }
    services_.exit.request_exit();
}

void Application::close_for_exit() {
    // Written once more here, so the stored place is the final one even if no placement_changed
    // came before.
    keep_placement();
    window_->hide();
    // The tray is null when the program ends before put_up_tray, and the download window may not
    // exist either.
    if (tray_) tray_->remove();
    if (window_->download_window()) window_->download_window()->hide();
    private_font_.remove();
}

void Application::stop_handoff_poller() {
    // Stops the polling but keeps the object, which the destructor releases. Without a started
    // poller this does nothing.
    if (poller_) poller_->stop();
}

}  // namespace zemlo
