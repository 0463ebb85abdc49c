// Each user's own files: regular files under <users folder>/<user id>/files/, one row each
// in the database's `files` table with the name, size and a random 128-bit download token.
// A stored file is served at /files/u/<token>/<name>: the client's download engine does not
// send the browser's cookies, so the token in the address is what grants the download.
//
// Without a users folder (a service without a data folder) there is no per-user storage:
// every list is empty and adopt() refuses.
//
// Thread-safe: adoptions are serialised by a mutex (they pick free names); everything else
// is one database transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/database.h"
#include "service/safe_file_name.h"
#include "service/storage_rules.h"

namespace zemlo::service {

struct StoredFile {
    std::string user_id;
    std::string name;  // one path component, UTF-8, unique among the user's files
    std::uint64_t size = 0;
    std::string token;  // 32 lower-case hex digits
    std::filesystem::path path;
};

class UserFiles {
  public:
    // `users_folder` holds one folder per user (created private when needed); none: no
    // per-user storage. `db` must hold the service's tables and outlive this object.
    UserFiles(Database& db, std::optional<std::filesystem::path> users_folder);

    bool enabled() const { return users_folder_.has_value(); }

    // Moves the regular file `source` (on the same file system: a rename) into the storage
    // of `user_id` under `name` made safe and unique among the user's files (" (2)" and so
    // on before the extension), and records it. The stored name; nullopt, with the reason
    // written to the service's log, when the file could not be taken (it then stays where
    // it was).
    std::optional<std::string> adopt(const std::string& user_id,
                                     const std::filesystem::path& source, std::string_view name);

    // adopt() for many files at once: names unique among the user's files and each other,
    // found in time linear in their number (the user's names are read once). The files are
    // moved kAdoptBatch at a time and each batch then recorded in one transaction, so other
    // requests wait for the database no longer than a batch's inserts. The stored names in the order of `files`; nullopt, with the reason logged,
    // when one could not be taken: the batches before it are stored, its own batch and the
    // files after it stay where they were.
    std::optional<std::vector<std::string>> adopt_all(const std::string& user_id,
                                                      const std::vector<IncomingFile>& files);
    static constexpr std::size_t kAdoptBatch = 200;

    // The quota the files of `user_id` take: each its size, at least kSmallestFileCharge.
    std::uint64_t used_bytes(const std::string& user_id) const;

    // The files of `user_id`, sorted by name.
    std::vector<StoredFile> list(const std::string& user_id) const;

    // The file with download token `token`, whoever owns it.
    std::optional<StoredFile> find_by_token(std::string_view token) const;

  private:
    std::filesystem::path folder_of(const std::string& user_id) const;

    Database& db_;
    const std::optional<std::filesystem::path> users_folder_;
    std::mutex adopt_mutex_;
};

}  // namespace zemlo::service
