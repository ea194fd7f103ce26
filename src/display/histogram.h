#pragma once
// The histogram dialog without its window: the light frame's histogram on a plot 300 units wide,
// the black and top markers a mouse button puts on it, and OK's reduced redraw of the frame.
// Form9 shows what this model asks it to draw.
#include <QRgb>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/rendering.h"

namespace kx {

// Plot x of the two marker lines. The main window keeps them for the life of the program: they
// survive closing the dialog and are where the first clicks after a reopening erase.
struct HistogramMarkers {
    float background_marker_x = 0, top_marker_x = 0;
};

inline constexpr int dialog_plot_units = 300;  // plot x from the left edge to the right edge
inline constexpr int dialog_last_bin = 299;    // the load fills bins 0..299 of 0..300
inline constexpr QRgb plot_back_colour = 0xFFFFFFFFu;  // the classic title-bar text colour
inline constexpr QRgb bar_colour = 0xFF00FF00u;
inline constexpr QRgb erase_colour = 0xFFFFFFFFu;
inline constexpr QRgb marker_colour = 0xFF000000u;

// A vertical line on the plot at x, from y_from to y_to, in plot units (y 0 at the top edge,
// scale height at the bottom edge).
struct PlotLine {
    float x;
    double y_from, y_to;
    QRgb colour;
    bool operator==(const PlotLine&) const = default;
};

using DialogHistogram = std::array<std::int64_t, 301>;

// The dialog's bin of a light pixel: 0 at frame_min, else floor((value - frame_min) /
// (frame_max - frame_min) x 300 + 0.5) limited to 0..299. With equal extremes there is no span
// to divide by and every value is bin 0.
int dialog_bin(std::int32_t value, std::int32_t frame_min, std::int32_t frame_max);
// Counts of dialog_bin over the light frame.
DialogHistogram dialog_histogram_of(const FrameStore& frames, std::int32_t frame_min,
                                    std::int32_t frame_max);

class HistogramModel {
  public:
    HistogramModel(DisplayContext context, HistogramMarkers& markers);

    // Form_Load: texts and working levels from LevelState, the histogram of the light frame with
    // the working extremes as they stand, the plot's scale height; returns the bars.
    std::vector<PlotLine> load();
    // Picture1_MouseDown: button 1 moves the black point, any other the top. Returns the lines
    // to draw, in order: erase of the old marker, its bar again, the new marker.
    std::vector<PlotLine> press(int button, float x);
    // Command1_Click without the close: applies the two texts and draws the reduced frame, or
    // says that there is no light frame.
    void apply(const std::string& background_text, const std::string& range_text);

    std::int32_t dialog_background() const { return dialog_background_; }
    std::int32_t dialog_range() const { return dialog_range_; }
    const DialogHistogram& dialog_histogram() const { return dialog_histogram_; }
    double scale_height() const { return scale_height_; }
    // What Text1 (background) and Text2 (range) are to show: plain numbers, no leading blank.
    const std::string& background_text() const { return background_text_; }
    const std::string& range_text() const { return range_text_; }

  private:
    std::int32_t value_at(float x) const;
    std::int64_t count_at(float x) const;
    void move_marker(float& marker_x, float x, std::vector<PlotLine>& lines) const;

    DisplayContext context_;
    HistogramMarkers& markers_;
    std::int32_t dialog_background_ = 0;
    std::int32_t dialog_range_ = 0;
    // The frame's extremes the bars were counted with: a click maps onto those bars even when
    // a newer frame has come in since the dialog opened.
    std::int32_t frame_min_ = 0;
    std::int32_t frame_max_ = 0;
    DialogHistogram dialog_histogram_{};
    double scale_height_ = 1024;
    std::string background_text_, range_text_;
};

// OK's reduced redraw into the main picture: screen column (c x 384) / width x 0.788 and screen
// row (r x 256) / height x 0.78, rounded half to even, whatever the display size; no refresh.
void draw_reduced_frame(Picture& picture, const FrameStore& frames, const LevelState& levels);

}  // namespace kx
