#pragma once
#include <cstdint>
#include <string>

#include "acquisition/station.h"

namespace kx {

inline constexpr int max_block_pixels = 30720;
// The controller answers a block header with "K"; a few bytes may come first and are dropped.
// A controller that keeps sending other bytes is out of step, and the download gives up.
inline constexpr int max_stray_bytes_before_k = 1024;

// A pixel arrives as a byte pair, low half first. The controller inverts the low 15 bits of the
// word; bit 15 passes unchanged, so stored values run from 0 to 65535.
constexpr std::int32_t decode_pixel(std::uint8_t first, std::uint8_t second) {
    return (std::int32_t{first} | std::int32_t{second} << 8) ^ 0x7FFF;
}

// Fetch the exposed frame block by block into the store, then level it. Port failures propagate
// (PortTimeout); the frame's size is then set to 0 so a half frame is never shown or saved.
// A "U" announcement other than the pixels the exposure asked for (frame size, head, controller)
// closes the transfer without reading pixels, sets the frame's size to 0 and throws
// FrameMismatch: the buffer still holds the earlier frame, which must not pass as this one.
void download_light_frame(Station& station);
void download_dark_frame(Station& station);

// The most pixels a transfer reads: every row of a whole buffer sent double length. Reading out
// a larger (garbled) announcement would keep the download busy for hours.
inline constexpr long long longest_transfer_pixels = 2LL * buffer_columns * buffer_rows;

// The pixel total announced by a "U" reply: the product of its two numbers, at most
// longest_transfer_pixels; 0 when the reply has no second number, or either is negative or not
// whole.
long long announced_pixel_total(const std::string& u_reply);

}  // namespace kx
