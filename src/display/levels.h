#pragma once
// Black point and span from a 301-bin histogram of the frame between its extremes.
#include <array>
#include <cstdint>
#include <vector>

#include "frames/frame_store.h"

namespace kx {

struct LevelState {
    std::int32_t background = 0;
    std::int32_t range = 0;
    std::int32_t frame_min = 0;
    std::int32_t frame_max = 0;
    int level_source = 0;  // 0 light frame, 1 dark frame
};

// Reads frame_min, frame_max and level_source; writes background and range (range >= 1 after).
// A level_source other than 0 or 1 reads no frame and only raises range to 1.
void compute_levels(LevelState& levels, const FrameStore& store);

// The level histogram's bin of one value, 0..300, computed literally: the value at frame_min is
// bin 0, otherwise floor((value - frame_min) / ((frame_max - frame_min) / 300) + 0.5). With equal
// extremes every value is bin 0 (there is no span to divide).
int level_bin(std::int32_t value, std::int32_t frame_min, std::int32_t frame_max);

// Counts of level_bin over the top-left width x height rectangle of a frame buffer: the first
// step of compute_levels.
using LevelHistogram = std::array<std::int64_t, 301>;
LevelHistogram level_histogram(const std::vector<std::int32_t>& frame, int width, int height,
                               std::int32_t frame_min, std::int32_t frame_max);

}  // namespace kx
