#pragma once
// Black point and span from a 301-bin histogram of the frame between its extremes.
#include <cstdint>

#include "acquisition/frame_store.h"

namespace kx {

struct LevelState {
    std::int32_t background = 0;
    std::int32_t range = 0;
    std::int32_t frame_min = 0;
    std::int32_t frame_max = 0;
    int level_source = 0;  // 0 light frame, 1 dark frame
};

// Reads frame_min, frame_max and level_source; writes background and range (range >= 1 after).
void compute_levels(LevelState& levels, const FrameStore& store);

}  // namespace kx
