#pragma once
// Brings settings the operator confirmed into the station: the port set, the picture sized for
// head and binning, and the values the camera commands and the capture read.
#include "acquisition/station.h"
#include "settings/settings.h"

namespace kx {

enum class SettingsTaken { now, at_next_frame };

// While a continuous capture runs, a frame may be under way whose size, exposure wait and
// controller setting were fixed when it began; the settings are then held and the capture takes
// them whole at its next frame boundary (take_held_settings). Otherwise they apply at once.
SettingsTaken apply_settings(Station& station, const Settings& settings);

// The capture's frame boundary: takes held settings. True when there were any.
bool take_held_settings(Station& station);

// The settings the station will work with next: the held ones if any, else the current ones.
const Settings& next_settings(const Station& station);

}  // namespace kx
