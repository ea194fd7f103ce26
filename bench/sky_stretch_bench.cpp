// The sky stretch of one 768 x 512 frame after every download when it is the chosen display: the
// statistics (median and median absolute deviation) and the drawing. Target: under 20 ms, a small
// part of the shortest exposure-to-save cycle; the automatic levels take about 1 ms beside it.
#include <benchmark/benchmark.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "display/levels.h"
#include "display/rendering.h"
#include "display/sky_stretch.h"
#include "support/quiet_panel.h"

namespace {

using namespace kx;

// A night sky as the camera delivers it: background near 1000 with noise, a few hundred stars,
// hot pixels; the extremes saved as a download saves them.
struct SkyDesk {
    std::unique_ptr<FrameStore> frames = std::make_unique<FrameStore>();
    LevelState levels;
    Picture picture;
    support::QuietPanel panel;
    Settings settings;

    SkyDesk() {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(1000, 12);
        FrameStore& f = *frames;
        f.light_width = 768;
        f.light_height = 512;
        for (int r = 0; r < 512; ++r) {
            for (int c = 0; c < 768; ++c) {
                f.light_frame[cell(c, r)] = static_cast<std::int32_t>(std::lround(noise(random)));
            }
        }
        for (int star = 0; star < 300; ++star) {
            const int x = static_cast<int>(random() % 760) + 4;
            const int y = static_cast<int>(random() % 504) + 4;
            const double peak = 500.0 + static_cast<double>(random() % 40000);
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) {
                    auto& v = f.light_frame[cell(x + dx, y + dy)];
                    v = std::min<std::int32_t>(
                        65535,
                        v + static_cast<std::int32_t>(peak * std::exp(-(dx * dx + dy * dy) / 2.0)));
                }
            }
        }
        for (int hot = 0; hot < 50; ++hot) {
            f.light_frame[cell(static_cast<int>(random() % 768),
                               static_cast<int>(random() % 512))] = 65535;
        }
        f.light_min = 65535;
        f.light_max = 0;
        for (int r = 0; r < 512; ++r) {
            for (int c = 0; c < 768; ++c) {
                f.light_min = std::min(f.light_min, f.light_frame[cell(c, r)]);
                f.light_max = std::max(f.light_max, f.light_frame[cell(c, r)]);
            }
        }
        levels.frame_min = f.light_min;
        levels.frame_max = f.light_max;
        compute_levels(levels, f);
    }

    DisplayContext context() { return DisplayContext{*frames, levels, picture, panel, settings}; }
};

void BM_sky_statistics(benchmark::State& state) {
    SkyDesk desk;
    for (auto _ : state) {
        const SkyStretch stretch = sky_stretch_for(desk.frames->light_frame, 768, 512);
        benchmark::DoNotOptimize(stretch.black);
    }
}
BENCHMARK(BM_sky_statistics)->Unit(benchmark::kMillisecond);

void BM_sky_draw(benchmark::State& state) {
    SkyDesk desk;
    auto context = desk.context();
    const SkyStretch stretch = sky_stretch_for(desk.frames->light_frame, 768, 512);
    for (auto _ : state) {
        draw_frame_sky(context, stretch, desk.frames->light_frame, 768, 512);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_sky_draw)->Unit(benchmark::kMillisecond);

// The target: the whole display step in the sky stretch, automatic levels included.
void BM_show_light_sky(benchmark::State& state) {
    SkyDesk desk;
    auto context = desk.context();
    for (auto _ : state) {
        show_light_sky(context);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_show_light_sky)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
