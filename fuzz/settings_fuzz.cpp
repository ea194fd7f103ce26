// The settings reader on arbitrary bytes: whatever the file holds, the program starts with usable
// settings, and what it would write back reads as the same settings and writes the same bytes.
// The same bytes, cut into values, also make settings as the dialog could hold them, held to the
// same round trip.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// Whatever the settings dialog could hold is written so that it reads back (texts exactly, the set
// point to 15 digits), or refused before any file is touched.
void check_written_settings(const kx::Settings& settings) {
    if (!all_texts_storable(settings)) {
        try {
            kx::write_settings("/nonexistent-kx-fuzz/KXHOSTPC.INI", settings);
        } catch (const kx::FileWriteError&) {
            return;
        }
        fail("a text that cannot be stored was written");
    }
    const std::string written = kx::settings_file_text(settings);
    const kx::SettingsReadResult again = kx::parse_settings_text(written);
    if (again.from_defaults) fail("the written file does not read back");

    // The file carries reals to 15 significant digits; a set point with more digits comes back
    // as its 15-digit value. Everything else comes back exactly.
    kx::Settings expected = settings;
    expected.cooling_setpoint = kx::read_number(kx::shown_number(settings.cooling_setpoint));
    if (!(again.settings == expected)) fail("the written file reads back as other settings");

    if (kx::settings_file_text(again.settings) != written) fail("writing again gives other bytes");
}

// Settings as the dialog could leave them: the input's pieces between NUL bytes as the six texts,
// the next piece read as the set point, the next ones as the whole-number fields.
kx::Settings typed_settings(std::string_view bytes) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (pieces.size() < 16) {
        const std::size_t end = bytes.find('\0', start);
        pieces.emplace_back(bytes.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    pieces.resize(16);
    kx::Settings s;
    s.save_file_name = pieces[0];
    s.save_folder = pieces[1];
    s.screen_caption = pieces[2];
    s.ftp_server = pieces[3];
    s.ftp_account = pieces[4];
    s.ftp_password = pieces[5];
    s.cooling_setpoint = kx::read_number(pieces[6]);
    std::int16_t* const whole[] = {&s.dark_subtract_in_grab, &s.port_choice, &s.head_type,
                                   &s.cpu_unit_type,         &s.binning,     &s.exposure_ms,
                                   &s.wait_seconds,          &s.naming_mode, &s.ftp_fixed_name};
    for (std::size_t i = 0; i < std::size(whole); ++i) {
        *whole[i] = kx::to_int16(kx::read_number(pieces[7 + i])).value_or(-1);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_written_settings(typed_settings(bytes));

    const kx::SettingsReadResult read = kx::parse_settings_text(bytes);

    if (read.from_defaults) {
        // The settings dialog opens at start: no port, everything else the defaults.
        if (!(read.settings == defaults_without_port())) fail("unusable file gave other settings");
        if (read.problem.size() < 2 || read.problem[0] != ' ') fail("no status-line text");
        return 0;
    }
    if (!read.problem.empty()) fail("a problem without the defaults");

    // A quoted field may run over line ends; such a text can be held but never stored.
    check_written_settings(read.settings);
    return 0;
}
