// Levelling and drawing one 768 x 512 frame, the work after every download and every display
// command; together they must stay under 1 ms. Beside them, the plain renderer that calls setPixel
// once per pixel with a division each, and the histogram pass with a division per pixel.
#include <benchmark/benchmark.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "display/levels.h"
#include "display/rendering.h"
#include "support/quiet_panel.h"
#include "support/sky_desk.h"

namespace {

using namespace kx;

using support::SkyDesk;

void BM_compute_levels(benchmark::State& state) {
    SkyDesk desk;
    for (auto _ : state) {
        desk.levels.level_source = 0;
        compute_levels(desk.levels, *desk.frames);
        benchmark::DoNotOptimize(desk.levels.range);
    }
}
BENCHMARK(BM_compute_levels)->Unit(benchmark::kMicrosecond);

void BM_draw_frame(benchmark::State& state) {
    SkyDesk desk;
    auto context = desk.context();
    for (auto _ : state) {
        draw_frame(context, desk.frames->light_frame, 768, 512);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_draw_frame)->Unit(benchmark::kMicrosecond);

// The target: both together, as after every light download.
void BM_levels_and_draw(benchmark::State& state) {
    SkyDesk desk;
    auto context = desk.context();
    for (auto _ : state) {
        compute_levels(desk.levels, *desk.frames);
        draw_frame(context, desk.frames->light_frame, 768, 512);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_levels_and_draw)->Unit(benchmark::kMicrosecond);

// The rule as it reads: a division per pixel and one setPixel call each.
void BM_reference_draw_per_pixel(benchmark::State& state) {
    SkyDesk desk;
    const FrameStore& f = *desk.frames;
    QImage& image = desk.picture.image;
    const double range = desk.levels.range < 1 ? 1 : desk.levels.range;
    for (auto _ : state) {
        for (int r = 0; r < f.light_height; ++r) {
            for (int c = 0; c < f.light_width; ++c) {
                const std::int64_t difference =
                    std::int64_t{f.light_frame[cell(c, r)]} - desk.levels.background;
                double grey = std::floor(static_cast<double>(difference) / range * 256 + 0.5);
                grey = std::min(255.0, std::max(0.0, grey));
                const int x = static_cast<int>(std::nearbyint(c * 768.0 / f.light_width));
                const int y = static_cast<int>(std::nearbyint(r * 512.0 / f.light_height));
                image.setPixel(x, y, grey_colour(static_cast<int>(grey)));
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_reference_draw_per_pixel)->Unit(benchmark::kMicrosecond);

// The histogram pass with the literal bin rule, a division per pixel.
void BM_reference_histogram_per_pixel(benchmark::State& state) {
    SkyDesk desk;
    const FrameStore& f = *desk.frames;
    for (auto _ : state) {
        LevelHistogram histogram{};
        for (int r = 0; r < f.light_height; ++r) {
            for (int c = 0; c < f.light_width; ++c) {
                ++histogram[static_cast<std::size_t>(
                    level_bin(f.light_frame[cell(c, r)], f.light_min, f.light_max))];
            }
        }
        benchmark::DoNotOptimize(histogram);
    }
}
BENCHMARK(BM_reference_histogram_per_pixel)->Unit(benchmark::kMicrosecond);

void BM_level_histogram(benchmark::State& state) {
    SkyDesk desk;
    const FrameStore& f = *desk.frames;
    for (auto _ : state) {
        auto histogram = level_histogram(f.light_frame, 768, 512, f.light_min, f.light_max);
        benchmark::DoNotOptimize(histogram);
    }
}
BENCHMARK(BM_level_histogram)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
