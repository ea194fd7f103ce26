// Grey rendering against a plain per-pixel renderer, the display commands, dark subtraction, the
// typed levels, the captions, the pixel readout and the caption stamp.
#include "display/rendering.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr QRgb back = picture_back_colour;

// Head type 4 with binning 2 is the combination that gives the 384 x 256 display and the 387 x 259
// surface.
Settings small_layout() {
    Settings settings;
    settings.head_type = 4;
    settings.binning = 2;
    return settings;
}

// One test's records: frames, levels, the picture and a recording panel.
struct Desk {
    std::unique_ptr<FrameStore> frames = std::make_unique<FrameStore>();
    LevelState levels;
    Picture picture;
    test::RecordingPanel panel;
    Settings settings;

    DisplayContext context() { return DisplayContext{*frames, levels, picture, panel, settings}; }
};

// The drawing rule as it reads, one setPixel per frame pixel.
QImage drawn_per_pixel(QImage surface, const std::vector<std::int32_t>& frame, int width,
                       int height, std::int32_t background, std::int32_t range, int display_width,
                       int display_height) {
    // A range below 1 is treated as 1, so range 0 or -9 divides by 1 and any value above the
    // background turns white.
    const double span = range < 1 ? 1 : range;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The subtraction is widened to 64 bits because an int32 value minus an int32
            // background can reach about 4.29e9 with the widest levels.
            const std::int64_t difference = std::int64_t{frame[cell(c, r)]} - background;
            // The grey is floor(difference / span x 256 + 0.5), clamped to 0..255. With background
            // 1000 and range 80, value 1079 gives 79 / 80 x 256 = 252.8, which becomes 253, and
            // 1080 gives 256, which is clamped to 255.
            double grey = std::floor(static_cast<double>(difference) / span * 256 + 0.5);
            grey = std::min(255.0, std::max(0.0, grey));
            // nearbyint rounds halves to even in the default rounding mode, so on a half-width
            // display column 1 (0.5) lands on 0, column 5 (2.5) on 2 and column 7 (3.5) on 4. A
            // later column overwrites an earlier one on the same spot.
            const int x =
                static_cast<int>(std::nearbyint(static_cast<double>(c) * display_width / width));
            const int y =
                static_cast<int>(std::nearbyint(static_cast<double>(r) * display_height / height));
            // Positions past the surface are skipped. The surface is taken by value, so the
            // caller's image is left as it was.
            if (x < surface.width() && y < surface.height()) {
                const int g = static_cast<int>(grey);
                surface.setPixel(x, y, qRgb(g, g, g));
            }
        }
    }
    return surface;
}

// Values on both sides of every grey step of these levels, and random ones, over the frame.
void fill_across_grey_steps(std::vector<std::int32_t>& frame, int width, int height,
                            std::int32_t background, std::int32_t range, unsigned seed) {
    // The fixed seed passed in by the caller makes each case's frame repeatable.
    std::mt19937 random(seed);
    // The int32 extremes and the background itself are always among the probes.
    std::vector<std::int32_t> probes{int32_min, int32_max, background};
    const std::int64_t span = range < 1 ? 1 : range;
    // Grey changes where difference / span x 256 + 0.5 crosses a whole number, at background +
    // (step - 0.5) / 256 x span. For background 1000 and range 80, step 1 centres on
    // floor(1000.156) = 1000, so the values 998 to 1002 are probed.
    for (int step = 0; step <= 257; ++step) {
        const double centre =
            std::floor(background + (step - 0.5) / 256 * static_cast<double>(span));
        for (int d = -2; d <= 2; ++d) {
            const double v = centre + d;
            // Centres near the int32 ends can push probes out of range, and those are dropped
            // instead of wrapped.
            if (v >= int32_min && v <= int32_max) probes.push_back(static_cast<std::int32_t>(v));
        }
    }
    // The bounds are computed in 64 bits so that background + 2 x span cannot overflow. Draws
    // outside int32 are clamped before being stored.
    std::uniform_int_distribution<std::int64_t> near(background - span, background + 2 * span);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // Each pixel is, with about equal chance, a probe, a value near the levels, or a raw
            // 32-bit draw reinterpreted as int32.
            const auto pick = random() % 3;
            frame[cell(c, r)] = pick == 0   ? probes[random() % probes.size()]
                                : pick == 1 ? static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                                  near(random), int32_min, int32_max))
                                            : static_cast<std::int32_t>(random());
        }
    }
}

struct DrawCase {
    std::string name;
    int width, height;
    bool small_picture;
    std::int32_t background, range;
};

class DrawFrame : public ::testing::TestWithParam<DrawCase> {};

// Both the expected and the actual picture start from the same surface, so the comparison covers
// every pixel, including the margin and any gaps the mapping leaves.
TEST_P(DrawFrame, EqualsThePerPixelRule) {
    const DrawCase& c = GetParam();
    Desk desk;
    // A small picture makes a 768-wide frame fold onto 384 columns, where several frame columns
    // share one picture column.
    if (c.small_picture) size_picture(desk.picture, small_layout());
    desk.levels.background = c.background;
    desk.levels.range = c.range;
    fill_across_grey_steps(desk.frames->light_frame, c.width, c.height, c.background, c.range,
                           static_cast<unsigned>(c.width) * 7u + static_cast<unsigned>(c.range));
    const QImage expected = drawn_per_pixel(
        desk.picture.image, desk.frames->light_frame, c.width, c.height, c.background, c.range,
        desk.picture.display_width, desk.picture.display_height);
    auto context = desk.context();
    draw_frame(context, desk.frames->light_frame, c.width, c.height);
    EXPECT_TRUE(desk.picture.image == expected);
    EXPECT_EQ(desk.levels.range, c.range);  // a range below 1 is drawn as 1, not stored as 1
    // Each draw_frame call is expected to ask the panel for exactly one refresh.
    EXPECT_EQ(desk.panel.refreshes, 1);
}

// The widest_levels and background_at_int32_max cases drive the difference past int32.
// small_frame_on_large_picture leaves every other picture column and row unwritten.
INSTANTIATE_TEST_SUITE_P(
    FramesAndLevels, DrawFrame,
    ::testing::Values(DrawCase{"one_to_one", 768, 512, false, 1000, 80},
                      DrawCase{"wide_frame_on_small_picture", 768, 512, true, 200, 3000},
                      DrawCase{"small_frame_on_large_picture", 384, 256, false, -50, 7},
                      DrawCase{"range_zero_draws_as_one", 768, 512, false, 1000, 0},
                      DrawCase{"negative_range_draws_as_one", 384, 256, true, 5, -9},
                      DrawCase{"range_of_one", 768, 512, false, 0, 1},
                      DrawCase{"widest_levels", 768, 512, false, int32_min, int32_max},
                      DrawCase{"background_at_int32_max", 768, 512, false, int32_max, 255},
                      DrawCase{"sixteen_bit_span", 384, 256, true, 0, 65535}),
    [](const auto& info) { return info.param.name; });

// The frame is drawn with the size it was taken at, whatever picture layout is current.
TEST(DrawFrameMapping, BinningChangedBetweenTakingAndShowing) {
    Desk desk;
    desk.levels.background = 0;
    desk.levels.range = 256;  // grey equals the value for 0..255
    for (int r = 0; r < 512; ++r) {
        // Each value equals its column modulo 256, so with range 256 the grey read back names the
        // frame column that was drawn last.
        for (int c = 0; c < 768; ++c) desk.frames->light_frame[cell(c, r)] = c % 256;
    }
    size_picture(desk.picture, small_layout());
    auto context = desk.context();
    draw_frame(context, desk.frames->light_frame, 768, 512);
    // Columns 0..9 land on 0, 0, 1, 2, 2, 2, 3, 4, 4, 4: the last one written shows.
    const std::vector<int> shown_column{1, 2, 5, 6, 9};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(qRed(desk.picture.image.pixel(x, 0)), shown_column[x]);

    // Resizing to the large layout clears the surface, which is why the unwritten pixels below
    // still hold the back colour.
    size_picture(desk.picture, Settings{});
    auto large = desk.context();
    // A 384-wide frame on a 768 display puts column c at x = 2c and row r at y = 2r. Picture row 2
    // therefore holds frame row 1, with grey x / 2 in even columns.
    draw_frame(large, desk.frames->light_frame, 384, 256);
    for (int x = 0; x < 8; ++x) {
        const QRgb pixel = desk.picture.image.pixel(x, 2);
        if (x % 2 == 0) {
            EXPECT_EQ(qRed(pixel), x / 2) << x;
        } else {
            EXPECT_EQ(pixel, back) << "column " << x << " stays cleared";
        }
    }
    EXPECT_EQ(desk.picture.image.pixel(0, 1), back) << "every other row stays cleared";
}

// 1079 rounds to 253 (252.8 + 0.5), and 1080 reaches 256, which is clamped to 255. Ranges 0 and -4
// act as 1. The int32 extremes would overflow without the 64-bit difference.
TEST(GreyLevel, StepsAtTheLevels) {
    struct Case {
        std::int32_t value, background, range;
        int grey;
    };
    const Case cases[] = {
        {999, 1000, 80, 0},
        {1000, 1000, 80, 0},
        {1040, 1000, 80, 128},
        {1079, 1000, 80, 253},
        {1080, 1000, 80, 255},
        {int32_max, 1000, 80, 255},
        {int32_min, 1000, 80, 0},
        {1001, 1000, 0, 255},
        {1000, 1000, 0, 0},
        {1001, 1000, -4, 255},
        {int32_max, int32_min, 1, 255},
        {int32_min, int32_max, int32_max, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grey_level(c.value, c.background, c.range), c.grey)
            << c.value << " with " << c.background << " / " << c.range;
    }
    // A grey level becomes a colour with equal red, green and blue.
    EXPECT_EQ(grey_colour(128), qRgb(128, 128, 128));
}

// A light frame whose histogram peaks at 1000 with shoulders: levels 950 / 90.
void lay_out_sky(std::vector<std::int32_t>& buffer, int& width, int& height) {
    // The pattern has 192 entries: one 0, one 3000, and 190 values around 1000. 768 x 512 = 393216
    // = 192 x 2048, so the pattern repeats a whole number of times.
    std::vector<std::int32_t> pattern{0, 3000};
    const std::pair<std::int32_t, int> counts[] = {
        {980, 12}, {990, 40}, {1000, 92}, {1010, 40}, {1020, 6}};
    for (const auto& [value, n] : counts) pattern.insert(pattern.end(), n, value);
    width = 768;
    height = 512;
    for (int i = 0; i < width * height; ++i) {
        // Pixels are filled row after row, so pattern index 4, the third 980, falls at column 4 of
        // row 0.
        buffer[cell(i % width, i / width)] = pattern[static_cast<std::size_t>(i) % pattern.size()];
    }
}

TEST(ShowLightAuto, LevelsCaptionsClearsAndDraws) {
    Desk desk;
    lay_out_sky(desk.frames->light_frame, desk.frames->light_width, desk.frames->light_height);
    desk.frames->light_min = 0;
    desk.frames->light_max = 3000;
    // Every field starts stale (background 1, range 2, extremes 77 and 78, source 1), so each one
    // must be overwritten by the command.
    desk.levels = LevelState{1, 2, 77, 78, 1};
    desk.picture.image.setPixel(770, 515, qRgb(255, 0, 0));  // an old stamp in the margin

    auto context = desk.context();
    show_light_auto(context);

    EXPECT_EQ(desk.levels.frame_min, 0);
    EXPECT_EQ(desk.levels.frame_max, 3000);
    EXPECT_EQ(desk.levels.level_source, 0);
    EXPECT_EQ(desk.levels.background, 950);
    EXPECT_EQ(desk.levels.range, 90);
    EXPECT_EQ(desk.panel.range_caption, "レンジ  ( 90 )");
    EXPECT_EQ(desk.panel.background_caption, "バックグランド  ( 950 )");
    // The expected picture is drawn over a fully cleared surface. The old red stamp outside the
    // 768 x 512 frame must therefore be wiped by show_light_auto.
    QImage cleared(desk.picture.image.size(), QImage::Format_RGB32);
    cleared.fill(back);
    EXPECT_TRUE(desk.picture.image ==
                drawn_per_pixel(cleared, desk.frames->light_frame, 768, 512, 950, 90, 768, 512));
    // The hourglass is turned on once and is off again when the command returns.
    EXPECT_EQ(desk.panel.hourglass_on_count, 1);
    EXPECT_FALSE(desk.panel.hourglass);
    EXPECT_EQ(desk.panel.refreshes, 1);
    EXPECT_TRUE(desk.panel.messages.empty());
}

// The dark frame gets the same automatic levels, with source 1, but the level captions are left
// empty.
TEST(ShowDark, LevelsAndDrawsTheDarkFrameWithoutCaptions) {
    Desk desk;
    lay_out_sky(desk.frames->dark_frame, desk.frames->dark_width, desk.frames->dark_height);
    desk.frames->dark_min = 0;
    desk.frames->dark_max = 3000;
    auto context = desk.context();
    show_dark(context);
    EXPECT_EQ(desk.levels.level_source, 1);
    EXPECT_EQ(desk.levels.background, 950);
    EXPECT_EQ(desk.levels.range, 90);
    EXPECT_EQ(desk.panel.range_caption, "");
    EXPECT_EQ(desk.panel.background_caption, "");
    // Column 4 of row 0 holds 980, which gives floor(30 / 90 x 256 + 0.5) = 85.
    EXPECT_EQ(qRed(desk.picture.image.pixel(4, 0)), grey_level(980, 950, 90));
    EXPECT_EQ(desk.panel.refreshes, 1);
    EXPECT_FALSE(desk.panel.hourglass);
}

// A negative difference gives 0. Any other difference gains 100 and stops at int32 max, so 500 -
// 500 gives 100 and int32 max - (-100) stays at int32 max.
TEST(SubtractDark, ClampsAtZeroAddsHundredAndKeepsNewExtremes) {
    struct Case {
        std::int32_t light, dark, corrected;
    };
    const Case cases[] = {{500, 450, 150},
                          {500, 650, 0},
                          {500, 500, 100},
                          {0, 0, 100},
                          {int32_max, -100, int32_max},
                          {int32_min, int32_max, 0}};
    auto frames = std::make_unique<FrameStore>();
    frames->light_width = 3;
    frames->light_height = 2;
    for (int i = 0; i < 6; ++i) {
        frames->light_frame[cell(i % 3, i / 3)] = cases[i].light;
        frames->dark_frame[cell(i % 3, i / 3)] = cases[i].dark;
    }
    frames->light_frame[cell(3, 0)] = 4444;  // outside the light rectangle
    LevelState levels;
    // The light frame is corrected in place, and its new extremes go both to the frame store and
    // to the levels.
    subtract_dark(*frames, levels);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(frames->light_frame[cell(i % 3, i / 3)], cases[i].corrected)
            << cases[i].light << " - " << cases[i].dark;
    }
    EXPECT_EQ(frames->light_frame[cell(3, 0)], 4444);
    // The extremes are taken only over the 3 x 2 light rectangle, so the 4444 outside it is not
    // counted.
    EXPECT_EQ(frames->light_max, int32_max);
    EXPECT_EQ(frames->light_min, 0);
    EXPECT_EQ(levels.frame_max, int32_max);
    EXPECT_EQ(levels.frame_min, 0);
}

TEST(ShowDarkSubtracted, CorrectsLevelsAndDrawsWithoutCaptions) {
    Desk desk;
    FrameStore& frames = *desk.frames;
    lay_out_sky(frames.light_frame, frames.light_width, frames.light_height);
    frames.dark_width = 768;
    frames.dark_height = 512;
    for (int r = 0; r < 512; ++r) {
        for (int c = 0; c < 768; ++c) frames.dark_frame[cell(c, r)] = 100;
    }
    frames.dark_frame[cell(0, 0)] = 0;
    // The source is set to 1 beforehand so that its switch to 0 can be seen.
    desk.levels.level_source = 1;
    auto context = desk.context();
    show_dark_subtracted(context);
    // Every pixel drops by 100 and gains the 100 back: the same sky, levelled afresh.
    EXPECT_EQ(frames.light_min, 0);
    // A light 0 with dark 100 clamps to 0, and 3000 - 100 + 100 gives back 3000, so the extremes
    // do not move.
    EXPECT_EQ(frames.light_max, 3000);
    EXPECT_EQ(desk.levels.level_source, 0);
    EXPECT_EQ(desk.levels.background, 950);
    EXPECT_EQ(desk.levels.range, 90);
    EXPECT_EQ(desk.panel.range_caption, "");
    EXPECT_EQ(desk.panel.refreshes, 1);
    // Again on the same frame: the dark frame is taken off a second time.
    show_dark_subtracted(context);
    EXPECT_EQ(frames.light_frame[cell(2, 0)], 980);
    // Cell (0, 0) started as 0 with dark 0, became 100, and now 200. Cells with dark 100 stay the
    // same on every pass.
    EXPECT_EQ(frames.light_frame[cell(0, 0)], 200);
}

struct MissingCase {
    std::string name;
    bool light, dark;
    std::function<void(DisplayContext&)> command;
    std::string answer;
    std::int32_t background_after, range_after;
};

class MissingFrame : public ::testing::TestWithParam<MissingCase> {};

// Each command must show the missing-frame message and leave the frame, picture, extremes and
// source as they were. The message text is the same whether the light or the dark frame is
// missing.
TEST_P(MissingFrame, ShowsTheMessageAndDrawsNothing) {
    const MissingCase& c = GetParam();
    Desk desk;
    if (c.light) {
        desk.frames->light_width = 768;
        desk.frames->light_height = 512;
    }
    if (c.dark) {
        desk.frames->dark_width = 768;
        desk.frames->dark_height = 512;
    }
    // These markers in the frame, levels and picture must all survive a command that finds a frame
    // missing.
    desk.frames->light_frame[0] = 1234;
    desk.levels = LevelState{10, 20, 30, 40, 1};
    // An answer is queued only for the typed-level commands. The panel hands queued answers to
    // input prompts in order.
    if (!c.answer.empty()) desk.panel.input_answers.push_back(c.answer);
    desk.picture.image.setPixel(3, 3, qRgb(255, 0, 0));
    const QImage before = desk.picture.image;

    auto context = desk.context();
    c.command(context);

    EXPECT_EQ(desk.panel.messages, std::vector<std::string>{"Please take a dark frame"});
    EXPECT_TRUE(desk.picture.image == before);
    EXPECT_EQ(desk.panel.refreshes, 0);
    EXPECT_EQ(desk.panel.hourglass_on_count, 0);
    EXPECT_EQ(desk.frames->light_frame[0], 1234);
    EXPECT_EQ(desk.levels.background, c.background_after);
    EXPECT_EQ(desk.levels.range, c.range_after);
    EXPECT_EQ(desk.levels.frame_min, 30);
    EXPECT_EQ(desk.levels.frame_max, 40);
    EXPECT_EQ(desk.levels.level_source, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MissingFrame,
    ::testing::Values(
        MissingCase{"light_auto", false, true, show_light_auto, "", 10, 20},
        MissingCase{"dark", true, false, show_dark, "", 10, 20},
        MissingCase{"dark_subtracted_without_dark", true, false, show_dark_subtracted, "", 10, 20},
        MissingCase{"dark_subtracted_without_light", false, true, show_dark_subtracted, "", 10, 20},
        // The typed value is kept although nothing can be drawn with it.
        MissingCase{"typed_background", false, true, set_background_by_hand, "5", 5, 20},
        MissingCase{"typed_range", false, true, set_range_by_hand, "6", 10, 6}),
    [](const auto& info) { return info.param.name; });

// stored is the level expected after the answer; an empty answer expects the level to stay as it
// was.
struct TypedCase {
    std::string name;
    bool range;
    std::string answer;
    std::int32_t stored;
};

class TypedLevel : public ::testing::TestWithParam<TypedCase> {};

// A typed level replaces only its own field and redraws with the levels as they stand, without
// recomputing them.
TEST_P(TypedLevel, StoresTheRoundedNumberAndRedraws) {
    const TypedCase& c = GetParam();
    Desk desk;
    desk.frames->light_width = 768;
    desk.frames->light_height = 512;
    desk.frames->light_frame[cell(1, 0)] = 1040;
    desk.levels = LevelState{1000, 80, 30, 40, 1};
    desk.panel.input_answers.push_back(c.answer);

    auto context = desk.context();
    (c.range ? set_range_by_hand : set_background_by_hand)(context);

    ASSERT_EQ(desk.panel.input_titles.size(), 1u);
    EXPECT_EQ(desk.panel.input_titles[0], c.range ? "レンジ設定" : "バックグランド設定");
    // The prompt's default is the current level with a blank in front, the way non-negative
    // numbers are shown.
    EXPECT_EQ(desk.panel.input_defaults[0], c.range ? " 80" : " 1000");
    EXPECT_EQ(c.range ? desk.levels.range : desk.levels.background, c.stored);
    EXPECT_EQ(c.range ? desk.levels.background : desk.levels.range, c.range ? 1000 : 80);
    EXPECT_EQ(desk.levels.frame_min, 30) << "compute_levels does not run";
    EXPECT_TRUE(desk.panel.messages.empty());
    // An empty answer leaves the levels, captions and picture untouched.
    if (c.answer.empty()) {
        EXPECT_EQ(desk.panel.refreshes, 0);
        EXPECT_EQ(desk.panel.range_caption, "");
        return;
    }
    EXPECT_EQ(desk.panel.range_caption, "レンジ  (" + shown_number(desk.levels.range) + " )");
    EXPECT_EQ(desk.panel.refreshes, 1);
    // Pixel (1, 0) holds 1040, so the new grey follows from the typed level.
    EXPECT_EQ(qRed(desk.picture.image.pixel(1, 0)),
              grey_level(1040, desk.levels.background, desk.levels.range));
    EXPECT_FALSE(desk.panel.hourglass);
}

// Halves go to the even neighbour (12.5 to 12, -7.5 to -8). Text past the int32 range stops at the
// limit. Letters give 0. Blanks among the digits are skipped and reading stops at the first
// letter, so " 9 60x" gives 960.
INSTANTIATE_TEST_SUITE_P(
    Answers, TypedLevel,
    ::testing::Values(TypedCase{"range_half_down_to_even", true, "12.5", 12},
                      TypedCase{"range_half_up_to_even", true, "13.5", 14},
                      TypedCase{"range_letters_give_zero", true, "abc", 0},
                      TypedCase{"range_empty_changes_nothing", true, "", 80},
                      TypedCase{"range_above_int32_stops_at_limit", true, "1e12", int32_max},
                      TypedCase{"background_below_int32_stops_at_limit", false, "-1e12", int32_min},
                      TypedCase{"background_leading_number", false, " 9 60x", 960},
                      TypedCase{"background_negative", false, "-7.5", -8}),
    [](const auto& info) { return info.param.name; });

// A number is shown with a blank in front unless it is negative, where the minus sign takes that
// place, as in "(-5 )".
TEST(LevelCaptions, ShowTheLevelsWithTheirLeadingBlank) {
    test::RecordingPanel panel;
    update_level_captions(LevelState{960, 80, 0, 0, 0}, panel);
    EXPECT_EQ(panel.range_caption, "レンジ  ( 80 )");
    EXPECT_EQ(panel.background_caption, "バックグランド  ( 960 )");
    update_level_captions(LevelState{-5, 1, 0, 0, 0}, panel);
    EXPECT_EQ(panel.range_caption, "レンジ  ( 1 )");
    EXPECT_EQ(panel.background_caption, "バックグランド  (-5 )");
}

// The readout is the frame column, row and value, each with the same leading blank or minus sign.
// Any position outside the surface gives empty text, as does NaN, a huge value or a missing light
// frame.
TEST(PixelReadout, CornersAndOutsideTheFrame) {
    auto frames = std::make_unique<FrameStore>();
    Picture picture;  // 774 x 517 surface over a 768 x 512 frame
    EXPECT_EQ(pixel_readout(*frames, picture, 0, 0), "") << "no light frame yet";
    frames->light_width = 768;
    frames->light_height = 512;
    frames->light_frame[cell(0, 0)] = 1534;
    frames->light_frame[cell(767, 0)] = -3;
    frames->light_frame[cell(767, 511)] = 65535;
    frames->light_frame[cell(120, 45)] = 7;
    struct Case {
        float x, y;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, " 0 0 1534"},
        {773.9f, 0, " 767 0-3"},
        {773.9f, 516.9f, " 767 511 65535"},
        {121, 45.5f, " 120 45 7"},
        {-0.5f, 0, ""},
        {774, 10, ""},
        {10, 517, ""},
        {10, -1, ""},
        {std::nanf(""), 10, ""},
        {1e30f, 1e30f, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixel_readout(*frames, picture, c.x, c.y), c.text) << c.x << ", " << c.y;
    }
}

TEST(StampOverlay, PrintsCaptionDateAndTimeInRedAtTheTopLeft) {
    // The stamp text is the caption, a blank, the date as month-day-year and the time as
    // hours:minutes:seconds. An empty caption still leaves the blank in front.
    EXPECT_EQ(overlay_text("Tokyo", LocalTime{2026, 7, 4, 21, 5, 9, 0}),
              "Tokyo 07-04-2026 21:05:09");
    EXPECT_EQ(overlay_text("", LocalTime{1999, 12, 31, 0, 0, 0, 0}), " 12-31-1999 00:00:00");

    Picture picture;
    picture.image.fill(qRgb(40, 40, 40));
    Settings settings;
    settings.screen_caption = "東京 Tokyo";
    test::RecordingPanel panel;
    // The time comes from the panel's clock, and the text is printed onto the picture itself.
    stamp_overlay(picture, settings, panel.clock, panel);

    // This box is found around every pixel that no longer has the fill colour.
    int left = picture.image.width(), top = picture.image.height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.image.height(); ++y) {
        for (int x = 0; x < picture.image.width(); ++x) {
            const QRgb pixel = picture.image.pixel(x, y);
            if (pixel == qRgb(40, 40, 40)) continue;
            ASSERT_EQ(pixel, qRgb(255, 0, 0)) << "only pure red is printed, at " << x << "," << y;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    // The text starts a few pixels in from the top-left corner, and the bottom bound keeps it to
    // one line.
    EXPECT_GE(left, 5);
    EXPECT_LE(left, 8);
    EXPECT_GE(top, 5);
    EXPECT_LE(top, 9);
    EXPECT_LE(bottom, 5 + 16) << "one line of a 9 point font";
    EXPECT_GT(right, left + 100) << "caption, date and time make a long line";
    EXPECT_EQ(panel.refreshes, 1);
}

}  // namespace
}  // namespace kx
