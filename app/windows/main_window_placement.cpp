/*
 * Turns a window rectangle into comma-separated text and back, and decides whether a parsed
 * rectangle fits the screens given. restorable_placement goes through parse_placement first, so
 * malformed text and a place on no screen both end as nullopt.
 */
#include "app/windows/main_window_placement.h"

#include <QPoint>

#include <charconv>

namespace zemlo {
namespace {

// Kept values beyond this are not a place on any desktop.
constexpr int kLimit = 1 << 20;

}  // namespace

std::string placement_text(const QRect& geometry) {
    return std::to_string(geometry.x()) + "," + std::to_string(geometry.y()) + "," +
           std::to_string(geometry.width()) + "," + std::to_string(geometry.height());
}

std::optional<QRect> parse_placement(std::string_view text) {
    int values[4] = {};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at == end || *at != ',') return std::nullopt;
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, values[i]);
        // from_chars accepts a minus sign but no leading space or plus, so "10, 20,800,600" fails
        // at its second number. The limit keeps later sums such as x plus half the width inside
        // int.
        if (error != std::errc() || values[i] < -kLimit || values[i] > kLimit) return std::nullopt;
        at = next;
    }
    if (at != end || values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

std::optional<QRect> restorable_placement(std::string_view text, const QList<QRect>& areas,
                                          int bar_height, const QSize& minimum) {
    std::optional<QRect> kept = parse_placement(text);
    if (!kept) return std::nullopt;
    // For "100,50,800,600" and a bar height of 40 this is the point (500, 70).
    const QPoint bar_middle(kept->x() + kept->width() / 2, kept->y() + bar_height / 2);
    for (const QRect& area : areas) {
        if (!area.contains(bar_middle)) continue;
        // No larger than that screen, no smaller than the layout.
        kept->setSize(kept->size().boundedTo(area.size()).expandedTo(minimum));
        return kept;
    }
    return std::nullopt;
}

}  // namespace zemlo
