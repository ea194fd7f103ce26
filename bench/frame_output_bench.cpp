// What each output format costs a frame of the continuous capture: the 16-bit FITS file of the
// 768 x 512 frame, and the snapshot of the large surface (773 x 517) as BMP, PNG and JPEG, each
// written whole to a file as the capture writes it.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "acquisition/exposures.h"
#include "output/fits_file.h"
#include "output/snapshot.h"
#include "support/station_rig.h"

namespace {

// A light frame of the simulated controller (sky, stars, noise, hot pixels), drawn with automatic
// levels and stamped as a single exposure leaves it: realistic content for the encoders.
struct ExposedFrame {
    kx::test::Rig rig;
    ExposedFrame() {
        rig.link(4, 1);
        rig.station.settings.exposure_ms = 2000;
        kx::take_light_frame(rig.station);
    }
    const kx::FrameStore& store() const { return rig.station.frames; }
    const kx::Picture& picture() const { return rig.station.picture; }
};

void BM_WriteFits(benchmark::State& state) {
    QTemporaryDir folder;
    const ExposedFrame exposed;
    const kx::FrameStore& store = exposed.store();
    const std::filesystem::path path = folder.filePath("frame.fits").toStdString();
    const kx::FitsFrame frame{store.light_frame.data(),
                              768,
                              512,
                              kx::buffer_columns,
                              kx::ImageType::light,
                              kx::ExposureRecord{4, 1, 1000, -10.0, {}}};
    for (auto _ : state) kx::write_fits_frame(path, frame);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_WriteFits)->Unit(benchmark::kMillisecond);

void BM_SaveSnapshotAs(benchmark::State& state, kx::SnapshotEncoding encoding, const char* name) {
    QTemporaryDir folder;
    const ExposedFrame exposed;
    const kx::Picture& picture = exposed.picture();
    kx::Settings settings;
    settings.save_folder = folder.path().toStdString() + "/";
    kx::SnapshotState snapshot;
    snapshot.current_save_name = name;
    for (auto _ : state) kx::save_snapshot(snapshot, settings, picture, encoding);
    state.counters["bytes"] =
        static_cast<double>(std::filesystem::file_size(kx::snapshot_path(snapshot, settings)));
}
BENCHMARK_CAPTURE(BM_SaveSnapshotAs, bmp, {kx::SnapshotFormat::bmp, 85}, "frame.bmp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveSnapshotAs, png, {kx::SnapshotFormat::png, 85}, "frame.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveSnapshotAs, jpeg_85, {kx::SnapshotFormat::jpeg, 85}, "frame.jpg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveSnapshotAs, jpeg_50, {kx::SnapshotFormat::jpeg, 50}, "frame.jpg")
    ->Unit(benchmark::kMillisecond);

}  // namespace
