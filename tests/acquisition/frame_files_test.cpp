// FITS files of the store's frames over the simulated controller: the dark frame kept across a
// restart, the FITS twin of every snapshot, the frame on screen saved from the menu, and the
// exposure's start noted where it starts.
#include "acquisition/frame_files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "output/fits_file.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

// Joins a name onto the temporary folder; with the default empty name it gives the folder itself,
// which is how the data folder and snapshot folder are named below.
std::filesystem::path path_of(const QTemporaryDir& dir, const std::string& name = {}) {
    return std::filesystem::path(dir.path().toStdString()) / name;
}

// True when any text holds `wanted` anywhere inside it, so a status can be matched by its known
// start while the reason after it varies.
bool contains(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return text.find(wanted) != std::string::npos;
    });
}

// A station whose dark frames are kept in `data`, linked with the given head and binning.
struct KeepingRig : Rig {
    // Head type and binning go into the settings before any link, so a rig built without linking
    // still describes the camera a kept dark must match. The save folder ends in a slash because
    // statuses quote it joined straight onto the file name.
    KeepingRig(const QTemporaryDir& data, std::int16_t head_type, std::int16_t binning) {
        station.data_folder = path_of(data);
        station.settings.head_type = head_type;
        station.settings.binning = binning;
        station.settings.save_folder = snapshots.path().toStdString() + "/";
        station.settings.naming_mode = 1;
    }
    // One pass of the continuous capture. Stopped as the second pass begins, it is whole (saved
    // and uploaded) but the controller has exposed once more; stopped at the end of the download,
    // it is saved but not uploaded, and the controller's last frame is the one in the store.
    enum class Until { next_pass, download_end };
    // Each pass of the capture shows " 撮影しています " (with its trailing blank) as it begins, so the
    // second sighting stops the capture after one whole frame. The handler is cleared once
    // `start_capture` returns, so later pauses in the same test do not stop anything.
    void capture_one_frame(Until until = Until::next_pass) {
        int passes = 0;
        panel.on_events = [this, &passes, until] {
            if (until == Until::download_end && panel.status() == " ダウンロード完了")
                stop_capture(station);
            if (panel.status() == " 撮影しています " && ++passes == 2) stop_capture(station);
        };
        start_capture(station);
        panel.on_events = nullptr;
    }
    // Snapshots go to their own temporary folder, apart from the data folder, and it lasts as long
    // as the rig.
    QTemporaryDir snapshots;
};

// Takes a dark frame of 500 ms at a read -9.5 degrees and returns its pixels as the simulator made
// them.
std::vector<std::int32_t> keep_a_dark(const QTemporaryDir& data, std::int16_t head_type,
                                      std::int16_t binning) {
    // The rig is dropped on return, but the kept dark file stays in `data`, which outlives it. A
    // beep here would mean the keep failed, leaving the restart tests nothing to restore.
    KeepingRig rig(data, head_type, binning);
    rig.link(head_type, binning);
    rig.station.settings.exposure_ms = 500;
    rig.station.camera.state.last_celsius = -9.5;
    take_dark_frame(rig.station);
    EXPECT_EQ(rig.panel.beeps, 0) << rig.panel.status();
    return rig.controller.last_frame();
}

TEST(KeptDark, SubtractsOnTheFirstFrameAfterARestart) {
    QTemporaryDir data;
    const std::vector<std::int32_t> dark = keep_a_dark(data, 4, 1);
    ASSERT_TRUE(std::filesystem::exists(path_of(data, kept_dark_file_name)));

    // The program starts again: a fresh station over the same data folder.
    KeepingRig rig(data, 4, 1);
    // The kept dark is read back before any link: restoring needs the file and the settings only.
    // The status echoes the 500 ms and -9.5 degrees of `keep_a_dark`, and "0分前" because the file
    // was just written.
    restore_kept_dark(rig.station);
    EXPECT_EQ(rig.panel.status(), " 前回のダークを使用: 500ﾐﾘ秒 -9.5℃ 0分前");
    const FrameStore& frames = rig.station.frames;
    ASSERT_EQ(frames.dark_width, 768);
    ASSERT_EQ(frames.dark_height, 512);
    EXPECT_EQ(frames.dark_max, *std::max_element(dark.begin(), dark.end()));
    EXPECT_EQ(frames.dark_min, *std::min_element(dark.begin(), dark.end()));

    rig.link(4, 1);
    rig.station.settings.dark_subtract_in_grab = 1;
    // Stopping at the end of the download leaves the controller's last frame equal to the frame in
    // the store, so the two can be compared pixel for pixel.
    rig.capture_one_frame(KeepingRig::Until::download_end);

    EXPECT_TRUE(rig.panel.messages.empty()) << rig.panel.messages.front();
    const std::vector<std::int32_t>& raw = rig.controller.last_frame();
    std::size_t wrong = 0;
    for (int row = 0; row < 512; ++row) {
        for (int column = 0; column < 768; ++column) {
            // The simulator's frame is packed 768 to a row, while the store is addressed through
            // `cell`, so each needs its own index.
            const std::size_t at = std::size_t(row) * 768 + column;
            // Each stored pixel is raw minus dark plus 100, floored at zero: raw 1000 and dark 400
            // give 700; raw 300 and dark 450 give -50, stored as 0.
            if (frames.light_frame[cell(column, row)] != std::max(0, raw[at] - dark[at] + 100))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(KeptDark, IsNotUsedWhenItDoesNotFit) {
    struct Case {
        const char* what;
        std::int16_t head_type, binning;  // at the restart
        std::function<void(const QTemporaryDir&)> spoil;
        bool keep_option;
        const char* status;
    };
    auto no_change = [](const QTemporaryDir&) {};
    const Case cases[] = {
        {"other binning", 4, 2, no_change, true, " 前回のダークはビニングが違うので使いません ("},
        {"other head", 16, 1, no_change, true, " 前回のダークはヘッドが違うので使いません (KX-S)"},
        {"damaged file", 4, 1,
         [](const QTemporaryDir& data) {
             // Cut to 4000 bytes, the file is too short to hold a 768 x 512 frame.
             std::filesystem::resize_file(path_of(data, kept_dark_file_name), 4000);
         },
         true, " 前回のダークを読めません: "},
        {"a light frame in its place", 4, 1,
         [](const QTemporaryDir& data) {
             // A light frame of the right head, binning and size still is not a dark, so it is
             // refused as unreadable.
             const std::vector<std::int32_t> pixels(buffer_cells, 100);
             write_fits_frame(path_of(data, kept_dark_file_name),
                              FitsFrame{pixels.data(), 768, 512, buffer_columns, ImageType::light,
                                        ExposureRecord{4, 1, 10, {}, {}}});
         },
         true, " 前回のダークを読めません: "},
        {"no kept dark", 4, 1,
         [](const QTemporaryDir& data) {
             // With no file the expected status is empty, and every status starts with the empty
             // string, so this case checks only that no dark is loaded.
             std::filesystem::remove(path_of(data, kept_dark_file_name));
         },
         true, ""},
        {"option off", 4, 1, no_change, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir data;
        // Every case starts from its own folder holding a sound dark of the KX-S head, unbinned.
        keep_a_dark(data, 4, 1);
        c.spoil(data);

        KeepingRig rig(data, c.head_type, c.binning);
        rig.station.options.keep_dark_frame = c.keep_option;
        restore_kept_dark(rig.station);

        // `rfind` from position 0 is a starts-with test, since the statuses go on with details
        // after the given start.
        EXPECT_EQ(rig.panel.status().rfind(c.status, 0), 0u) << rig.panel.status();
        EXPECT_EQ(rig.station.frames.dark_width, 0);
        EXPECT_EQ(rig.station.frames.dark_height, 0);
    }
}

TEST(KeptDark, AFolderThatCannotBeWrittenIsReportedAndTheDarkStaysInUse) {
    QTemporaryDir data;
    // A plain file takes the name the data folder is then given, so the kept dark cannot be
    // written beneath it.
    std::ofstream(path_of(data, "in_the_way")) << "x";
    KeepingRig rig(data, 4, 2);
    rig.station.data_folder = path_of(data, "in_the_way");
    rig.link(4, 2);
    take_dark_frame(rig.station);
    EXPECT_EQ(rig.panel.status().rfind(" 保存できません: ", 0), 0u) << rig.panel.status();
    EXPECT_EQ(rig.panel.beeps, 1);
    // The dark frame taken still stays in the store at the binned KX-S width of 384, though it
    // could not be kept.
    EXPECT_EQ(rig.station.frames.dark_width, 384);
}

TEST(FitsBesideSnapshot, EveryCapturedFrameGetsItsTwin) {
    QTemporaryDir data;
    KeepingRig rig(data, 4, 2);
    rig.link(4, 2);
    rig.station.options.fits_beside_snapshot = true;
    rig.station.options.snapshot.format = SnapshotFormat::png;
    // With live publishing on, the pass also uploads, so the test can see which of the two files
    // goes out.
    rig.station.live.live_active = 1;
    rig.station.camera.state.last_celsius = 3.5;
    rig.capture_one_frame();

    const std::filesystem::path folder = path_of(rig.snapshots);
    ASSERT_TRUE(std::filesystem::exists(folder / "kx-s_file0001.png"));
    const FitsFrameFile fits = read_fits_frame(folder / "kx-s_file0001.fits");
    EXPECT_EQ(fits.type, ImageType::light);
    EXPECT_EQ(fits.exposure.head_type, 4);
    EXPECT_EQ(fits.exposure.binning, 2);
    EXPECT_EQ(fits.exposure.ccd_celsius, 3.5);
    ASSERT_EQ(fits.width, 384);
    ASSERT_EQ(fits.height, 256);
    // The FITS pixels are packed 384 to a row, while the store is addressed through `cell`.
    std::size_t wrong = 0;
    for (int row = 0; row < 256; ++row) {
        for (int column = 0; column < 384; ++column) {
            if (fits.pixels[std::size_t(row) * 384 + column] !=
                rig.station.frames.light_frame[cell(column, row)])
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(rig.ftp.uploads.size(), 1u);
    // Only the picture is uploaded; the FITS twin stays local.
    EXPECT_EQ(rig.ftp.uploads[0].remote_name, "kx-s_file0001.png");
}

TEST(FitsBesideSnapshot, AFailureIsReportedAndThePictureStillGoesOut) {
    QTemporaryDir data;
    KeepingRig rig(data, 4, 2);
    rig.link(4, 2);
    rig.station.options.fits_beside_snapshot = true;
    rig.station.live.live_active = 1;
    // A folder already sitting at the twin's path makes its write fail.
    std::filesystem::create_directory(path_of(rig.snapshots, "kx-s_file0001.fits"));
    rig.capture_one_frame();

    EXPECT_TRUE(
        contains(rig.panel.statuses,
                 " 保存できません: " + rig.station.settings.save_folder + "kx-s_file0001.fits ("));
    EXPECT_EQ(rig.panel.beeps, 1);
    // With no format chosen the snapshot comes out as a .bmp, written and uploaded despite the
    // failed twin.
    EXPECT_TRUE(std::filesystem::exists(path_of(rig.snapshots, "kx-s_file0001.bmp")));
    EXPECT_EQ(rig.ftp.uploads.size(), 1u);
}

TEST(SaveShownFrame, SavesTheFrameOnScreen) {
    QTemporaryDir data;
    KeepingRig rig(data, 16, 2);
    rig.station.data_folder.clear();
    rig.link(16, 2);
    const std::filesystem::path path = path_of(data, "shown.fits");

    // No frame has been drawn yet, so there is nothing to save and no file is made.
    save_shown_frame_fits(rig.station, path);  // nothing drawn yet
    EXPECT_EQ(rig.panel.status(), no_frame_shown_message);
    EXPECT_FALSE(std::filesystem::exists(path));

    take_light_frame(rig.station);
    // The dark frame is drawn last, so it is the frame shown, and the one saved.
    take_dark_frame(rig.station);  // draws the dark frame
    save_shown_frame_fits(rig.station, path);
    EXPECT_EQ(rig.panel.status(), " FITSで保存しました: " + path.string());
    FitsFrameFile fits = read_fits_frame(path);
    EXPECT_EQ(fits.type, ImageType::dark);
    EXPECT_EQ(fits.exposure.head_type, 16);
    // The KX-L frame is full size whatever the binning, so its packed rows equal the simulator's
    // frame exactly.
    EXPECT_EQ(fits.pixels, rig.controller.last_frame());

    DisplayContext display = rig.station.display();
    // Drawing the light frame makes it the shown one, and the next save overwrites the same path
    // with it.
    show_light_auto(display);
    save_shown_frame_fits(rig.station, path);
    fits = read_fits_frame(path);
    EXPECT_EQ(fits.type, ImageType::light);
    EXPECT_EQ(fits.pixels[0], rig.station.frames.light_frame[0]);

    save_shown_frame_fits(rig.station, path_of(data, "missing/shown.fits"));
    EXPECT_EQ(rig.panel.status().rfind(" 保存できません: ", 0), 0u);
    // Only this failed write beeps; the earlier "nothing shown" refusal did not.
    EXPECT_EQ(rig.panel.beeps, 1);
}

TEST(ExposureRecord, IsNotedWhereTheExposureStarts) {
    SimulatorOptions options = instant_simulator();
    options.instant = false;  // the reply comes when the exposure time has passed
    Rig rig(options);
    rig.link(4, 1);
    rig.station.settings.exposure_ms = 400;
    rig.station.camera.exposure_margin = std::chrono::milliseconds(2000);
    rig.station.camera.state.last_celsius = -20.0;
    const auto before = std::chrono::system_clock::now();
    take_light_frame(rig.station);
    const auto after = std::chrono::system_clock::now();

    const ExposureRecord& record = rig.station.frames.light_exposure;
    // The start is copied from the record itself, so this compares head, binning, exposure time
    // and temperature only.
    EXPECT_EQ(record, (ExposureRecord{4, 1, 400, -20.0, record.start}));
    EXPECT_GE(record.start, before);
    // A start at least 400 ms before the call returned shows it was noted as the exposure began,
    // not when its reply arrived.
    EXPECT_LE(record.start, after - std::chrono::milliseconds(400));
    // A light exposure leaves the dark frame's record at its default.
    EXPECT_EQ(rig.station.frames.dark_exposure, ExposureRecord{});
}

TEST(ExposureRecord, ACaptureNotesTheExposureTheControllerWasGivenForTheFrame) {
    QTemporaryDir data;
    KeepingRig rig(data, 4, 1);
    rig.link(4, 1);
    rig.station.settings.exposure_ms = 50;
    // The settings take a new exposure time in the first pause of the capture: the controller
    // hears it before the frame's exposure, and the record names what it was told.
    rig.panel.on_events = [&rig] {
        // Every pause sets 999, so it is already in place before the frame's exposure command goes
        // out.
        rig.station.settings.exposure_ms = 999;
        if (rig.panel.status() == " ダウンロード完了") stop_capture(rig.station);
    };
    start_capture(rig.station);
    EXPECT_EQ(rig.controller.exposure_ms(), 999);
    // The record holds the exposure time the controller was given for the frame, not the 50 ms set
    // before the capture began.
    EXPECT_EQ(rig.station.frames.light_exposure.exposure_ms, 999);
}

}  // namespace
}  // namespace kx::test
