/*
 * Pins down the pixel arithmetic behind the window layout, with expected values worked out by
 * hand. A DPI becomes a percentage, and the design sizes are then scaled by it, in one of two
 * ways: scale_trunc drops the fraction, while mul_div rounds to nearest. Which one applies shows
 * in the results, so swapping them moves edges by a pixel. The later tests cover toast width and
 * position, shadow opacity and the place of a floating menu.
 */
#include "shell/ui_scale.h"

#include <gtest/gtest.h>

#include <vector>

namespace zemlo::ui {
namespace {

TEST(UiScale, PercentIsTheSmallerDpiAnd96CountsAs100) {
    EXPECT_EQ(measure_scale_percent(120, 96), 96);
    EXPECT_EQ(measure_scale_percent(144, 168), 144);
    // The DPI number itself serves as the percentage, except that 96 becomes 100; 96 and 100 DPI
    // therefore give the same layout.
    EXPECT_EQ(layout_percent(96), 100);
    EXPECT_EQ(layout_percent(120), 120);  // a factor of 1.2, not 1.25
    EXPECT_EQ(layout_percent(100), 100);
    EXPECT_DOUBLE_EQ(scale_factor(144), 1.44);
}

TEST(UiScale, ScaleTruncIsExact) {
    struct Case {
        int value;
        int percent;
        int expected;
    };
    const Case cases[] = {
        {90, 120, 108},  // 90 × 1.2 in floating point would truncate to 107
        {1100, 144, 1584}, {600, 144, 864}, {75, 144, 108}, {45, 125, 56},  // 56.25
        {29, 150, 43},                                                      // 43.5 truncates
        {-272, 150, -408},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale_trunc(c.value, c.percent), c.expected) << c.value << " at " << c.percent;
    }
}

// The product is formed in 64 bits before dividing: 2000000000 × 3 does not fit an int, yet the
// quotient 1500000000 does. A zero divisor or a result too large for an int gives -1, which a
// caller cannot tell from a true -1.
TEST(UiScale, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        const char* name;
        int value, numerator, denominator, expected;
    };
    const Case cases[] = {
        {"exact", 100, 144, 100, 144},
        {"half up", 5, 3, 2, 8},  // 7.5
        {"below half", 7, 1, 3, 2},
        {"above half", 5, 1, 3, 2},
        {"negative half", -5, 3, 2, -8},
        {"negative divisor", 5, 3, -2, -8},
        {"both negative", -5, -3, 2, 8},
        {"shrink", 35, 96, 100, 34},  // 33.6
        {"zero divisor", 1, 1, 0, -1},
        {"overflow", 2147483647, 2, 1, -1},
        {"64-bit product", 2000000000, 3, 4, 1500000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mul_div(c.value, c.numerator, c.denominator), c.expected) << c.name;
    }
}

TEST(UiScale, ChildRectScalesEveryValue) {
    // Rounded, not truncated: 22 × 1.44 = 31.68 becomes 32, while 80 × 1.44 = 115.2 becomes 115.
    EXPECT_EQ(scale_child_rect({126, 37, 80, 22}, 144, 100), (Rect{181, 53, 115, 32}));
    EXPECT_EQ(scale_child_rect({0, 25, 90, 20}, 100, 100), (Rect{0, 25, 90, 20}));
}

// Half of the client area's growth is taken off the origin. From 400 × 250 to 600 × 375 the growth
// is 200 × 125, so left is 100 - 100 = 0 and top is 100 - 62 = 38, the half of 125 being
// truncated.
TEST(UiScale, TopLevelKeepsItsFrameAndStaysCentred) {
    // Borderless: outer equals client.
    EXPECT_EQ(scale_top_level_rect({100, 100, 400, 250}, {400, 250}, 150, 100),
              (Rect{0, 38, 600, 375}));
    // With a frame of 8 × 30 pixels only the client area grows.
    EXPECT_EQ(scale_top_level_rect({100, 100, 408, 280}, {400, 250}, 150, 100),
              (Rect{0, 38, 608, 405}));
    // Shrinking moves the window right and down.
    EXPECT_EQ(scale_top_level_rect({0, 0, 100, 100}, {100, 100}, 50, 100), (Rect{25, 25, 50, 50}));
}

TEST(MainWindowLayout, At96DpiTheDesignSizes) {
    const MainWindowLayout l = main_window_layout(96);
    EXPECT_EQ(l.percent, 100);
    EXPECT_EQ(l.window, (Size{1100, 600}));
    EXPECT_EQ(l.bar, (Rect{0, 0, 1100, 75}));
    EXPECT_EQ(l.logo, (Rect{10, 15, 190, 45}));
    EXPECT_EQ(l.tab_cloud, (Rect{291, 20, 75, 30}));
    EXPECT_EQ(l.tab_transfers, (Rect{406, 20, 75, 30}));
    EXPECT_EQ(l.tab_underline, (Rect{291, 56, 75, 3}));
    EXPECT_EQ(l.bar_line, (Rect{0, 75, 1100, 1}));
    EXPECT_EQ(l.bar_background, (Rect{240, -272, 600, 352}));
    // The buttons line up from the right edge: close, minimise, then settings 10 pixels apart.
    EXPECT_EQ(l.close_button, (Rect{1035, 25, 45, 29}));
    EXPECT_EQ(l.minimise_button, (Rect{990, 25, 45, 29}));
    EXPECT_EQ(l.settings_button, (Rect{945, 25, 35, 27}));
    // Starts beneath the one-pixel line under the bar; the height is the window less the bar, 600
    // - 75.
    EXPECT_EQ(l.content, (Rect{0, 76, 1100, 525}));
    EXPECT_EQ(l.tab_font_px, kTabFontPx);
}

TEST(MainWindowLayout, At120And144Dpi) {
    const MainWindowLayout a = main_window_layout(120);
    EXPECT_EQ(a.window, (Size{1320, 720}));
    EXPECT_EQ(a.bar, (Rect{0, 0, 1320, 90}));
    // Right edge less the scaled width and a scaled margin of 20: 45 and 20 become 54 and 24.
    EXPECT_EQ(a.close_button, (Rect{1320 - 54 - 24, 30, 54, 34}));
    EXPECT_EQ(a.minimise_button.left, 1242 - 54);
    EXPECT_EQ(a.settings_button, (Rect{1188 - 42 - 10, 30, 42, 32}));  // the 10 is not scaled
    EXPECT_EQ(a.content, (Rect{0, 91, 1320, 630}));

    const MainWindowLayout b = main_window_layout(144);
    EXPECT_EQ(b.window, (Size{1584, 864}));
    EXPECT_EQ(b.tab_cloud, (Rect{419, 28, 108, 43}));
    // Position and width scale, 56 × 1.44 = 80.64 giving 80, but the thickness stays at 3.
    EXPECT_EQ(b.tab_underline, (Rect{419, 80, 108, 3}));
    // 1584 − 64 − 28.8 truncates to 1491.
    EXPECT_EQ(b.close_button, (Rect{1491, 36, 64, 41}));
    EXPECT_EQ(b.bar_background, (Rect{345, -272, 600, 352}));  // only the left grows
    EXPECT_EQ(b.tab_font_px, 23);
}

// Width is 8 pixels a byte plus 10, scaled and then truncated. Five Chinese characters take two
// bytes each, so 10 × 8 + 10 = 90; counting UTF-8 bytes would make it wider. An empty message
// keeps the 10.
TEST(Toast, WidthCountsGbkBytes) {
    struct Case {
        const char* message;
        int percent;
        int width;
    };
    const Case cases[] = {
        {"已添加下载", 120, 108},  // 10 bytes: (80 + 10) × 1.2
        {"已添加下载", 100, 90},
        {"设置已保存", 144, 129},  // 129.6
        {"abc", 100, 34},
        {"a.mp4下载失败", 100, 114},  // 13 bytes
        {"", 100, 10},
        {"😀", 100, 42},  // four bytes in GB18030
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toast_width(c.message, c.percent), c.width) << c.message;
    }
}

TEST(Toast, TopIsAHundredPixelsAboveTheMainWindowsBottom) { EXPECT_EQ(toast_top(200, 600), 700); }

// The step is divided out first and truncated, then multiplied by the ring number. For size 8 it
// is 100 / 8 = 12, so the innermost ring gets 96 rather than 100.
TEST(Shadow, RingAlphaRisesInwards) {
    struct Case {
        int size;
        std::vector<int> alphas;
    };
    const Case cases[] = {
        {5, {20, 40, 60, 80, 100}},
        {3, {33, 66, 99}},
        {8, {12, 24, 36, 48, 60, 72, 84, 96}},
        {10, {15, 30, 45, 60, 75, 90, 105, 120, 135, 150}},  // 150 / size from 9 on
    };
    for (const Case& c : cases) {
        for (int i = 1; i <= c.size; ++i) {
            EXPECT_EQ(shadow_ring_alpha(i, c.size), c.alphas[i - 1]) << c.size << " ring " << i;
        }
    }
    // Size zero has no rings and must not reach the division.
    EXPECT_EQ(shadow_ring_alpha(1, 0), 0);
}

TEST(Placement, FloatingMenu) {
    // The menu sits 5 pixels left of the given point and its own height above it: 900 - 70 = 830.
    EXPECT_EQ(floating_menu_origin({500, 900}, 70), (Point{495, 830}));
}

}  // namespace
}  // namespace zemlo::ui
