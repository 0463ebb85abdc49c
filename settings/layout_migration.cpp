#include "settings/layout_migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os/atomic_file.h"
#include "platform/os/file_io.h"
#include "platform/os/state_file.h"

namespace zemlo {
namespace {

std::string error_sentence(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + os::describe_file_error(error);
}

// Removes the file at `path` when it is one (a link is removed, not followed); a folder or
// a missing name is left alone.
void remove_copy(const std::filesystem::path& path, LayoutMigration& done) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (::unlink(path.c_str()) == 0) {
        done.removed.push_back(path);
    } else if (errno != ENOENT) {
        done.errors.push_back(error_sentence("cannot remove", path, errno));
    }
}

// Copies `from` to the new file `to` (never replacing one) with `from`'s permission bits,
// for a config folder on another file system. False (errno set) when it failed; no part of
// `to` is then left.
bool copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                      mode_t mode) {
    const std::optional<std::string> text = os::read_whole_file(from);
    if (!text) return false;
    const int fd = os::open_regular_file(to, O_WRONLY | O_CREAT | O_EXCL, mode, os::Links::kRefuse);
    if (fd < 0) return false;
    const bool written = os::write_all(fd, *text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(to.c_str());
        errno = error;
    }
    return written;
}

// Moves `from` to `to` unless something is at `to` already; the settings keep their
// permission bits (private).
void move_config(const std::filesystem::path& from, const std::filesystem::path& to,
                 LayoutMigration& done) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!os::make_private_folders(to.parent_path())) {
        done.errors.push_back(error_sentence("cannot create the folder of", to, errno));
        return;
    }
    // A link never replaces what is there, so two starts at once cannot both move it.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST || errno == ENOENT) return;  // kept, or moved by another start
        if (errno != EXDEV || !copy_to_new_file(from, to, st.st_mode & 07777)) {
            if (errno != EEXIST) done.errors.push_back(error_sentence("cannot move", from, errno));
            return;
        }
    }
    done.config_moved = true;
    if (::unlink(from.c_str()) != 0 && errno != ENOENT) {
        done.errors.push_back(error_sentence("cannot remove", from, errno));
    }
}

}  // namespace

LayoutMigration migrate_previous_layout(const FileLocations& files,
                                        os::AssociationStore& association) {
    LayoutMigration done;
    if (files.layout != FileLayout::kUser) return done;
    std::error_code ec;
    // The programs themselves are never touched.
    if (std::filesystem::equivalent(files.state_folder, files.program_folder, ec)) return done;
    const std::filesystem::path& old_folder = files.state_folder;

    // The association first, while the old copy's path is still what it names.
    const os::StoreResult repointed =
        association.repoint(old_folder / "Zemlo", files.program_folder / "Zemlo");
    if (!repointed.ok) done.errors.push_back(repointed.error);

    if (files.config != old_folder / "config") {
        move_config(old_folder / "config", files.config, done);
        // The settings' lock file goes with the settings it served.
        std::error_code missing;
        if (!std::filesystem::exists(std::filesystem::symlink_status(old_folder / "config", missing))) {
            remove_copy(old_folder / "config.lock", done);
        }
    }
    for (const char* name : kPreviouslyCopiedFiles) {
        remove_copy(old_folder / name, done);
        remove_copy(old_folder / ("." + std::string(name) + ".new"), done);
    }
    return done;
}

}  // namespace zemlo
