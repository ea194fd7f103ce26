#pragma once
// The last light frame and the last dark frame. Both buffers are allocated once, at their full
// 1537 x 1025 size, and never resized: a frame occupies the top-left rectangle of its buffer.
#include <cstdint>
#include <vector>

#include "frames/exposure_record.h"
#include "settings/settings.h"

namespace kx {

inline constexpr int buffer_columns = 1537;
inline constexpr int buffer_rows = 1025;
inline constexpr std::size_t buffer_cells = std::size_t{buffer_columns} * buffer_rows;

inline std::size_t cell(int column, int row) {
    return static_cast<std::size_t>(row) * buffer_columns + static_cast<std::size_t>(column);
}

struct FrameStore {
    std::vector<std::int32_t> light_frame = std::vector<std::int32_t>(buffer_cells, 0);
    std::vector<std::int32_t> dark_frame = std::vector<std::int32_t>(buffer_cells, 0);
    int light_width = 0;
    int light_height = 0;
    int dark_width = 0;
    int dark_height = 0;
    std::int32_t light_max = 0;
    std::int32_t light_min = 0;
    std::int32_t dark_max = 0;
    std::int32_t dark_min = 0;
    // Noted at the start of each exposure, taken over when its download has finished.
    ExposureRecord light_exposure;
    ExposureRecord dark_exposure;
};

struct FrameSize {
    int width;
    int height;
};
// 768 x 512; 384 x 256 with any binning other than 1 on the KX-S head; the KX-L head is always
// 768 x 512.
FrameSize frame_size_for(const Settings& settings);

void set_light_frame_size(FrameStore& store, const Settings& settings);
// Whether a light (dark) frame has been taken: its size is set once one has come in.
inline bool has_light_frame(const FrameStore& frames) {
    return frames.light_width != 0 && frames.light_height != 0;
}
inline bool has_dark_frame(const FrameStore& frames) {
    return frames.dark_width != 0 && frames.dark_height != 0;
}
void set_dark_frame_size(FrameStore& store, const Settings& settings);

}  // namespace kx
