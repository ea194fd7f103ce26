// What the output steps add to each frame of a continuous capture: writing the snapshot BMP of the
// large surface (773 x 517) and uploading it to an FTP server on the loopback interface.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <string>

#include "../tests/support/ftp_server.h"
#include "output/curl_ftp_client.h"
#include "output/snapshot.h"

namespace {

// Fills a default picture with a gradient so the encoder sees varied content: red and green follow
// x mod 256, blue follows y mod 256; pixel (300, 10), for example, becomes qRgb(44, 44, 10).
kx::Picture frame_picture() {
    kx::Picture picture;
    for (int y = 0; y < picture.image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.image.scanLine(y));
        for (int x = 0; x < picture.image.width(); ++x) line[x] = qRgb(x % 256, x % 256, y % 256);
    }
    return picture;
}

void BM_SaveSnapshot(benchmark::State& state) {
    QTemporaryDir folder;
    kx::Settings settings;
    settings.save_folder = folder.path().toStdString() + "/";
    kx::SnapshotState snapshot;
    snapshot.current_save_name = "kx-s_file.bmp";
    const kx::Picture picture = frame_picture();
    // Each iteration writes the same name again, so the folder keeps one file throughout.
    for (auto _ : state) kx::save_snapshot(snapshot, settings, picture);
    state.counters["width"] = picture.image.width();
    state.counters["height"] = picture.image.height();
}
BENCHMARK(BM_SaveSnapshot)->Unit(benchmark::kMillisecond);

void BM_UploadSnapshot(benchmark::State& state) {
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
    snapshot.current_save_name = "kx-s_file.bmp";
    // The snapshot is written once before timing, so the loop measures only the upload of that
    // same file.
    kx::save_snapshot(snapshot, settings, frame_picture());
    const std::string path = kx::snapshot_path(snapshot, settings);

    kx::CurlFtpClient ftp;
    // A return of 0 from connect or set_cd counts as failure here, and the benchmark is skipped.
    if (ftp.connect(server.address(), "kx", "secret") == 0 || ftp.set_cd("/homepage") == 0) {
        state.SkipWithError("cannot log in to the loopback server");
        return;
    }
    for (auto _ : state) {
        // Here -1 is the success return of put_bin; any other value ends the loop.
        if (ftp.put_bin(path, "kx-s_file.bmp") != -1) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    ftp.disconnect();
    // Bytes are iterations times the file size, so the report shows upload throughput.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
// Real time, because most of an upload is spent waiting on the server, not on this process's CPU.
BENCHMARK(BM_UploadSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
