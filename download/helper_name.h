// The names of the helper files beside a download (part, state and owner files).
//
// A helper file is named after the download: name + "." + suffix. A helper name that would not
// fit in a file name (with room for the ".tmp" of its temporary file) keeps the suffix and
// shortens the download's name as platform/os/short_name.h says, so the same download finds
// its helper files again after a restart without any record.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/short_name.h"

namespace zemlo::download {

using os::kMaxFileName;
using os::utf8_prefix_length;

// The helper file name of the download `name` with `suffix` (without the dot).
std::string helper_file_name(std::string_view name, std::string_view suffix);

}  // namespace zemlo::download
