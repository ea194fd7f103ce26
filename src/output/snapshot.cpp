#include "output/snapshot.h"

#include <QImageWriter>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/errors.h"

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
        if (!state.numbering_resumed) {
            state.numbering_resumed = true;
            state.sequence_counter =
                std::max(state.sequence_counter, highest_saved_number(settings));
        }
        ++state.sequence_counter;
        suffix = sequence_suffix(state.sequence_counter);
    } else {
        suffix = time_suffix(now);
    }
    state.current_save_name = without_last_characters(settings.save_file_name, 4) + suffix + ".bmp";
}

std::int64_t highest_saved_number(const Settings& settings) {
    namespace fs = std::filesystem;
    // The folder text is a plain prefix: "c:\\img" makes names beginning with "img" beside it.
    const fs::path prefix(settings.save_folder +
                          without_last_characters(settings.save_file_name, 4));
    fs::path folder = prefix.parent_path();
    if (folder.empty()) folder = ".";
    const std::string start = prefix.filename().string();
    constexpr std::string_view extension = ".bmp";
    constexpr std::size_t longest_number = 18;  // stays inside int64

    std::int64_t highest = 0;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() < start.size() + 4 + extension.size()) continue;
        if (name.compare(0, start.size(), start) != 0) continue;
        if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        const std::string digits =
            name.substr(start.size(), name.size() - start.size() - extension.size());
        if (digits.size() > longest_number) continue;
        std::int64_t number = 0;
        bool all_digits = true;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                all_digits = false;
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (all_digits) highest = std::max(highest, number);
    }
    return highest;
}

std::string snapshot_path(const SnapshotState& state, const Settings& settings) {
    return settings.save_folder + state.current_save_name;
}

void save_snapshot(const SnapshotState& state, const Settings& settings, const Picture& picture) {
    const std::string path = snapshot_path(state, settings);
    auto failed = [&path](const QString& reason) {
        return FileWriteError(" 保存できません: " + path + " (" + reason.toStdString() + ")");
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
