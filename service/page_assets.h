// The pages, scripts and style sheet of the reference service, embedded into the program at
// build time from service/pages (see embed_pages.cmake).
#pragma once

#include <optional>
#include <string_view>

namespace zemlo::service {

// The content of the page file `name` ("start.html", "common.js", ...); nullopt if none.
std::optional<std::string_view> page_asset(std::string_view name);

}  // namespace zemlo::service
