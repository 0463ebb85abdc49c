// What the desktop is told about the running downloads, once a second: while any task runs the
// computer is kept from sleeping (the sleep inhibitor is held) and the dock shows the running
// tasks' progress together and their count; when none runs the inhibitor is let go and the
// dock's progress and count are hidden. The dock hears only changes, and at most one a second
// (the poll's period). stop() at exit lets go of both.
//
// Thread: the user-interface thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

#include "download/running_progress.h"

namespace zemlo {

namespace desktop {
class LauncherEntry;
class SleepInhibitor;
}  // namespace desktop

class DownloadActivity : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPollMs = 1000;

    // `running` tells the running tasks together; `inhibitor` and `dock` may be null (no
    // bus): that part is then left out.
    DownloadActivity(std::function<download::RunningProgress()> running,
                     desktop::SleepInhibitor* inhibitor, desktop::LauncherEntry* dock,
                     QObject* parent = nullptr);

    // Polls every kPollMs from now on.
    void start();
    // One poll: the inhibitor and the dock follow the running tasks.
    void poll();
    // At exit: no more polls, the inhibitor let go, the dock cleared.
    void stop();

  private:
    std::function<download::RunningProgress()> running_;
    desktop::SleepInhibitor* inhibitor_;
    desktop::LauncherEntry* dock_;
    QTimer timer_;
    // The inhibitor was asked for in this stretch of running downloads.
    bool holding_ = false;
    // What the dock shows now.
    download::RunningProgress shown_;
};

}  // namespace zemlo
