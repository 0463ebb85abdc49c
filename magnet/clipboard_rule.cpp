#include "magnet/clipboard_rule.h"

#include "bridge/pattern.h"

namespace zemlo::magnet {
namespace {

constexpr std::string_view kMagnetPattern = R"(magnet:\?xt=urn:btih:[a-zA-Z0-9]+)";
constexpr std::string_view kHashPattern = R"(([a-zA-Z0-9]{40})(\..+)?$)";

}  // namespace

std::optional<std::string> magnet_link_in(std::string_view text) {
    // A pattern object per change, on the calling thread.
    bridge::Pattern pattern;
    if (pattern.run_pattern(kMagnetPattern, text) && pattern.match_count() > 0) {
        return pattern.match_text(1);
    }
    if (pattern.run_pattern(kHashPattern, text) && pattern.match_count() > 0) {
        return pattern.group_text(1, 1);
    }
    return std::nullopt;
}

std::optional<std::string> ClipboardRule::on_change(std::string_view text) {
    if (text == last_text_) return std::nullopt;
    last_text_ = std::string(text);
    return magnet_link_in(text);
}

}  // namespace zemlo::magnet
