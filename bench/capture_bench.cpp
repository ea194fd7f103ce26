// Passes of the continuous capture with a controller that answers at once, exposure 8 ms,
// no pause between frames, and Live on to an FTP server on the loopback interface.
//
//   BM_CapturePass     one 768 x 512 pass, split by the status line into its stages: exposure,
//                      download, display (levels, drawing, stamp), save, upload. The program's
//                      own work beyond exposure and pixel transfer is display + save + upload
//                      (the upload here is a local server, so it is mostly our side of it).
//   BM_CaptureMemory   resident memory at frames 10, 50 and 100 of one 100-frame capture, with
//                      Live off (0) and on (1): nothing may grow per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "../tests/support/ftp_server.h"
#include "acquisition/capture.h"
#include "acquisition/station.h"
#include "camera/simulated_controller.h"
#include "common/local_time.h"
#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/quiet_panel.h"

namespace {

using namespace kx;
using Clock = std::chrono::steady_clock;

enum Stage { exposure, download, display, save, upload, stage_count };
const char* const stage_names[stage_count] = {"exposure_ms", "download_ms", "display_ms", "save_ms",
                                              "upload_ms"};

// Marks the stage boundaries from what the loop puts on the status line and where it pauses, and
// stops the capture at a chosen pass.
class TimingPanel : public support::QuietPanel {
  public:
    Station* station = nullptr;
    int stop_at_pass = 2;
    int pass = 0;
    std::function<void(int pass)> at_pass;
    double stage_seconds[stage_count] = {};
    Clock::time_point pass_started{};
    double last_pass_seconds = 0;

    void set_status(const std::string& text) override {
        const auto now = Clock::now();
        if (text == " 露出中") {
            begin(exposure, now);
        } else if (text == " ダウンロード中") {
            begin(download, now);
        } else if (text == "FTP transmit") {
            begin(upload, now);
        } else if (text == "Put bin OK" || text.rfind("Put bin NG:", 0) == 0) {
            begin(stage_count, now);
            if (text != "Put bin OK") failed_uploads++;
        }
        QuietPanel::set_status(text);
    }
    void let_events_run() override {
        const auto now = Clock::now();
        if (last_status == " 撮影しています ") {
            begin(stage_count, now);
            if (pass > 0)
                last_pass_seconds = std::chrono::duration<double>(now - pass_started).count();
            pass_started = now;
            ++pass;
            // The pass in which the capture is stopped only exposes; it is not a frame.
            counting_ = pass < stop_at_pass;
            if (at_pass) at_pass(pass);
            if (pass == stop_at_pass) stop_capture(*station);
            last_status.clear();
        } else if (last_status == " ダウンロード完了") {
            // The download's closing pause, then the display; the next pause is the one after
            // the stamp, where the save begins.
            if (current_ == download) {
                begin(display, now);
            } else {
                begin(save, now);
            }
        }
    }
    int failed_uploads = 0;

  private:
    void begin(int stage, Clock::time_point now) {
        if (counting_ && current_ < stage_count) {
            stage_seconds[current_] += std::chrono::duration<double>(now - since_).count();
        }
        current_ = stage;
        since_ = now;
    }
    bool counting_ = false;
    int current_ = stage_count;
    Clock::time_point since_{};
};

double resident_megabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A linked KX-S station, 768 x 512, numbered snapshots into a fresh folder, Live on.
struct CaptureBench {
    CaptureBench() : controller(options()), station(controller, panel, ftp), folder(make_folder()) {
        panel.station = &station;
        station.settings.port_choice = 2;
        select_port_set(station.channel.port_set, 2);
        station.settings.exposure_ms = 8;
        station.settings.wait_seconds = 0;
        station.settings.naming_mode = 1;
        station.settings.save_folder = folder.string() + "/";
        station.camera.link_new();
        size_picture(station.picture, station.settings);
    }
    ~CaptureBench() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static SimulatorOptions options() {
        SimulatorOptions options;
        options.instant = true;
        return options;
    }
    static std::filesystem::path make_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return {};
        return pattern;
    }
    // False when no FTP server can be run here.
    bool go_live() {
        if (!test::FtpServer::available() || !server.start()) return false;
        start_live(station.live, ftp, panel, server.address(), test::FtpServer::user,
                   test::FtpServer::password);
        return station.live.live_active == 1;
    }

    SimulatedController controller;
    TimingPanel panel;
    CurlFtpClient ftp;
    Station station;
    std::filesystem::path folder;
    test::FtpServer server;
};

void BM_CapturePass(benchmark::State& state) {
    CaptureBench bench;
    if (!bench.go_live()) {
        state.SkipWithError("no loopback FTP server (python3-pyftpdlib)");
        return;
    }
    for (auto _ : state) {
        // One whole pass: the capture stops in the exposure pause of its second pass.
        bench.panel.pass = 0;
        bench.panel.stop_at_pass = 2;
        bench.station.settings.wait_seconds = 0;
        start_capture(bench.station);
        state.SetIterationTime(bench.panel.last_pass_seconds);
    }
    if (bench.panel.failed_uploads > 0) state.SkipWithError("an upload failed");
    const double passes = static_cast<double>(state.iterations());
    double own_work = 0;
    for (int stage = 0; stage < stage_count; ++stage) {
        const double ms = bench.panel.stage_seconds[stage] * 1000.0 / passes;
        state.counters[stage_names[stage]] = ms;
        if (stage >= display) own_work += ms;
    }
    state.counters["display_save_upload_ms"] = own_work;
}
BENCHMARK(BM_CapturePass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Argument: 1 with Live on, 0 without (to tell the FTP client's share from the rest).
void BM_CaptureMemory(benchmark::State& state) {
    CaptureBench bench;
    if (state.range(0) == 1 && !bench.go_live()) {
        state.SkipWithError("no loopback FTP server (python3-pyftpdlib)");
        return;
    }
    double at_10 = 0, at_50 = 0, at_100 = 0;
    for (auto _ : state) {
        bench.panel.pass = 0;
        bench.panel.stop_at_pass = 101;
        // The exposure pause of pass n + 1 comes right after frame n is saved and uploaded.
        bench.panel.at_pass = [&](int pass) {
            if (pass == 11) at_10 = resident_megabytes();
            if (pass == 51) at_50 = resident_megabytes();
            if (pass == 101) at_100 = resident_megabytes();
        };
        start_capture(bench.station);
    }
    state.counters["rss_frame10_MB"] = at_10;
    state.counters["rss_frame50_MB"] = at_50;
    state.counters["rss_frame100_MB"] = at_100;
}
BENCHMARK(BM_CaptureMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
