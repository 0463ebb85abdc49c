// The names of the helper files beside a download (part, state and owner files).
//
// A helper file is named after the download: name + "." + suffix. File systems cap a name at
// 255 bytes, and the download's own name may use all of them, so a helper name that would not
// fit (with room for the ".tmp" of its temporary file) keeps the suffix and shortens the stem:
// the name's longest prefix that fits, cut between whole UTF-8 characters, then "~" and 16 hex
// digits of a hash of the whole name. The shortened name depends on the download's name alone,
// so the same download finds its helper files again after a restart without any record, and two
// long names that share their beginning get different helper names.
#pragma once

#include <string>
#include <string_view>

namespace zemlo::download {

// The longest file name the file systems take.
inline constexpr std::size_t kMaxFileName = 255;

// The helper file name of the download `name` with `suffix` (without the dot).
std::string helper_file_name(std::string_view name, std::string_view suffix);

// The length of the longest prefix of `text` of at most `limit` bytes that ends between whole
// UTF-8 characters.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit);

}  // namespace zemlo::download
