#pragma once
#include "acquisition/station.h"

namespace kx {

inline constexpr int max_block_pixels = 30720;

// Fetch the exposed frame block by block into the store, then level it. Port failures propagate
// (PortTimeout); the frame's size is then set to 0 so a half frame is never shown or saved.
void download_light_frame(Station& station);
void download_dark_frame(Station& station);

// The pixel total announced by a "U" reply: the product of its two numbers, 0 when the reply
// has no second number or either is negative or not whole.
long long announced_pixel_total(const std::string& u_reply);

}  // namespace kx
