/*
 * Turns a polled snapshot of the running downloads into calls on the sleep inhibitor and the dock.
 * Each poll compares the snapshot with holding_ and shown_, the state last passed on, so an
 * unchanged state causes no call. stop() resets both, which lets a later start() report running
 * tasks afresh.
 */
#include "app/download_activity.h"

#include "platform/desktop/launcher_entry.h"
#include "platform/desktop/sleep_inhibitor.h"

namespace zemlo {

DownloadActivity::DownloadActivity(std::function<download::RunningProgress()> running,
                                   desktop::SleepInhibitor* inhibitor,
                                   desktop::LauncherEntry* dock, QObject* parent)
    : QObject(parent), running_(std::move(running)), inhibitor_(inhibitor), dock_(dock) {
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &DownloadActivity::poll);
}

// The first poll comes one interval later, not at once.
void DownloadActivity::start() { timer_.start(); }

void DownloadActivity::poll() {
    const download::RunningProgress now = running_ ? running_() : download::RunningProgress{};
    // Asked once per stretch of running downloads: a desktop without an inhibitor is not asked
    // again every second.
    if (inhibitor_ && (now.count > 0) != holding_) {
        holding_ = now.count > 0;
        if (holding_) {
            inhibitor_->hold();
        } else {
            inhibitor_->release();
        }
    }
    // The whole snapshot is compared, so progress alone updates the dock while the count stays the
    // same; the inhibitor above reacts only when the count leaves or reaches zero.
    if (dock_ && now != shown_) {
        if (now.count > 0) {
            dock_->show(now.fraction, now.count);
        } else {
            dock_->clear();
        }
        shown_ = now;
    }
}

void DownloadActivity::stop() {
    timer_.stop();
    // Called even when holding_ is false, unlike the dock's clear(), which is skipped when no
    // tasks are shown.
    if (inhibitor_) inhibitor_->release();
    holding_ = false;
    if (dock_ && shown_.count > 0) dock_->clear();
    shown_ = {};
}

}  // namespace zemlo
