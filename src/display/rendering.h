#pragma once
// Grey-level drawing of frames into Picture1 and the image menu's display commands.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "common/operator_panel.h"
#include "display/levels.h"
#include "display/picture.h"
#include "frames/frame_store.h"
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

// The hourglass pointer for the life of a display command's work.
class Hourglass {
  public:
    explicit Hourglass(OperatorPanel& panel) : panel_(panel) { panel_.set_hourglass(true); }
    ~Hourglass() { panel_.set_hourglass(false); }
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;

  private:
    OperatorPanel& panel_;
};

// Grey level of a value with the current levels, 0..255; a range below 1 draws as 1.
int grey_level(std::int32_t value, std::int32_t background, std::int32_t range);

// The colour Picture1 shows for a grey level: red, green and blue all equal to it.
inline QRgb grey_colour(int grey) { return 0xFF000000u | static_cast<QRgb>(grey) * 0x010101u; }

void draw_frame(DisplayContext& context, const std::vector<std::int32_t>& frame, int width,
                int height);
// The light frame's extremes as its download left them and its automatic levels: where every
// display of the light frame starts, whatever mode it is then drawn in.
void level_light_frame(DisplayContext& context);
// The steps every display mode takes with the light frame: the message when there is none; else,
// with the hourglass up, the frame's levels (which `settle_levels`, when given, may then
// replace), the level captions, a cleared picture, and `draw` onto it.
void show_light_frame(DisplayContext& context,
                      const std::function<void(LevelState&)>& settle_levels,
                      const std::function<void()>& draw);
void show_light_auto(DisplayContext& context);
void show_dark(DisplayContext& context);
void show_dark_subtracted(DisplayContext& context);
void subtract_dark(FrameStore& frames, LevelState& levels);
void set_background_by_hand(DisplayContext& context);
void set_range_by_hand(DisplayContext& context);
void update_level_captions(const LevelState& levels, OperatorPanel& panel);
// Label1's text for a pointer at (x, y) in Picture1's pixel scale; empty outside the frame.
std::string pixel_readout(const FrameStore& frames, const Picture& picture, float x, float y);
// The same for a picture of the given inner size (the window's own copy of the picture).
std::string pixel_readout(const FrameStore& frames, int inner_width, int inner_height, float x,
                          float y);
void stamp_overlay(Picture& picture, const Settings& settings, const LocalTime& now,
                   OperatorPanel& panel);
// A level typed by the operator (input box or the histogram dialog's text boxes): the leading
// number, rounded half to even; a text without one gives 0; beyond the int32 limits it stops at
// the limit.
std::int32_t level_from_text(const std::string& text);
// The line stamp_overlay prints: caption, date and time, each after the one before and a blank.
std::string overlay_text(const std::string& caption, const LocalTime& now);

// Screen positions for a frame's columns (or rows): (index x display) / size, rounded to the
// nearest integer with halves to the even neighbour.
std::vector<int> display_positions(int size, int display);

// Writes the grey levels of the frame's top-left width x height rectangle into the surface's
// scanlines: column c goes to screen column column_map[c], row r to screen row row_map[r] (both
// non-decreasing); later pixels overwrite earlier ones and positions off the surface are left
// out. Nothing is refreshed. draw_frame and the histogram dialog's reduced redraw share it.
void paint_grey_frame(QImage& surface, const std::vector<std::int32_t>& frame, int width,
                      int height, std::int32_t background, std::int32_t range,
                      const std::vector<int>& column_map, const std::vector<int>& row_map);

}  // namespace kx
