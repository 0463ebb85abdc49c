/*
 * Takes finished files into a user's own folder and answers from the database which files a user
 * has. Storing goes through adopt_all(): under adopt_mutex_ it picks free names, renames a batch
 * of files into the folder, then records that batch in one transaction, undoing the renames if
 * recording fails. The reading methods take no mutex and look only at the files table, building
 * each path from the user id and the recorded name, so a file on disk without a row stays
 * invisible to them.
 */
#include "service/user_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/os/utf8_text.h"
#include "service/file_catalog.h"
#include "service/secret_token.h"

namespace zemlo::service {
namespace {

// Written as hex this is 2 * 16 = 32 digits, the exact length find_by_token() demands, so changing
// it makes tokens already recorded unfindable.
constexpr std::size_t kTokenBytes = 16;

void log_refusal(const std::string& user_id, const std::filesystem::path& source,
                 const std::string& why) {
    std::fprintf(stderr, "zemlo-service: cannot store %s for user %s: %s\n", source.c_str(),
                 user_id.c_str(), why.c_str());
}

// Digits only, so the id can stand as one path component in folder_of(), with no slash or dots. At
// most 18 of them, so std::stoll cannot overflow: the largest, 999999999999999999, is below the
// 64-bit limit of about 9.2e18.
bool is_user_id(std::string_view id) {
    return !id.empty() && id.size() <= 18 &&
           id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Makes each missing folder from `base` down to `folder` with mode 0700.
bool make_private_folders(const std::filesystem::path& folder, std::string& why) {
    // For /data/7/files this tries /, /data, /data/7 and /data/7/files in turn. Folders that exist
    // answer EEXIST and keep the mode they have.
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            why = at.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    // EEXIST above also comes back when the name belongs to a regular file, so only this check
    // proves that the end of the path is a folder.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = folder.string() + " is not a folder";
        return false;
    }
    return true;
}

// Renames `from` to `to` unless `to` exists; errno set when it fails.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only these two errors mean the flag or the call is unsupported. Any other, such as EEXIST or
    // EXDEV, goes back in errno, which adopt_all() reads to choose between another name and a
    // refusal.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

UserFiles::UserFiles(Database& db, std::optional<std::filesystem::path> users_folder)
    : db_(db), users_folder_(std::move(users_folder)) {}

// Dereferences users_folder_, so it must be set; the callers here test enabled() first.
std::filesystem::path UserFiles::folder_of(const std::string& user_id) const {
    return *users_folder_ / user_id / "files";
}

std::optional<std::string> UserFiles::adopt(const std::string& user_id,
                                            const std::filesystem::path& source,
                                            std::string_view name) {
    // On success adopt_all() returns one name per file, so front() exists for this list of one.
    auto stored = adopt_all(user_id, {IncomingFile{source, std::string(name)}});
    if (!stored) return std::nullopt;
    return stored->front();
}

// Returns the stored names in the order of `files`, which may differ from the wanted ones. A
// refusal undoes the current batch only: batches committed before it stay stored. An empty list
// passes the same checks and gives an empty result.
std::optional<std::vector<std::string>> UserFiles::adopt_all(
    const std::string& user_id, const std::vector<IncomingFile>& files) {
    const auto refuse = [&user_id](const std::filesystem::path& source, const std::string& why) {
        log_refusal(user_id, source, why);
        return std::nullopt;
    };
    const std::filesystem::path first = files.empty() ? std::filesystem::path() : files[0].source;
    if (!enabled()) return refuse(first, "the service has no data folder");
    if (!is_user_id(user_id)) return refuse(first, "not a user id");
    const std::int64_t owner_id = std::stoll(user_id);
    // Held to the end, because the names read below must stay the full set of recorded ones while
    // new names are chosen from them.
    std::lock_guard<std::mutex> lock(adopt_mutex_);
    const auto owner = db_.run("SELECT 1 FROM users WHERE id = ?", {owner_id});
    if (!owner || owner->empty()) return refuse(first, "no such user");
    const std::filesystem::path folder = folder_of(user_id);
    std::string why;
    if (!make_private_folders(folder, why)) return refuse(first, why);
    // One set serves all batches, so two files of the same call that want the same name get
    // different ones.
    UniqueNames names;
    const auto known = db_.run("SELECT name FROM files WHERE user_id = ?", {owner_id});
    if (!known) return refuse(first, db_.last_error());
    for (const SqlRow& row : *known) names.add_taken(row.text(0));

    std::vector<std::string> stored;
    stored.reserve(files.size());
    for (std::size_t start = 0; start < files.size(); start += kAdoptBatch) {
        const std::size_t end = std::min(files.size(), start + kAdoptBatch);
        // The files of this batch are moved first, without the database; the short
        // transaction after records them, so other requests wait for inserts only, never for
        // the file system. A batch that is not recorded is put back.
        struct Moved {
            std::filesystem::path target;
            std::filesystem::path source;
            std::string name;
            std::int64_t size = 0;
            std::string token;
        };
        std::vector<Moved> moved;
        moved.reserve(end - start);
        // Needs the `moved` entries to hold only files already renamed, hence the push_back after
        // the rename. It does not replace a file that has meanwhile appeared at the source path.
        const auto put_back = [&moved] {
            for (const Moved& m : moved) rename_without_replacing(m.target, m.source);
        };
        for (std::size_t i = start; i < end; ++i) {
            const std::filesystem::path& source = files[i].source;
            struct stat info {};
            // lstat does not follow symbolic links, so a link is refused here instead of being
            // moved in as if it were the file.
            if (::lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                put_back();
                return refuse(source, "not a regular file");
            }
            auto token = random_hex(kTokenBytes);
            if (!token) {
                put_back();
                return refuse(source, "no random token");
            }
            const std::string wanted = safe_file_name(files[i].name);
            std::string name;
            std::filesystem::path target;
            // Ends because each take() is expected to give a name not given before: a name found
            // occupied on disk is skipped and the next one tried.
            for (;;) {
                name = names.take(wanted);
                target = folder / std::filesystem::u8path(name);
                if (rename_without_replacing(source, target)) break;
                if (errno == EEXIST) continue;  // a file nobody recorded: left alone
                // The text is built before put_back(), whose own renames can overwrite errno.
                const std::string error = errno == EXDEV
                                              ? std::string("not on the data folder's file system")
                                              : std::string(std::strerror(errno));
                put_back();
                return refuse(source, error);
            }
            moved.push_back({std::move(target), source, std::move(name),
                             static_cast<std::int64_t>(info.st_size), std::move(*token)});
        }
        const std::int64_t added = std::time(nullptr);
        Transaction batch = db_.begin();
        for (const Moved& m : moved) {
            if (!batch.run("INSERT INTO files (user_id, name, size, token, added) "
                           "VALUES (?, ?, ?, ?, ?)",
                           {owner_id, m.name, m.size, m.token, added})) {
                const std::string error = db_.last_error();
                put_back();
                return refuse(m.source, error);
            }
        }
        if (!batch.commit()) {
            const std::string error = db_.last_error();
            put_back();
            return refuse(files[start].source, error);
        }
        // Names are moved out only after the commit, when put_back() can no longer be needed.
        for (Moved& m : moved) stored.push_back(std::move(m.name));
    }
    return stored;
}

std::uint64_t UserFiles::used_bytes(const std::string& user_id) const {
    if (!is_user_id(user_id)) return 0;
    // The two-argument MAX works per row, before the sum: with a smallest charge of 100, files of
    // 30 and 250 bytes count 100 + 250 = 350. COALESCE turns the NULL sum of a user without files
    // into 0.
    const auto rows =
        db_.run("SELECT COALESCE(SUM(MAX(size, ?)), 0) FROM files WHERE user_id = ?",
                {static_cast<std::int64_t>(kSmallestFileCharge), std::stoll(user_id)});
    if (!rows || rows->empty()) return 0;
    return static_cast<std::uint64_t>(rows->front().integer(0));
}

std::vector<StoredFile> UserFiles::list(const std::string& user_id) const {
    std::vector<StoredFile> files;
    if (!enabled() || !is_user_id(user_id)) return files;
    const auto rows = db_.run("SELECT name, size, token FROM files WHERE user_id = ? ORDER BY name",
                              {std::stoll(user_id)});
    if (!rows) return files;
    for (const SqlRow& row : *rows) {
        const std::string name = row.text(0);
        files.push_back({user_id, name, static_cast<std::uint64_t>(row.integer(1)), row.text(2),
                         folder_of(user_id) / std::filesystem::u8path(name)});
    }
    return files;
}

std::optional<StoredFile> UserFiles::find_by_token(std::string_view token) const {
    // Text of the wrong form is answered without a query.
    if (!enabled() || !is_lower_hex(token, 2 * kTokenBytes)) return std::nullopt;
    const auto rows =
        db_.run("SELECT user_id, name, size FROM files WHERE token = ?", {std::string(token)});
    if (!rows || rows->empty()) return std::nullopt;
    const SqlRow& row = rows->front();
    // The owner comes from the row, as the token alone selects the file; the id read as text is
    // also the folder's name.
    const std::string user_id = row.text(0);
    const std::string name = row.text(1);
    return StoredFile{user_id, name, static_cast<std::uint64_t>(row.integer(2)), std::string(token),
                      folder_of(user_id) / std::filesystem::u8path(name)};
}

}  // namespace zemlo::service
