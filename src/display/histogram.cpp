/*
 * Builds the histogram dialog's bars from the current light frame and turns presses on the plot
 * back into black-point and range values. load copies the level state into the dialog's own fields
 * and counts the pixels into bins. press moves a marker and returns the plot lines that repaint
 * it. apply writes the typed texts back to the shared levels and redraws the reduced picture.
 * Values and plot positions convert through dialog_plot_units and the frame's extremes in both
 * directions.
 */
#include "display/histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/number_text.h"
#include "display/threshold_bins.h"

namespace kx {

namespace {

// The dialog's rule on the offset d = value - frame_min, for a non-zero span.
int dialog_bin_of_offset(std::int64_t d, double span) {
    if (d == 0) return 0;
    // The offset's share of the span is scaled to dialog_plot_units and rounded half up, then
    // clamped to the plotted bins. Half the span lands at half of dialog_plot_units, and values
    // outside the extremes land in the first or last bin.
    const double bin = std::floor(static_cast<double>(d) / span * dialog_plot_units + 0.5);
    if (bin > dialog_last_bin) return dialog_last_bin;
    if (bin < 0) return 0;
    return static_cast<int>(bin);
}

std::int32_t clamp_to_int32(std::int64_t value) {
    // Saturates rather than wraps, so a range worked out from extreme values stays at the int32
    // limit.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Reduced positions: the frame scaled to 384 x 256 and shrunk once more by these factors, which
// differ across and down.
std::vector<int> reduced_positions(int size, int base, double factor) {
    std::vector<int> positions(static_cast<std::size_t>(std::max(size, 0)));
    for (int i = 0; i < size; ++i) {
        const double scaled = static_cast<double>(i) * base / size * factor;
        positions[static_cast<std::size_t>(i)] = static_cast<int>(round_half_even(scaled));
    }
    return positions;
}

}  // namespace

int dialog_bin(std::int32_t value, std::int32_t frame_min, std::int32_t frame_max) {
    // The difference is taken in 64 bits: extremes of -2147483648 and 2147483647 give 4294967295,
    // which would overflow int32.
    const std::int64_t span = std::int64_t{frame_max} - frame_min;
    if (span == 0) return 0;
    return dialog_bin_of_offset(std::int64_t{value} - frame_min, static_cast<double>(span));
}

DialogHistogram dialog_histogram_of(const FrameStore& frames, std::int32_t frame_min,
                                    std::int32_t frame_max) {
    DialogHistogram histogram{};
    const int width = std::clamp(frames.light_width, 0, buffer_columns);
    const int height = std::clamp(frames.light_height, 0, buffer_rows);
    // A buffer smaller than the full grid gives all-zero bins rather than a read past its end.
    if (frames.light_frame.size() < buffer_cells) return histogram;
    const std::int64_t span = std::int64_t{frame_max} - frame_min;
    if (span == 0) {
        // The working extremes can belong to a flat dark frame while the light pixels differ.
        histogram[0] = std::int64_t{width} * height;
        return histogram;
    }
    const double real_span = static_cast<double>(span);
    const auto exact = [real_span](std::int64_t d) { return dialog_bin_of_offset(d, real_span); };
    if (span > 0) {
        // A positive span is counted by count_by_bins with a ThresholdBins built from the same
        // exact rule and a scale of dialog_plot_units per span.
        const ThresholdBins<dialog_last_bin> bins(exact, dialog_plot_units / real_span);
        count_by_bins(histogram, bins, frames.light_frame.data(), buffer_columns, width, height,
                      frame_min, span);
        return histogram;
    }
    // A negative span, with the maximum below the minimum, has its pixels binned one by one with
    // the exact rule.
    for (int r = 0; r < height; ++r) {
        const std::int32_t* const row = frames.light_frame.data() + cell(0, r);
        for (int c = 0; c < width; ++c) ++histogram[exact(std::int64_t{row[c]} - frame_min)];
    }
    return histogram;
}

HistogramModel::HistogramModel(DisplayContext context, HistogramMarkers& markers)
    : context_(context), markers_(markers) {}

std::vector<PlotLine> HistogramModel::load() {
    Hourglass hourglass(context_.panel);
    const LevelState& levels = context_.levels;
    background_text_ = plain_number(levels.background);
    range_text_ = plain_number(levels.range);
    dialog_background_ = levels.background;
    dialog_range_ = levels.range;
    frame_min_ = levels.frame_min;
    frame_max_ = levels.frame_max;
    dialog_histogram_ = dialog_histogram_of(context_.frames, levels.frame_min, levels.frame_max);
    const std::int64_t peak = *std::max_element(dialog_histogram_.begin(),
                                                dialog_histogram_.begin() + dialog_last_bin + 1);
    // Adding one to the peak keeps the scale above zero even when every bin is empty.
    scale_height_ = static_cast<double>(peak) + 1;
    std::vector<PlotLine> bars;
    bars.reserve(dialog_last_bin + 1);
    for (int i = 0; i <= dialog_last_bin; ++i) {
        bars.push_back(PlotLine{static_cast<float>(i), scale_height_,
                                scale_height_ - static_cast<double>(dialog_histogram_[i]),
                                bar_colour});
    }
    return bars;
}

std::int32_t HistogramModel::value_at(float x) const {
    const double span = static_cast<double>(std::int64_t{frame_max_} - frame_min_);
    // Inverts the binning: x as a share of dialog_plot_units times the span, added to frame_min
    // and rounded half to even.
    const double value =
        round_half_even(static_cast<double>(x) / dialog_plot_units * span + frame_min_);
    if (std::isnan(value)) return frame_min_;
    if (const auto fits = to_int32(value)) return *fits;
    return value > 0 ? std::numeric_limits<std::int32_t>::max()
                     : std::numeric_limits<std::int32_t>::min();
}

std::int64_t HistogramModel::count_at(float x) const {
    const double bin = round_half_even(static_cast<double>(x));
    // A marker can stand at the very right edge or beyond, where there is no bar to restore.
    if (!(bin >= 0 && bin < static_cast<double>(dialog_histogram_.size()))) return 0;
    return dialog_histogram_[static_cast<std::size_t>(bin)];
}

void HistogramModel::move_marker(float& marker_x, float x, std::vector<PlotLine>& lines) const {
    // The order matters: the old marker's line is erased at full height first, then the bar under
    // it is redrawn from the histogram, and only then is the new marker drawn.
    lines.push_back(PlotLine{marker_x, scale_height_, 0, erase_colour});
    lines.push_back(PlotLine{marker_x, scale_height_,
                             scale_height_ - static_cast<double>(count_at(marker_x)), bar_colour});
    marker_x = x;
    lines.push_back(PlotLine{x, scale_height_, 0, marker_colour});
}

std::vector<PlotLine> HistogramModel::press(int button, float x) {
    const std::int32_t value = value_at(x);
    std::vector<PlotLine> lines;
    // Background 100 and range 900 make a top of 1000, so a button-1 press at value 200 gives a
    // range of 800. Any other button sets the top, with range = value - background.
    if (button == 1) {
        // The top stays where it was: moving the black point changes the range.
        const std::int64_t top = std::int64_t{dialog_range_} + dialog_background_;
        move_marker(markers_.background_marker_x, x, lines);
        dialog_background_ = value;
        background_text_ = plain_number(dialog_background_);
        dialog_range_ = clamp_to_int32(top - dialog_background_);
    } else {
        move_marker(markers_.top_marker_x, x, lines);
        dialog_range_ = clamp_to_int32(std::int64_t{value} - dialog_background_);
    }
    range_text_ = plain_number(dialog_range_);
    return lines;
}

void HistogramModel::apply(const std::string& background_text, const std::string& range_text) {
    LevelState& levels = context_.levels;
    // The levels take the typed values even when there is no frame to redraw.
    levels.background = level_from_text(background_text);
    levels.range = level_from_text(range_text);
    const FrameStore& frames = context_.frames;
    if (!has_light_frame(frames)) {
        context_.panel.message_box(missing_frame_message);
        return;
    }
    {
        // The inner block ends the hourglass's scope before the beep.
        Hourglass hourglass(context_.panel);
        update_level_captions(levels, context_.panel);
        context_.picture.clear();
        draw_reduced_frame(context_.picture, frames, levels);
        context_.panel.refresh_picture();
    }
    context_.panel.beep();
}

void draw_reduced_frame(Picture& picture, const FrameStore& frames, const LevelState& levels) {
    // Across and down shrink by different factors: a 768 by 512 frame sends column 767 to
    // round(383.5 * 0.788) = 302 and row 511 to round(255.5 * 0.78) = 199.
    const std::vector<int> column_map = reduced_positions(frames.light_width, 384, 0.788);
    const std::vector<int> row_map = reduced_positions(frames.light_height, 256, 0.78);
    paint_grey_frame(picture.image, frames.light_frame, frames.light_width, frames.light_height,
                     levels.background, levels.range, column_map, row_map);
    picture.shown = ShownFrame::light;
}

}  // namespace kx
