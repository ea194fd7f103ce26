// Upload time of one snapshot against the uplink's rate: a loopback link shaped by tc in a
// network namespace of the benchmark's own (root only), 64, 128 and 256 kbit/s and unshaped.
// time_over_ideal is the upload's wall time over size / rate; it should stay below 1.3 (TCP and
// FTP overhead, the login's round trips and the wait for the confirmation).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/ftp_server.h"
#include "support/quiet_panel.h"
#include "support/shaped_link.h"

namespace {

// A binned frame's snapshot (384 x 256 pixels of 24 bits and the BMP headers): long enough at
// 64 kbit/s (37 s) for the login to be a small part, short enough to run the set in minutes.
constexpr std::size_t picture_bytes = 54 + 384 * 256 * 3;

kx::test::ShapedLink& link() {
    static kx::test::ShapedLink shared;
    return shared;
}

void BM_UploadOverLink(benchmark::State& state) {
    const int kbit = static_cast<int>(state.range(0));
    if (const std::string why = link().enter(kbit); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (!kx::test::FtpServer::available()) {
        state.SkipWithError(kx::test::FtpServer::missing_text);
        return;
    }
    kx::test::FtpServer server;
    if (!server.start()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    QTemporaryDir folder;
    kx::Settings settings;
    settings.save_folder = folder.path().toStdString() + "/";
    kx::SnapshotState snapshot;
    snapshot.current_save_name = "kx-s_file0001.bmp";
    std::mt19937 random(1);
    std::string bytes(picture_bytes, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(kx::snapshot_path(snapshot, settings), std::ios::binary) << bytes;

    kx::CurlFtpClient ftp;
    kx::support::QuietPanel panel;
    kx::LiveState live;
    kx::start_live(live, ftp, panel, server.address(), kx::test::FtpServer::user,
                   kx::test::FtpServer::password);
    if (live.live_active != 1) {
        state.SkipWithError("Live did not start");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kx::upload_snapshot(ftp, panel, settings, snapshot);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (panel.last_status != "Put bin OK") {
            state.SkipWithError(("the upload failed: " + panel.last_status).c_str());
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(picture_bytes);
    state.counters["kbit_per_s"] = picture_bytes * 8.0 / seconds / 1000.0;
    if (kbit > 0)
        state.counters["time_over_ideal"] = seconds / (picture_bytes * 8.0 / (kbit * 1000.0));
}
BENCHMARK(BM_UploadOverLink)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(0)
    ->ArgName("kbit")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
