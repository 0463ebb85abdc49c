// What the files of the segmented HTTP engine share besides its class (http_engine.h): the
// engine is written in parts, one concept each: the task lifecycle and the start
// (http_engine.cpp), the runs of segments and their work items (http_engine_run.cpp), the
// monitor's pass with the saved state (http_engine_monitor.cpp), and finishing with the digest
// check (http_engine_finish.cpp). The rules they build on stand alone: the written-segment set
// (http_segment_set.h) and the cutting of runs (http_run_plan.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "download/content_digest.h"
#include "download/http_task.h"

namespace zemlo::download {

// Numbered names ("name（1）.ext" ...) tried for a target or part file before giving up.
inline constexpr int kHttpNumberedNames = 100;

// The SHA-256 of a run's file, taken front to back as its first gap moves.
struct HttpRunHash {
    std::mutex lock;  // held while the bytes are hashed
    FileSha256 sha;
};

// Whether anything (a link too) is at `path`.
bool http_path_exists(const std::filesystem::path& path);

// Removes what a finished download keeps of its helper files under `name` (empty: nothing):
// a state file and a set a crash left, and the owner record last.
void http_remove_finished_helpers(const std::string& save_path, const std::string& name);

// The bytes of the task's written segments. Under the task's lock.
std::int64_t http_task_written_bytes(const HttpTask& t);

}  // namespace zemlo::download
