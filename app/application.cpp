#include "app/application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QScreen>
#include <QUrl>

#include "app/batch_download_window.h"
#include "app/companions.h"
#include "app/floating_menu.h"
#include "app/folder_picker.h"
#include "app/main_window.h"
#include "app/popup_window.h"
#include "app/program_icon.h"
#include "app/prompter.h"
#include "app/association_operations.h"
#include "app/settings_window.h"
#include "app/toast.h"
#include "app/tray_icon.h"
#include "app/ui_notices.h"
#include "app/ui_scale.h"
#include "app/ui_style.h"
#include "app/update_check.h"
#include "app/update_notice.h"
#include "app/window_shadow.h"

// Handoffs received from a second start; off unless enabled with Qt's logging rules.
Q_LOGGING_CATEGORY(lcHandoff, "zemlo.handoff", QtWarningMsg)

namespace zemlo {
namespace {

// `P`: the smaller of the screen's logical DPI values, as Qt reports them after its own
// device-pixel ratio (so Qt's scaling is never repeated); 96 when there is no screen.
int measure_percent() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 96;
    return ui::measure_scale_percent(qRound(screen->logicalDotsPerInchX()),
                                     qRound(screen->logicalDotsPerInchY()));
}

}  // namespace

Application::Application(std::string command_line, std::filesystem::path run_directory)
    : command_line_(std::move(command_line)),
      run_directory_(std::move(run_directory)),
      settings_(run_directory_ / "config", run_directory_),
      slot_(os::IniFile(run_directory_ / "config")),
      prompter_(std::make_unique<MessageBoxPrompter>()) {}

Application::~Application() {
    shut_down();
    // Windows the main window owns go with it; the others first.
    tray_.reset();
    notices_.reset();
    floating_menu_.reset();
    popup_.reset();
    window_.reset();
}

void Application::set_running_count(std::function<int()> running_count) {
    running_count_ = std::move(running_count);
}

void Application::set_max_running(std::function<void(int)> set_max_running) {
    set_max_running_ = std::move(set_max_running);
}

void Application::set_association(AssociationOperations* association) {
    association_ = association;
}

void Application::set_page_script_runner(std::function<void(const std::string&)> run) {
    run_page_script_ = std::move(run);
}

void Application::set_exit_work(std::function<void()> exit_work) {
    exit_work_ = std::move(exit_work);
}

void Application::set_engine_init(std::function<void()> engine_init) {
    engine_init_ = std::move(engine_init);
}

void Application::set_download_window_loader(std::function<QWidget*(QWidget*)> loader) {
    download_window_loader_ = std::move(loader);
}

void Application::set_prompter(std::unique_ptr<Prompter> prompter) {
    prompter_ = std::move(prompter);
}

bool Application::start() {
    if (auto message = missing_companion_message(run_directory_)) {
        prompter_->inform(nullptr, QString::fromStdString(*message));
        return false;
    }
    // Whatever an earlier run left pending is dropped, never replayed.
    slot_.clear();
    QApplication::setWindowIcon(program_icon());

    // The main window, laid out for the UI scale, with its shadow.
    const ui::MainWindowLayout layout = ui::main_window_layout(measure_percent());
    percent_ = layout.percent;
    window_ = std::make_unique<MainWindow>();
    window_->apply_layout(layout);
    attach_shadow(window_.get(), style::shadow(), style::kShadowSize);

    SettingsLoadHooks hooks;
    hooks.set_max_running = set_max_running_;
    if (association_) hooks.query_association = [this] { association_->query_association(); };
    settings_.load_settings(hooks);

    // The engines report no failure that start-up acts on.
    if (engine_init_) engine_init_();

    version_ = "1.0";
    user_agent_ = "zemlo_win_" + version_;
    installation_ = Installation::load(run_directory_ / "installation");

    poller_ = std::make_unique<HandoffPoller>(slot_, [this](const std::string& value) {
        QMetaObject::invokeMethod(
            this, [this, value] { on_handoff(value); }, Qt::QueuedConnection);
    });
    poller_->start();

    private_font_.load(run_directory_ / "font.dat");
    window_->use_private_face();

    load_secondary_windows();

    tray_ = std::make_unique<TrayIcon>(window_.get(), floating_menu_.get());
    tray_->show();

    if (command_line_.find("magnet") != std::string::npos) open_magnet(command_line_);
    window_->bring_to_front();
    return true;
}

void Application::load_secondary_windows() {
    floating_menu_ = std::make_unique<FloatingMenu>(percent_);
    connect(floating_menu_.get(), &FloatingMenu::main_program_requested, this, [this] {
        window_->show();
        window_->bring_to_front();
    });
    connect(floating_menu_.get(), &FloatingMenu::settings_requested, this,
            [this] { open_settings_window(); });
    connect(floating_menu_.get(), &FloatingMenu::quit_requested, this, [this] { request_quit(); });
    connect(window_.get(), &MainWindow::settings_requested, this, [this] { open_settings_window(); });

    if (download_window_loader_) {
        window_->set_download_window(download_window_loader_(window_.get()));
    }

    // The update check blocks start-up until the service has answered or the request failed.
    const UpdateOffer offer = check_for_update(installation_.service_base_url, version_);
    update_notice_ = load_update_notice(
        window_.get(), offer,
        {.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); },
         .quit = [this] { quit_now(); },
         .percent = percent_});

    batch_ = new BatchDownloadWindow(window_.get(), {.settings = &settings_,
                                                     .run_page_script =
                                                         [this](const std::string& script) {
                                                             if (run_page_script_)
                                                                 run_page_script_(script);
                                                         },
                                                     .pick_folder = pick_folder,
                                                     .prompter = prompter_.get(),
                                                     .percent = percent_});

    toast_ = new Toast(window_.get(), percent_);
    notices_ = std::make_unique<UiNotices>(window_.get(), toast_);

    popup_ = std::make_unique<PopupWindow>(percent_);
}

SettingsWindow* Application::open_settings_window() {
    if (!settings_window_) {
        settings_window_ = new SettingsWindow(
            window_.get(), {.settings = &settings_,
                            .association = association_,
                            .set_max_running = set_max_running_,
                            .notice = [this](const QString& text,
                                             bool failure) { toast_->show_toast(text, failure); },
                            .pick_folder = pick_folder,
                            .prompter = prompter_.get(),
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
    if (value.find("magnet") != std::string::npos) open_magnet(value);
    window_->bring_to_front();
}

void Application::open_magnet(const std::string& command_line) {
    // Kept until the page can take it; a newer link replaces an older one.
    pending_magnet_ = command_line;
}

void Application::request_quit() {
    const int running = running_count_ ? running_count_() : 0;
    if (running > 0 && !prompter_->confirm(nullptr, default_caption(),
                                           QString::fromUtf8("当前还有任务正在下载，确定关闭吗"))) {
        return;
    }
    quit_now();
}

void Application::quit_now() {
    shut_down();
    QCoreApplication::exit(0);
}

void Application::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    if (window_) window_->hide();
    if (tray_) tray_->remove();
    if (window_ && window_->download_window()) window_->download_window()->hide();
    private_font_.remove();
    if (exit_work_) exit_work_();
    if (poller_) poller_->stop();
}

}  // namespace zemlo
