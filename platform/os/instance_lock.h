// Decides which start of a program is the first instance of its run directory: an exclusive
// `flock` on the file `instance.lock` in that directory, taken at entry and held for the whole
// life of the process (the kernel drops it when the process ends, also after a crash). A start
// that cannot take it is a later instance and hands its command line over. A copy of the
// program in another directory has a lock (and a settings file) of its own and never counts.
//
// Two starts at the same moment decide one after the other: the decision (trying the lock and
// whatever the first instance must do before later starts may hand over, such as dropping a
// stale handoff) runs under a second, short `flock` on the run directory itself.
//
// The lock file is created 0600 (narrowed by the umask); anything else at its name (a FIFO,
// a folder, a link) decides nothing. Both descriptors are opened close-on-exec, so a program
// started by Zemlo (the player, the registration program) never inherits the lock and never
// keeps it after Zemlo has ended.
//
// Thread: one object, used by the thread that created it (the program entry).
#pragma once

#include <filesystem>

namespace zemlo::os {

class InstanceLock {
  public:
    // The name of the lock file in the run directory.
    static constexpr const char* kFileName = "instance.lock";

    enum class Role {
        kFirst,      // this process holds the lock: it is the first instance
        kLater,      // another process of the same run directory holds it
        kUndecided,  // the lock file cannot be created or opened: nothing can be decided
    };

    // Waits while another start of `run_directory` is deciding, then tries the lock. For a
    // first instance the decision stays guarded until end_decision(); otherwise it ends here.
    static InstanceLock acquire(const std::filesystem::path& run_directory);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Releases the lock (at the end of the process).
    ~InstanceLock();

    Role role() const { return role_; }

    // Lets other starts decide (they now see this process as the first instance). Safe to call
    // more than once.
    void end_decision();

    // Gives the lock up before the process ends: the next start is a first instance again.
    // For the end of the exit order, when what is left of the process touches no file.
    void release();

  private:
    InstanceLock() = default;
    void close_all();

    Role role_ = Role::kUndecided;
    int lock_fd_ = -1;      // instance.lock, flock held exclusively while role_ is kFirst
    int decision_fd_ = -1;  // the run directory, flock held until end_decision()
};

}  // namespace zemlo::os
