// The settings reader on arbitrary bytes: whatever the file holds, the program starts with usable
// settings, and what it would write back reads as the same settings and writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/number_text.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
}

bool all_texts_storable(const kx::Settings& s) {
    return kx::storable_text(s.save_file_name) && kx::storable_text(s.save_folder) &&
           kx::storable_text(s.screen_caption) && kx::storable_text(s.ftp_server) &&
           kx::storable_text(s.ftp_account) && kx::storable_text(s.ftp_password);
}

kx::Settings defaults_without_port() {
    kx::Settings settings;
    settings.port_choice = 0;
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kx::SettingsReadResult read = kx::parse_settings_text(bytes);

    if (read.from_defaults) {
        // The settings dialog opens at start: no port, everything else the defaults.
        if (!(read.settings == defaults_without_port())) fail("unusable file gave other settings");
        if (read.problem.size() < 2 || read.problem[0] != ' ') fail("no status-line text");
        return 0;
    }
    if (!read.problem.empty()) fail("a problem without the defaults");

    if (!all_texts_storable(read.settings)) {
        // A quoted field may run over line ends; such a text can be held but never stored, and the
        // writer must say so before it touches any file.
        try {
            kx::write_settings("/nonexistent-kx-fuzz/KXHOSTPC.INI", read.settings);
        } catch (const kx::FileWriteError&) {
            return 0;
        }
        fail("a text that cannot be stored was written");
    }

    const std::string written = kx::settings_file_text(read.settings);
    const kx::SettingsReadResult again = kx::parse_settings_text(written);
    if (again.from_defaults) fail("the written file does not read back");

    // The file carries reals to 15 significant digits; a hand-written set point with more digits
    // comes back as its 15-digit value. Everything else comes back exactly.
    kx::Settings expected = read.settings;
    expected.cooling_setpoint = kx::read_number(kx::shown_number(read.settings.cooling_setpoint));
    if (!(again.settings == expected)) fail("the written file reads back as other settings");

    if (kx::settings_file_text(again.settings) != written) fail("writing again gives other bytes");
    return 0;
}
