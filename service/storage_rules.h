// What the users' storage and the magnet engine agree on: a finished file handed to the
// storage, and what a file costs against a user's quota.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zemlo::service {

// A finished file of a job and the name it should be stored under (made safe and unique by
// the storage).
struct IncomingFile {
    std::filesystem::path source;
    std::string name;
};

// Every stored file costs at least this much of the quota, an empty one too: a row, a
// directory entry and a file system block each, so a torrent of countless tiny files cannot
// fill the service's database and lists for free.
inline constexpr std::uint64_t kSmallestFileCharge = 4096;

// The quota a file of `size` bytes takes.
inline std::uint64_t quota_charge(std::uint64_t size) {
    return std::max(size, kSmallestFileCharge);
}

}  // namespace zemlo::service
