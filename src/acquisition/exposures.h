#pragma once
#include "acquisition/station.h"

namespace kx {

// Menu commands: report every failure themselves and never throw.
void take_light_frame(Station& station);
void take_dark_frame(Station& station);

}  // namespace kx
