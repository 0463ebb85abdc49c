// Desktop notifications for finished downloads: a completed task gives "下载完成" with its file
// name and, where the notification server shows actions, "打开" and "打开文件夹"; a failed run
// gives its failure text ("下载失败", "下载出错，正在重试") with the file name. Each task has at
// most one notification: a later one replaces the task's earlier one. A notification is sent
// only when the setting allows it and the main window is not in front (hidden, minimised or
// not active); in front, the main window's own toast is what the user sees. Where no
// notification server runs nothing is sent and nothing else changes.
//
// The actions reach the transfer list's own commands ("open_file", "open_dir"), so they open
// exactly what the list's buttons open.
//
// Thread: the user-interface thread (the timer pass and the server's signals both arrive there).
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "download/task_outcomes.h"

namespace zemlo {

namespace desktop {
class DesktopNotifications;
}

struct TaskNotifierServices {
    desktop::DesktopNotifications* notifications = nullptr;
    // The setting `desktop_notify`, read at each notification.
    std::function<bool()> enabled;
    // True while the main window is shown, not minimised and active.
    std::function<bool()> window_in_front;
    // The transfer list's `file_menu` (command word, task id).
    std::function<void(std::string_view, std::string_view)> file_menu;
};

class TaskNotifier : public QObject, public download::TaskOutcomes {
    Q_OBJECT
  public:
    // The action keys, which are the list commands they run.
    static constexpr const char* kOpenFileAction = "open_file";
    static constexpr const char* kOpenDirAction = "open_dir";

    explicit TaskNotifier(TaskNotifierServices services, QObject* parent = nullptr);

    void task_completed(const download::DownloadTask& task) override;
    void task_failed(const download::DownloadTask& task, std::string_view notice) override;

    // The server's id of the task's current notification; 0 when it has none.
    uint notification_of(const std::string& task_id) const;

  private:
    void send(const std::string& task_id, const QString& summary, const QString& body,
              bool with_actions);
    void on_action(uint id, const QString& key);
    void on_closed(uint id);

    TaskNotifierServices services_;
    // Task id -> the server's id of its notification, and back.
    std::map<std::string, uint> by_task_;
    std::map<uint, std::string> by_id_;
};

}  // namespace zemlo
