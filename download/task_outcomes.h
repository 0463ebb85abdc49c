// Who hears that a download ended: the timer pass tells it when a task's engine reports the
// download completed, and when a run failed (with the notice the toast shows). The desktop's
// notifications listen here; the core only reports.
//
// Thread: called on the user-interface thread from inside the timer pass, with the table lock
// held; a listener must not wait for another thread that takes that lock.
#pragma once

#include <string_view>

#include "download/download_task.h"

namespace zemlo::download {

class TaskOutcomes {
  public:
    virtual ~TaskOutcomes() = default;
    // The task's file is complete; `task` names it as its engine wrote it.
    virtual void task_completed(const DownloadTask& task) = 0;
    // A run of the task failed; `notice` is the failure text after the name ("下载失败", or
    // "下载出错，正在重试" when it is started again).
    virtual void task_failed(const DownloadTask& task, std::string_view notice) = 0;
};

}  // namespace zemlo::download
