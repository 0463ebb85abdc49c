// A service that does not answer: what the main browser's failed load of a service page says
// (the engine's network error number or the start page's 5xx status), the words the main
// window's own page shows for it, and the growing pauses between automatic tries.
//
// Thread: any (plain values and functions).
#pragma once

#include <string>
#include <string_view>

#include "bridge/web_request.h"

namespace zemlo::bridge {

enum class LoadFailureKind {
    kRefused,          // nothing listens at the address
    kNameNotResolved,  // the host name has no address
    kTimedOut,         // no answer in time
    kCertificate,      // the server's certificate was not accepted
    kServerError,      // the start page answered 5xx
    kConnection,       // another failure of the connection (reset, closed, unreachable, ...)
};

struct LoadFailure {
    LoadFailureKind kind = LoadFailureKind::kConnection;
    // The engine's network error number (negative) or, for kServerError, the HTTP status.
    int code = 0;
};

// The engine's network error number of a load that was cancelled (a navigation the program
// refused, a load replaced by another, a stop): not a failure of the service.
inline constexpr int kLoadAborted = -3;

// The failure a network error number stands for; none for 0 and for kLoadAborted.
bool is_outage_error(int net_error);
LoadFailure failure_of_network_error(int net_error);

// The failure a request the service did not answer stands for, in the engine's numbers
// (refused -102, timed out -7), so the outage page says it as it says a failed load.
LoadFailure failure_of_no_answer(WebResponse::NoAnswer no_answer);

// The main window's page while the service does not answer.
struct ServiceOutage {
    LoadFailure failure;
    std::string address;    // the service's address as installed (the base URL)
    std::string page_url;   // the page that failed, loaded again by the next try
    int attempt = 1;        // failures in a row
    int retry_seconds = 0;  // pause before the next automatic try
};

// One line saying what failed, in the user's words ("连接被拒绝" and the like).
std::string outage_reason(const LoadFailure& failure);

// The command that starts the reference service the package installs as a user unit.
inline constexpr std::string_view kServiceStartCommand =
    "systemctl --user enable --now zemlo-service";
// The words telling how to start the service, with kServiceStartCommand, when nothing
// answers at `address` and `address` is `package_address`, the address the program was built
// for, on this machine (http://127.0.0.1:PORT/: the package's user unit serves it); ""
// otherwise.
std::string service_start_hint(const LoadFailure& failure, std::string_view address,
                               std::string_view package_address);

// Pause before the automatic try after the `attempt`-th failure in a row: 2 s doubling to at
// most kLongestRetryPause.
inline constexpr int kLongestRetryPause = 60;
int retry_pause_seconds(int attempt);

}  // namespace zemlo::bridge
