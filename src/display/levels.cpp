#include "display/levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "display/threshold_bins.h"

namespace kx {

namespace {

constexpr int last_bin = 300;
constexpr double span_divisor = 300;
constexpr double threshold_fraction = 0.1;

// floor(x) as an int32, clamped to the int32 limits first so no conversion leaves the range.
std::int32_t floor_to_int32(double x) {
    const double floored = std::floor(x);
    if (floored <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (floored >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(floored);
}

std::int32_t clamp_to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The bin rule on the offset d = value - frame_min, for a positive span.
int bin_of_offset(std::int64_t d, double step) {
    if (d == 0) return 0;
    const double bin = std::floor(static_cast<double>(d) / step + 0.5);
    if (bin > last_bin) return last_bin;
    if (bin < 0) return 0;
    return static_cast<int>(bin);
}

}  // namespace

LevelHistogram level_histogram(const std::vector<std::int32_t>& frame, int width, int height,
                               std::int32_t frame_min, std::int32_t frame_max) {
    LevelHistogram histogram{};
    width = std::clamp(width, 0, buffer_columns);
    height = std::clamp(height, 0, buffer_rows);
    if (frame.size() < buffer_cells) return histogram;
    const std::int64_t span = std::int64_t{frame_max} - frame_min;
    if (span > 0) {
        const double step = static_cast<double>(span) / span_divisor;
        const ThresholdBins<last_bin> bins(
            [step](std::int64_t d) { return bin_of_offset(d, step); }, 1.0 / step);
        count_by_bins(histogram, bins, frame.data(), buffer_columns, width, height, frame_min,
                      span);
        return histogram;
    }
    // Extremes that are equal or crossed (a download that stored no pixel leaves -1 above
    // 2147483647) do not describe the frame; each value takes the literal rule.
    for (int r = 0; r < height; ++r) {
        const std::int32_t* row = frame.data() + cell(0, r);
        for (int c = 0; c < width; ++c) ++histogram[level_bin(row[c], frame_min, frame_max)];
    }
    return histogram;
}

int level_bin(std::int32_t value, std::int32_t frame_min, std::int32_t frame_max) {
    if (value == frame_min) return 0;
    const std::int64_t span = std::int64_t{frame_max} - frame_min;
    if (span == 0) return 0;
    const double step = static_cast<double>(span) / span_divisor;
    return bin_of_offset(std::int64_t{value} - frame_min, step);
}

namespace {

// Peak, smoothing and the two walks: background and range from the histogram of the frame the
// level source names. A walk that finds no bin leaves its level as it was.
void walk_histogram(LevelState& levels, const FrameStore& store) {
    const LevelHistogram histogram =
        levels.level_source == 0
            ? level_histogram(store.light_frame, store.light_width, store.light_height,
                              levels.frame_min, levels.frame_max)
            : level_histogram(store.dark_frame, store.dark_width, store.dark_height,
                              levels.frame_min, levels.frame_max);

    int peak_bin = 0;
    std::int64_t best = 0;
    for (int i = 0; i <= last_bin; ++i) {
        if (histogram[i] > best) {
            best = histogram[i];
            peak_bin = i;
        }
    }

    std::array<double, last_bin + 1> smoothed{};
    for (int i = 2; i <= last_bin - 2; ++i) {
        double sum = 0;
        for (int k = i - 2; k <= i + 2; ++k) {
            const double count = static_cast<double>(histogram[k]);
            sum += count * count;
        }
        smoothed[i] = std::sqrt(sum) / 5;
    }
    const double threshold = threshold_fraction * smoothed[peak_bin];

    const double span = static_cast<double>(std::int64_t{levels.frame_max} - levels.frame_min);
    const auto value_of_bin = [&](int i) {
        return floor_to_int32(i / span_divisor * span + levels.frame_min + 0.5);
    };
    for (int i = peak_bin; i >= 0; --i) {
        if (smoothed[i] < threshold) {
            levels.background = value_of_bin(i);
            break;
        }
    }
    for (int i = peak_bin; i <= last_bin; ++i) {
        if (smoothed[i] < threshold) {
            levels.range = clamp_to_int32(std::int64_t{value_of_bin(i)} - levels.background);
            break;
        }
    }
}

}  // namespace

void compute_levels(LevelState& levels, const FrameStore& store) {
    if (levels.level_source == 0 || levels.level_source == 1) walk_histogram(levels, store);
    if (levels.range < 1) levels.range = 1;
}

}  // namespace kx
