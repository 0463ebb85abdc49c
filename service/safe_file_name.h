// File names from outside (a torrent's file paths) made safe as one path component of the
// service's own folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zemlo::service {

// `name` as a single path component: valid UTF-8, no "/" or NUL or control characters (each
// becomes "_"), never "", "." or "..", at most 200 bytes (cut on a character boundary, the
// extension kept).
std::string safe_file_name(std::string_view name);

// "stem.ext" split before its last dot: {stem, ".ext"}; no extension ({name, ""}) for a name
// that starts with its only dot or whose extension is longer than 16 bytes.
std::pair<std::string, std::string> split_extension(const std::string& name);

// `name` if `taken` says it is free, else "stem (2).ext", "stem (3).ext", ... the first free
// one.
std::string unique_file_name(const std::string& name,
                             const std::function<bool(const std::string&)>& taken);

}  // namespace zemlo::service
