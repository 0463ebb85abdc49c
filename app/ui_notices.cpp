/*
 * Carries toast and window requests to the thread this object lives on.
 */
#include "app/ui_notices.h"

#include <QString>

#include "app/windows/main_window.h"
#include "app/widgets/toast.h"

namespace zemlo {

UiNotices::UiNotices(MainWindow* main_window, Toast* toast, QObject* parent)
    : QObject(parent), main_window_(main_window), toast_(toast) {}

void UiNotices::show_toast(std::string_view text, bool failure, int seconds) {
    // The text is copied before the call may cross threads.
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // AutoConnection runs the lambda directly when the caller is already on this object's thread
    // and queues it otherwise.
    QMetaObject::invokeMethod(
        this,
        [this, message, failure, seconds] {
            // Checked when the call runs, as the toast may have been destroyed while it was
            // queued.
            if (toast_) toast_->show_toast(message, failure, seconds);
        },
        Qt::AutoConnection);
}

void UiNotices::bring_to_front() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (main_window_) main_window_->bring_to_front();
        },
        Qt::AutoConnection);
}

}  // namespace zemlo
