#include "display/sky_stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx {

namespace {

// Median of the values, which it reorders: the mean of the two middle values for an even count.
double median_of(std::vector<double>& values) {
    const std::size_t n = values.size();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), middle, values.end());
    const double upper = *middle;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), middle);
    return (lower + upper) / 2;
}

}  // namespace

SkyStretch sky_stretch_for(const std::vector<std::int32_t>& frame, int width, int height) {
    SkyStretch stretch;
    width = std::clamp(width, 0, buffer_columns);
    height = std::clamp(height, 0, buffer_rows);
    if (width == 0 || height == 0 || frame.size() < buffer_cells) return stretch;

    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int r = 0; r < height; ++r) {
        const std::int32_t* const row = frame.data() + cell(0, r);
        values.insert(values.end(), row, row + width);
    }
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    const double lowest = *least;
    const double highest = *most;

    stretch.median = median_of(values);
    for (double& value : values) value = std::fabs(value - stretch.median);
    stretch.sigma = mad_to_sigma * median_of(values);
    stretch.black = std::max(stretch.median - sky_black_sigmas * stretch.sigma, lowest);
    stretch.white = highest > stretch.black ? highest : stretch.black + 1;
    const double background = (stretch.median - stretch.black) / (stretch.white - stretch.black);
    // MTF(MTF(t, x), x) = t: the balance that takes the background to the target. A background
    // at the black point (no measurable noise) has nothing to lift: the mapping stays linear.
    stretch.midtones = background > 0 ? midtones_transfer(sky_background_target, background) : 0.5;
    return stretch;
}

double midtones_transfer(double m, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    if (x == m) return 0.5;
    return (m - 1) * x / ((2 * m - 1) * x - m);
}

int sky_grey(const SkyStretch& stretch, std::int32_t value) {
    const double x =
        std::clamp((value - stretch.black) / (stretch.white - stretch.black), 0.0, 1.0);
    return static_cast<int>(std::floor(255 * midtones_transfer(stretch.midtones, x) + 0.5));
}

void draw_frame_sky(DisplayContext& context, const SkyStretch& stretch,
                    const std::vector<std::int32_t>& frame, int width, int height) {
    QImage& surface = context.picture.image;
    if (surface.isNull() || surface.depth() != 32 || frame.size() < buffer_cells) {
        context.panel.refresh_picture();
        return;
    }
    width = std::clamp(width, 0, buffer_columns);
    height = std::clamp(height, 0, buffer_rows);
    const std::vector<int> columns =
        display_positions(width, std::max(context.picture.display_width, 0));
    const std::vector<int> rows =
        display_positions(height, std::max(context.picture.display_height, 0));

    // Every pixel value between the black and the white point gets its colour once; the frame is
    // then one table look-up per pixel. Past a span no camera gives, the rule per pixel.
    constexpr std::int64_t table_limit = std::int64_t{1} << 20;
    const std::int64_t first = static_cast<std::int64_t>(std::floor(stretch.black));
    const std::int64_t last = static_cast<std::int64_t>(std::ceil(stretch.white));
    std::vector<QRgb> table;
    if (last - first < table_limit) {
        table.resize(static_cast<std::size_t>(last - first + 1));
        for (std::int64_t v = first; v <= last; ++v) {
            table[static_cast<std::size_t>(v - first)] =
                grey_colour(sky_grey(stretch, static_cast<std::int32_t>(v)));
        }
    }
    // Everything at or below floor(black) is black and everything from ceil(white) up is white.
    const auto colour_of = [&](std::int32_t value) {
        if (table.empty()) return grey_colour(sky_grey(stretch, value));
        return table[static_cast<std::size_t>(std::clamp<std::int64_t>(value, first, last) -
                                              first)];
    };
    for (int r = 0; r < height; ++r) {
        const int y = rows[static_cast<std::size_t>(r)];
        if (y < 0 || y >= surface.height()) continue;
        auto* const line = reinterpret_cast<QRgb*>(surface.scanLine(y));
        const std::int32_t* const source = frame.data() + cell(0, r);
        for (int c = 0; c < width; ++c) {
            const int x = columns[static_cast<std::size_t>(c)];
            if (x >= 0 && x < surface.width()) line[x] = colour_of(source[c]);
        }
    }
    context.panel.refresh_picture();
}

void show_light_sky(DisplayContext& context) {
    const FrameStore& frames = context.frames;
    show_light_frame(context, nullptr, [&] {
        draw_frame_sky(context,
                       sky_stretch_for(frames.light_frame, frames.light_width, frames.light_height),
                       frames.light_frame, frames.light_width, frames.light_height);
    });
}

}  // namespace kx
