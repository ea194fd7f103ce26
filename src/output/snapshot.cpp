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

// PNG is lossless at every setting; Qt's "quality" only picks zlib's effort. On a noisy sky frame
// 75 writes a file a third smaller than Qt's default in a fifth of the time (frame_output_bench).
constexpr int png_writer_quality = 75;

const char* extension_of(SnapshotFormat format) {
    switch (format) {
        case SnapshotFormat::png:
            return ".png";
        case SnapshotFormat::jpeg:
            return ".jpg";
        case SnapshotFormat::bmp:
            break;
    }
    return ".bmp";
}

const char* writer_format(SnapshotFormat format) {
    switch (format) {
        case SnapshotFormat::png:
            return "PNG";
        case SnapshotFormat::jpeg:
            return "JPEG";
        case SnapshotFormat::bmp:
            break;
    }
    return "BMP";
}

bool already_has_extension_of(const std::string& extension, SnapshotFormat format) {
    const QString lower = QString::fromStdString(extension).toLower();
    if (format == SnapshotFormat::jpeg) return lower == ".jpg" || lower == ".jpeg";
    return lower == QString::fromLatin1(extension_of(format));
}

}  // namespace

std::string fixed_snapshot_name(const Settings& settings, const SnapshotEncoding& encoding) {
    const std::string& name = settings.save_file_name;
    if (encoding.format == SnapshotFormat::bmp) return name;
    // The extension is what follows the last dot of the name's last component.
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    const bool has_dot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (has_dot && already_has_extension_of(name.substr(dot), encoding.format)) return name;
    return (has_dot ? name.substr(0, dot) : name) + extension_of(encoding.format);
}

void make_snapshot_name(SnapshotState& state, const Settings& settings, const LocalTime& now,
                        const SnapshotEncoding& encoding) {
    if (settings.naming_mode == 0) {
        state.current_save_name = fixed_snapshot_name(settings, encoding);
        return;
    }
    std::string suffix;
    if (settings.naming_mode == 1) {
        ++state.sequence_counter;
        suffix = sequence_suffix(state.sequence_counter);
    } else {
        suffix = time_suffix(now);
    }
    state.current_save_name = without_last_characters(settings.save_file_name, 4) + suffix +
                              extension_of(encoding.format);
}

std::string snapshot_path(const SnapshotState& state, const Settings& settings) {
    return settings.save_folder + state.current_save_name;
}

void save_snapshot(const SnapshotState& state, const Settings& settings, const Picture& picture,
                   const SnapshotEncoding& encoding) {
    const std::string path = snapshot_path(state, settings);
    // A BMP of 24-bit rows, each padded to four bytes, behind its two headers: the most any of
    // the formats writes for this picture.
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
    QImageWriter writer(&file, writer_format(encoding.format));
    if (encoding.format == SnapshotFormat::jpeg) writer.setQuality(encoding.jpeg_quality);
    if (encoding.format == SnapshotFormat::png) writer.setQuality(png_writer_quality);
    if (!writer.write(picture.image.convertToFormat(QImage::Format_RGB888))) {
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        throw failed(reason);
    }
    if (!file.commit()) throw failed(file.errorString());
}

}  // namespace kx
