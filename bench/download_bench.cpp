// The download of a 768 x 512 frame from a controller that answers at once.
//
// On the real port every register access costs about 1 us, so the pixel path of such a frame
// (393216 pixels x 6 accesses) takes about 2.4 s; what the program adds per pixel (decoding,
// storing, the extremes) and per frame (levels) must stay under 1% of that.
//
//   BM_LightFrameDownload    the whole download, and port accesses per pixel in the pixel phase
//   BM_SameExchangesBare     the same exchanges with the pixels read and thrown away
// The difference of the two is the program's own work per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "acquisition/download.h"
#include "acquisition/station.h"
#include "camera/simulated_controller.h"
#include "common/local_time.h"
#include "output/ftp_client.h"
#include "support/quiet_panel.h"

namespace {

using namespace kx;

// Counts register accesses; separately those of the pixel phase, which runs from the end of the
// "K" reply (its closing control write of 4 after the byte "K") to the next block header (the
// next control write of 4). Nothing else in a download writes 4 in between.
class CountingPort : public Port {
  public:
    explicit CountingPort(Port& inner, std::uint16_t data_port)
        : inner_(inner), data_port_(data_port), control_port_(data_port + 2) {}

    long long accesses = 0;
    long long pixel_phase_accesses = 0;

    void write(std::uint16_t address, std::uint8_t value) override {
        if (address == control_port_ && value == 4) {
            const bool after_k = last_data_read_ == 'K';
            in_pixel_phase_ = after_k && !in_pixel_phase_;
            last_data_read_ = -1;
        } else if (in_pixel_phase_) {
            ++pixel_phase_accesses;
        }
        ++accesses;
        inner_.write(address, value);
    }
    std::uint8_t read(std::uint16_t address) override {
        ++accesses;
        if (in_pixel_phase_) ++pixel_phase_accesses;
        const std::uint8_t value = inner_.read(address);
        if (address == data_port_ && !in_pixel_phase_) last_data_read_ = value;
        return value;
    }

  private:
    Port& inner_;
    std::uint16_t data_port_;
    std::uint16_t control_port_;
    int last_data_read_ = -1;
    bool in_pixel_phase_ = false;
};

// A linked KX-S station with the PB-S controller, binning 1: 768 x 512, width-long rows.
struct Bench {
    Bench() : controller(options()), port(controller, 0x378), station(port, panel, ftp) {
        station.settings.port_choice = 2;
        select_port_set(station.channel.port_set, 2);
        station.camera.link_new();
        set_light_frame_size(station.frames, station.settings);
    }
    static SimulatorOptions options() {
        SimulatorOptions options;
        options.instant = true;
        return options;
    }

    SimulatedController controller;
    CountingPort port;
    support::QuietPanel panel;
    support::NoFtp ftp;
    Station station;
};

constexpr long long frame_pixels = 768LL * 512;

void BM_LightFrameDownload(benchmark::State& state) {
    Bench bench;
    long long accesses = 0, pixel_accesses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.station.camera.expose_light();
        const long long accesses_before = bench.port.accesses;
        const long long pixel_before = bench.port.pixel_phase_accesses;
        state.ResumeTiming();

        download_light_frame(bench.station);

        accesses += bench.port.accesses - accesses_before;
        pixel_accesses += bench.port.pixel_phase_accesses - pixel_before;
    }
    if (bench.station.frames.light_width != 768) state.SkipWithError("the download failed");
    const double frames = static_cast<double>(state.iterations());
    state.counters["pixel_path_accesses_per_pixel"] =
        static_cast<double>(pixel_accesses) / (frames * frame_pixels);
    state.counters["all_accesses_per_pixel"] =
        static_cast<double>(accesses) / (frames * frame_pixels);
    state.counters["pixels_per_s"] =
        benchmark::Counter(frames * frame_pixels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LightFrameDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The download's exchanges, with every pixel read and dropped: the cost of the channel and the
// simulated controller alone.
void BM_SameExchangesBare(benchmark::State& state) {
    Bench bench;
    Channel& channel = bench.station.channel;
    Camera& camera = bench.station.camera;
    for (auto _ : state) {
        state.PauseTiming();
        camera.expose_light();
        state.ResumeTiming();

        camera.run_command("X", ReplyMode::until_terminator);
        camera.run_command("U", ReplyMode::until_line_feed);
        long long left = announced_pixel_total(camera.state.reply_text);
        unsigned sink = 0;
        while (left > 0) {
            const int block = static_cast<int>(std::min<long long>(left, max_block_pixels));
            left -= block;
            channel.send_block_header(static_cast<std::uint8_t>(block & 0xFF),
                                      static_cast<std::uint8_t>((block & 0x7F00) / 256));
            while (channel.read_reply(ReplyMode::single_byte, "K") != "K") {
            }
            for (int i = 0; i < block; ++i) {
                const auto pair = channel.read_byte_pair();
                sink += pair.first;
            }
        }
        channel.send_block_header(0, 0);
        benchmark::DoNotOptimize(channel.read_reply(ReplyMode::until_terminator, "end"));
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_SameExchangesBare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
