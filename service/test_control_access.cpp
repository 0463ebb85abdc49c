/*
 * Decides from a request's address and header values whether it may use the test-control API; all
 * three conditions must hold. The Host value is compared whole, port included: at port 8080
 * "localhost:8080" passes and plain "localhost" does not.
 */
#include "service/test_control_access.h"

#include <string>

#include "platform/os/ascii_text.h"

namespace zemlo::service {

bool is_loopback_host(std::string_view host, int port) {
    host = os::trim_blanks(host);
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (os::equals_caseless(host, std::string(name) + suffix)) return true;
        if (port == 80 && os::equals_caseless(host, name)) return true;
    }
    return false;
}

bool test_control_allowed(std::string_view remote_addr, std::string_view host,
                          std::string_view control_header, int port) {
    return remote_addr == "127.0.0.1" && is_loopback_host(host, port) &&
           os::trim_blanks(control_header) == "1";
}

}  // namespace zemlo::service
