// Levelling and drawing on any frame a caller could hand them: sizes from nothing to the whole
// buffer, pixels anywhere in int32, extremes that are the frame's own or a hostile caller's
// (crossed, equal, at the int32 limits), typed background and range (0, negative, the limits).
// Every result is held against the plain per-pixel rules: the level histogram and the walks of
// compute_levels, grey_level, draw_frame's picture on small frames, and subtract_dark. No cell
// outside the frame is read or written (poisoned for AddressSanitizer, sentinels where poisoning
// cannot reach), and nothing overflows or leaves a float's range on the way (UBSan).
//
// Input: a set-up byte, a size byte and the frame size, optional extremes and levels, then the
// pixel pattern.
//   size byte: below 192 one byte each modulo 33; below 240 one byte each (0..255); below 248 a
//              row length the display meets (768, 384, 1536 or 1537, by a byte) and a few rows (a
//              byte modulo 9); below 252 two bytes each modulo the buffer's columns + 1 and rows
//              + 1; else a camera frame, 768 x 512 or 384 x 256 (by a byte). Small frames reach
//              the same paths as large ones and keep most runs fast.
//   set-up bit 0: extremes from the input (eight bytes); else the light frame's true extremes
//          bit 1: background and range typed (eight bytes), after the first levelling
//          bit 2: the small picture layout (384 x 256 on screen); else the large one
//          bit 3: level the dark frame first (level_source 1)
//          bit 4: pixels are 32-bit words of the pattern; else 16-bit ones, as a download stores
//   The frame's cells take the pattern's values in turn; the dark frame takes them from the
//   eighth value on. Before the first levelling, background and range are the first two values.
#include <sanitizer/asan_interface.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "frames/frame_store.h"
#include "common/number_text.h"
#include "display/levels.h"
#include "display/picture.h"
#include "display/rendering.h"
#include "settings/settings.h"
#include "support/quiet_panel.h"

namespace {

using namespace kx;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "levels_draw fuzz: %s\n", what);
    std::abort();
}

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t sentinel = 0x7EADBEEF;
// Levels are checked against the literal rules up to this many frame cells, drawing pixel by
// pixel up to the second; larger frames take the same paths and are checked for safety alone.
constexpr long reference_levels_cells = 256 * 256;
constexpr long reference_draw_cells = 64 * 64;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::int32_t i32() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(bits);
    }
    bool empty() const { return position_ >= size_; }
    const std::uint8_t* rest() const { return data_ + std::min(position_, size_); }
    std::size_t rest_size() const { return size_ - std::min(position_, size_); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// ---- the rules, literally ----

std::int32_t clamp_to_int32(double value) {
    if (value <= int32_min) return int32_min;
    if (value >= int32_max) return int32_max;
    return static_cast<std::int32_t>(value);
}

int literal_bin(std::int32_t value, std::int32_t frame_min, std::int32_t frame_max) {
    if (value == frame_min) return 0;
    const double span = static_cast<double>(std::int64_t{frame_max} - frame_min);
    if (span == 0) return 0;  // equal extremes: no span to divide, everything is bin 0
    const double step = span / 300;
    const double bin =
        std::floor(static_cast<double>(std::int64_t{value} - frame_min) / step + 0.5);
    if (bin > 300) return 300;
    if (bin < 0) return 0;
    return static_cast<int>(bin);
}

LevelState literal_levels(LevelState levels, const std::vector<std::int32_t>& frame, int width,
                          int height) {
    std::array<long, 301> histogram{};
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            ++histogram[literal_bin(frame[cell(c, r)], levels.frame_min, levels.frame_max)];
        }
    }
    int peak_bin = 0;
    long best = 0;
    for (int i = 0; i <= 300; ++i) {
        if (histogram[i] > best) best = histogram[i], peak_bin = i;
    }
    std::array<double, 301> smoothed{};
    for (int i = 2; i <= 298; ++i) {
        double sum = 0;
        for (int k = i - 2; k <= i + 2; ++k) sum += double(histogram[k]) * double(histogram[k]);
        smoothed[i] = std::sqrt(sum) / 5;
    }
    const double threshold = 0.1 * smoothed[peak_bin];
    const double span = static_cast<double>(std::int64_t{levels.frame_max} - levels.frame_min);
    const auto value_of_bin = [&](int i) {
        return clamp_to_int32(std::floor(i / 300.0 * span + levels.frame_min + 0.5));
    };
    for (int i = peak_bin; i >= 0; --i) {
        if (smoothed[i] < threshold) {
            levels.background = value_of_bin(i);
            break;
        }
    }
    for (int i = peak_bin; i <= 300; ++i) {
        if (smoothed[i] < threshold) {
            const std::int64_t range = std::int64_t{value_of_bin(i)} - levels.background;
            levels.range =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(range, int32_min, int32_max));
            break;
        }
    }
    if (levels.range < 1) levels.range = 1;
    return levels;
}

int literal_grey(std::int32_t value, std::int32_t background, std::int32_t range) {
    const double drawn_range = range < 1 ? 1 : range;  // a typed range below 1 draws as 1
    const double grey =
        std::floor(static_cast<double>(std::int64_t{value} - background) / drawn_range * 256 + 0.5);
    if (grey > 255) return 255;
    if (grey < 0) return 0;
    return static_cast<int>(grey);
}

// Picture1 as the per-pixel rule leaves it after a clear: every frame pixel set at its rounded
// screen position, later ones over earlier ones, positions off the surface left out.
void literal_picture(QImage& image, const QImage& cleared, const std::vector<std::int32_t>& frame,
                     int width, int height, const LevelState& levels, const Picture& picture) {
    std::memcpy(image.bits(), cleared.constBits(), static_cast<std::size_t>(image.sizeInBytes()));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int x = static_cast<int>(
                round_half_even(static_cast<double>(c) * picture.display_width / width));
            const int y = static_cast<int>(
                round_half_even(static_cast<double>(r) * picture.display_height / height));
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
            const int grey = literal_grey(frame[cell(c, r)], levels.background, levels.range);
            image.setPixel(x, y, grey_colour(grey));
        }
    }
}

// ---- the records under test ----

struct Rig {
    FrameStore frames;
    LevelState levels;
    Picture picture;
    Settings settings;
    support::QuietPanel panel{LocalTime{2026, 7, 4, 21, 5, 9, 0}};
    std::vector<std::int32_t> light_before;
    // Kept between runs: a fresh picture-sized image per run costs page faults.
    QImage cleared;
    QImage expected;
};

Rig& rig() {
    static Rig* const instance = new Rig;
    return *instance;
}

// Everything outside the frame's rectangle: no part reads or writes there.
void guard_outside(std::vector<std::int32_t>& buffer, int width, int height) {
    const auto poison = [&](std::size_t from, std::size_t to) {
        ASAN_POISON_MEMORY_REGION(buffer.data() + from, (to - from) * sizeof(std::int32_t));
    };
    if (width < buffer_columns) {
        for (int row = 0; row < buffer_rows; ++row) {
            buffer[cell(width, row)] = sentinel;
            buffer[cell(buffer_columns - 1, row)] = sentinel;
        }
    }
    for (int row = 0; row < height && width < buffer_columns; ++row) {
        poison(cell(width, row), cell(0, row + 1));
    }
    poison(cell(0, height), buffer_cells);
}

void check_outside(std::vector<std::int32_t>& buffer, int width) {
    ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size() * sizeof(std::int32_t));
    if (width >= buffer_columns) return;
    for (int row = 0; row < buffer_rows; ++row) {
        if (buffer[cell(width, row)] != sentinel ||
            buffer[cell(buffer_columns - 1, row)] != sentinel)
            fail("a cell outside the frame was written");
    }
}

void check_levels(LevelState& levels, const FrameStore& frames) {
    const bool dark = levels.level_source == 1;
    const std::vector<std::int32_t>& frame = dark ? frames.dark_frame : frames.light_frame;
    const int width = dark ? frames.dark_width : frames.light_width;
    const int height = dark ? frames.dark_height : frames.light_height;

    if (static_cast<long>(width) * height > reference_levels_cells) {
        compute_levels(levels, frames);
        if (levels.range < 1) fail("range below 1 after compute_levels");
        return;
    }
    const LevelHistogram histogram =
        level_histogram(frame, width, height, levels.frame_min, levels.frame_max);
    std::array<long, 301> expected{};
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            ++expected[literal_bin(frame[cell(c, r)], levels.frame_min, levels.frame_max)];
        }
    }
    for (int i = 0; i <= 300; ++i) {
        if (histogram[i] != expected[i]) fail("level histogram differs from the bin rule");
    }

    const LevelState literal = literal_levels(levels, frame, width, height);
    compute_levels(levels, frames);
    if (levels.range < 1) fail("range below 1 after compute_levels");
    if (levels.background != literal.background || levels.range != literal.range) {
        fail("compute_levels differs from the literal walks");
    }
}

void check_drawing(Rig& r, const std::vector<std::int32_t>& frame, int width, int height) {
    r.picture.clear();
    DisplayContext context{r.frames, r.levels, r.picture, r.panel, r.settings};
    draw_frame(context, frame, width, height);
    if (static_cast<long>(width) * height > reference_draw_cells) return;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::int32_t value = frame[cell(column, row)];
            if (grey_level(value, r.levels.background, r.levels.range) !=
                literal_grey(value, r.levels.background, r.levels.range)) {
                fail("grey_level differs from the grey rule");
            }
        }
    }
    if (r.expected.size() != r.picture.image.size()) {
        r.expected = QImage(r.picture.image.size(), QImage::Format_RGB32);
        r.cleared = QImage(r.picture.image.size(), QImage::Format_RGB32);
        r.cleared.fill(picture_back_colour);
    }
    literal_picture(r.expected, r.cleared, frame, width, height, r.levels, r.picture);
    if (r.picture.image.format() != QImage::Format_RGB32 ||
        r.picture.image.bytesPerLine() != r.expected.bytesPerLine() ||
        std::memcmp(r.picture.image.constBits(), r.expected.constBits(),
                    static_cast<std::size_t>(r.expected.sizeInBytes())) != 0) {
        fail("draw_frame differs from the per-pixel rule");
    }
}

void check_subtraction(Rig& r) {
    FrameStore& frames = r.frames;
    const int width = frames.light_width;
    const int height = frames.light_height;
    r.light_before.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        std::copy_n(frames.light_frame.begin() + static_cast<std::ptrdiff_t>(cell(0, row)), width,
                    r.light_before.begin() + static_cast<std::ptrdiff_t>(row) * width);
    }
    subtract_dark(frames, r.levels);
    std::int32_t most = -1;
    std::int32_t least = int32_max;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::int64_t corrected =
                std::int64_t{r.light_before[static_cast<std::size_t>(row) * width + column]} -
                frames.dark_frame[cell(column, row)] + 100;
            const auto expected =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(corrected, 0, int32_max));
            if (frames.light_frame[cell(column, row)] != expected) {
                fail("subtract_dark differs from light - dark + 100, at least 0");
            }
            most = std::max(most, expected);
            least = std::min(least, expected);
        }
    }
    if (r.levels.frame_max != most || r.levels.frame_min != least || frames.light_max != most ||
        frames.light_min != least) {
        fail("subtract_dark's extremes are not those of the corrected frame");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t setup = input.byte();
    int width = 0;
    int height = 0;
    const std::uint8_t size_kind = input.byte();
    if (size_kind < 192) {
        width = input.byte() % 33;
        height = input.byte() % 33;
    } else if (size_kind < 240) {
        width = input.byte();
        height = input.byte();
    } else if (size_kind < 248) {
        static constexpr int row_lengths[] = {768, 384, 2 * 768, buffer_columns};
        width = row_lengths[input.byte() & 3];
        height = input.byte() % 9;
    } else if (size_kind < 252) {
        width = input.u16() % (buffer_columns + 1);
        height = input.u16() % (buffer_rows + 1);
    } else {
        const bool binned = (input.byte() & 1) != 0;
        width = binned ? 384 : 768;
        height = binned ? 256 : 512;
    }
    const bool own_extremes = (setup & 0x01) != 0;
    const bool typed_levels = (setup & 0x02) != 0;
    const bool small_layout = (setup & 0x04) != 0;
    const bool dark_first = (setup & 0x08) != 0;
    const bool wide_pixels = (setup & 0x10) != 0;
    const std::int32_t given_min = own_extremes ? input.i32() : 0;
    const std::int32_t given_max = own_extremes ? input.i32() : 0;
    const std::int32_t typed_background = typed_levels ? input.i32() : 0;
    const std::int32_t typed_range = typed_levels ? input.i32() : 0;

    // The pattern of pixel values.
    std::vector<std::int32_t> pattern;
    {
        const std::uint8_t* bytes = input.rest();
        const std::size_t count = input.rest_size() / (wide_pixels ? 4 : 2);
        for (std::size_t i = 0; i < count; ++i) {
            if (wide_pixels) {
                std::uint32_t bits;
                std::memcpy(&bits, bytes + 4 * i, 4);
                pattern.push_back(static_cast<std::int32_t>(bits));
            } else {
                pattern.push_back(bytes[2 * i] | bytes[2 * i + 1] << 8);
            }
        }
        if (pattern.empty()) pattern.push_back(0);
    }
    const auto value_at = [&](std::size_t i) { return pattern[i % pattern.size()]; };

    Rig& r = rig();
    FrameStore& frames = r.frames;
    std::int32_t light_max = -1;
    std::int32_t light_min = int32_max;
    std::int32_t dark_max = -1;
    std::int32_t dark_min = int32_max;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::size_t i = static_cast<std::size_t>(row) * width + column;
            const std::int32_t light = value_at(i);
            const std::int32_t dark = value_at(i + 7);
            frames.light_frame[cell(column, row)] = light;
            frames.dark_frame[cell(column, row)] = dark;
            light_max = std::max(light_max, light);
            light_min = std::min(light_min, light);
            dark_max = std::max(dark_max, dark);
            dark_min = std::min(dark_min, dark);
        }
    }
    frames.light_width = frames.dark_width = width;
    frames.light_height = frames.dark_height = height;
    frames.light_max = light_max;
    frames.light_min = light_min;
    frames.dark_max = dark_max;
    frames.dark_min = dark_min;
    guard_outside(frames.light_frame, width, height);
    guard_outside(frames.dark_frame, width, height);

    r.settings.head_type = 4;
    r.settings.binning = small_layout ? 2 : 1;
    size_picture(r.picture, r.settings);

    // The first levelling, of the frame the set-up names, over the levels left from before.
    r.levels.background = value_at(0);
    r.levels.range = value_at(1);
    r.levels.level_source = dark_first ? 1 : 0;
    r.levels.frame_min = own_extremes ? given_min : dark_first ? dark_min : light_min;
    r.levels.frame_max = own_extremes ? given_max : dark_first ? dark_max : light_max;
    check_levels(r.levels, frames);
    if (typed_levels) {
        r.levels.background = typed_background;
        r.levels.range = typed_range;
    }
    check_drawing(r, dark_first ? frames.dark_frame : frames.light_frame, width, height);

    // The pointer anywhere, even far off the picture while a button is held; with 32-bit pixels
    // the pattern's words are taken as floats, infinities and NaN included.
    const auto coordinate = [&](std::int32_t word) {
        if (!wide_pixels) return static_cast<float>(word) / 16.0f;
        float bits_as_float;
        std::memcpy(&bits_as_float, &word, sizeof bits_as_float);
        return bits_as_float;
    };
    const float x = coordinate(value_at(2));
    const float y = coordinate(value_at(3));
    const std::string readout = pixel_readout(frames, r.picture, x, y);
    if (!readout.empty() && readout[0] != ' ' && readout[0] != '-') fail("odd pixel readout");

    // Dark subtraction, then the light frame levelled and drawn as show_dark_subtracted does.
    check_subtraction(r);
    r.levels.level_source = 0;
    check_levels(r.levels, frames);
    check_drawing(r, frames.light_frame, width, height);

    check_outside(frames.light_frame, width);
    check_outside(frames.dark_frame, width);
    return 0;
}
