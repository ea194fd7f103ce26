#pragma once
#include "acquisition/station.h"

namespace kx {

// Runs the capture loop inside the menu command; returns when it has ended.
void start_capture(Station& station);
void stop_capture(Station& station);

}  // namespace kx
