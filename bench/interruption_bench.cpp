// The station on its own thread: how long a Stop and a close take at each stage of a capture,
// and what share of a core the station costs while it waits (a 20 s exposure, a 60 s countdown),
// from the process's own CPU time.
//
// Latencies are manual times (the time from the request to the capture's end, or to the thread's
// end for a close); the CPU figures are counters, cpu_percent of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "acquisition/capture.h"
#include "acquisition/station_runner.h"
#include "camera/port_set.h"
#include "camera/simulated_controller.h"
#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/ftp_server.h"
#include "support/threaded_station.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kx::test::FtpServer;

enum Stage { exposure, download, save, upload, countdown };
const char* const stage_names[] = {"exposure_wait", "download", "save", "upload", "countdown"};
const char* const stage_triggers[] = {" 露出中", " ダウンロード中", " ダウンロード完了",
                                      "FTP transmit", "Waiting"};

struct Bench {
    explicit Bench(Stage stage, std::int16_t exposure_ms, std::int16_t wait_seconds)
        : controller(kx::SimulatorOptions{}), slow(controller), runner(slow, panel, ftp) {
        kx::Station& station = runner.station();
        station.settings.port_choice = 2;
        kx::select_port_set(station.channel.port_set, 2);
        station.settings.head_type = 4;
        station.settings.binning = 2;
        station.settings.exposure_ms = exposure_ms;
        station.settings.wait_seconds = wait_seconds;
        station.settings.naming_mode = 1;
        station.settings.save_file_name = "kx-s_file.bmp";
        station.settings.save_folder = folder.path().toStdString() + "/";
        station.camera.link_new();
        // A slow but living controller: 20 µs a status read makes a 384 x 256 download ~4 s.
        if (stage == download) slow.status_delay = 20us;
        runner.start();
    }
    QTemporaryDir folder;
    kx::SimulatedController controller;
    kx::test::SlowPort slow;
    kx::test::SyncPanel panel;
    kx::CurlFtpClient ftp;
    kx::StationRunner runner;
};

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run: a capture to the stage, then the action; the manual time is the action's latency.
void interrupt_at(benchmark::State& state, bool close) {
    const auto stage = static_cast<Stage>(state.range(0));
    std::optional<FtpServer> server;
    if (stage == upload) {
        if (!FtpServer::available()) {
            state.SkipWithError("no loopback FTP server (python3-pyftpdlib)");
            return;
        }
        // A 1.2 MB snapshot at 40 kB/s: half a minute on the wire.
        server.emplace(kx::test::FtpServerOptions().reading_at_most(40000));
        if (!server->start()) {
            state.SkipWithError("the FTP server did not start");
            return;
        }
    }
    for (auto _ : state) {
        Bench bench(stage, stage == exposure ? 20000 : 10, stage == countdown ? 60 : 0);
        if (server) {
            kx::Station& station = bench.runner.station();
            kx::start_live(station.live, station.ftp, bench.panel, server->address(),
                           FtpServer::user, FtpServer::password);
        }
        bench.runner.post([](kx::Station& station) { kx::start_capture(station); });
        if (!bench.panel.wait_for_status(stage_triggers[stage], 60s)) {
            state.SkipWithError("the capture never reached the stage");
            return;
        }
        std::this_thread::sleep_for(stage == save ? 0ms : 500ms);
        const auto asked = Clock::now();
        if (close) {
            bench.runner.close(5s, [](kx::Station& s) { kx::disconnect_on_exit(s.ftp); });
        } else {
            bench.runner.request_stop();
            bench.runner.wait_idle(10s);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    }
    state.SetLabel(stage_names[stage]);
}

void BM_StopLatency(benchmark::State& state) { interrupt_at(state, false); }
void BM_CloseLatency(benchmark::State& state) { interrupt_at(state, true); }

BENCHMARK(BM_StopLatency)
    ->DenseRange(exposure, countdown)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseLatency)
    ->DenseRange(exposure, countdown)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The station's share of one core while it waits: a 20 s exposure from " 露出中" to the
// download, and a 60 s pause between frames.
void BM_WaitingCpuShare(benchmark::State& state) {
    const bool exposing = state.range(0) == 0;
    for (auto _ : state) {
        Bench bench(exposing ? exposure : countdown, exposing ? 20000 : 10, exposing ? 0 : 60);
        bench.runner.post([](kx::Station& station) { kx::start_capture(station); });
        if (!bench.panel.wait_for_status(exposing ? " 露出中" : "Waiting", 60s)) {
            state.SkipWithError("the capture never reached the wait");
            return;
        }
        const double cpu_before = process_cpu_seconds();
        const auto before = Clock::now();
        if (exposing) {
            bench.panel.wait_for_status(" ダウンロード中", 60s);
        } else {
            std::this_thread::sleep_for(60s);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - before).count();
        const double cpu = process_cpu_seconds() - cpu_before;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["wait_s"] = wall;
        bench.runner.request_stop();
        bench.runner.wait_idle(10s);
    }
    state.SetLabel(exposing ? "20 s exposure wait" : "60 s countdown");
}
BENCHMARK(BM_WaitingCpuShare)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
