#pragma once
// KXHOSTPC.INI: sixteen lines, CR LF, numbers with a leading blank or "-" and one trailing blank,
// texts verbatim (quoted only when they would otherwise not read back).
#include <filesystem>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace kx {

inline constexpr const char* settings_file_name = "KXHOSTPC.INI";

// The current directory at start-up followed by the file name; fixed once, before the first read.
std::filesystem::path default_settings_path();

struct SettingsReadResult {
    Settings settings;           // the file's values, or the defaults with port_choice 0
    bool from_defaults = false;  // the file was missing, unreadable, short or malformed
    std::string problem;         // status-line text when from_defaults (leading blank)
};

// Never throws: a file that cannot be used gives the defaults and says why.
SettingsReadResult read_settings(const std::filesystem::path& path);

// The same reading on the file's bytes; `file_name` names the file in the problem text.
SettingsReadResult parse_settings_text(std::string_view bytes,
                                       std::string_view file_name = settings_file_name);

// The sixteen lines exactly as they go to the file.
std::string settings_file_text(const Settings& settings);

// Whole or nothing: temporary file, flush to disk, rename; created readable by the owner only.
// Throws FileWriteError (what() is the status-line text) and leaves the old file intact; so does a
// text that storable_text refuses.
void write_settings(const std::filesystem::path& path, const Settings& settings);

// Whether a text value can be stored: a double quote, CR or LF cannot.
bool storable_text(const std::string& text);

}  // namespace kx
