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
#include "support/sky_desk.h"

namespace {

using namespace kx;

using support::SkyDesk;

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
