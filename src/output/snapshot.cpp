#include "output/snapshot.h"

#include <QImageWriter>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cstdio>

#include "common/errors.h"
#include "output/write_failure.h"

namespace kx {

namespace {

// The name loses its last four characters (its ".bmp", usually) before the suffix goes on.
// Characters, not bytes: a Japanese name must not be cut inside a character.
std::string without_last_characters(const std::string& text, int count) {
    std::size_t end = text.size();
    for (int i = 0; i < count && end > 0; ++i) {
        --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(0, end);
}

std::string sequence_suffix(std::int64_t counter) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(counter));
    return buffer;
}

// "hh:mm:ss" without its colons.
std::string time_suffix(const LocalTime& now) {
    const std::string clock = time_text(now);
    return clock.substr(0, 2) + clock.substr(3, 2) + clock.substr(6, 2);
}

}  // namespace

void make_snapshot_name(SnapshotState& state, const Settings& settings, const LocalTime& now) {
    if (settings.naming_mode == 0) {
        state.current_save_name = settings.save_file_name;
        return;
    }
    std::string suffix;
    if (settings.naming_mode == 1) {
        ++state.sequence_counter;
        suffix = sequence_suffix(state.sequence_counter);
    } else {
        suffix = time_suffix(now);
    }
    state.current_save_name = without_last_characters(settings.save_file_name, 4) + suffix + ".bmp";
}

std::string snapshot_path(const SnapshotState& state, const Settings& settings) {
    return settings.save_folder + state.current_save_name;
}

void save_snapshot(const SnapshotState& state, const Settings& settings, const Picture& picture) {
    const std::string path = snapshot_path(state, settings);
    // A BMP of 24-bit rows, each padded to four bytes, behind its two headers.
    const std::uintmax_t bmp_size =
        54 + static_cast<std::uintmax_t>((picture.image.width() * 3 + 3) / 4 * 4) *
                 static_cast<std::uintmax_t>(std::max(picture.image.height(), 0));
    auto failed = [&path, bmp_size](const QString& reason) {
        return FileWriteError(" 保存できません: " + path + " (" +
                              write_failure_reason(path, bmp_size, reason.toStdString()) + ")");
    };

    // QSaveFile writes beside the target and renames over it on commit, so a reader of the
    // folder (a web page, the uploader) sees the old picture or the new one, never half of one.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) throw failed(file.errorString());
    QImageWriter writer(&file, "BMP");
    if (!writer.write(picture.image.convertToFormat(QImage::Format_RGB888))) {
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        throw failed(reason);
    }
    if (!file.commit()) throw failed(file.errorString());
}

}  // namespace kx
