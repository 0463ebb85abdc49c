// The layout arithmetic of the shell's windows, kept free of any toolkit type so it can be
// tested without a display.
//
// The UI scale percentage `P` is the smaller of the screen's logical DPI in x and y, as the
// toolkit reports it after its own device-pixel ratio has been taken out (so a screen that the
// toolkit already scales by 1.5 reports 96 here and is never scaled a second time). The main
// window's layout turns 96 into 100; any other value is used as measured, so 120 DPI gives a
// factor of 1.2. Design sizes are multiplied by `s` = P / 100 and truncated, or, where a whole
// window tree is scaled, multiplied and divided with rounding (`mul_div`).
#pragma once

#include <string_view>

namespace zemlo::ui {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The smaller of the two logical DPI values.
int measure_scale_percent(int dpi_x, int dpi_y);

// 96 becomes 100; every other value stays.
int layout_percent(int percent);

// `s` for a percentage.
double scale_factor(int percent);

// `value` × `s`, truncated towards zero. Computed exactly in integers (value × percent / 100),
// so 90 × 1.2 is 108 and never 107 through a floating-point rounding error.
int scale_trunc(int value, int percent);

// `value` × `numerator` / `denominator` on 64 bits, rounded to the nearest integer with halves
// away from zero. -1 when `denominator` is 0 or the result does not fit in 32 bits.
int mul_div(int value, int numerator, int denominator);

// A child window's place in its parent's client coordinates, each value × n / d.
Rect scale_child_rect(const Rect& rect, int numerator, int denominator);

// A top-level window: the frame (outer minus client size) is kept, the client area scaled,
// and the window moved left and up by half of its growth so it stays centred where it was.
Rect scale_top_level_rect(const Rect& outer, const Size& client, int numerator, int denominator);

// The main window and its top bar at a UI scale percentage (96 is taken as 100 first).
struct MainWindowLayout {
    int percent = 100;  // P after the 96 rule
    double s = 1.0;
    Size window;
    Rect bar;             // `zs`
    Rect logo;            // `pic_logo`
    Rect bar_background;  // `pic_bg2`
    Rect tab_cloud;       // `bq_yunpan`
    Rect tab_transfers;   // `bq_chuanshu`
    int tab_font_px = 0;
    Rect tab_underline;    // `bq_tab_underline`
    Rect settings_button;  // `btn_show_config`
    Rect minimise_button;  // `最小化1`
    Rect close_button;     // `关闭1`
    Rect bar_line;         // `bq_line1`
    Rect content;          // `web1`
};

// The design font size of the two tab labels, in pixels at `s` = 1.
inline constexpr int kTabFontPx = 16;

MainWindowLayout main_window_layout(int percent);

// The toast's width for a UTF-8 message: (GB18030 byte length × 8 + 10) × s, truncated.
int toast_width(std::string_view utf8_message, int percent);

// Top of the toast: 100 pixels above the main window's bottom edge.
int toast_top(int main_top, int main_height);

// Alpha of shadow ring `ring` (1 = outermost .. size = innermost): ring × f, with f = 100 / size
// below 9 and 150 / size from 9 on (integer division).
int shadow_ring_alpha(int ring, int size);

// Top-left corner of the floating tray menu for a mouse position.
Point floating_menu_origin(const Point& cursor, int menu_height);

}  // namespace zemlo::ui
