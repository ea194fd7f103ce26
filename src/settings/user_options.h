#pragma once
// Options of this program's own that KXHOSTPC.INI has no line for. They live in the user's XDG
// configuration (QSettings, INI format), so the sixteen lines of the settings file stay exactly
// as other copies of the program read them. Window-free: QtCore only.
//
// Adding an option: a field with its default here, one line each in read_user_options and
// write_user_options (user_options.cpp), and a control in the options dialog.
#include <filesystem>

namespace kx {

enum class SnapshotFormat { bmp, png, jpeg };

// How a snapshot of the continuous capture is written and published.
struct SnapshotEncoding {
    SnapshotFormat format = SnapshotFormat::bmp;
    int jpeg_quality = 85;  // 1..100, only for JPEG

    bool operator==(const SnapshotEncoding&) const = default;
};

inline constexpr int lowest_jpeg_quality = 1;
inline constexpr int highest_jpeg_quality = 100;

struct UserOptions {
    SnapshotEncoding snapshot;
    // Every captured frame also as 16-bit FITS beside its snapshot, same name with ".fits".
    bool fits_beside_snapshot = false;
    // The last dark frame is kept in the data folder and used again after a restart.
    bool keep_dark_frame = true;

    bool operator==(const UserOptions&) const = default;
};

// $XDG_CONFIG_HOME/kxlive/kxlive.conf (~/.config when unset).
std::filesystem::path default_user_options_path();

// $XDG_DATA_HOME/kxlive (~/.local/share when unset): the kept dark frame.
std::filesystem::path default_data_folder();

// Never throws: a missing file gives the defaults, a value that cannot be used its default.
UserOptions read_user_options(const std::filesystem::path& path);

// Throws FileWriteError (what() is the status-line text); QSettings replaces the file whole.
void write_user_options(const std::filesystem::path& path, const UserOptions& options);

}  // namespace kx
