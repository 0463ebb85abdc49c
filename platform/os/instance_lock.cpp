#include "platform/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/state_file.h"

namespace zemlo::os {
namespace {

// flock, repeated when a signal interrupts the wait.
bool lock_file(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

InstanceLock InstanceLock::acquire(const std::filesystem::path& run_directory) {
    InstanceLock lock;
    // The guard of the decision. Without it (a directory that cannot be opened) the lock
    // alone still decides; only the first instance's preparations are then unguarded.
    lock.decision_fd_ = ::open(run_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.decision_fd_ >= 0 && !lock_file(lock.decision_fd_, LOCK_EX)) {
        ::close(lock.decision_fd_);
        lock.decision_fd_ = -1;
    }

    const std::filesystem::path file = run_directory / kFileName;
    // Only a regular file of this name counts: a FIFO, a folder or a link planted here
    // decides nothing rather than blocking or locking something else.
    lock.lock_fd_ = open_regular_file(file, O_RDWR | O_CREAT, 0600, Links::kRefuse);
    // A lock file someone else created and we may only read still takes a flock.
    if (lock.lock_fd_ < 0 && errno == EACCES) {
        lock.lock_fd_ = open_regular_file(file, O_RDONLY, 0, Links::kRefuse);
    }
    if (lock.lock_fd_ < 0) {
        lock.role_ = Role::kUndecided;
    } else if (lock_file(lock.lock_fd_, LOCK_EX | LOCK_NB)) {
        lock.role_ = Role::kFirst;
    } else {
        lock.role_ = errno == EWOULDBLOCK ? Role::kLater : Role::kUndecided;
    }
    if (lock.role_ != Role::kFirst) lock.end_decision();
    return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : role_(other.role_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      decision_fd_(std::exchange(other.decision_fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        close_all();
        role_ = other.role_;
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        decision_fd_ = std::exchange(other.decision_fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() { close_all(); }

void InstanceLock::end_decision() {
    if (decision_fd_ < 0) return;
    // Closing the descriptor drops its flock.
    ::close(decision_fd_);
    decision_fd_ = -1;
}

void InstanceLock::release() {
    end_decision();
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

void InstanceLock::close_all() { release(); }

}  // namespace zemlo::os
