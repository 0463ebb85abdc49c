// The commands of the transfer-list page: the page calls its global `file_menu` with a command
// word and a task id, and this dispatches the word.
//
//   "pause"        -> Scheduler::pause_task
//   "start"        -> Scheduler::start_task
//   "del_list"     -> Scheduler::remove_from_list (the file stays)
//   "delete"       -> Scheduler::delete_task
//   "open_file"    -> a media task (file type "1") is played with the player, the task's file
//                     as location and the cookie "FTN5K=1"; any other task's file is opened
//                     with the desktop's default application
//   "open_dir"     -> the task's file is shown selected in its folder by the desktop's file
//                     manager; a file that does not exist (yet) shows its folder
//   "force_finish" -> the stop of a task of the HTTP engine (the next timer pass shows it
//                     paused); nothing for a task of the second engine
//
// The words are compared byte for byte; any other word, and an id that is not in the table,
// does nothing. open_file, open_dir and force_finish hold the table lock while they look the
// task up and act, change no field of the task and make no page call. The file is the one the
// task names, which follows the name its engine really writes (a numbered name when the
// target existed), so the user's unrelated file of the plain name is never opened.
//
// Thread: the user-interface thread (the page's handlers run there).
#pragma once

#include <string>
#include <string_view>

#include "download/scheduler.h"
#include "download/task_model.h"

namespace zemlo::download {

// What the list commands start outside the program. Failures are not reported.
class DesktopLauncher {
  public:
    virtual ~DesktopLauncher() = default;
    // Opens a file or folder with the desktop's default application; `path` is one argument.
    virtual void open_path(const std::string& path) = 0;
    // Shows `file` selected in its folder `folder`; where the desktop cannot select a file
    // (or `file` does not exist), opens `folder` as open_path does.
    virtual void show_in_folder(const std::string& file, const std::string& folder) = 0;
    // Starts the player with a name, a location and a cookie.
    virtual void play(const std::string& name, const std::string& location,
                      const std::string& cookie) = 0;
};

class ListCommands {
  public:
    ListCommands(Scheduler& scheduler, TaskModel& model, DesktopLauncher& launcher)
        : scheduler_(scheduler), model_(model), launcher_(launcher) {}

    // Carries out one `file_menu` call.
    void file_menu(std::string_view command, std::string_view task_id);

    void open_file(std::string_view task_id);
    void open_dir(std::string_view task_id);
    void force_finish(std::string_view task_id);

  private:
    Scheduler& scheduler_;
    TaskModel& model_;
    DesktopLauncher& launcher_;
};

}  // namespace zemlo::download
