#pragma once
// Grey-level drawing of frames into Picture1 and the image menu's display commands.
#include <optional>
#include <string>
#include <vector>

#include "acquisition/frame_store.h"
#include "common/local_time.h"
#include "common/operator_panel.h"
#include "display/levels.h"
#include "display/picture.h"
#include "settings/settings.h"

namespace kx {

inline constexpr const char* missing_frame_message = "Please take a dark frame";

// The records the display commands touch.
struct DisplayContext {
    FrameStore& frames;
    LevelState& levels;
    Picture& picture;
    OperatorPanel& panel;
    const Settings& settings;
};

// Grey level of a value with the current levels, 0..255; a range below 1 draws as 1.
int grey_level(std::int32_t value, std::int32_t background, std::int32_t range);

void draw_frame(DisplayContext& context, const std::vector<std::int32_t>& frame, int width,
                int height);
void show_light_auto(DisplayContext& context);
void show_dark(DisplayContext& context);
void show_dark_subtracted(DisplayContext& context);
void subtract_dark(FrameStore& frames, LevelState& levels);
void set_background_by_hand(DisplayContext& context);
void set_range_by_hand(DisplayContext& context);
void update_level_captions(const LevelState& levels, OperatorPanel& panel);
// Label1's text for a pointer at (x, y) in Picture1's pixel scale; empty outside the frame.
std::string pixel_readout(const FrameStore& frames, const Picture& picture, float x, float y);
void stamp_overlay(Picture& picture, const Settings& settings, const LocalTime& now,
                   OperatorPanel& panel);

}  // namespace kx
