// The whole-file digests the service sends with its file answers, full and ranged alike
// (Repr-Digest of RFC 9530: "sha-256=:<base64>:"), so a client can check the file it put
// together from many ranges.
//
// A digest is computed once per version of a file and kept: the version is the file's entity
// tag (a file on disk: its inode, size and modification time; a built-in or generated file:
// its content), so a replaced file gets a new digest and a download in many ranges costs one
// pass over the file. The first request for a version reads the whole file before it is
// answered; requests for the same version meanwhile wait for that one computation. Generated
// files larger than kMaxGeneratedSize get no digest: anyone may ask for any size, and each
// would cost a pass over bytes nobody stores.
//
// Thread-safe: any thread; the computation runs on the thread of the request that asked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service/file_catalog.h"

namespace zemlo::service {

class FileDigests {
  public:
    static constexpr std::uint64_t kMaxGeneratedSize = 64ull << 20;
    // Versions kept; the oldest is forgotten first.
    static constexpr std::size_t kMaxEntries = 4096;

    // The Repr-Digest value of `file`; nullopt when the file could not be read whole (tried
    // again at the next request) or is a generated file over kMaxGeneratedSize.
    std::optional<std::string> repr_digest(const CatalogFile& file);

  private:
    using Digest = std::shared_future<std::optional<std::string>>;

    std::mutex mutex_;
    std::map<std::string, Digest> digests_;  // by entity tag
    std::deque<std::string> order_;          // entity tags, oldest first
};

// "sha-256=:<base64 of the SHA-256 of the file's bytes>:"; nullopt on a read error.
std::optional<std::string> compute_repr_digest(const CatalogFile& file);

}  // namespace zemlo::service
