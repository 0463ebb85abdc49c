// SIGTERM, SIGINT and SIGHUP turned into the program's orderly exit. The signal handler only
// writes the signal's number into a pipe (the one thing it may safely do); a socket notifier
// on the user-interface thread reads it and makes the exit request, so the exit order runs
// after the event loop exactly as after "退出".
//
// One object per process (the handler reaches the pipe through a process-wide descriptor).
// Thread: created, used and destroyed on the user-interface thread; the handler runs on
// whichever thread the kernel picks.
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace zemlo {

class ProgramExit;

class ExitSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers. Without a pipe (no descriptors left) the signals keep their
    // default action; ok() tells.
    explicit ExitSignals(ProgramExit& exit, QObject* parent = nullptr);
    // Restores the default actions and closes the pipe.
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    bool ok() const { return notifier_ != nullptr; }
    // The last signal that asked for the exit; 0 while none did.
    int received() const { return received_; }

  private:
    void on_readable();

    ProgramExit& exit_;
    int read_fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace zemlo
