// The file a download of the engine writes, claimed before the transfer library runs.
//
// libaria2 opens its output by name and follows a link planted there (a dangling link counts as
// "no file" to it), so the engine makes the file itself first: created new and empty with
// O_EXCL and without following links, under the task's name or, when something (a file, a
// link, a folder, another download's resume file) is there and renaming is allowed, under the
// library's numbered form "name.N.ext" (N from 1 to 9999). The library is then told to write
// that name and may overwrite it (it is the engine's own empty file). A download with a resume
// file ("<file>.aria2") beside a regular file of its name resumes into that file instead.
// A task without a name gets the last segment of its URL's path ("index.html" for none).
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zemlo::xldl {

struct TargetClaim {
    std::string name;          // the file name claimed (or resumed into)
    bool resume = false;       // an earlier run's file and resume file are there
    std::int32_t fail_code = 0;  // 13 when the name is taken and renaming is not allowed;
                                 // XLDL_FAIL_REFUSED when no file could be made
};

// The library's numbered form of a name: "a.bin" -> "a.N.bin", "a" -> "a.N".
std::string aria2_numbered_name(const std::string& name, int n);

// The name a task without one gets from its URL.
std::string name_from_url(const std::string& url);

TargetClaim claim_target(const std::string& folder, const std::string& name, bool auto_rename,
                         bool resume_allowed);

}  // namespace zemlo::xldl
