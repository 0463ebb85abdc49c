// Who may use the test-control API. A web page of another origin can make a browser send a
// simple request (a form POST, an image GET) to the service, and a page whose host name is
// made to point at 127.0.0.1 can even read the answers; neither is a test. A test-control
// request must therefore:
// - come from a loopback address;
// - name the service by a loopback Host (127.0.0.1, localhost or [::1], with the port the
//   service listens on), which a page reached through another host name never sends;
// - carry the header "X-Zemlo-Test-Control: 1", which a page of another origin can only send
//   after a CORS preflight, and the service never allows one.
// The service's own pages send the header on their same-origin fetches. Pure functions.
#pragma once

#include <string_view>

namespace zemlo::service {

inline constexpr char kTestControlHeader[] = "X-Zemlo-Test-Control";

// True when `host` (a Host header value) names a loopback address at `port`, in any letter
// case; without a port only when `port` is 80.
bool is_loopback_host(std::string_view host, int port);

// True when a request from `remote_addr` with the Host header `host` and the test-control
// header value `control_header` ("" when absent) may use the test-control API of a service
// listening on `port`.
bool test_control_allowed(std::string_view remote_addr, std::string_view host,
                          std::string_view control_header, int port);

}  // namespace zemlo::service
