/*
 * Keeps this program's own options in an INI file through QSettings and gives the per-user paths
 * for that file and the data folder. read_user_options starts from the defaults and replaces each
 * one only when a helper can read its key; a value that cannot be used falls back to that field's
 * default. write_user_options stores the format as a word, the quality as a number and the flags
 * as booleans, then syncs and checks the status. That status check is the only way a write failure
 * reaches the caller.
 */
#include "settings/user_options.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include "common/errors.h"

namespace kx {

namespace {

constexpr const char* application_folder = "kxlive";

// Keys as they stand in the file. Values are written as words, not enum numbers, so a hand-edited
// file reads plainly.
constexpr const char* key_snapshot_format = "snapshot/format";
constexpr const char* key_jpeg_quality = "snapshot/jpeg_quality";
constexpr const char* key_fits_beside_snapshot = "fits/beside_snapshot";
constexpr const char* key_keep_dark_frame = "fits/keep_dark_frame";

// An enum value outside the listed cases also falls through to "bmp".
const char* format_word(SnapshotFormat format) {
    switch (format) {
        case SnapshotFormat::png:
            return "png";
        case SnapshotFormat::jpeg:
            return "jpeg";
        case SnapshotFormat::bmp:
            break;
    }
    return "bmp";
}

// Case and surrounding blanks do not matter, so " JPG" reads as jpeg. A missing key arrives here
// as an empty text and keeps the fallback.
SnapshotFormat format_from_word(const QString& word, SnapshotFormat fallback) {
    const QString lower = word.trimmed().toLower();
    if (lower == "bmp") return SnapshotFormat::bmp;
    if (lower == "png") return SnapshotFormat::png;
    if (lower == "jpeg" || lower == "jpg") return SnapshotFormat::jpeg;
    return fallback;
}

// A non-number, or a number outside 1..100 such as 0 or 101, keeps the fallback; "85" gives 85.
int quality_from(const QVariant& value, int fallback) {
    bool ok = false;
    const int quality = value.toInt(&ok);
    if (!ok || quality < lowest_jpeg_quality || quality > highest_jpeg_quality) return fallback;
    return quality;
}

// "true"/"false" as QSettings writes them, and 1/0 as a person might type them; anything else
// keeps the default.
bool flag_from(const QVariant& value, bool fallback) {
    const QString text = value.toString().trimmed().toLower();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return fallback;
}

QString q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

std::filesystem::path default_user_options_path() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(folder.toStdString()) / application_folder / "kxlive.conf";
}

std::filesystem::path default_data_folder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(folder.toStdString()) / application_folder;
}

UserOptions read_user_options(const std::filesystem::path& path) {
    // The error_code keeps exists() from throwing, so a path that cannot be examined reads as a
    // missing file.
    const UserOptions defaults;
    UserOptions options;
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return options;
    const QSettings file(q(path), QSettings::IniFormat);
    options.snapshot.format =
        format_from_word(file.value(key_snapshot_format).toString(), defaults.snapshot.format);
    options.snapshot.jpeg_quality =
        quality_from(file.value(key_jpeg_quality), defaults.snapshot.jpeg_quality);
    options.fits_beside_snapshot =
        flag_from(file.value(key_fits_beside_snapshot), defaults.fits_beside_snapshot);
    options.keep_dark_frame = flag_from(file.value(key_keep_dark_frame), defaults.keep_dark_frame);
    return options;
}

void write_user_options(const std::filesystem::path& path, const UserOptions& options) {
    QSettings file(q(path), QSettings::IniFormat);
    file.setValue(key_snapshot_format, format_word(options.snapshot.format));
    file.setValue(key_jpeg_quality, options.snapshot.jpeg_quality);
    file.setValue(key_fits_beside_snapshot, options.fits_beside_snapshot);
    file.setValue(key_keep_dark_frame, options.keep_dark_frame);
    // sync() writes now, so status() below reports this write and not an earlier state.
    file.sync();
    if (file.status() != QSettings::NoError) {
        throw FileWriteError(" オプションを保存できません: " + path.string());
    }
}

}  // namespace kx
