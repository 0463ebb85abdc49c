// What the shell needs of the download manager's task table: how many downloads run (the
// exit question) and the running limit from the settings (`max_down_num`).
#pragma once

namespace zemlo {

namespace download {
class TaskTable;
}

class RunningTasks {
  public:
    virtual ~RunningTasks() = default;
    virtual int running_count() = 0;
    virtual void set_max_running(int limit) = 0;
};

// RunningTasks on the process-wide task table; each call takes the table's lock.
// Thread: any.
class TableRunningTasks final : public RunningTasks {
  public:
    explicit TableRunningTasks(download::TaskTable& table) : table_(table) {}
    int running_count() override;
    void set_max_running(int limit) override;

  private:
    download::TaskTable& table_;
};

}  // namespace zemlo
