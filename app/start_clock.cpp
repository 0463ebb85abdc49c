/*
 * Defines the category for start-up notes; by default it passes warnings and above.
 */
#include "app/start_clock.h"

Q_LOGGING_CATEGORY(lcStart, "zemlo.start", QtWarningMsg)
