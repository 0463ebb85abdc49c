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
// Long names: beside the file go libaria2's resume file, which it writes through
// "<file>.aria2__temp", and the engine's owner record, replaced through "<file>.xlowner.XXXXXX".
// Every name the engine claims (numbered ones too) leaves room for the longer of the two in a
// file name: a longer one is shortened as platform/os/short_name.h says, keeping its extension,
// so the same task finds its file again after a restart.
//
// Threads: any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/atomic_file.h"
#include "platform/os/short_name.h"

namespace zemlo::xldl {

// libaria2's resume file beside a file it writes, and the name it writes that file through.
inline constexpr std::string_view kResumeSuffix = ".aria2";
inline constexpr std::string_view kResumeTemporarySuffix = "__temp";
// The owner record beside a file the engine writes (aria2_engine.h).
inline constexpr std::string_view kOwnerSuffix = ".xlowner";

// The longest name the engine writes a file under.
inline constexpr std::size_t kMaxTargetName =
    os::kMaxFileName - std::max(kResumeSuffix.size() + kResumeTemporarySuffix.size(),
                                kOwnerSuffix.size() + os::kTemporarySuffixLength);

struct TargetClaim {
    std::string name;            // the file name claimed (or resumed into)
    bool resume = false;         // an earlier run's file and resume file are there
    std::int32_t fail_code = 0;  // 13 when the name is taken and renaming is not allowed;
                                 // XLDL_FAIL_REFUSED when no file could be made
};

// The library's numbered form of a name: "a.bin" -> "a.N.bin", "a" -> "a.N".
std::string aria2_numbered_name(const std::string& name, int n);

// The name the engine writes for `name`: `name` itself when it has at most kMaxTargetName
// bytes, else shortened to that, keeping an extension of up to 16 bytes.
std::string target_name(std::string_view name);

// The name a task without one gets from its URL.
std::string name_from_url(const std::string& url);

TargetClaim claim_target(const std::string& folder, const std::string& name, bool auto_rename,
                         bool resume_allowed);

}  // namespace zemlo::xldl
