/*
 * Turns download outcomes into desktop notifications and carries clicks on them back to the
 * transfer list. Both outcome methods end in send, which decides whether to notify and hands the
 * notice over; the id it receives in a callback is stored in two maps that mirror each other. The
 * signal handlers use those maps to get from an id to its task, so the maps must change together.
 */
#include "app/task_notifier.h"

#include <QPointer>

#include "platform/desktop/desktop_notifications.h"

namespace zemlo {
namespace {

QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// A null notifications service is accepted: nothing is connected here and send returns early, so
// the object stays inert.
TaskNotifier::TaskNotifier(TaskNotifierServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.notifications) return;
    connect(services_.notifications, &desktop::DesktopNotifications::action_invoked, this,
            &TaskNotifier::on_action);
    connect(services_.notifications, &desktop::DesktopNotifications::closed, this,
            [this](uint id, uint) { on_closed(id); });
}

void TaskNotifier::task_completed(const download::DownloadTask& task) {
    send(task.task_id, QString::fromUtf8("下载完成"), from_utf8(task.filename), true);
}

void TaskNotifier::task_failed(const download::DownloadTask& task, std::string_view notice) {
    send(task.task_id, from_utf8(notice), from_utf8(task.filename), false);
}

uint TaskNotifier::notification_of(const std::string& task_id) const {
    const auto it = by_task_.find(task_id);
    return it == by_task_.end() ? 0 : it->second;
}

void TaskNotifier::send(const std::string& task_id, const QString& summary, const QString& body,
                        bool with_actions) {
    if (!services_.notifications) return;
    // An unset callback does not block: without enabled the notice is allowed, and without
    // window_in_front the window counts as not in front.
    if (services_.enabled && !services_.enabled()) return;
    if (services_.window_in_front && services_.window_in_front()) return;
    desktop::DesktopNotifications::Notice notice;
    notice.summary = summary;
    notice.body = body;
    notice.replaces_id = notification_of(task_id);
    if (with_actions && services_.notifications->supports_actions()) {
        // The list alternates action key and label; the keys come back in on_action.
        notice.actions = {kOpenFileAction, QString::fromUtf8("打开"), kOpenDirAction,
                          QString::fromUtf8("打开文件夹")};
    }
    // The lambda holds its own copy of the task id and a guarded pointer, because it may run after
    // send has returned or the notifier is gone.
    services_.notifications->notify(notice, [self = QPointer<TaskNotifier>(this), task_id](uint id) {
        if (!self) return;
        // The server may give the replacement a new id: the task follows it.
        if (const uint old = self->notification_of(task_id); old != 0) self->by_id_.erase(old);
        // With old id 7 and new id 9, entry 7 is already gone and 9 takes its place; if the server
        // keeps 7, it is simply added again.
        self->by_task_[task_id] = id;
        self->by_id_[id] = task_id;
    });
}

void TaskNotifier::on_action(uint id, const QString& key) {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return;  // another program's notification
    if (key != kOpenFileAction && key != kOpenDirAction) return;
    // Copied, so the id stays valid even if the command leads to this map entry being erased.
    const std::string task_id = it->second;
    if (services_.file_menu) services_.file_menu(key.toStdString(), task_id);
}

void TaskNotifier::on_closed(uint id) {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return;
    // The task entry goes first, since its key is read through the iterator that the next line
    // invalidates.
    by_task_.erase(it->second);
    by_id_.erase(it);
}

}  // namespace zemlo
