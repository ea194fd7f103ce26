#pragma once
// What the operator was told, with its time: every status text, message box and log note, kept in
// memory for the log window and appended to a file that rotates by size, so an unattended night
// can be read in the morning. Fed from the thread the station runs on, read from the window's.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/local_time.h"

namespace kx {

enum class LogKind { status, message_box, note };

struct LogEntry {
    std::uint64_t number = 0;  // 1, 2, ... in order of arrival
    LocalTime time;
    LogKind kind = LogKind::status;
    std::string text;
};

// The last outcome of a job that repeats every frame (saving the snapshot, uploading it).
struct LastResult {
    bool known = false;
    bool ok = false;
    LocalTime time;
    std::string text;
};

// The note the capture leaves for a snapshot written whole; the rest of the note is its path.
inline constexpr const char* saved_note_prefix = "保存しました: ";

struct LogFileLimits {
    std::uintmax_t max_bytes = 1024 * 1024;  // one file; then it becomes .1, .1 becomes .2, ...
    int kept_files = 3;                      // older files beside the current one
};

class MessageLog {
  public:
    explicit MessageLog(std::size_t kept_entries = 5000);

    // Appends to `path` from now on (its folder is created). False, with the reason in
    // file_problem(), when it cannot be opened: the log then lives in memory only.
    bool open_file(const std::filesystem::path& path, LogFileLimits limits = {});

    void add(const LocalTime& time, LogKind kind, const std::string& text);

    // The entries still held whose number is above `number`, oldest first.
    std::vector<LogEntry> entries_after(std::uint64_t number) const;
    std::uint64_t last_number() const;
    LastResult last_save() const;
    LastResult last_upload() const;
    std::string file_problem() const;
    std::filesystem::path file_path() const;

  private:
    void write_line(const std::string& line);
    void rotate();

    mutable std::mutex mutex_;
    std::size_t kept_entries_;
    std::vector<LogEntry> entries_;  // a ring once full: oldest at entries_[next_ % size]
    std::size_t next_ = 0;
    std::uint64_t last_number_ = 0;
    LastResult last_save_, last_upload_;
    std::filesystem::path path_;
    LogFileLimits limits_;
    std::ofstream file_;
    std::uintmax_t file_bytes_ = 0;
    std::string file_problem_;
};

// $XDG_STATE_HOME/kxlive/kxlive.log, or ~/.local/state/kxlive/kxlive.log without it.
std::filesystem::path default_log_path();

// "2026-07-04 21:05:09.250 [状態] text": one line, line breaks inside the text shown as " / ".
std::string log_line(const LogEntry& entry);

// The text with every occurrence of `secret` replaced by "****"; an empty secret hides nothing.
std::string without_secret(std::string text, const std::string& secret);

}  // namespace kx
