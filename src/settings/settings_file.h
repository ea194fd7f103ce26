#pragma once
// KXHOSTPC.INI: sixteen lines, CR LF, numbers with a leading blank or "-" and one trailing blank,
// texts verbatim (quoted only when they would otherwise not read back) in the encoding the file
// came in.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/field_rules.h"
#include "settings/settings.h"
#include "settings/text_encoding.h"

namespace kx {

inline constexpr const char* settings_file_name = "KXHOSTPC.INI";
// Sixteen short lines take well under a kilobyte; anything past this is not a settings file and is
// not read into memory.
inline constexpr std::size_t settings_file_limit = 64 * 1024;

// The current directory at start-up followed by the file name; fixed once, before the first read.
std::filesystem::path default_settings_path();

// Where the bytes of a damaged file are kept before it is first rewritten.
std::filesystem::path backup_path(const std::filesystem::path& path);

// What the program knows of the file on disk between reading and rewriting it.
struct SettingsFileState {
    struct KeptText {
        std::string value;  // as read, in UTF-8
        std::string bytes;  // as the file held it
    };
    std::filesystem::path path;
    TextEncoding encoding = TextEncoding::utf8;
    // An unchanged text goes back byte for byte, whatever form its encoding would give it.
    std::array<std::optional<KeptText>, settings_field_count> kept;
    bool damaged = false;  // a value was lost in reading: keep the old bytes before rewriting
    std::string original;  // those bytes, when the file could be read
    std::string refusal;   // when not empty the file is never replaced, and this says why
};

struct SettingsReadResult {
    Settings settings;
    SettingsFileState file;
    bool from_defaults = false;  // no value came from the file
    std::string problem;         // status-line text (leading blank); empty for a sound file
};

// Never throws. A value that is unreadable or out of range costs that value only; a file that
// cannot be used at all gives the defaults, port_choice 0 among them. Removes the temporary files
// an earlier run of this program left behind when it was killed in the middle of a write.
SettingsReadResult read_settings(const std::filesystem::path& path);

// The same reading on the file's bytes; `file_name` names the file in the problem text.
SettingsReadResult parse_settings_text(std::string_view bytes,
                                       std::string_view file_name = settings_file_name);

// The sixteen lines of a new UTF-8 file.
std::string settings_file_text(const Settings& settings);

// The bytes `file` receives for `settings`. Throws FileWriteError naming the line when a text has
// no form in the file's encoding or in the format.
std::string settings_file_bytes(const Settings& settings, const SettingsFileState& file);

// Whole or nothing, readable by the owner only; no temporary copy survives a crash. Before a
// damaged file is first replaced its bytes go to backup_path. Returns a status-line note (the
// backup made) or an empty text. Throws FileWriteError (what() is the status-line text) and leaves
// the old file as it was; so does a file whose state refuses replacing.
std::string write_settings(SettingsFileState& file, const Settings& settings);

// A fresh UTF-8 file at `path`.
void write_settings(const std::filesystem::path& path, const Settings& settings);

// Whether a text value can be stored in a UTF-8 file.
bool storable_text(const std::string& text);

// Removes the temporaries a killed run of this program left beside `path`.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace kx
