#include "settings/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/number_text.h"

namespace kx {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// One field as it stands in the file, before any rule is applied.
struct RawField {
    enum class State { present, missing, malformed } state = State::missing;
    std::string bytes;
    int line = 0;  // where the field begins, 1 for the first line
};

// Walks the file's bytes field by field the way the file has always been read: blanks before a
// field are skipped; a field ends at a comma or the line end, a text that opens with a double
// quote at the closing quote; the blanks after a field and the comma or line end closing it are
// consumed. A line end is CR LF, LF or CR. Unlike the old reader a damaged field never spills
// into the next line, so one bad line costs one value.
class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

    RawField number_field() {
        RawField field = begin();
        if (field.state == RawField::State::missing) return field;
        const std::size_t start = position_;
        while (!at_end() && peek() != ',' && !is_line_end(peek())) ++position_;
        std::size_t end = position_;
        while (end > start && is_blank(bytes_[end - 1])) --end;
        field.bytes = std::string(bytes_.substr(start, end - start));
        close_field();
        return field;
    }

    RawField text_field() {
        RawField field = begin();
        if (field.state == RawField::State::missing) return field;
        if (peek() == '"') {
            std::size_t closing = position_ + 1;
            while (closing < bytes_.size() && bytes_[closing] != '"' &&
                   !is_line_end(bytes_[closing])) {
                ++closing;
            }
            if (closing >= bytes_.size() || bytes_[closing] != '"') {
                field.state = RawField::State::malformed;
                position_ = closing;
                close_field();
                return field;
            }
            field.bytes = std::string(bytes_.substr(position_ + 1, closing - position_ - 1));
            position_ = closing + 1;
        } else {
            const std::size_t start = position_;
            while (!at_end() && peek() != ',' && !is_line_end(peek())) ++position_;
            std::size_t end = position_;
            while (end > start && is_blank(bytes_[end - 1])) --end;
            field.bytes = std::string(bytes_.substr(start, end - start));
        }
        close_field();
        return field;
    }

  private:
    RawField begin() {
        RawField field;
        skip_blanks();
        field.line = line_;
        field.state = at_end() ? RawField::State::missing : RawField::State::present;
        return field;
    }
    bool at_end() const { return position_ >= bytes_.size(); }
    char peek() const { return bytes_[position_]; }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++position_;
    }
    void close_field() {
        skip_blanks();
        // What follows a closing quote up to the line end belongs to no field.
        while (!at_end() && peek() != ',' && !is_line_end(peek())) ++position_;
        if (at_end()) return;
        if (peek() == '\r') {
            ++position_;
            if (!at_end() && peek() == '\n') ++position_;
            ++line_;
        } else if (peek() == '\n') {
            ++position_;
            ++line_;
        } else {
            ++position_;  // the comma
        }
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
    int line_ = 1;
};

// The whole field must be a plain decimal number: sign, digits with an optional point, optional
// exponent.
bool is_number_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
    }
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        bool exponent_digits = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, exponent_digits = true;
        if (!exponent_digits) return false;
    }
    return i == text.size();
}

std::string errno_text(int error) { return std::strerror(error); }

std::string line_list(const std::vector<int>& lines) {
    std::string text;
    for (const int line : lines) {
        if (!text.empty()) text += ",";
        text += std::to_string(line);
    }
    return text;
}

SettingsReadResult unusable(const std::filesystem::path& path, std::string problem) {
    SettingsReadResult result;
    result.file.path = path;
    result.from_defaults = true;
    result.problem = std::move(problem);
    return result;
}

std::string text_line(const std::string& bytes) {
    return needs_quotes(bytes) ? '"' + bytes + '"' : bytes;
}

std::string number_line(double value) { return shown_number(value) + " "; }

[[noreturn]] void fail_write(const std::filesystem::path& path, const std::string& reason) {
    throw FileWriteError(" 設定ファイル " + path.string() + " を書けません (" + reason + ")");
}

std::filesystem::path directory_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Temporaries carry the writer's process id, so a later start can tell one whose writer is gone
// from one another running copy is about to rename into place.
std::string temporary_prefix(const std::filesystem::path& path) {
    return path.filename().string() + ".tmp-";
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            fail_write(path, errno_text(errno));
        }
        written += static_cast<std::size_t>(put);
    }
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Puts `bytes` at `path` whole or not at all, readable by the owner only (it holds the FTP
// password). The bytes first go to an unnamed file in the same directory, which the kernel drops
// if the program dies before it is linked in; it gets a name only for the instant between linking
// and the rename. Where the file system has no unnamed files, a named temporary stands in and a
// later start removes it if this process dies.
void replace_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path directory = directory_of(path);
    const std::string temporary =
        (directory / (temporary_prefix(path) + std::to_string(::getpid()) + "-XXXXXX")).string();
    std::string named = temporary;
    // The unnamed file is linked in through /proc; without /proc it could never get a name.
    int raw_fd =
        ::access("/proc/self/fd", X_OK) == 0
            ? ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR)
            : (errno = EOPNOTSUPP, -1);
    const bool unnamed = raw_fd >= 0;
    bool has_name = false;  // a name on disk that must not outlive a failure
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            fail_write(path, errno_text(errno));
        }
        raw_fd = ::mkostemp(named.data(), O_CLOEXEC);
        if (raw_fd < 0) fail_write(path, errno_text(errno));
        has_name = true;
    }
    FileDescriptor fd(raw_fd);
    auto abandon = [&](int error) {
        if (has_name) ::unlink(named.c_str());
        fail_write(path, errno_text(error));
    };
    try {
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) abandon(errno);
        write_all(fd.get(), bytes, path);
    } catch (const FileWriteError&) {
        if (has_name) ::unlink(named.c_str());
        throw;
    }
    if (::fsync(fd.get()) != 0) abandon(errno);
    if (unnamed) {
        // A name is needed for the rename: link the unnamed file under a fresh temporary name
        // (mkostemp finds a free one; the empty file it makes holds nothing and goes at once).
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        for (int attempt = 0;; ++attempt) {
            named = temporary;
            const int probe = ::mkostemp(named.data(), O_CLOEXEC);
            if (probe < 0) abandon(errno);
            ::close(probe);
            ::unlink(named.c_str());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                has_name = true;
                break;
            }
            if (errno != EEXIST || attempt == 5) abandon(errno);
        }
    }
    if (::close(fd.release()) != 0) abandon(errno);
    if (::rename(named.c_str(), path.c_str()) != 0) abandon(errno);
    // The rename itself must reach the disk too, or a power cut could bring back the old file.
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd >= 0) {
        ::fsync(directory_fd);
        ::close(directory_fd);
    }
}

// Keeps the damaged file's bytes beside it. A hard link keeps them without reading them (also a
// file too large to read); where links are not possible, the bytes read at start are written.
void keep_backup(const SettingsFileState& file) {
    const std::filesystem::path backup = backup_path(file.path);
    const std::string staging = (directory_of(file.path) / (temporary_prefix(file.path) +
                                                            std::to_string(::getpid()) + "-bak"))
                                    .string();
    ::unlink(staging.c_str());
    if (::link(file.path.c_str(), staging.c_str()) == 0) {
        if (::rename(staging.c_str(), backup.c_str()) == 0) return;
        const int error = errno;
        ::unlink(staging.c_str());
        fail_write(backup, errno_text(error));
    }
    if (errno == ENOENT) return;  // nothing on disk to keep
    if (file.original.empty()) {
        fail_write(file.path, "元のファイルを " + backup.filename().string() + " に残せません");
    }
    replace_file(backup, file.original);
}

std::string file_label(const std::filesystem::path& path) { return path.filename().string(); }

}  // namespace

std::filesystem::path default_settings_path() {
    std::error_code error;
    std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) directory = ".";
    return directory / settings_file_name;
}

std::filesystem::path backup_path(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup += ".bak";
    return backup;
}

bool storable_text(const std::string& text) {
    return !text_refusal(text, TextEncoding::utf8).has_value();
}

SettingsReadResult parse_settings_text(std::string_view bytes, std::string_view file_name) {
    SettingsReadResult result;
    Settings& settings = result.settings;
    FieldReader reader(bytes);
    std::array<RawField, settings_field_count> raw;
    for (int i = 0; i < settings_field_count; ++i) {
        raw[i] = rule_of(field_at(i)).kind == FieldKind::text ? reader.text_field()
                                                              : reader.number_field();
    }

    // The encoding is told by the texts alone: a damaged number line says nothing about it.
    std::string all_texts;
    for (int i = 0; i < settings_field_count; ++i) {
        if (rule_of(field_at(i)).kind == FieldKind::text) all_texts += raw[i].bytes + '\n';
    }
    result.file.encoding = detect_encoding(all_texts);

    std::vector<int> bad_lines;
    int first_missing = 0;
    int values_read = 0;
    for (int i = 0; i < settings_field_count; ++i) {
        const Field field = field_at(i);
        const RawField& value = raw[i];
        if (value.state == RawField::State::missing) {
            if (first_missing == 0) first_missing = i + 1;
            continue;
        }
        bool taken = false;
        switch (rule_of(field).kind) {
            case FieldKind::text: {
                if (value.state != RawField::State::present) break;
                std::optional<std::string> text = decode_text(value.bytes, result.file.encoding);
                if (!text) break;
                result.file.kept[i] = SettingsFileState::KeptText{*text, value.bytes};
                text_field(settings, field) = std::move(*text);
                taken = true;
                break;
            }
            case FieldKind::real: {
                if (!is_number_text(value.bytes)) break;
                const std::optional<double> number = real_value(field, read_number(value.bytes));
                if (!number) break;
                settings.cooling_setpoint = *number;
                taken = true;
                break;
            }
            case FieldKind::whole: {
                if (!is_number_text(value.bytes)) break;
                const std::optional<std::int16_t> number =
                    whole_value(field, read_number(value.bytes));
                if (!number) break;
                whole_field(settings, field) = *number;
                taken = true;
                break;
            }
        }
        if (taken) {
            ++values_read;
        } else {
            bad_lines.push_back(value.line);
        }
    }

    const std::string name(file_name);
    if (values_read == 0) {
        result.settings = Settings{};
        result.from_defaults = true;
        result.file.damaged = !bytes.empty();
        result.problem = " " + name + "に使える値がありません・既定値を使用";
        if (!bytes.empty()) result.file.original = std::string(bytes);
        return result;
    }
    if (bad_lines.empty() && first_missing == 0) return result;

    result.file.damaged = true;
    result.file.original = std::string(bytes);
    result.problem = " " + name + "の";
    if (!bad_lines.empty()) {
        result.problem += line_list(bad_lines) + "行目が不正";
        if (first_missing != 0) result.problem += "・";
    }
    if (first_missing != 0) {
        result.problem += std::to_string(first_missing) + "番目から先の値がありません";
    }
    result.problem += "・その値だけ既定値を使用";
    return result;
}

SettingsReadResult read_settings(const std::filesystem::path& path) {
    remove_stale_temporaries(path);
    const std::string name = file_label(path);
    // Only a regular file is read, so a path that names a device or a pipe cannot hang the start.
    const int raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (raw_fd < 0) {
        const int error = errno;
        if (error == ENOENT) return unusable(path, " " + name + "がありません・既定値を使用");
        SettingsReadResult result =
            unusable(path, " " + name + "が読めません・既定値を使用 (" + errno_text(error) + ")");
        result.file.damaged = true;  // kept by a link before anything replaces it
        return result;
    }
    FileDescriptor fd(raw_fd);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return unusable(path,
                        " " + name + "が読めません・既定値を使用 (" + errno_text(errno) + ")");
    }
    if (S_ISDIR(info.st_mode)) {
        SettingsReadResult result =
            unusable(path, " " + name + "はフォルダです・既定値を使用し、保存しません");
        result.file.refusal = " " + name + "はフォルダなので設定を保存できません";
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        SettingsReadResult result =
            unusable(path, " " + name + "は普通のファイルではありません・既定値を使用");
        result.file.refusal = " " + name + "は普通のファイルではないので保存しません";
        return result;
    }
    if (static_cast<std::size_t>(info.st_size) > settings_file_limit) {
        SettingsReadResult result =
            unusable(path, " " + name + "が64KiBを超えるので読みません・既定値を使用");
        result.file.damaged = true;
        return result;
    }

    // Read no more than the limit even if the file grows meanwhile.
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            SettingsReadResult result = unusable(
                path, " " + name + "が読めません・既定値を使用 (" + errno_text(errno) + ")");
            result.file.damaged = true;
            return result;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > settings_file_limit) {
            SettingsReadResult result =
                unusable(path, " " + name + "が64KiBを超えるので読みません・既定値を使用");
            result.file.damaged = true;
            return result;
        }
    }

    SettingsReadResult result = parse_settings_text(bytes, name);
    result.file.path = path;
    // A file the operator made read-only is theirs to keep: use it, never replace it. Root may
    // write anything, so the mode bits are asked as well as access().
    if ((info.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) {
        result.file.refusal =
            " " + name + "は読み取り専用なので保存しません（設定はこの実行中だけ有効）";
        result.problem += (result.problem.empty() ? " " + name + "は" : std::string("・")) +
                          "読み取り専用: 変更はこの実行中だけ有効";
    }
    return result;
}

std::string settings_file_text(const Settings& settings) {
    SettingsFileState fresh;
    return settings_file_bytes(settings, fresh);
}

std::string settings_file_bytes(const Settings& settings, const SettingsFileState& file) {
    const std::string end = "\r\n";
    std::string text;
    std::string all_texts;  // as the reader gathers them to tell the encoding
    for (int i = 0; i < settings_field_count; ++i) {
        const Field field = field_at(i);
        switch (rule_of(field).kind) {
            case FieldKind::whole:
                text += number_line(whole_field(const_cast<Settings&>(settings), field)) + end;
                break;
            case FieldKind::real:
                text += number_line(settings.cooling_setpoint) + end;
                break;
            case FieldKind::text: {
                const std::string& value = text_field(settings, field);
                const std::optional<SettingsFileState::KeptText>& kept = file.kept[i];
                if (kept && kept->value == value) {
                    text += text_line(kept->bytes) + end;
                    all_texts += kept->bytes + '\n';
                    break;
                }
                if (const std::optional<std::string> refusal = text_refusal(value, file.encoding)) {
                    fail_write(file.path.empty() ? settings_file_name : file.path,
                               std::to_string(i + 1) + "行目: " + *refusal);
                }
                const std::string bytes = *encode_text(value, file.encoding);
                text += text_line(bytes) + end;
                all_texts += bytes + '\n';
                break;
            }
        }
    }
    // The next start tells the encoding from these bytes alone. Shift-JIS or Latin-1 texts that
    // happen to form valid UTF-8 (and differ from it) would come back as other characters.
    const TextEncoding seen = detect_encoding(all_texts);
    if (seen != file.encoding) {
        for (int i = 0; i < settings_field_count; ++i) {
            const Field field = field_at(i);
            if (rule_of(field).kind != FieldKind::text) continue;
            const std::string& value = text_field(settings, field);
            const std::optional<SettingsFileState::KeptText>& kept = file.kept[i];
            const std::string bytes =
                kept && kept->value == value ? kept->bytes : *encode_text(value, file.encoding);
            if (decode_text(bytes, seen) != value) {
                fail_write(file.path.empty() ? settings_file_name : file.path,
                           std::to_string(i + 1) + "行目: 読み直すと別の文字になります (" +
                               encoding_name(file.encoding) + ")");
            }
        }
    }
    return text;
}

std::string write_settings(SettingsFileState& file, const Settings& settings) {
    if (!file.refusal.empty()) throw FileWriteError(file.refusal);
    const std::string bytes = settings_file_bytes(settings, file);
    std::string note;
    if (file.damaged) {
        keep_backup(file);
        note = " 元の" + file_label(file.path) + "を" + backup_path(file.path).filename().string() +
               "に残しました";
    }
    replace_file(file.path, bytes);
    // What is on disk now is sound, and each text stands in it as the next write must keep it.
    file.damaged = false;
    file.original.clear();
    for (int i = 0; i < settings_field_count; ++i) {
        const Field field = field_at(i);
        if (rule_of(field).kind != FieldKind::text) continue;
        const std::string& value = text_field(settings, field);
        if (!file.kept[i] || file.kept[i]->value != value) {
            file.kept[i] = SettingsFileState::KeptText{value, *encode_text(value, file.encoding)};
        }
    }
    return note;
}

void write_settings(const std::filesystem::path& path, const Settings& settings) {
    SettingsFileState file;
    file.path = path;
    write_settings(file, settings);
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    const std::filesystem::path directory = directory_of(path);
    const std::string prefix = temporary_prefix(path);
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix) continue;
        // "<prefix><pid>-XXXXXX" or "<prefix><pid>-bak"
        const std::string_view rest = name.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos) continue;
        long pid = 0;
        bool digits = true;
        for (const char c : rest.substr(0, dash)) {
            if (c < '0' || c > '9' || pid > 10'000'000) digits = false;
            pid = pid * 10 + (c - '0');
        }
        if (!digits) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        const std::filesystem::path stale = directory / std::string(name);
        struct stat info {};
        if (::lstat(stale.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) {
            continue;
        }
        ::unlink(stale.c_str());
    }
    ::closedir(listing);
}

}  // namespace kx
