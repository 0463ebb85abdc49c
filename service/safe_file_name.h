// File names from outside (a torrent's file paths) made safe as one path component of the
// service's own folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zemlo::service {

// `name` as a single path component: valid UTF-8, no "/" or NUL or control characters (each
// becomes "_"), never "", "." or "..", at most 200 bytes (cut on a character boundary, the
// extension kept).
std::string safe_file_name(std::string_view name);

// "stem.ext" split before its last dot: {stem, ".ext"}; no extension ({name, ""}) for a name
// that starts with its only dot or whose extension is longer than 16 bytes.
std::pair<std::string, std::string> split_extension(const std::string& name);

// Hands out names unique among the names taken so far: a wanted name as it is when free,
// else "stem (2).ext", "stem (3).ext", ... (split_extension), the first free one. Each wanted
// name remembers where its numbering stopped, so handing out n names, all wanted alike, takes
// time linear in n, not quadratic. Not thread-safe: one owner at a time.
class UniqueNames {
  public:
    // Marks `name` as taken (a name that exists already).
    void add_taken(std::string name);
    // A free name for `wanted`, taken from now on.
    std::string take(const std::string& wanted);

  private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, std::uint64_t> next_number_;  // by wanted name
};

}  // namespace zemlo::service
