/*
 * Lets the association core wait for `linkward` on the UI thread without freezing it, and gives
 * that core its question box, toasts and way back to this thread. The core is handed pause(),
 * which spins a nested event loop, so a click can call back into this object in mid-operation;
 * busy_ is raised around query, set and remove to turn such calls away. The association check
 * enters by start_association_check() and reaches the user through the private ask(), post() and
 * show_toast().
 */
#include "app/magnet_integration.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include "app/clipboard_watcher.h"
#include "app/shell_notices.h"
#include "settings/settings_store.h"

namespace zemlo {

MagnetIntegration::MagnetIntegration(SettingsStore& settings, std::filesystem::path linkward,
                                     QObject* parent)
    : QObject(parent), settings_(settings), linkward_(std::move(linkward)) {
    // The base is private, so the conversion must be made here; make_unique could not do it from
    // outside the class.
    magnet::AssociationUi& ui = *this;
    association_ = std::make_unique<magnet::MagnetAssociation>(
        settings_, linkward_, ui,
        [this](std::chrono::milliseconds period) { return pause(period); });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { quitting_ = true; });
}

// The check's thread is joined before the members it uses go.
MagnetIntegration::~MagnetIntegration() { association_.reset(); }

bool MagnetIntegration::pause(std::chrono::milliseconds period) {
    // Keeps the UI thread's events going while `linkward` runs.
    QEventLoop loop;
    QTimer::singleShot(period, &loop, &QEventLoop::quit);
    loop.exec();
    return !quitting_;
}

bool MagnetIntegration::query_association() {
    if (busy_) return settings_.record().system.is_union_magnet;
    busy_ = true;
    const bool associated = association_->query_association();
    busy_ = false;
    return associated;
}

bool MagnetIntegration::set_association() {
    if (busy_) return settings_.record().system.is_union_magnet;
    busy_ = true;
    const bool associated = association_->set_association();
    busy_ = false;
    return associated;
}

void MagnetIntegration::remove_association() {
    if (busy_) return;
    busy_ = true;
    association_->remove_association();
    busy_ = false;
}

void MagnetIntegration::watch_clipboard(QWidget* owner, int percent,
                                        std::function<void(const std::string&)> open_magnet) {
    // The QPointer empties itself when the window is destroyed, so a repeated call is ignored only
    // while the first window exists.
    if (window_) return;
    window_ =
        new OpenLinkWindow(owner, {.open_magnet = std::move(open_magnet), .percent = percent});
    watcher_ = new ClipboardWatcher(window_, this);
}

void MagnetIntegration::start_association_check(ShellNotices* notices) {
    // Set first, because show_toast() drops a toast while this is null.
    notices_ = notices;
    association_->association_check();
}

void MagnetIntegration::ask(std::string_view title, std::string_view text,
                            std::function<void(bool)> answered) {
    // Modal for the program but not blocking: the check's caller goes on, and the answer
    // comes through the box's signal.
    auto* box = new QMessageBox(QMessageBox::Question,
                                QString::fromUtf8(title.data(), static_cast<int>(title.size())),
                                QString::fromUtf8(text.data(), static_cast<int>(text.size())),
                                QMessageBox::Ok | QMessageBox::Cancel);
    box->setObjectName("association_check_box");
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Only the Ok button counts as yes; Cancel, Escape or closing the box answers false. With
    // `this` as context, no answer is delivered after this object is gone.
    connect(box, &QMessageBox::finished, this, [box, answered = std::move(answered)](int) {
        answered(box->clickedButton() == box->button(QMessageBox::Ok));
    });
    box->open();
}

void MagnetIntegration::post(std::function<void()> work) {
    // Queued even for a call from this thread, so the work never runs inside post() itself.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void MagnetIntegration::show_toast(std::string_view text, bool failure) {
    if (notices_) notices_->show_toast(text, failure, ShellNotices::kDefaultToastSeconds);
}

}  // namespace zemlo
