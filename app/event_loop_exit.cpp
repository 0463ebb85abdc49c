#include "app/event_loop_exit.h"

#include <QCoreApplication>

namespace zemlo {

void EventLoopExit::request_exit() {
    requested_ = true;
    // Ends the running loop and every nested one (a message box's) with it.
    QCoreApplication::exit(0);
}

}  // namespace zemlo
