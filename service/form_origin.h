// Whether a form that changes who is logged in (login, registration, logout) was sent by a
// page of the service's own origin. Browsers send `Origin` with every POST; when a request
// has none, its `Referer` stands in. A request with neither, an opaque origin ("null": a
// sandboxed document, a data: URL) or any other origin is refused, so no other page (another
// site, another port of the same host, a stored file) can log the user in as someone else or
// out. Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace zemlo::service {

// `origin` and `referer` as the request carries them (nullopt: the header is absent);
// `service_base` is the service's own base URL.
bool form_from_service_origin(std::optional<std::string_view> origin,
                              std::optional<std::string_view> referer,
                              std::string_view service_base);

}  // namespace zemlo::service
