/*
 * Turns a wanted name into a file that exists and belongs to this download. The name functions
 * only compute strings; claim_target passes its candidates through target_name and then tries them
 * on disk, first for resuming, then for creating.
 */
#include "platform/xldl/target_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/ascii_text.h"
#include "platform/xldl/xldl.h"

namespace zemlo::xldl {
namespace {

constexpr int kMaxNumber = 9999;
constexpr int kFileExists = 13;  // the library's own code for "file already exists"
// The longest extension a shortened name keeps (".download" has 9 bytes).
constexpr std::size_t kMaxKeptExtension = 16;

// lstat looks at the entry itself, so a link to a regular file does not count as one.
bool lstat_kind(const std::string& path, mode_t kind) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Only ENOENT proves a name free; another error, such as a denied lookup, counts as taken.
bool anything_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// Only the last dot splits the name: "a.tar.gz" with 1 gives "a.tar.1.gz". A leading dot starts no
// extension, so ".cfg" gives ".cfg.1".
std::string aria2_numbered_name(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

std::string target_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::size_t extension = has_extension ? name.size() - dot : 0;
    // The extension length includes the dot. Above 16 bytes it is passed as 0, so the ending is
    // not kept when the name is cut.
    return os::shortened_name(name, kMaxTargetName, extension <= kMaxKeptExtension ? extension : 0);
}

std::string name_from_url(const std::string& url) {
    std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    // Query and fragment go first, so that a slash inside them is not taken for a path separator.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t slash = rest.find('/');
    const std::string last = slash == std::string::npos ? "" : rest.substr(rest.rfind('/') + 1);
    std::string decoded;
    for (std::size_t i = 0; i < last.size(); ++i) {
        // An incomplete or non-hex escape stays as written; "%20" becomes 2 * 16 + 0 = 32, a
        // blank.
        if (last[i] == '%' && i + 2 < last.size() && os::hex_digit_value(last[i + 1]) >= 0 &&
            os::hex_digit_value(last[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(os::hex_digit_value(last[i + 1]) * 16 +
                                                os::hex_digit_value(last[i + 2])));
            i += 2;
        } else {
            decoded.push_back(last[i]);
        }
    }
    bool usable = !decoded.empty() && decoded != "." && decoded != "..";
    for (const char c : decoded) {
        // Checked after decoding, because "%2F" yields a slash only then. The cast keeps UTF-8
        // bytes from 0x80 up from looking negative and being refused.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) usable = false;
    }
    return usable ? decoded : "index.html";
}

TargetClaim claim_target(const std::string& folder, const std::string& name, bool auto_rename,
                         bool resume_allowed) {
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::string resume_suffix(kResumeSuffix);
    TargetClaim claim;
    const std::string own = target_name(name);
    // Only the task's own name is tried for resuming, not the numbered ones.
    if (resume_allowed && lstat_kind(base + own, S_IFREG) &&
        lstat_kind(base + own + resume_suffix, S_IFREG)) {
        claim.name = own;
        claim.resume = true;
        return claim;
    }
    for (int n = 0; n <= (auto_rename ? kMaxNumber : 0); ++n) {
        const std::string candidate = n == 0 ? own : target_name(aria2_numbered_name(name, n));
        const std::string path = base + candidate;
        // Another download's resume file: that name is taken even without its file.
        if (anything_at(path + resume_suffix)) continue;
        // O_CREAT with O_EXCL tests and creates in one step, so of two claims racing for a name
        // one gets EEXIST and goes on to the next number.
        const int fd = ::open(
            path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            claim.name = candidate;
            return claim;
        }
        // Errors such as a missing folder or denied access would not go away with another number.
        if (errno != EEXIST) {
            claim.fail_code = XLDL_FAIL_REFUSED;
            return claim;
        }
    }
    claim.fail_code = auto_rename ? XLDL_FAIL_REFUSED : kFileExists;
    return claim;
}

}  // namespace zemlo::xldl
