#include "app/application.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>

#include "app/companions.h"
#include "app/main_window.h"

// Handoffs received from a second start; off unless enabled with Qt's logging rules.
Q_LOGGING_CATEGORY(lcHandoff, "zemlo.handoff", QtWarningMsg)

namespace zemlo {
namespace {

QIcon program_icon() {
    QPixmap pixmap(128, 128);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x46, 0x99, 0xff));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 28, 28);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(76);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(8, 8, 112, 112), Qt::AlignCenter, "Z");
    return QIcon(pixmap);
}

}  // namespace

Application::Application(std::string command_line, std::filesystem::path run_directory)
    : command_line_(std::move(command_line)),
      run_directory_(std::move(run_directory)),
      settings_(run_directory_ / "config", run_directory_),
      slot_(os::IniFile(run_directory_ / "config")) {}

Application::~Application() { shut_down(); }

bool Application::start() {
    if (auto message = missing_companion_message(run_directory_)) {
        QMessageBox::information(nullptr, QString::fromUtf8("信息："),
                                 QString::fromStdString(*message), QMessageBox::Ok);
        return false;
    }
    // Whatever an earlier run left pending is dropped, never replayed.
    slot_.clear();

    window_ = std::make_unique<MainWindow>();

    settings_.LoadSettings({});

    version_ = "1.0";
    user_agent_ = "zemlo_win_" + version_;
    installation_ = Installation::load(run_directory_ / "installation");

    poller_ = std::make_unique<HandoffPoller>(slot_, [this](const std::string& value) {
        QMetaObject::invokeMethod(
            this, [this, value] { on_handoff(value); }, Qt::QueuedConnection);
    });
    poller_->start();

    tray_menu_ = std::make_unique<QMenu>();
    tray_menu_->addAction(QString::fromUtf8("主程序"), this, [this] { window_->BringToFront(); });
    tray_menu_->addAction(QString::fromUtf8("退出"), this, [this] { request_quit(); });
    tray_ = new QSystemTrayIcon(program_icon(), this);
    tray_->setToolTip("Zemlo");
    tray_->setContextMenu(tray_menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
            window_->BringToFront();
        }
    });
    tray_->show();

    if (command_line_.find("magnet") != std::string::npos) open_magnet(command_line_);
    window_->BringToFront();
    return true;
}

void Application::on_handoff(const std::string& value) {
    qCInfo(lcHandoff, "handoff: %s", value.c_str());
    if (value.find("magnet") != std::string::npos) open_magnet(value);
    window_->BringToFront();
}

void Application::open_magnet(const std::string& command_line) {
    // Kept until the page can take it; a newer link replaces an older one.
    pending_magnet_ = command_line;
}

void Application::request_quit() {
    shut_down();
    QCoreApplication::exit(0);
}

void Application::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    if (window_) window_->hide();
    if (tray_) tray_->hide();
    if (poller_) poller_->stop();
}

}  // namespace zemlo
