// Initialisation files in the format the settings file `config` and the `installation` file
// use: "[section]" lines, then "key=value" lines, stored in GB18030.
//
// Reading follows the classic profile rules: section and key names compare case-insensitively
// (ASCII letters), the first matching section and the first matching key in it win, blanks
// around names and values are removed, and a value is cut at 10239 bytes of its stored form
// (never inside a double-byte character). A missing file, section or key gives the default.
//
// Writing changes only the line of the first matching key (or adds the key at the end of the
// first matching section, or a new section at the end of the file); every other byte of the
// file stays as it was. Each write is atomic (a temporary file renamed over the old one) and
// serialised across threads and processes with an advisory lock on "<file>.lock", so
// concurrent writers of different keys never lose each other's change and a crash never
// leaves a torn file. A file that exists but cannot be read is never overwritten.
//
// The file is private: created 0600 (narrowed by the umask, as is "<file>.lock"), an
// existing file never made wider. It is opened without blocking and must be a regular file;
// a symbolic link at its name is followed only when the object is made with Links::kFollow
// (for reading a file an installer may link), and never replaced.
//
// Thread safety: every call is independent; an IniFile may be used from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/state_file.h"

namespace zemlo::os {

struct IniEntry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

class IniFile {
  public:
    static constexpr std::size_t kMaxValueBytes = 10239;

    explicit IniFile(std::filesystem::path path, Links links = Links::kRefuse)
        : path_(std::move(path)), links_(links) {}

    const std::filesystem::path& path() const { return path_; }

    // The stored value as UTF-8, or `fallback` when the file, section or key is missing.
    std::string read(std::string_view section, std::string_view key,
                     std::string_view fallback) const;

    // Writes one key, creating the file and the section when needed. Line breaks in the value
    // are stored as blanks so a value can never start a line of its own. False when the file
    // could not be written; the file is then unchanged.
    bool write(std::string_view section, std::string_view key, std::string_view value);

    // Writes several keys in order as one atomic change.
    bool write_all(std::span<const IniEntry> entries);

    // Reads a key and, when it is not empty, blanks it, in one locked step: a writer in
    // another process either lands before (and is taken now) or after (and stays pending).
    // Returns the taken value, or "" when nothing was pending or the blank could not be
    // written (the value then stays where it is).
    std::string take(std::string_view section, std::string_view key);

    // Writes `value` only when the key is empty or missing, in one locked step. True when
    // written.
    bool write_if_empty(std::string_view section, std::string_view key, std::string_view value);

  private:
    std::filesystem::path path_;
    Links links_;
};

}  // namespace zemlo::os
