// The owner record of a download's files, kept beside the 16-byte state file (whose layout is
// fixed): which task created the part and state files of a name, and the validator the
// server gave for the resource (strong ETag, else Last-Modified; empty when it gave none).
//
// A task owns exactly the files of a name whose owner record carries its task id: it resumes
// or deletes only those, never files it merely finds under the name. The record is written
// before the task's first state file and removed with its part and state files.
//
// File: target + ".tarvikown" (shortened as helper_name.h says), private (0600), text lines:
//   zemlo-owner 1
//   task <task id as hex digits>
//   validator <validator as hex digits>
//   finished <the finished file's name as hex digits>     (only once the download is complete)
// A write never leaves a torn file (temporary file, forced to the disk, renamed over). The
// record is read only from a regular file at the path (own_file.h: no link followed, no FIFO
// waited on).
//
// Finishing: before the part file is renamed, the record is rewritten with the name the
// finished file gets; it stays after the rename and the removal of the other helper files,
// until the list has stored the task as completed. A run that ends between these steps (a
// crash, a kill) finds on its next start either the part file (every segment written: only
// the rename is left to do) or the finished file under the recorded name (nothing is left to
// do), and never downloads the file again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::download {

inline constexpr std::string_view kOwnerSuffix = "tarvikown";

struct OwnerRecord {
    std::string task_id;
    std::string validator;
    // The finished file's name (one path component in the same folder) once the download is
    // complete; empty while it is not.
    std::string finished_name;

    bool operator==(const OwnerRecord&) const = default;
};

std::filesystem::path http_owner_path(const std::string& save_path, const std::string& name);

std::string encode_owner_record(const OwnerRecord& record);
// Nullopt when the text is not an owner record.
std::optional<OwnerRecord> decode_owner_record(std::string_view text);

// The record at `path`; nullopt when it is missing or not an owner record.
std::optional<OwnerRecord> read_owner_file(const std::filesystem::path& path);
// Replaces the record at `path`. False when it could not be written.
bool write_owner_file(const std::filesystem::path& path, const OwnerRecord& record);
// Removes the record (missing is fine).
void remove_owner_file(const std::filesystem::path& path);

}  // namespace zemlo::download
