#pragma once
// How captured frames are shown (and so saved and published): with the automatic levels, in the
// sky stretch, or with a black point and range the operator set by hand and wants kept. Kept in
// the user's own configuration, not in the camera's settings file.
#include <QSettings>
#include <cstdint>

#include "display/rendering.h"

namespace kx {

enum class DisplayMode { automatic_levels, sky_stretch, kept_levels };

struct DisplayChoice {
    DisplayMode mode = DisplayMode::automatic_levels;
    // The levels captured frames are drawn with in kept_levels mode.
    std::int32_t kept_background = 0;
    std::int32_t kept_range = 1;
};

// The display step of every exposure and capture frame, after its download. The automatic levels
// are computed in every mode, so the histogram dialog finds the frame's extremes as usual.
void show_captured_light(DisplayContext& context, const DisplayChoice& choice);

// Takes the levels now in force as the ones kept_levels mode draws with.
void keep_current_levels(DisplayChoice& choice, const LevelState& levels);

// Under "display/" in the user's configuration; anything unreadable gives the default.
DisplayChoice read_display_choice(QSettings& settings);
void write_display_choice(QSettings& settings, const DisplayChoice& choice);

}  // namespace kx
