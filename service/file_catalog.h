// The files the service offers: the regular files of a folder, or, without one, a small
// built-in set of generated files (a playable WAV tone, a block of deterministic bytes, a
// text file, one of them with a Chinese name). Also the generated files of any size that
// /files/gen/<bytes> serves for benchmarks.
//
// Thread-safe: a catalog is immutable after construction; the folder is listed anew on each
// call, so files added while the service runs are offered.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::service {

struct CatalogFile {
    std::string name;  // one path component, UTF-8
    std::uint64_t size = 0;
    std::time_t modified = 0;  // Last-Modified
    std::string etag;          // strong entity tag, quotes included
    bool media = false;        // audio or video by its extension: the client may play it
    bool generated = false;    // made on request (generated_bytes.h), of any size asked for
    // Reads `length` bytes from `offset` into `out` (resized); false on a read error.
    std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)> read;
};

// True when `name` is a usable single path component: not empty, not "." or "..", no "/",
// "\\" or control characters, valid UTF-8.
bool is_single_component(std::string_view name);

// True for names whose extension marks audio or video.
bool is_media_name(std::string_view name);

// The regular file at `path` (symbolic links followed) offered under `name`, read from disk
// on each request; nullopt when it is not a regular file.
std::optional<CatalogFile> file_on_disk(const std::filesystem::path& path, std::string name);

class FileCatalog {
  public:
    // `folder`: serve its regular files; none: the built-in generated files.
    explicit FileCatalog(std::optional<std::filesystem::path> folder);

    // Every file on offer, sorted by name.
    std::vector<CatalogFile> list() const;

    // The file named `name`; nullopt when there is none or the name is not one component.
    std::optional<CatalogFile> find(std::string_view name) const;

    // A generated file of `size` deterministic bytes (see generated_bytes.h).
    static CatalogFile generated(std::uint64_t size);

    // The largest size /files/gen/<bytes> serves.
    static constexpr std::uint64_t kMaxGeneratedSize = 64ull << 30;

  private:
    std::optional<std::filesystem::path> folder_;
    std::vector<CatalogFile> built_in_;
};

}  // namespace zemlo::service
