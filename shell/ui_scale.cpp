/*
 * Computes window positions and sizes from design values and a scale percentage, in plain integer
 * arithmetic with no shared state. Design values of the main window go through scale_trunc, which
 * cuts fractions off, while the functions that scale existing rectangles use mul_div, which
 * rounds. main_window_layout applies the 96 rule itself; the other functions use the percentage
 * they are given.
 */
#include "shell/ui_scale.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/os/text_codec.h"

namespace zemlo::ui {

int measure_scale_percent(int dpi_x, int dpi_y) { return std::min(dpi_x, dpi_y); }

int layout_percent(int percent) { return percent == 96 ? 100 : percent; }

double scale_factor(int percent) { return percent / 100.0; }

int scale_trunc(int value, int percent) {
    // The product is formed in 64 bits, so a large value times the percentage cannot overflow
    // before the division.
    return static_cast<int>(static_cast<std::int64_t>(value) * percent / 100);
}

int mul_div(int value, int numerator, int denominator) {
    if (denominator == 0) return -1;
    std::int64_t a = value;
    std::int64_t d = denominator;
    // The divisor's sign is moved to the value, so the sign of the product alone decides which way
    // to round.
    if (d < 0) {
        a = -a;
        d = -d;
    }
    const std::int64_t product = a * numerator;
    // Half the divisor is added for a positive result and taken away for a negative one, so
    // halves round away from zero.
    const std::int64_t rounded = product >= 0 ? (product + d / 2) / d : (product - d / 2) / d;
    // The limits are symmetric, so the lowest 32-bit number, -2147483648, also gives -1.
    if (rounded > std::numeric_limits<std::int32_t>::max() ||
        rounded < -std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<int>(rounded);
}

Rect scale_child_rect(const Rect& rect, int numerator, int denominator) {
    return {mul_div(rect.left, numerator, denominator), mul_div(rect.top, numerator, denominator),
            mul_div(rect.width, numerator, denominator),
            mul_div(rect.height, numerator, denominator)};
}

Rect scale_top_level_rect(const Rect& outer, const Size& client, int numerator, int denominator) {
    // With a 220 wide window at left 100, a 200 wide client and a scale of 3/2, the frame keeps
    // its 20, the width becomes 20 + 300 = 320, and left moves by half of the growth to 50.
    const int width = outer.width - client.width + mul_div(client.width, numerator, denominator);
    const int height =
        outer.height - client.height + mul_div(client.height, numerator, denominator);
    return {outer.left - (width - outer.width) / 2, outer.top - (height - outer.height) / 2, width,
            height};
}

MainWindowLayout main_window_layout(int percent) {
    MainWindowLayout l;
    l.percent = layout_percent(percent);
    const int p = l.percent;
    l.s = scale_factor(p);
    auto x = [p](int v) { return scale_trunc(v, p); };

    l.window = {x(1100), x(600)};
    l.bar = {0, 0, l.window.width, x(75)};
    l.logo = {x(10), x(15), x(190), x(45)};
    l.tab_cloud = {x(291), x(20), x(75), x(30)};
    l.tab_transfers = {x(406), x(20), x(75), x(30)};
    l.tab_font_px = x(kTabFontPx);
    // The underline takes its left edge from tab_cloud, which must be set before it. Its thickness
    // of 3 is not scaled.
    l.tab_underline = {l.tab_cloud.left, x(56), x(75), 3};
    l.bar_line = {0, x(75), l.window.width, 1};
    l.bar_background = {x(240), -272, 600, 352};

    const int button_top = x(25);
    l.close_button = {0, button_top, x(45), x(29)};
    l.minimise_button = {0, button_top, l.close_button.width, l.close_button.height};
    l.settings_button = {0, button_top, x(35), x(27)};
    // main width − its width − 20·s, truncated once as a whole.
    l.close_button.left = static_cast<int>(
        (static_cast<std::int64_t>(l.window.width - l.close_button.width) * 100 - 20 * p) / 100);
    l.minimise_button.left = l.close_button.left - l.minimise_button.width;
    l.settings_button.left = l.minimise_button.left - l.settings_button.width - 10;

    // The extra 1 leaves room for bar_line, which lies directly below the bar.
    l.content = {0, l.bar.height + 1, l.window.width, l.window.height - l.bar.height};
    return l;
}

int toast_width(std::string_view utf8_message, int percent) {
    // The byte count stands in for the text width: ten common Chinese characters take 20 bytes, so
    // the toast is 170 wide at 100 percent and 204 at 120.
    const int bytes = static_cast<int>(os::utf8_to_gb18030(utf8_message).size());
    return scale_trunc(bytes * 8 + 10, percent);
}

int toast_top(int main_top, int main_height) { return main_top + main_height - 100; }

int shadow_ring_alpha(int ring, int size) {
    if (size <= 0) return 0;
    // The division drops its remainder before the multiplication: for size 9, f is 16 and the
    // innermost ring gets 144, while for size 8, f is 12 and it gets 96.
    const int f = size < 9 ? 100 / size : 150 / size;
    return ring * f;
}

Point floating_menu_origin(const Point& cursor, int menu_height) {
    return {cursor.x - 5, cursor.y - menu_height};
}

}  // namespace zemlo::ui
