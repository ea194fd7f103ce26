// Automatic levels: the worked examples, the cases where the walks find nothing, the int32 limits,
// and the fast histogram pass against the literal bin rule.
#include "display/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kx {
namespace {

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

// n copies of a value.
std::vector<std::int32_t> repeat(std::int32_t value, int n) {
    return std::vector<std::int32_t>(static_cast<std::size_t>(n), value);
}

std::vector<std::int32_t> join(std::initializer_list<std::vector<std::int32_t>> parts) {
    std::vector<std::int32_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Lays the values out as a frame of one row in the light (or dark) buffer.
void lay_out(FrameStore& store, const std::vector<std::int32_t>& values, bool dark = false) {
    ASSERT_LE(values.size(), static_cast<std::size_t>(buffer_columns));
    auto& buffer = dark ? store.dark_frame : store.light_frame;
    std::copy(values.begin(), values.end(), buffer.begin());
    (dark ? store.dark_width : store.light_width) = static_cast<int>(values.size());
    (dark ? store.dark_height : store.light_height) = values.empty() ? 0 : 1;
}

// A value of the bin on the level histogram between the int32 limits.
std::int32_t value_in_widest_bin(int bin) {
    const double step = (static_cast<double>(int32_max) - int32_min) / 300;
    return static_cast<std::int32_t>(std::llround(int32_min + bin * step));
}

// One frame of a value per bin 1..299 (five each), the extremes, and one more at bin 150.
std::vector<std::int32_t> spread_over_widest_span() {
    std::vector<std::int32_t> values{int32_min, int32_max};
    for (int bin = 1; bin <= 299; ++bin) {
        const auto more = repeat(value_in_widest_bin(bin), bin == 150 ? 6 : 5);
        values.insert(values.end(), more.begin(), more.end());
    }
    return values;
}

struct LevelsCase {
    std::string name;
    std::vector<std::int32_t> values;
    std::int32_t frame_min, frame_max;
    std::int32_t background_before, range_before;
    std::int32_t background_after, range_after;
};

class ComputeLevels : public ::testing::TestWithParam<LevelsCase> {};

TEST_P(ComputeLevels, FindsBackgroundAndRange) {
    const LevelsCase& c = GetParam();
    auto store = std::make_unique<FrameStore>();
    lay_out(*store, c.values);
    LevelState levels{c.background_before, c.range_before, c.frame_min, c.frame_max, 0};
    compute_levels(levels, *store);
    EXPECT_EQ(levels.background, c.background_after);
    EXPECT_EQ(levels.range, c.range_after);
    EXPECT_EQ(levels.frame_min, c.frame_min);
    EXPECT_EQ(levels.frame_max, c.frame_max);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ComputeLevels,
    ::testing::Values(
        // Bins 98..102 hold 10, 40, 100, 40, 10: the walks stop at 96 and 104.
        LevelsCase{"worked_example",
                   join({{0, 3000},
                         repeat(980, 10),
                         repeat(990, 40),
                         repeat(1000, 100),
                         repeat(1010, 40),
                         repeat(1020, 10)}),
                   0, 3000, 7, 7, 960, 80},
        // Both walks convert back to 115: range 0 is raised to 1.
        LevelsCase{"low_contrast",
                   join({{100, 130}, repeat(115, 50), repeat(114, 20), repeat(116, 20)}), 100, 130,
                   7, 7, 115, 1},
        LevelsCase{"flat_frame_keeps_levels", repeat(500, 64), 500, 500, 42, 0, 42, 1},
        LevelsCase{"flat_frame_keeps_range", repeat(500, 64), 500, 500, 42, 33, 42, 33},
        // Peaks of 50 at bins 100 and 200: the lower one is used.
        LevelsCase{"equal_peaks_lower_wins", join({{0, 3000}, repeat(1000, 50), repeat(2000, 50)}),
                   0, 3000, 7, 7, 970, 60},
        LevelsCase{"half_at_min_half_at_max", join({repeat(0, 40), repeat(3000, 40)}), 0, 3000, -9,
                   12, -9, 12},
        LevelsCase{"empty_frame", {}, 0, 3000, 5, -4, 5, 1},
        // A cluster at 0 between the int32 limits: bin 150, walks stop at 147 and 153.
        LevelsCase{"cluster_between_int32_limits", join({{int32_min, int32_max}, repeat(0, 100)}),
                   int32_min, int32_max, 0, 0, -42949673, 85899345},
        // The walks reach bins 1 and 299: the span between them does not fit int32 and stops
        // at its limit.
        LevelsCase{"range_beyond_int32_clamps", spread_over_widest_span(), int32_min, int32_max, 0,
                   0, -2133167090, int32_max},
        // A download that stored no pixel leaves crossed extremes over the old frame.
        LevelsCase{"crossed_extremes_change_nothing", join({repeat(1000, 30), repeat(0, 5)}),
                   int32_max, -1, 3, 4, 3, 4}),
    [](const auto& info) { return info.param.name; });

TEST(ComputeLevelsSource, ReadsTheFrameTheSourceNames) {
    auto store = std::make_unique<FrameStore>();
    const auto example = join({{0, 3000},
                               repeat(980, 10),
                               repeat(990, 40),
                               repeat(1000, 100),
                               repeat(1010, 40),
                               repeat(1020, 10)});
    lay_out(*store, example, /*dark=*/true);
    lay_out(*store, repeat(0, 50));

    LevelState dark{7, 7, 0, 3000, 1};
    compute_levels(dark, *store);
    EXPECT_EQ(dark.background, 960);
    EXPECT_EQ(dark.range, 80);

    LevelState light{7, 7, 0, 3000, 0};
    compute_levels(light, *store);
    EXPECT_EQ(light.background, 7);
    EXPECT_EQ(light.range, 7);

    for (int other : {2, -1}) {
        LevelState levels{7, -3, 0, 3000, other};
        compute_levels(levels, *store);
        EXPECT_EQ(levels.background, 7) << other;
        EXPECT_EQ(levels.range, 1) << other;
    }
}

// Values on both sides of every bin edge, both extremes and beyond, and random ones.
std::vector<std::int32_t> probe_values(std::int32_t frame_min, std::int32_t frame_max,
                                       std::mt19937& random) {
    std::vector<std::int32_t> values{int32_min, int32_min + 1, int32_max - 1, int32_max,
                                     0,         frame_min,     frame_max};
    const double step = (static_cast<double>(frame_max) - frame_min) / 300;
    const auto add = [&](double v) {
        if (v >= int32_min && v <= int32_max) values.push_back(static_cast<std::int32_t>(v));
    };
    for (int edge = 0; edge <= 301; ++edge) {
        const double centre = std::floor(frame_min + (edge - 0.5) * step);
        for (int d = -2; d <= 2; ++d) add(centre + d);
    }
    std::uniform_int_distribution<std::int64_t> near(std::int64_t{frame_min} - 1000,
                                                     std::int64_t{frame_max} + 1000);
    std::uniform_int_distribution<std::int32_t> anywhere(int32_min, int32_max);
    for (int i = 0; i < 2000; ++i) {
        add(static_cast<double>(near(random)));
        values.push_back(anywhere(random));
    }
    return values;
}

TEST(LevelHistogram, EveryValueLandsInItsLiteralBin) {
    std::mt19937 random(20240704);
    std::vector<std::pair<std::int32_t, std::int32_t>> extremes{{0, 3000},
                                                                {100, 130},
                                                                {0, 1},
                                                                {0, 2},
                                                                {5, 305},
                                                                {0, 600},
                                                                {0, 1000},
                                                                {-1000, 65535},
                                                                {0, 65535},
                                                                {-7, 299},
                                                                {0, 301},
                                                                {int32_min, int32_max},
                                                                {int32_min, int32_min + 1},
                                                                {int32_max - 7, int32_max},
                                                                {int32_min, 0},
                                                                {0, int32_max},
                                                                {40, 40},
                                                                {int32_max, -1}};
    std::uniform_int_distribution<std::int32_t> anywhere(int32_min, int32_max);
    for (int i = 0; i < 20; ++i) {
        auto a = anywhere(random), b = anywhere(random);
        extremes.emplace_back(std::min(a, b), std::max(a, b));
        auto low = static_cast<std::int32_t>(random() % 70000);
        extremes.emplace_back(low, low + 1 + static_cast<std::int32_t>(random() % 70000));
    }

    auto frame = std::vector<std::int32_t>(buffer_cells, 0);
    for (const auto& [frame_min, frame_max] : extremes) {
        // The probes, repeated to fill whole rows of a full-width frame.
        const auto values = probe_values(frame_min, frame_max, random);
        const int rows = static_cast<int>((values.size() + buffer_columns - 1) / buffer_columns);
        LevelHistogram counted_literally{};
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * buffer_columns; ++i) {
            frame[i] = values[i % values.size()];
            ++counted_literally[static_cast<std::size_t>(
                level_bin(frame[i], frame_min, frame_max))];
        }
        EXPECT_EQ(level_histogram(frame, buffer_columns, rows, frame_min, frame_max),
                  counted_literally)
            << frame_min << " .. " << frame_max;
    }
}

TEST(LevelHistogram, HalfwayValuesGoUpAndEqualExtremesNeedNoDivision) {
    // frame_min 0, frame_max 3000: one bin per 10; 5 is exactly halfway and goes up.
    EXPECT_EQ(level_bin(4, 0, 3000), 0);
    EXPECT_EQ(level_bin(5, 0, 3000), 1);
    EXPECT_EQ(level_bin(2995, 0, 3000), 300);
    EXPECT_EQ(level_bin(2994, 0, 3000), 299);
    EXPECT_EQ(level_bin(3000, 0, 3000), 300);
    EXPECT_EQ(level_bin(int32_max, 0, 3000), 300);
    EXPECT_EQ(level_bin(-5, 0, 3000), 0);
    // No span: every value, equal to the extremes or not, is bin 0.
    EXPECT_EQ(level_bin(77, 40, 40), 0);
    EXPECT_EQ(level_bin(3, 40, 40), 0);
}

}  // namespace
}  // namespace kx
