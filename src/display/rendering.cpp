/*
 * Turns frames into grey pixels on Picture1 and runs the image menu's display commands. A command
 * checks that its frame exists, raises the hourglass, fills LevelState from the store's extremes
 * and compute_levels (or from a typed value), clears the picture and calls draw_frame. draw_frame
 * maps frame columns and rows to screen positions with display_positions and paints through
 * paint_grey_frame, which builds one colour per offset from the background so most pixels cost one
 * clamped table lookup. Picture::shown records which frame ended up on screen.
 */
#include "display/rendering.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/number_text.h"
#include "display/threshold_bins.h"

namespace kx {

namespace {

constexpr int white_level = 255;
// Offsets given a colour each when drawing; far more than any range a frame calls for.
constexpr std::int64_t colour_table_limit = std::int64_t{1} << 18;

// The grey rule on the offset d = value - background, for a range of at least 1.
int grey_of_offset(std::int64_t d, std::int32_t range) {
    // Example with range 1000: offset 500 gives floor(128 + 0.5) = 128, offset 1000 gives 256 and
    // is held at 255, and any negative offset gives 0.
    const double grey = std::floor(static_cast<double>(d) / range * 256 + 0.5);
    if (grey > white_level) return white_level;
    if (grey < 0) return 0;
    return static_cast<int>(grey);
}

// Keeps the divisor in grey_of_offset positive: a typed range of 0 or below draws as range 1.
std::int32_t drawable_range(std::int32_t range) { return range < 1 ? 1 : range; }

// Of a non-decreasing map, how many leading entries land inside 0..limit-1.
int leading_inside(const std::vector<int>& map, int count, int limit) {
    // lower_bound finds the first entry at or past limit, so the count holds only when the first
    // count entries are non-decreasing and count does not exceed the map's size.
    const auto end = map.begin() + count;
    return static_cast<int>(std::lower_bound(map.begin(), end, limit) - map.begin());
}

// Shared by the two hand commands: the member pointer picks background or range, and the input box
// starts with its current value. An empty answer leaves the level untouched; otherwise it is
// stored before the frame check, so it is kept even when the message appears.
void set_level_by_hand(DisplayContext& context, std::int32_t LevelState::*field,
                       const char* title) {
    const std::string answer =
        context.panel.input_box("", title, shown_number(context.levels.*field));
    if (answer.empty()) return;
    context.levels.*field = level_from_text(answer);
    if (!has_light_frame(context.frames)) {
        context.panel.message_box(missing_frame_message);
        return;
    }
    Hourglass hourglass(context.panel);
    update_level_captions(context.levels, context.panel);
    // Cleared first because paint_grey_frame writes only the mapped positions and leaves the rest
    // of the surface as it was.
    context.picture.clear();
    draw_frame(context, context.frames.light_frame, context.frames.light_width,
               context.frames.light_height);
}

}  // namespace

std::vector<int> display_positions(int size, int display) {
    // A negative size gives an empty vector and the loop never divides by zero. Example: size 768,
    // display 384 puts column 1 at 0.5, rounded to 0, and column 3 at 1.5, rounded to 2.
    std::vector<int> positions(static_cast<std::size_t>(std::max(size, 0)));
    for (int i = 0; i < size; ++i) {
        positions[static_cast<std::size_t>(i)] =
            static_cast<int>(round_half_even(static_cast<double>(i) * display / size));
    }
    return positions;
}

std::int32_t level_from_text(const std::string& text) {
    const double rounded = round_half_even(read_number(text));
    if (const auto value = to_int32(rounded)) return *value;
    // Past the limits the level stops there rather than wrapping to the other end of the scale.
    return rounded > 0 ? std::numeric_limits<std::int32_t>::max()
                       : std::numeric_limits<std::int32_t>::min();
}

int grey_level(std::int32_t value, std::int32_t background, std::int32_t range) {
    return grey_of_offset(std::int64_t{value} - background, drawable_range(range));
}

void paint_grey_frame(QImage& surface, const std::vector<std::int32_t>& frame, int width,
                      int height, std::int32_t background, std::int32_t range,
                      const std::vector<int>& column_map, const std::vector<int>& row_map) {
    // Each pixel is written as one 32-bit QRgb, and cell() indexing assumes a full-size buffer, so
    // any other surface or frame is left untouched.
    if (surface.isNull() || surface.depth() != 32 || frame.size() < buffer_cells) return;
    // Limiting width and height to the map sizes keeps to_column[c] and row_map[r] inside their
    // vectors.
    width = std::clamp(width, 0, std::min(buffer_columns, static_cast<int>(column_map.size())));
    height = std::clamp(height, 0, std::min(buffer_rows, static_cast<int>(row_map.size())));
    const int columns = leading_inside(column_map, width, surface.width());
    const int rows = leading_inside(row_map, height, surface.height());
    // Zero columns or rows are tested first, so front() is never called on an empty map; with
    // non-decreasing maps a non-negative first entry makes every entry non-negative.
    if (columns == 0 || rows == 0 || column_map.front() < 0 || row_map.front() < 0) return;

    const std::int32_t drawn_range = drawable_range(range);
    const ThresholdBins<white_level> greys(
        [drawn_range](std::int64_t d) { return grey_of_offset(d, drawn_range); },
        256.0 / drawn_range);

    uchar* const bits = surface.bits();
    const qsizetype bytes_per_line = surface.bytesPerLine();
    const auto line_of = [&](int r) {
        return reinterpret_cast<QRgb*>(bits +
                                       bytes_per_line * row_map[static_cast<std::size_t>(r)]);
    };
    const std::int32_t* const first_row = frame.data();
    const int* const to_column = column_map.data();
    // True when every drawn frame column lands on the same screen column, as with a 768-wide frame
    // on a 768-wide display; the row loop then skips the column map.
    bool one_to_one = true;
    for (int c = 0; c < columns && one_to_one; ++c) one_to_one = to_column[c] == c;

    // The offsets between the first grey above black and the first white, one colour each;
    // everything below is black and everything from the first white up is white.
    const std::int64_t first_grey = std::min(greys.first_offset(1), highest_offset + 1);
    const std::int64_t first_white = std::min(greys.first_offset(white_level), highest_offset + 1);
    // Table layout: entry 0 is black for offsets below first_grey, entry d - first_grey + 1 for
    // offsets in between, and last_entry for first_white. With range 256, grey_of_offset gives
    // grey d to offset d, so offsets 1..255 fill entries 1..255.
    const std::int64_t last_entry = first_white - first_grey + 1;
    // Above 2^18 = 262144 entries no table is built and each pixel goes through greys directly.
    if (last_entry > colour_table_limit) {
        // A typed range far wider than any frame: the rule per pixel.
        for (int r = 0; r < rows; ++r) {
            QRgb* const line = line_of(r);
            const std::int32_t* const source = first_row + cell(0, r);
            for (int c = 0; c < columns; ++c) {
                line[to_column[c]] = grey_colour(greys(std::int64_t{source[c]} - background));
            }
        }
        return;
    }
    std::vector<QRgb> colours(static_cast<std::size_t>(last_entry) + 1, grey_colour(0));
    for (int grey = 1; grey <= white_level; ++grey) {
        const std::int64_t from = std::max(greys.first_offset(grey), first_grey);
        // Grey 255 covers only first_white itself, the last entry; higher offsets reach it through
        // the clamp in entry().
        const std::int64_t to = grey == white_level
                                    ? first_white + 1
                                    : std::min(greys.first_offset(grey + 1), first_white);
        for (std::int64_t d = from; d < to; ++d) {
            colours[static_cast<std::size_t>(d - first_grey + 1)] = grey_colour(grey);
        }
    }
    // value - entry_zero equals (value - background) - first_grey + 1, the table index; 64-bit so
    // background plus the offset cannot overflow.
    const std::int64_t entry_zero = std::int64_t{background} + first_grey - 1;
    const QRgb* const colour_of = colours.data();
    // Clamping sends values below the table to black at entry 0 and values above it to white at
    // last_entry.
    const auto entry = [entry_zero, last_entry](std::int32_t value) {
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(value - entry_zero, 0, last_entry));
    };
    for (int r = 0; r < rows; ++r) {
        QRgb* const line = line_of(r);
        const std::int32_t* const source = first_row + cell(0, r);
        if (one_to_one) {
            for (int c = 0; c < columns; ++c) line[c] = colour_of[entry(source[c])];
        } else {
            for (int c = 0; c < columns; ++c) line[to_column[c]] = colour_of[entry(source[c])];
        }
    }
}

void draw_frame(DisplayContext& context, const std::vector<std::int32_t>& frame, int width,
                int height) {
    // Both maps scale the frame size to the picture's display size; a negative display size counts
    // as 0, putting every position at 0.
    const std::vector<int> column_map =
        display_positions(width, std::max(context.picture.display_width, 0));
    const std::vector<int> row_map =
        display_positions(height, std::max(context.picture.display_height, 0));
    paint_grey_frame(context.picture.image, frame, width, height, context.levels.background,
                     context.levels.range, column_map, row_map);
    // Compares addresses, so only the store's own dark_frame buffer marks the picture dark; any
    // other vector marks it light.
    context.picture.shown =
        &frame == &context.frames.dark_frame ? ShownFrame::dark : ShownFrame::light;
    context.panel.refresh_picture();
}

void level_light_frame(DisplayContext& context) {
    context.levels.frame_max = context.frames.light_max;
    context.levels.frame_min = context.frames.light_min;
    context.levels.level_source = 0;
    compute_levels(context.levels, context.frames);
}

void show_light_frame(DisplayContext& context,
                      const std::function<void(LevelState&)>& settle_levels,
                      const std::function<void()>& draw) {
    if (!has_light_frame(context.frames)) {
        context.panel.message_box(missing_frame_message);
        return;
    }
    Hourglass hourglass(context.panel);
    level_light_frame(context);
    // Runs after compute_levels, so the values it sets win over the automatic ones and are what
    // the captions show.
    if (settle_levels) settle_levels(context.levels);
    update_level_captions(context.levels, context.panel);
    context.picture.clear();
    draw();
    // Whatever the mode drew with, the light frame is what the picture shows (saving the shown
    // frame goes by this).
    context.picture.shown = ShownFrame::light;
}

void show_light_auto(DisplayContext& context) {
    const FrameStore& frames = context.frames;
    show_light_frame(context, nullptr, [&] {
        draw_frame(context, frames.light_frame, frames.light_width, frames.light_height);
    });
}

void show_dark(DisplayContext& context) {
    FrameStore& frames = context.frames;
    if (!has_dark_frame(frames)) {
        context.panel.message_box(missing_frame_message);
        return;
    }
    Hourglass hourglass(context.panel);
    context.levels.frame_min = frames.dark_min;
    context.levels.frame_max = frames.dark_max;
    // level_source 1 makes compute_levels read the dark frame with the dark extremes just set.
    context.levels.level_source = 1;
    compute_levels(context.levels, frames);
    context.picture.clear();
    draw_frame(context, frames.dark_frame, frames.dark_width, frames.dark_height);
}

void show_dark_subtracted(DisplayContext& context) {
    FrameStore& frames = context.frames;
    // A dark of another size would subtract pixels of other rows (or of no frame at all).
    if (!has_light_frame(frames) || !has_dark_frame(frames) ||
        frames.dark_width != frames.light_width || frames.dark_height != frames.light_height) {
        context.panel.message_box(missing_frame_message);
        return;
    }
    Hourglass hourglass(context.panel);
    // The light frame is overwritten with the corrected values and its extremes replaced before
    // levels are computed from it.
    subtract_dark(frames, context.levels);
    context.levels.level_source = 0;
    compute_levels(context.levels, frames);
    context.picture.clear();
    draw_frame(context, frames.light_frame, frames.light_width, frames.light_height);
}

void subtract_dark(FrameStore& frames, LevelState& levels) {
    // The controller's dark current offset: a pixel equal to its dark pixel keeps 100, so the sky
    // background never sinks into the clamp at 0.
    constexpr std::int64_t pedestal = 100;
    // Start values for the running extremes: with no pixels they stay put, leaving min above max,
    // which level_histogram handles value by value. Example: light 1500 over dark 1450 stores 150;
    // light 1000 over dark 1200 gives -100 and stores 0.
    std::int32_t most = -1;
    std::int32_t least = std::numeric_limits<std::int32_t>::max();
    const int width = std::clamp(frames.light_width, 0, buffer_columns);
    const int height = std::clamp(frames.light_height, 0, buffer_rows);
    for (int r = 0; r < height; ++r) {
        std::int32_t* const light = frames.light_frame.data() + cell(0, r);
        const std::int32_t* const dark = frames.dark_frame.data() + cell(0, r);
        for (int c = 0; c < width; ++c) {
            const std::int64_t corrected =
                std::clamp<std::int64_t>(std::int64_t{light[c]} - dark[c] + pedestal, 0,
                                         std::numeric_limits<std::int32_t>::max());
            const auto stored = static_cast<std::int32_t>(corrected);
            light[c] = stored;
            most = std::max(most, stored);
            least = std::min(least, stored);
        }
    }
    levels.frame_max = most;
    levels.frame_min = least;
    frames.light_max = most;
    frames.light_min = least;
}

void set_background_by_hand(DisplayContext& context) {
    set_level_by_hand(context, &LevelState::background, "バックグランド設定");
}

void set_range_by_hand(DisplayContext& context) {
    set_level_by_hand(context, &LevelState::range, "レンジ設定");
}

void update_level_captions(const LevelState& levels, OperatorPanel& panel) {
    panel.set_range_caption("レンジ  (" + shown_number(levels.range) + " )");
    panel.set_background_caption("バックグランド  (" + shown_number(levels.background) + " )");
}

std::string pixel_readout(const FrameStore& frames, const Picture& picture, float x, float y) {
    return pixel_readout(frames, picture.image.width(), picture.image.height(), x, y);
}

std::string pixel_readout(const FrameStore& frames, int inner_width, int inner_height, float x,
                          float y) {
    const int width = frames.light_width;
    const int height = frames.light_height;
    // A stored size outside the buffer could make cell() index past light_frame, so no text is
    // given.
    if (width <= 0 || height <= 0 || width > buffer_columns || height > buffer_rows) return {};
    if (inner_width <= 0 || inner_height <= 0) return {};
    // The pointer position is scaled from the inner size to the frame size: x 400 on a 774-pixel
    // picture of a 768-column frame gives floor(396.9) = 396.
    const float column =
        std::floor(x / static_cast<float>(inner_width) * static_cast<float>(width));
    const float row = std::floor(y / static_cast<float>(inner_height) * static_cast<float>(height));
    // A held button drags the pointer past the picture's edges; there is no pixel to read there.
    if (!(column >= 0 && column < static_cast<float>(width) && row >= 0 &&
          row < static_cast<float>(height))) {
        return {};
    }
    const int c = static_cast<int>(column);
    const int r = static_cast<int>(row);
    return shown_number(c) + shown_number(r) + shown_number(frames.light_frame[cell(c, r)]);
}

std::string overlay_text(const std::string& caption, const LocalTime& now) {
    return caption + " " + date_text(now) + " " + time_text(now);
}

void stamp_overlay(Picture& picture, const Settings& settings, const LocalTime& now,
                   OperatorPanel& panel) {
    if (!picture.image.isNull()) {
        QPainter painter(&picture.image);
        // Picture1's font; where the Windows face is missing the IPA proportional Gothic stands
        // in. Plain (not smoothed) glyphs keep the stamp pure red in the saved snapshot.
        QFont font;
        font.setFamilies({QString::fromUtf8("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
        font.setPointSize(9);
        font.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(font);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setPen(QColor(255, 0, 0));
        // The text starts 5 pixels in from the top-left corner; width and height stay at least 1
        // for a surface of 5 pixels or less.
        const QRect text_box(5, 5, std::max(picture.image.width() - 5, 1),
                             std::max(picture.image.height() - 5, 1));
        painter.drawText(text_box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         QString::fromStdString(overlay_text(settings.screen_caption, now)));
    }
    panel.refresh_picture();
}

}  // namespace kx
