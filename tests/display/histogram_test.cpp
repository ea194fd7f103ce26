// The histogram dialog's model: load, the marker clicks, OK's reading of the texts and the reduced
// redraw, and the dialog's histogram pass against its literal bin rule.
#include "display/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// Holds everything a HistogramModel works on. context() hands out references to these members, so
// the tests read the model's effects straight off levels, picture and panel. The markers live
// here, outside any model, so a model made later starts from where an earlier one left them.
struct Desk {
    std::unique_ptr<FrameStore> frames = std::make_unique<FrameStore>();
    LevelState levels;
    Picture picture;
    test::RecordingPanel panel;
    Settings settings;
    HistogramMarkers markers;

    DisplayContext context() { return DisplayContext{*frames, levels, picture, panel, settings}; }
    HistogramModel model() { return HistogramModel(context(), markers); }
};

// A light frame of one row holding the values.
void lay_out(FrameStore& frames, const std::vector<std::int32_t>& values) {
    // Only the first values.size() cells are written; the rest of the buffer keeps whatever it
    // held.
    std::copy(values.begin(), values.end(), frames.light_frame.begin());
    frames.light_width = static_cast<int>(values.size());
    frames.light_height = 1;
}

TEST(HistogramLoad, TextsLevelsBarsAndScale) {
    Desk desk;
    // 0..3000: bins of 10; 3000 and 2996 both land in the last filled bin, 299.
    lay_out(*desk.frames, {0, 3000, 2996, 1000, 1000, 1000, 1004, 1005, 500, 500, 500, 500});
    // Background -5, range 80, extremes 0 and 3000.
    desk.levels = LevelState{-5, 80, 0, 3000, 0};
    HistogramModel model = desk.model();
    const std::vector<PlotLine> bars = model.load();

    // load puts the current background and range into both the texts and the dialog's values.
    EXPECT_EQ(model.background_text(), "-5");
    EXPECT_EQ(model.range_text(), "80");
    EXPECT_EQ(model.dialog_background(), -5);
    EXPECT_EQ(model.dialog_range(), 80);
    const DialogHistogram& h = model.dialog_histogram();
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[299], 2);
    EXPECT_EQ(h[300], 0);
    EXPECT_EQ(h[100], 4);  // 1004 rounds down to it
    EXPECT_EQ(h[101], 1);  // 1005 is halfway and goes up
    EXPECT_EQ(h[50], 4);
    // Equal highest counts make no difference: the peak only sets the scale.
    EXPECT_EQ(model.scale_height(), 5);
    ASSERT_EQ(bars.size(), 300u);
    // Each bar's third value is the scale height less the bin's count: 5 - 4 = 1 at bin 100 and 5
    // - 0 = 5 at the empty bin 7. The scale height is the highest count, 4, plus one.
    EXPECT_EQ(bars[100], (PlotLine{100, 5, 1, bar_colour}));
    EXPECT_EQ(bars[7], (PlotLine{7, 5, 5, bar_colour}));
    // load turns the hourglass on exactly once and off again before it returns.
    EXPECT_EQ(desk.panel.hourglass_on_count, 1);
    EXPECT_FALSE(desk.panel.hourglass);
}

TEST(HistogramLoad, DegenerateFrames) {
    {
        Desk desk;  // no light frame: an empty plot of scale height 1
        HistogramModel model = desk.model();
        const auto bars = model.load();
        EXPECT_EQ(model.scale_height(), 1);
        // With every count 0, the scale is 0 + 1 = 1, and each bar takes its full height of 1.
        EXPECT_EQ(bars[0], (PlotLine{0, 1, 1, bar_colour}));
    }
    {
        Desk desk;  // the working extremes of a flat dark frame over a light frame that differs
        lay_out(*desk.frames, {40, 41, 7, 40, int32_max});
        desk.levels = LevelState{0, 1, 40, 40, 1};
        HistogramModel model = desk.model();
        model.load();
        // Equal extremes leave no span. All five values, including 7 below and int32_max above,
        // are counted in bin 0, so the scale is 5 + 1 = 6.
        EXPECT_EQ(model.dialog_histogram()[0], 5);
        EXPECT_EQ(model.scale_height(), 6);
    }
    {
        Desk desk;  // extremes at the int32 limits
        lay_out(*desk.frames, {int32_min, int32_max, 0});
        desk.levels = LevelState{0, 1, int32_min, int32_max, 0};
        HistogramModel model = desk.model();
        model.load();
        // 0 lies 2^31 / (2^32 - 1) of the way along the full int32 span, so 150.00000003 + 0.5
        // floors to bin 150. int32_max gives 300.5, which floors to 300 and is clamped to 299.
        EXPECT_EQ(model.dialog_histogram()[0], 1);
        EXPECT_EQ(model.dialog_histogram()[150], 1);
        EXPECT_EQ(model.dialog_histogram()[299], 1);
    }
}

// Values on both sides of every bin edge, beyond both extremes, and random ones.
std::vector<std::int32_t> probe_values(std::int32_t frame_min, std::int32_t frame_max,
                                       std::mt19937& random) {
    std::vector<std::int32_t> values{int32_min, int32_max, frame_min, frame_max};
    const double span = static_cast<double>(frame_max) - frame_min;
    // At the point (edge - 0.5) / 300 of the span past frame_min, rounding flips between bins edge
    // - 1 and edge. Two values either side of that point test both roundings, and any value
    // outside int32 is dropped.
    for (int edge = 0; edge <= 301; ++edge) {
        const double centre = std::floor(frame_min + (edge - 0.5) / 300 * span);
        for (int d = -2; d <= 2; ++d) {
            const double v = centre + d;
            if (v >= int32_min && v <= int32_max) values.push_back(static_cast<std::int32_t>(v));
        }
    }
    // Random 32-bit generator outputs, cast to int32 so they can land anywhere in its range.
    for (int i = 0; i < 3000; ++i) values.push_back(static_cast<std::int32_t>(random()));
    return values;
}

TEST(DialogHistogram, EveryValueLandsInItsLiteralBin) {
    // A fixed seed keeps the probes the same on every run.
    std::mt19937 random(1157);
    // The pairs include a one-unit span, the full int32 span, a span at the upper limit and a
    // crossed pair with 50 above 9.
    const std::pair<std::int32_t, std::int32_t> extremes[] = {{0, 3000},
                                                              {100, 130},
                                                              {0, 1},
                                                              {0, 600},
                                                              {-1000, 65535},
                                                              {7, 65542},
                                                              {0, 1000},
                                                              {0, 3},
                                                              {50, 9},
                                                              {int32_min, int32_max},
                                                              {int32_max - 1, int32_max},
                                                              {-300, 0},
                                                              {12345, 12345 + 299}};
    auto frames = std::make_unique<FrameStore>();
    for (const auto& [frame_min, frame_max] : extremes) {
        const auto values = probe_values(frame_min, frame_max, random);
        // Full-width rows, enough of them to hold every probe. The last row is filled by starting
        // the probes over, through i % size.
        frames->light_width = buffer_columns;
        frames->light_height =
            static_cast<int>((values.size() + buffer_columns - 1) / buffer_columns);
        DialogHistogram literal{};
        for (std::size_t i = 0; i < std::size_t{buffer_columns} * frames->light_height; ++i) {
            frames->light_frame[i] = values[i % values.size()];
            const std::int32_t v = frames->light_frame[i];
            int bin = 0;
            // The literal rule: frame_min itself is bin 0 without any division. Any other value is
            // rounded to the nearest of 300 steps, with halves going up, using differences taken
            // in 64 bits. The result is clamped to 0..299, which also catches values outside the
            // extremes and crossed extremes.
            if (v != frame_min) {
                const double quotient = static_cast<double>(std::int64_t{v} - frame_min) /
                                        static_cast<double>(std::int64_t{frame_max} - frame_min);
                bin = static_cast<int>(std::clamp(std::floor(quotient * 300 + 0.5), 0.0, 299.0));
            }
            // Checks dialog_bin value by value here; the whole-frame pass is checked below against
            // the counts built in this loop.
            EXPECT_EQ(dialog_bin(v, frame_min, frame_max), bin) << v;
            ++literal[static_cast<std::size_t>(bin)];
        }
        EXPECT_EQ(dialog_histogram_of(*frames, frame_min, frame_max), literal)
            << frame_min << " .. " << frame_max;
    }
}

TEST(HistogramClicks, LeftMovesTheBlackPointOthersTheTop) {
    Desk desk;
    lay_out(*desk.frames, {0, 3000, 960, 960, 1040, 20, 30, 30});
    // Background 0 and range 0 put the top at 0 to begin with. With extremes 0 and 3000, one x
    // unit is worth 10.
    desk.levels = LevelState{0, 0, 0, 3000, 0};
    HistogramModel model = desk.model();
    model.load();
    struct Step {
        int button;
        float x;
        std::string text1, text2;
        float background_marker, top_marker;
    };
    // Button 1 sets the background to x times 10 and keeps the top; buttons 2, 3 and 4 set the
    // top. The range text is the top less the background, e.g. 1040 - 900 = 140 at the third step.
    // Button 1 moves background_marker_x to x, and the other buttons move top_marker_x.
    const Step steps[] = {
        {1, 96, "960", "-960", 96, 0},       {2, 104, "960", "80", 96, 104},
        {1, 90, "900", "140", 90, 104},  // the top stays at 1040
        {4, 110, "900", "200", 90, 110},     {3, 100, "900", "100", 90, 100},
        {1, 300, "3000", "-2000", 300, 100},
    };
    for (const Step& s : steps) {
        model.press(s.button, s.x);
        SCOPED_TRACE(testing::Message() << "button " << s.button << " at " << s.x);
        EXPECT_EQ(model.background_text(), s.text1);
        EXPECT_EQ(model.range_text(), s.text2);
        EXPECT_EQ(model.dialog_background(), std::stoi(s.text1));
        EXPECT_EQ(model.dialog_range(), std::stoi(s.text2));
        EXPECT_EQ(desk.markers.background_marker_x, s.background_marker);
        EXPECT_EQ(desk.markers.top_marker_x, s.top_marker);
    }
    EXPECT_EQ(desk.levels.background, 0) << "only OK applies";
}

TEST(HistogramClicks, EraseOldMarkerRestoreItsBarDrawNewMarker) {
    Desk desk;
    lay_out(*desk.frames, {0, 3000, 20, 20, 20, 40});  // bin 2: 3, bin 4: 1
    desk.levels = LevelState{0, 0, 0, 3000, 0};
    desk.markers = HistogramMarkers{2.5f, 3.5f};  // left by an earlier opening
    HistogramModel model = desk.model();
    model.load();
    // Bin 2 holds 3, the highest count, so the scale is 4.
    EXPECT_EQ(model.scale_height(), 4);
    // The marker's bin rounds half to even: 2.5 is bin 2, 3.5 is bin 4.
    EXPECT_EQ(model.press(1, 7.25f), (std::vector<PlotLine>{{2.5f, 4, 0, erase_colour},
                                                            {2.5f, 4, 1, bar_colour},
                                                            {7.25f, 4, 0, marker_colour}}));
    // Each press returns three lines: the old marker erased at full height, the bar of its bin
    // redrawn, then the new marker at full height. The top marker at 3.5 rounds half to even to
    // bin 4, which holds 1, so its bar value is 4 - 1 = 3.
    EXPECT_EQ(model.press(2, 9),
              (std::vector<PlotLine>{
                  {3.5f, 4, 0, erase_colour}, {3.5f, 4, 3, bar_colour}, {9, 4, 0, marker_colour}}));
    // Past the last bin there is no bar to restore.
    desk.markers.top_marker_x = 301;
    // x 301 has no bin, so its bar is redrawn with a count of 0: 4 - 0 = 4.
    EXPECT_EQ(model.press(2, 5)[1], (PlotLine{301, 4, 4, bar_colour}));
}

TEST(HistogramClicks, ValuesAtTheInt32LimitsStopThere) {
    Desk desk;
    // Background and range are both int32_max, and the extremes sit at the int32 limits. So x 0
    // maps to int32_min and x 300 to int32_max.
    desk.levels = LevelState{int32_max, int32_max, int32_min, int32_max, 0};
    HistogramModel model = desk.model();
    model.load();
    // A top of int32_max less a background of int32_max gives range 0.
    model.press(2, 300);
    EXPECT_EQ(model.dialog_range(), 0);
    model.press(1, 0);  // the top (int32_max) less int32_min does not fit
    EXPECT_EQ(model.dialog_background(), int32_min);
    EXPECT_EQ(model.dialog_range(), int32_max);
    // A top of int32_min less a background of int32_min is 0 again.
    model.press(2, 0);
    EXPECT_EQ(model.dialog_range(), 0);
}

TEST(HistogramOk, ReadsTheTextsAndDrawsTheReducedFrame) {
    struct Case {
        std::string text1, text2;
        std::int32_t background, range;
    };
    // apply reads each text with read_number, rounds half to even and holds the result within
    // int32. So 12.5 gives 12 and 13.5 gives 14. A text with no leading number gives 0. 1e12 and
    // -3e10 stop at the limits. The spaces inside " 1 000 " are skipped.
    const Case cases[] = {{"960", "80", 960, 80},
                          {"12.5", "13.5", 12, 14},
                          {"abc", "", 0, 0},
                          {"1e12", "-3e10", int32_max, int32_min},
                          {" 1 000 ", "80x", 1000, 80}};
    for (const Case& c : cases) {
        Desk desk;
        desk.frames->light_width = 768;
        desk.frames->light_height = 512;
        desk.levels = LevelState{1, 2, 0, 3000, 1};
        HistogramModel model = desk.model();
        model.load();
        // load has already turned the hourglass on once; resetting the count here means only
        // apply's turn is counted.
        desk.panel.hourglass_on_count = 0;
        model.apply(c.text1, c.text2);
        SCOPED_TRACE(c.text1 + " / " + c.text2);
        EXPECT_EQ(desk.levels.background, c.background);
        EXPECT_EQ(desk.levels.range, c.range);
        EXPECT_EQ(desk.levels.frame_min, 0) << "compute_levels does not run";
        // The range caption is rebuilt with shown_number, which puts a space before a non-negative
        // value.
        EXPECT_EQ(desk.panel.range_caption, "レンジ  (" + shown_number(c.range) + " )");
        EXPECT_EQ(desk.panel.refreshes, 1);
        EXPECT_EQ(desk.panel.beeps, 1);
        EXPECT_EQ(desk.panel.hourglass_on_count, 1);
        EXPECT_FALSE(desk.panel.hourglass);
        EXPECT_TRUE(desk.panel.messages.empty());
    }
}

// A fresh FrameStore has no light frame. apply still stores the values but only shows a message:
// there is no beep, no redraw, and the picture is left untouched.
TEST(HistogramOk, WithoutALightFrameStoresTheValuesAndSaysSo) {
    Desk desk;
    HistogramModel model = desk.model();
    model.load();
    const QImage before = desk.picture.image;
    model.apply("5", "6");
    EXPECT_EQ(desk.levels.background, 5);
    EXPECT_EQ(desk.levels.range, 6);
    EXPECT_EQ(desk.panel.messages, std::vector<std::string>{"Please take a dark frame"});
    EXPECT_EQ(desk.panel.beeps, 0);
    EXPECT_EQ(desk.panel.refreshes, 0);
    EXPECT_TRUE(desk.picture.image == before);
}

TEST(ReducedFrame, ShrinksToTheTopLeftCornerWhateverTheDisplaySize) {
    struct Case {
        int width, height;
        bool small_picture;
    };
    // Three cases: a full frame on the normal picture, a full frame on a picture sized for binning
    // 2, and a half-size frame on the normal picture.
    for (const Case& c : {Case{768, 512, false}, Case{768, 512, true}, Case{384, 256, false}}) {
        Desk desk;
        if (c.small_picture) {
            Settings small;
            small.binning = 2;
            size_picture(desk.picture, small);
        }
        desk.levels.background = 0;
        desk.levels.range = 0;  // drawn as 1: 0 black, anything above white
        desk.frames->light_width = c.width;
        desk.frames->light_height = c.height;
        std::mt19937 random(static_cast<unsigned>(c.width));
        for (int r = 0; r < c.height; ++r) {
            for (int col = 0; col < c.width; ++col) {
                // Random 0s and 1s, seeded by the width so each case repeats. With the range drawn
                // as 1, they come out black or white.
                desk.frames->light_frame[cell(col, r)] = static_cast<std::int32_t>(random() % 2);
            }
        }
        // Several cells land on one pixel. Here the later cell in row-then-column order wins, and
        // the drawn picture must agree.
        QImage expected = desk.picture.image;
        for (int r = 0; r < c.height; ++r) {
            for (int col = 0; col < c.width; ++col) {
                // Each cell maps to x = round(col × 384 / width × 0.788) and y = round(row × 256 /
                // height × 0.78), so every frame size is squeezed into the same corner. For width
                // 768, the last column gives 767 × 0.5 × 0.788 = 302.2, which is drawn at x 302.
                const int x = static_cast<int>(std::nearbyint(col * 384.0 / c.width * 0.788));
                const int y = static_cast<int>(std::nearbyint(r * 256.0 / c.height * 0.78));
                const int g = desk.frames->light_frame[cell(col, r)] == 0 ? 0 : 255;
                expected.setPixel(x, y, qRgb(g, g, g));
            }
        }
        draw_reduced_frame(desk.picture, *desk.frames, desk.levels);
        EXPECT_TRUE(desk.picture.image == expected) << c.width << " on small " << c.small_picture;
        // The last column and row land on 302 and 199; nothing is drawn beyond them.
        EXPECT_NE(desk.picture.image.pixel(302, 199), picture_back_colour);
        EXPECT_EQ(desk.picture.image.pixel(303, 199), picture_back_colour);
        EXPECT_EQ(desk.picture.image.pixel(302, 200), picture_back_colour);
    }
}

}  // namespace
}  // namespace kx
