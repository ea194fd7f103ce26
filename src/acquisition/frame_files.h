#pragma once
// FITS files of the store's frames: the menu command that saves the frame on screen, the FITS
// twin of every snapshot, and the dark frame kept in the data folder from one run to the next.
#include <chrono>
#include <filesystem>
#include <string>

#include "acquisition/station.h"
#include "frames/exposure_record.h"

namespace kx {

inline constexpr const char* kept_dark_file_name = "last_dark.fits";
inline constexpr const char* no_frame_shown_message = " 保存する画像が表示されていません";

// Noted as an exposure starts (head, binning, exposure time, last temperature, UTC time); the
// frame takes it over once its download has finished.
ExposureRecord exposure_starting(const Station& station);

// The menu command: the light or dark frame on screen as FITS at `path`. Reports success or
// failure on the status line itself and never throws.
void save_shown_frame_fits(Station& station, const std::filesystem::path& path);

// A name for that file: save_folder, "light_" or "dark_", the exposure's local date and time.
std::filesystem::path suggested_fits_path(const Station& station);

// After a snapshot has been saved: its FITS twin (same name, ".fits") when the options ask for
// it. A failure is reported as a failed snapshot is, on the status line with a beep.
void save_fits_beside_snapshot(Station& station);

// After a dark download: the dark frame to data_folder/last_dark.fits when the options keep it.
// A failure is reported on the status line with a beep; the frame in the store stays usable.
void keep_dark_frame(Station& station);

// At start-up: the kept dark becomes the store's dark frame when it was taken with the head and
// binning the settings now name. The status line says which dark is in use, or why the kept one
// is not; with no kept dark it says nothing.
void restore_kept_dark(Station& station);

// " 前回のダークを使用: 10ﾐﾘ秒 -10.2℃ 3時間前": exposure, temperature and age of a kept dark.
std::string kept_dark_text(const ExposureRecord& exposure,
                           std::chrono::system_clock::time_point now);

}  // namespace kx
