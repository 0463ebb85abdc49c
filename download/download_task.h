// One download task and its status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo::download {

// The status codes of a task and the labels the transfer list shows for them.
enum class TaskStatus : std::int32_t {
    Waiting = -1,      // queued; the dispatcher starts it when a slot is free
    Initializing = 0,  // picked by the dispatcher, being started (memory only)
    Downloading = 1,   // the engine reports the transfer running
    Paused = 2,        // stopped by the user, by exit or after a failure; resumable
    Completed = 3,     // the engine reported the file complete
    Failed = 4,        // display only: a failed task holds Paused and is shown as failed
    Suspended = 5,     // shown as paused; becomes Waiting when the store is loaded
    Deleting = 6,      // deleted while its engine ran; removed when the engine reports the stop
};

// The label of a status code ("等待中", ...); empty for Deleting and for codes outside the table.
std::string_view status_label(std::int32_t code);

// A task record. Texts are UTF-8; the task store keeps them in GB18030.
struct DownloadTask {
    std::string task_id;        // unique id, the key of every lookup
    std::string filename;       // target file name, without directory
    std::string filetype;       // short type tag from the page ("1" marks a media file)
    std::int64_t filesize = 0;  // expected size in bytes; 0 when the page gave none
    std::string save_path;      // directory the file is written to
    std::string url;
    std::int32_t status = static_cast<std::int32_t>(TaskStatus::Waiting);
    std::int32_t progress = 0;  // percent, 0 to 100
    std::string cookie;

    bool operator==(const DownloadTask&) const = default;
};

}  // namespace zemlo::download
