#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/errors.h"
#include "common/number_text.h"

namespace kx {

namespace {

constexpr int field_count = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Walks the file's bytes field by field the way the file has always been read: blanks before a
// field are skipped; a number ends at a blank, comma or line end; a text ends at a comma or line
// end, or at the closing double quote when it opens with one; the blanks after a field and the
// comma or line end closing it are consumed. A line end is CR LF, LF or CR.
class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

    // Empty when the file has ended before the field.
    std::optional<std::string> number_field() {
        skip_blanks();
        if (at_end()) return std::nullopt;
        const std::size_t start = position_;
        while (!at_end() && !is_blank(peek()) && peek() != ',' && !is_line_end(peek())) ++position_;
        std::string field(bytes_.substr(start, position_ - start));
        close_field();
        return field;
    }

    std::optional<std::string> text_field() {
        skip_blanks();
        if (at_end()) return std::nullopt;
        std::string field;
        if (peek() == '"') {
            const std::size_t closing = bytes_.find('"', position_ + 1);
            if (closing == std::string_view::npos) return std::nullopt;
            field = std::string(bytes_.substr(position_ + 1, closing - position_ - 1));
            position_ = closing + 1;
        } else {
            const std::size_t start = position_;
            while (!at_end() && peek() != ',' && !is_line_end(peek())) ++position_;
            std::size_t end = position_;
            while (end > start && is_blank(bytes_[end - 1])) --end;
            field = std::string(bytes_.substr(start, end - start));
        }
        close_field();
        return field;
    }

  private:
    bool at_end() const { return position_ >= bytes_.size(); }
    char peek() const { return bytes_[position_]; }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++position_;
    }
    void close_field() {
        skip_blanks();
        if (at_end()) return;
        if (peek() == '\r') {
            ++position_;
            if (!at_end() && peek() == '\n') ++position_;
        } else if (peek() == ',' || peek() == '\n') {
            ++position_;
        }
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

// The whole field must be a plain decimal number: sign, digits with an optional point, optional
// exponent. Anything else in a number line means the file is not ours to trust.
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

std::string file_label(const std::filesystem::path& path) { return path.filename().string(); }

SettingsReadResult defaults_because(std::string problem) {
    SettingsReadResult result;
    result.settings = Settings{};
    result.settings.port_choice = 0;
    result.from_defaults = true;
    result.problem = std::move(problem);
    return result;
}

// Reads the whole file; empty with errno set when it cannot be opened or read. Only a regular file
// is read, so a path that names a device or a pipe cannot hang the start-up.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int saved = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = saved;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// Where the text needs it, wrapped in double quotes so the reader gives it back whole.
std::string text_line(const std::string& text) {
    const bool needs_quotes = text.find(',') != std::string::npos ||
                              (!text.empty() && (is_blank(text.front()) || is_blank(text.back())));
    return needs_quotes ? '"' + text + '"' : text;
}

std::string number_line(double value) { return shown_number(value) + " "; }

[[noreturn]] void fail_write(const std::filesystem::path& path, const std::string& reason) {
    throw FileWriteError(" 設定ファイル " + path.string() + " を書けません (" + reason + ")");
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::filesystem::path default_settings_path() {
    std::error_code error;
    std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) directory = ".";
    return directory / settings_file_name;
}

bool storable_text(const std::string& text) {
    return text.find_first_of("\"\r\n") == std::string::npos;
}

std::string settings_file_text(const Settings& s) {
    const std::string end = "\r\n";
    std::string text;
    text += number_line(s.dark_subtract_in_grab) + end;
    text += number_line(s.port_choice) + end;
    text += number_line(s.head_type) + end;
    text += number_line(s.cpu_unit_type) + end;
    text += number_line(s.binning) + end;
    text += number_line(s.cooling_setpoint) + end;
    text += number_line(s.exposure_ms) + end;
    text += number_line(s.wait_seconds) + end;
    text += text_line(s.save_file_name) + end;
    text += text_line(s.save_folder) + end;
    text += number_line(s.naming_mode) + end;
    text += number_line(s.ftp_fixed_name) + end;
    text += text_line(s.screen_caption) + end;
    text += text_line(s.ftp_server) + end;
    text += text_line(s.ftp_account) + end;
    text += text_line(s.ftp_password) + end;
    return text;
}

SettingsReadResult read_settings(const std::filesystem::path& path) {
    const std::string name = file_label(path);
    const std::optional<std::string> bytes = read_whole_file(path);
    if (!bytes) {
        if (errno == ENOENT) {
            return defaults_because(" " + name + "がありません・既定値を使用");
        }
        return defaults_because(" " + name + "が読めません・既定値を使用 (" + errno_text(errno) +
                                ")");
    }
    return parse_settings_text(*bytes, name);
}

SettingsReadResult parse_settings_text(std::string_view bytes, std::string_view file_name) {
    const std::string name(file_name);
    FieldReader reader(bytes);
    Settings settings;
    int field = 0;
    std::string problem;

    auto short_file = [&] {
        problem = " " + name + "の値が足りません・既定値を使用 (" + std::to_string(field) + " 個)";
    };
    auto bad_value = [&] {
        problem = " " + name + "の" + std::to_string(field + 1) + "番目の値が不正・既定値を使用";
    };
    auto real = [&](double& target) {
        if (!problem.empty()) return;
        const std::optional<std::string> text = reader.number_field();
        if (!text) return short_file();
        if (!is_number_text(*text)) return bad_value();
        target = read_number(*text);
        ++field;
    };
    auto integer = [&](std::int16_t& target) {
        if (!problem.empty()) return;
        const std::optional<std::string> text = reader.number_field();
        if (!text) return short_file();
        if (!is_number_text(*text)) return bad_value();
        const std::optional<std::int16_t> value = to_int16(read_number(*text));
        if (!value) return bad_value();
        target = *value;
        ++field;
    };
    auto text = [&](std::string& target) {
        if (!problem.empty()) return;
        std::optional<std::string> value = reader.text_field();
        if (!value) return short_file();
        target = std::move(*value);
        ++field;
    };

    integer(settings.dark_subtract_in_grab);
    integer(settings.port_choice);
    integer(settings.head_type);
    integer(settings.cpu_unit_type);
    integer(settings.binning);
    real(settings.cooling_setpoint);
    integer(settings.exposure_ms);
    integer(settings.wait_seconds);
    text(settings.save_file_name);
    text(settings.save_folder);
    integer(settings.naming_mode);
    integer(settings.ftp_fixed_name);
    text(settings.screen_caption);
    text(settings.ftp_server);
    text(settings.ftp_account);
    text(settings.ftp_password);

    if (!problem.empty()) return defaults_because(problem);
    static_assert(field_count == 16);
    SettingsReadResult result;
    result.settings = std::move(settings);
    return result;
}

void write_settings(const std::filesystem::path& path, const Settings& settings) {
    for (const std::string* text :
         {&settings.save_file_name, &settings.save_folder, &settings.screen_caption,
          &settings.ftp_server, &settings.ftp_account, &settings.ftp_password}) {
        if (!storable_text(*text)) {
            fail_write(path, "引用符や改行を含む文字は保存できません");
        }
    }
    const std::string content = settings_file_text(settings);

    // The new content goes to a temporary file beside the old one and replaces it by rename, so a
    // crash or a full disk never leaves a half-written file: the next start reads the old one.
    const std::filesystem::path directory =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary = (directory / (path.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file readable and writable by its owner only: it holds the FTP password.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail_write(path, errno_text(errno));

    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail_write(path, errno_text(error));
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) abandon(errno);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(fd) != 0) abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail_write(path, errno_text(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail_write(path, errno_text(error));
    }
    // The rename itself must reach the disk too, or a power cut could bring back the old file.
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd >= 0) {
        ::fsync(directory_fd);
        ::close(directory_fd);
    }
}

}  // namespace kx
