#include "magnet/clipboard_rule.h"

#include "bridge/pattern.h"

namespace zemlo::magnet {
namespace {

constexpr std::string_view kMagnetPattern = R"(magnet:\?xt=urn:btih:[a-zA-Z0-9]+)";
constexpr std::string_view kHashPattern = R"(([a-zA-Z0-9]{40})(\..+)?$)";

}  // namespace

std::optional<std::string> magnet_link_in(std::string_view text) {
    if (text.size() > ClipboardRule::kMaxLinkText) return std::nullopt;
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
    if (text.size() > kMaxLinkText) {
        on_long_change();
        return std::nullopt;
    }
    if (!last_long_ && text == last_text_) return std::nullopt;
    last_text_ = std::string(text);
    last_long_ = false;
    return magnet_link_in(text);
}

void ClipboardRule::on_long_change() {
    // A long text is never offered, so the next text differs from it whatever it is; it
    // need not be kept.
    last_text_.clear();
    last_long_ = true;
}

}  // namespace zemlo::magnet
