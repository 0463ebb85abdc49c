// Shortening a file name to a number of bytes, for names that need room for a suffix.
//
// File systems cap a name at 255 bytes, and a download's own name may use all of them, so a
// name that must leave room for a suffix (a helper file's, or one a library appends) is
// shortened by one rule: the name's longest prefix that fits, cut between whole UTF-8
// characters, then "~" and 16 hex digits of a fixed hash of the whole name, then, when asked
// for, the name's own last bytes (an extension). The shortened name depends on the name alone,
// so the same download finds its files again after a restart without any record, and two long
// names that share their beginning get different short names.
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo::os {

// The longest file name the file systems take.
inline constexpr std::size_t kMaxFileName = 255;

// The bytes of the mark a shortened name carries ("~" and 16 hex digits).
inline constexpr std::size_t kShortNameMarkLength = 17;

// The length of the longest prefix of `text` of at most `limit` bytes that ends between whole
// UTF-8 characters.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit);

// `name` when it has at most `limit` bytes; otherwise its prefix, the mark, and its last
// `kept_tail` bytes, together at most `limit` bytes. A tail that leaves no room for the mark
// and one byte of prefix is not kept. `limit` must be at least kShortNameMarkLength.
std::string shortened_name(std::string_view name, std::size_t limit, std::size_t kept_tail = 0);

}  // namespace zemlo::os
