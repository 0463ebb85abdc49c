#include "app/exit_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/program_exit.h"

namespace zemlo {
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 while no object is installed.
std::atomic<int> write_fd{-1};

extern "C" void on_exit_signal(int signal_number) {
    const int saved_errno = errno;
    const int fd = write_fd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        // A full pipe already holds a request; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

ExitSignals::ExitSignals(ProgramExit& exit, QObject* parent) : QObject(parent), exit_(exit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_fd_ = fds[0];
    write_fd.store(fds[1]);
    notifier_ = new QSocketNotifier(read_fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ExitSignals::on_readable);

    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on; the request is handled by the event loop.
    action.sa_flags = SA_RESTART;
    for (int signal_number : kExitSignals) ::sigaction(signal_number, &action, nullptr);
}

ExitSignals::~ExitSignals() {
    if (read_fd_ < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kExitSignals) ::sigaction(signal_number, &action, nullptr);
    ::close(write_fd.exchange(-1));
    ::close(read_fd_);
}

void ExitSignals::on_readable() {
    unsigned char byte = 0;
    bool any = false;
    while (::read(read_fd_, &byte, 1) == 1) {
        received_ = byte;
        any = true;
    }
    if (any) exit_.request_exit();
}

}  // namespace zemlo
