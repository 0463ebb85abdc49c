#include "download/helper_name.h"

namespace zemlo::download {
namespace {

// Room kept after a helper name for the suffix of its temporary file (".tmp").
constexpr std::size_t kTempRoom = 4;

}  // namespace

std::string helper_file_name(std::string_view name, std::string_view suffix) {
    const std::size_t tail = 1 + suffix.size() + kTempRoom;
    std::string result = os::shortened_name(name, kMaxFileName - tail);
    result.append(".").append(suffix);
    return result;
}

}  // namespace zemlo::download
