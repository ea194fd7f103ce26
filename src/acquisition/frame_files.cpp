/*
 * Writes the store's light and dark frames as FITS files and reads the kept dark back at start-up.
 * Each write builds a FitsFrame view over the store, skips a frame whose width or height is 0, and
 * turns a FileWriteError into a status message with a beep. Reading the kept dark checks its type,
 * head, binning and size against the current settings before copying it into the store with its
 * extremes and exposure record.
 */
#include "acquisition/frame_files.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/errors.h"
#include "common/number_text.h"
#include "output/fits_file.h"

namespace kx {

namespace {

// Rows in the store are buffer_columns apart whatever the frame's width, so the view carries that
// stride along with the frame's own size.
FitsFrame light_fits(const FrameStore& frames) {
    return FitsFrame{frames.light_frame.data(), frames.light_width,
                     frames.light_height,       buffer_columns,
                     ImageType::light,          frames.light_exposure};
}

FitsFrame dark_fits(const FrameStore& frames) {
    return FitsFrame{frames.dark_frame.data(), frames.dark_width, frames.dark_height,
                     buffer_columns,           ImageType::dark,   frames.dark_exposure};
}

// A failed or mismatched download sets the size to 0, which this rejects.
bool has_frame(const FitsFrame& frame) { return frame.width > 0 && frame.height > 0; }

// A file that could not be written is said as a failed snapshot is: the status line, which the
// next message soon replaces, and a beep for an operator away from the screen.
void report_write_failure(Station& station, const FileWriteError& failure) {
    station.panel.set_status(failure.what());
    station.panel.beep();
}

std::string binning_name(std::int16_t binning) {
    // Binning 2 gives "2x2"; 1 is named as no binning.
    return binning == 1 ? "ビニングなし" : plain_number(binning) + "x" + plain_number(binning);
}

std::string age_text(std::chrono::system_clock::duration age) {
    // A start later than now, as after the clock moved back, counts as 0 minutes.
    const long long minutes =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::minutes>(age).count());
    if (minutes < 60) return std::to_string(minutes) + "分前";
    // Under an hour it counts minutes, under two days hours, else days: 90 minutes reads 1 hour,
    // 3000 minutes (50 hours) reads 2 days.
    if (minutes < 48 * 60) return std::to_string(minutes / 60) + "時間前";
    return std::to_string(minutes / (24 * 60)) + "日前";
}

}  // namespace

ExposureRecord exposure_starting(const Station& station) {
    const CameraState& camera = station.camera.state;
    ExposureRecord record;
    record.head_type = station.settings.head_type;
    // The values the controller holds; a capture tells it every change before the next frame.
    record.binning = camera.sent_binning.value_or(station.settings.binning);
    record.exposure_ms = camera.sent_exposure_ms.value_or(station.settings.exposure_ms);
    record.ccd_celsius = station.camera.state.last_celsius;
    record.start = std::chrono::system_clock::now();
    return record;
}

void save_shown_frame_fits(Station& station, const std::filesystem::path& path) {
    const Picture& picture = station.picture;
    const FitsFrame frame =
        picture.shown == ShownFrame::dark ? dark_fits(station.frames) : light_fits(station.frames);
    // With nothing shown, the light view was built above but is refused here, as is an empty
    // frame.
    if (picture.shown == ShownFrame::none || !has_frame(frame)) {
        station.panel.set_status(no_frame_shown_message);
        return;
    }
    try {
        write_fits_frame(path, frame);
        station.panel.set_status(" FITSで保存しました: " + path.string());
    } catch (const FileWriteError& failure) {
        report_write_failure(station, failure);
    }
}

std::filesystem::path suggested_fits_path(const Station& station) {
    const bool dark = station.picture.shown == ShownFrame::dark;
    const ExposureRecord& exposure =
        dark ? station.frames.dark_exposure : station.frames.light_exposure;
    const std::time_t start = std::chrono::system_clock::to_time_t(exposure.start);
    std::tm local{};
    localtime_r(&start, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The folder is joined by plain string concatenation, so save_folder must end with its
    // separator. The stamp is year, month, day, an underscore, then hour, minute, second in local
    // time.
    return std::filesystem::path(station.settings.save_folder + (dark ? "dark_" : "light_") +
                                 stamp + ".fits");
}

void save_fits_beside_snapshot(Station& station) {
    if (!station.options.fits_beside_snapshot) return;
    const FitsFrame frame = light_fits(station.frames);
    if (!has_frame(frame)) return;
    try {
        write_fits_frame(fits_path_beside(snapshot_path(station.snapshot, station.settings)),
                         frame);
    } catch (const FileWriteError& failure) {
        report_write_failure(station, failure);
    }
}

void keep_dark_frame(Station& station) {
    // An empty data_folder turns keeping off, as it does for restore_kept_dark.
    if (!station.options.keep_dark_frame || station.data_folder.empty()) return;
    const FitsFrame frame = dark_fits(station.frames);
    if (!has_frame(frame)) return;
    const std::filesystem::path path = station.data_folder / kept_dark_file_name;
    try {
        std::error_code error;
        // The error_code form does not throw; its failure becomes a FileWriteError so it is
        // reported like a failed write.
        std::filesystem::create_directories(station.data_folder, error);
        if (error) {
            throw FileWriteError(" 保存できません: " + station.data_folder.string() + " (" +
                                 error.message() + ")");
        }
        write_fits_frame(path, frame);
    } catch (const FileWriteError& failure) {
        report_write_failure(station, failure);
    }
}

void restore_kept_dark(Station& station) {
    if (!station.options.keep_dark_frame || station.data_folder.empty()) return;
    const std::filesystem::path path = station.data_folder / kept_dark_file_name;
    std::error_code missing;
    // An error while checking counts as no kept dark: exists returns false and start-up stays
    // silent.
    if (!std::filesystem::exists(path, missing)) return;

    OperatorPanel& panel = station.panel;
    const Settings& settings = station.settings;
    FitsFrameFile kept;
    try {
        kept = read_fits_frame(path);
    } catch (const FileReadError& failure) {
        panel.set_status(std::string(" 前回のダークを読めません: ") + failure.what());
        return;
    }
    const ExposureRecord& exposure = kept.exposure;
    // The checks run in order: file type, head, binning, then size. The first that fails is named
    // on the status line, and the store's dark is left untouched.
    if (kept.type != ImageType::dark) {
        panel.set_status(" 前回のダークを読めません: " + path.string() + " (not a dark frame)");
        return;
    }
    // A dark of another head or binning has other pixels under each cell: subtracting it would
    // print its hot pixels onto the light frame instead of removing them.
    if (exposure.head_type != settings.head_type) {
        panel.set_status(" 前回のダークはヘッドが違うので使いません (" +
                         instrument_name(exposure.head_type) + ")");
        return;
    }
    if (exposure.binning != settings.binning) {
        panel.set_status(" 前回のダークはビニングが違うので使いません (" +
                         binning_name(exposure.binning) + ")");
        return;
    }
    // The size must equal the frame the current settings expose, so the dark lines up cell for
    // cell with the next light frame.
    const FrameSize size = frame_size_for(settings);
    if (kept.width != size.width || kept.height != size.height) {
        panel.set_status(" 前回のダークを読めません: " + path.string() + " (" +
                         std::to_string(kept.width) + " x " + std::to_string(kept.height) + ")");
        return;
    }

    FrameStore& frames = station.frames;
    std::int32_t most = -1;
    std::int32_t least = INT32_MAX;
    // Rows are copied one at a time because the file packs them kept.width apart while the store
    // spaces them by its own row length. The extremes are gathered on the way, as a download
    // gathers them.
    for (int row = 0; row < kept.height; ++row) {
        const std::int32_t* source = kept.pixels.data() + std::size_t(row) * kept.width;
        std::copy(source, source + kept.width, frames.dark_frame.begin() + cell(0, row));
        const auto [low, high] = std::minmax_element(source, source + kept.width);
        most = std::max(most, *high);
        least = std::min(least, *low);
    }
    frames.dark_width = kept.width;
    frames.dark_height = kept.height;
    frames.dark_max = most;
    frames.dark_min = least;
    // The kept record is used, not a fresh one, so the saved temperature and time stay with the
    // restored dark.
    frames.dark_exposure = exposure;
    panel.set_status(kept_dark_text(exposure, std::chrono::system_clock::now()));
}

std::string kept_dark_text(const ExposureRecord& exposure,
                           std::chrono::system_clock::time_point now) {
    const std::string temperature =
        exposure.ccd_celsius ? plain_number(*exposure.ccd_celsius) + "℃" : "温度不明";
    // A zero start time counts as unknown rather than as an age of decades.
    const std::string age = exposure.start == std::chrono::system_clock::time_point{}
                                ? "日時不明"
                                : age_text(now - exposure.start);
    return " 前回のダークを使用: " + plain_number(exposure.exposure_ms) + "ﾐﾘ秒 " + temperature +
           " " + age;
}

}  // namespace kx
