/*
 * Keeps a numbered history of operator messages in a fixed-size ring and mirrors each one as a
 * line in an append-only file that rotates by size. It also tracks the last save and upload
 * outcomes from the wording of status texts and notes. Every public method takes the one mutex, so
 * add can run on one thread while entries_after and the result readers run on another; a reader
 * asks for entries_after the last number it saw to get only new ones.
 */
#include "common/message_log.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kx {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

const char* kind_name(LogKind kind) {
    switch (kind) {
        case LogKind::status:
            return "状態";
        case LogKind::message_box:
            return "通知";
        case LogKind::note:
            return "記録";
    }
    return "";
}

}  // namespace

MessageLog::MessageLog(std::size_t kept_entries)
    : kept_entries_(std::max<std::size_t>(kept_entries, 1)) {}

bool MessageLog::open_file(const std::filesystem::path& path, LogFileLimits limits) {
    std::lock_guard lock(mutex_);
    file_.close();
    path_ = path;
    limits_ = limits;
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A file that does not exist yet reports an error here, so its size counts as 0 and appending
    // starts from an empty count.
    file_bytes_ = error ? 0 : size;
    file_.open(path, std::ios::app | std::ios::binary);
    if (!file_) {
        file_problem_ = "記録ファイルを開けません: " + path.string();
        return false;
    }
    file_problem_.clear();
    return true;
}

void MessageLog::add(const LocalTime& time, LogKind kind, const std::string& text) {
    std::lock_guard lock(mutex_);
    LogEntry entry{++last_number_, time, kind, text};

    // The texts the capture gives every frame, as the operator reads them on the status line.
    const auto set = [&](LastResult& result, bool ok) {
        result = LastResult{true, ok, time, text};
    };
    if (kind == LogKind::status) {
        // A success may carry a note said once ("Put bin OK: ...").
        if (text == "Put bin OK" || starts_with(text, "Put bin OK: ")) {
            set(last_upload_, true);
        } else if (starts_with(text, "Put bin NG:")) {
            set(last_upload_, false);
        } else if (starts_with(text, " 保存できません")) {
            set(last_save_, false);
        }
    } else if (kind == LogKind::note && starts_with(text, saved_note_prefix)) {
        set(last_save_, true);
    }

    // log_line must read the entry before it is moved into the ring below.
    if (file_.is_open()) write_line(log_line(entry) + "\n");
    if (entries_.size() < kept_entries_) {
        entries_.push_back(std::move(entry));
    } else {
        // Once full, the oldest slot is overwritten and next_ steps on, so next_ keeps pointing at
        // the oldest: with 3 kept, the fourth entry replaces slot 0 and next_ becomes 1.
        entries_[next_] = std::move(entry);
        next_ = (next_ + 1) % kept_entries_;
    }
}

void MessageLog::write_line(const std::string& line) {
    // An empty file takes any line, however long. With the 1 MiB default and 1,048,500 bytes
    // written, a 100-byte line gives 1,048,600 > 1,048,576 and rotates first.
    if (file_bytes_ > 0 && file_bytes_ + line.size() > limits_.max_bytes) rotate();
    file_ << line;
    file_.flush();  // a night's record must survive the program being killed
    file_bytes_ += line.size();
    if (!file_) file_problem_ = "記録ファイルに書けません: " + path_.string();
}

void MessageLog::rotate() {
    file_.close();
    std::error_code ignored;
    const auto numbered = [this](int n) {
        return std::filesystem::path(path_.string() + "." + std::to_string(n));
    };
    // With 3 kept files, .3 is removed, .2 becomes .3, .1 becomes .2 and the current file becomes
    // .1; with none kept, the full file is simply deleted. Errors are ignored, so a missing
    // numbered file just leaves a gap.
    if (limits_.kept_files < 1) {
        std::filesystem::remove(path_, ignored);
    } else {
        std::filesystem::remove(numbered(limits_.kept_files), ignored);
        for (int n = limits_.kept_files - 1; n >= 1; --n) {
            std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
        }
        std::filesystem::rename(path_, numbered(1), ignored);
    }
    file_.open(path_, std::ios::trunc | std::ios::binary);
    file_bytes_ = 0;
}

std::vector<LogEntry> MessageLog::entries_after(std::uint64_t number) const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> found;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Starting at next_ yields oldest first; before the ring fills, next_ stays 0 and the
        // vector is already in arrival order.
        const LogEntry& entry = entries_[(next_ + i) % entries_.size()];
        if (entry.number > number) found.push_back(entry);
    }
    return found;
}

std::uint64_t MessageLog::last_number() const {
    std::lock_guard lock(mutex_);
    return last_number_;
}

LastResult MessageLog::last_save() const {
    std::lock_guard lock(mutex_);
    return last_save_;
}

LastResult MessageLog::last_upload() const {
    std::lock_guard lock(mutex_);
    return last_upload_;
}

std::string MessageLog::file_problem() const {
    std::lock_guard lock(mutex_);
    return file_problem_;
}

std::filesystem::path MessageLog::file_path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::filesystem::path default_log_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG folders must be absolute; a relative value is ignored, as desktops ignore it.
    if (state && state[0] == '/') return std::filesystem::path(state) / "kxlive" / "kxlive.log";
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the working folder.
    const std::filesystem::path base = home && home[0] ? home : ".";
    return base / ".local" / "state" / "kxlive" / "kxlive.log";
}

std::string log_line(const LogEntry& entry) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", entry.time.year,
                  entry.time.month, entry.time.day, entry.time.hour, entry.time.minute,
                  entry.time.second, entry.time.millisecond);
    std::string text;
    text.reserve(entry.text.size());
    for (std::size_t i = 0; i < entry.text.size(); ++i) {
        const char c = entry.text[i];
        // The CR of a CR LF pair is skipped, so the pair gives one " / " and not two; a lone CR or
        // LF gives one as well.
        if (c == '\r' && i + 1 < entry.text.size() && entry.text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            text += " / ";
        } else {
            text.push_back(c);
        }
    }
    return std::string(stamp) + " [" + kind_name(entry.kind) + "] " + text;
}

std::string without_secret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 4)) {
        text.replace(at, secret.size(), "****");
    }
    return text;
}

}  // namespace kx
