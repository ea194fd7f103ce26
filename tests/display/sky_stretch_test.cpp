// The sky stretch: its black point, white point and midtones from known frames, the grey levels
// exact to the rule, the drawn picture equal to the rule pixel for pixel, and the display choice
// that decides how captured frames are shown and that the user's configuration keeps.
#include "display/sky_stretch.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "display/display_choice.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

struct Desk {
    std::unique_ptr<FrameStore> frames = std::make_unique<FrameStore>();
    LevelState levels;
    Picture picture;
    test::RecordingPanel panel;
    Settings settings;
    DisplayContext context() { return DisplayContext{*frames, levels, picture, panel, settings}; }

    // A light frame of these values, row after row, with its extremes.
    void light(const std::vector<std::int32_t>& values, int width) {
        frames->light_width = width;
        frames->light_height = static_cast<int>(values.size()) / width;
        frames->light_min = *std::min_element(values.begin(), values.end());
        frames->light_max = *std::max_element(values.begin(), values.end());
        for (std::size_t i = 0; i < values.size(); ++i) {
            frames->light_frame[cell(static_cast<int>(i) % width, static_cast<int>(i) / width)] =
                values[i];
        }
    }
};

TEST(SkyStretch, BlackPointSitsBelowTheBackgroundByItsNoise) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> values;
        int width;
        double median, sigma, black, white;
    };
    const Case cases[] = {
        // Deviations from 100: 40 5 0 0 0 5 10 900 1900, their median 5: two stars and a cold
        // pixel do not move the black point.
        {"sky with two stars",
         {60, 95, 100, 100, 100, 105, 110, 1000, 2000},
         3,
         100,
         5 * 1.4826,
         100 - 2.8 * 5 * 1.4826,
         2000},
        // Even count: the middle two averaged (25), deviations 15 5 5 15 (median 10); the black
        // point would fall below the least pixel and stops there.
        {"even count, black at the least pixel", {10, 20, 30, 40}, 2, 25, 14.826, 10, 40},
        // No noise at all: black at the background, white one above.
        {"flat", {500, 500, 500, 500}, 4, 500, 0, 500, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.light(c.values, c.width);
        const SkyStretch s = sky_stretch_for(desk.frames->light_frame, desk.frames->light_width,
                                             desk.frames->light_height);
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_NEAR(s.sigma, c.sigma, 1e-12);
        EXPECT_NEAR(s.black, c.black, 1e-9);
        EXPECT_DOUBLE_EQ(s.white, c.white);
    }
}

TEST(SkyStretch, MidtonesTakeTheBackgroundToAQuarterAndTheEndsToBlackAndWhite) {
    Desk desk;
    desk.light({60, 95, 100, 100, 100, 105, 110, 1000, 2000}, 3);
    const SkyStretch s = sky_stretch_for(desk.frames->light_frame, 3, 3);
    // The transfer's fixed points and its balance point.
    EXPECT_DOUBLE_EQ(midtones_transfer(0.3, 0), 0);
    EXPECT_DOUBLE_EQ(midtones_transfer(0.3, 1), 1);
    EXPECT_DOUBLE_EQ(midtones_transfer(0.3, 0.3), 0.5);
    const double background = (s.median - s.black) / (s.white - s.black);
    EXPECT_NEAR(midtones_transfer(s.midtones, background), 0.25, 1e-12);

    // Grey levels: floor(255 x MTF + 0.5). The background lands on 64 (63.75 rounded), black and
    // below on 0, white and above on 255.
    EXPECT_EQ(sky_grey(s, 100), 64);
    EXPECT_EQ(sky_grey(s, 79), 0);
    EXPECT_EQ(
        sky_grey(s, 80),
        static_cast<int>(std::floor(
            255 * midtones_transfer(s.midtones, (80 - s.black) / (s.white - s.black)) + 0.5)));
    EXPECT_EQ(sky_grey(s, -5000), 0);
    EXPECT_EQ(sky_grey(s, 2000), 255);
    EXPECT_EQ(sky_grey(s, 70000), 255);
    int previous = 0;
    for (std::int32_t v = 0; v <= 2100; ++v) {
        const int grey = sky_grey(s, v);
        ASSERT_GE(grey, previous) << "the mapping never goes back at " << v;
        previous = grey;
    }
}

// The drawn picture against the rule, pixel by pixel: a camera-like frame through the table, and
// a frame whose span is too wide for a table.
TEST(SkyStretch, DrawnFrameIsTheRuleAtEveryPixel) {
    struct Case {
        const char* name;
        std::int32_t spread;
        int width, height;
    };
    for (const Case& c : {Case{"sky frame", 400, 384, 256}, Case{"huge span", 1 << 30, 60, 40}}) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.settings.head_type = 4;
        desk.settings.binning = 2;
        size_picture(desk.picture, desk.settings);
        std::mt19937 random(3);
        std::normal_distribution<double> noise(1000, 20);
        std::vector<std::int32_t> values;
        for (int i = 0; i < c.width * c.height; ++i) {
            double v = noise(random);
            if (i % 97 == 0) v += c.spread;  // stars
            values.push_back(static_cast<std::int32_t>(v));
        }
        desk.light(values, c.width);
        DisplayContext context = desk.context();
        show_light_sky(context);

        const SkyStretch s = sky_stretch_for(desk.frames->light_frame, c.width, c.height);
        const std::vector<int> columns = display_positions(c.width, desk.picture.display_width);
        const std::vector<int> rows = display_positions(c.height, desk.picture.display_height);
        int wrong = 0;
        for (int r = 0; r < c.height; ++r) {
            for (int col = 0; col < c.width; ++col) {
                const QRgb expected = grey_colour(sky_grey(s, values[r * c.width + col]));
                if (desk.picture.image.pixel(columns[col], rows[r]) != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(desk.picture.shown, ShownFrame::light) << "saving the shown frame knows it";
        EXPECT_EQ(desk.picture.image.pixel(desk.picture.display_width, 0), picture_back_colour)
            << "beside the frame the picture stays cleared";
        // The automatic levels were computed beside it, for the histogram dialog.
        EXPECT_EQ(desk.levels.frame_min, desk.frames->light_min);
        EXPECT_EQ(desk.levels.frame_max, desk.frames->light_max);
        EXPECT_FALSE(desk.panel.range_caption.empty());
        EXPECT_GE(desk.panel.refreshes, 1);
    }
}

TEST(SkyStretch, CapturedFramesFollowTheChosenDisplay) {
    Desk desk;
    desk.settings.head_type = 4;
    desk.settings.binning = 2;
    size_picture(desk.picture, desk.settings);
    std::vector<std::int32_t> values;
    for (int i = 0; i < 64 * 32; ++i)
        values.push_back(1000 + (i * 7919) % 50 + (i % 211 == 0 ? 5000 : 0));
    desk.light(values, 64);

    DisplayChoice choice;
    DisplayContext context = desk.context();
    choice.mode = DisplayMode::automatic_levels;
    show_captured_light(context, choice);
    const LevelState automatic = desk.levels;
    const QImage automatic_picture = desk.picture.image.copy();

    choice.mode = DisplayMode::sky_stretch;
    show_captured_light(context, choice);
    EXPECT_NE(desk.picture.image, automatic_picture);
    EXPECT_EQ(desk.levels.background, automatic.background) << "the levels are still computed";

    // Kept levels: the download's automatic levels are replaced by the kept ones for drawing.
    desk.levels.background = 1000;
    desk.levels.range = 40;
    keep_current_levels(choice, desk.levels);
    desk.levels = automatic;
    choice.mode = DisplayMode::kept_levels;
    show_captured_light(context, choice);
    EXPECT_EQ(desk.levels.background, 1000);
    EXPECT_EQ(desk.levels.range, 40);
    EXPECT_EQ(desk.panel.range_caption, "レンジ  ( 40 )");
    EXPECT_EQ(desk.picture.image.pixel(0, 0), grey_colour(grey_level(values[0], 1000, 40)));
    EXPECT_EQ(desk.picture.image.pixel(6, 0), grey_colour(grey_level(values[1], 1000, 40)))
        << "a 64-wide frame drawn 384 wide: column 1 at 6";

    // A range typed as 0 is kept as the 1 it draws as.
    desk.levels.range = 0;
    keep_current_levels(choice, desk.levels);
    EXPECT_EQ(choice.kept_range, 1);

    // Without a light frame every mode gives the usual missing-frame message.
    Desk empty;
    DisplayContext empty_context = empty.context();
    for (DisplayMode mode :
         {DisplayMode::automatic_levels, DisplayMode::sky_stretch, DisplayMode::kept_levels}) {
        choice.mode = mode;
        show_captured_light(empty_context, choice);
    }
    EXPECT_EQ(empty.panel.messages, std::vector<std::string>(3, missing_frame_message));
}

TEST(SkyStretch, ChoiceIsKeptInTheUsersConfiguration) {
    QTemporaryDir folder;
    const QString path = folder.path() + "/kxlive.conf";
    {
        QSettings settings(path, QSettings::IniFormat);
        EXPECT_EQ(read_display_choice(settings).mode, DisplayMode::automatic_levels)
            << "nothing written yet: the levels of the automatic display";
        write_display_choice(settings, DisplayChoice{DisplayMode::kept_levels, -20, 300});
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        const DisplayChoice read = read_display_choice(settings);
        EXPECT_EQ(read.mode, DisplayMode::kept_levels);
        EXPECT_EQ(read.kept_background, -20);
        EXPECT_EQ(read.kept_range, 300);
        settings.setValue("display/mode", "sepia");
        settings.setValue("display/kept_range", 0);
        settings.setValue("display/kept_background", "lots");
    }
    QSettings settings(path, QSettings::IniFormat);
    const DisplayChoice damaged = read_display_choice(settings);
    EXPECT_EQ(damaged.mode, DisplayMode::automatic_levels);
    EXPECT_EQ(damaged.kept_background, 0);
    EXPECT_EQ(damaged.kept_range, 1);
}

}  // namespace
}  // namespace kx
