// The start-up notes' clock: milliseconds since the program's static initialisation, as near
// to the start of the process as the program can see, and the category the notes go to
// ("zemlo.start"; off unless enabled with Qt's logging rules:
// QT_LOGGING_RULES=zemlo.start.info=true).
//
// Thread: any.
#pragma once

#include <QLoggingCategory>

#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcStart)

namespace zemlo {

inline const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

inline long long ms_since_start() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 kProgramStart)
        .count();
}

}  // namespace zemlo

// Notes a step of the start-up with the time it was reached.
#define ZEMLO_START_STEP(step) qCInfo(lcStart, "start: %s at %lld ms", step, zemlo::ms_since_start())
