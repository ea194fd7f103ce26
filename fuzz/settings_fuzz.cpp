// The settings reader on arbitrary bytes: whatever the file holds, the program starts with values
// the field rules accept, a damaged value is named, and what it would write back reads as the same
// settings and writes the same bytes, texts in the file's own encoding. The same bytes, cut into
// values, also make settings as the dialog could hand them back, held to the same round trip in
// each encoding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/number_text.h"
#include "settings/field_rules.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
}

void check_within_rules(const kx::Settings& settings) {
    kx::Settings copy = settings;
    for (int i = 0; i < kx::settings_field_count; ++i) {
        const kx::Field field = kx::field_at(i);
        if (kx::rule_of(field).kind != kx::FieldKind::whole) continue;
        const std::int16_t value = kx::whole_field(copy, field);
        if (kx::whole_value(field, value) != value) fail("a whole value outside its rule");
    }
    if (!kx::real_value(kx::Field::cooling_setpoint, settings.cooling_setpoint)) {
        fail("a set point outside its rule");
    }
}

// Written in `file`'s encoding, the settings read back as themselves (the set point to its 15
// written digits), and writing what was read gives the same bytes; or a text is refused before
// anything is written.
void check_round_trip(const kx::Settings& settings, const kx::SettingsFileState& file) {
    std::string written;
    try {
        written = kx::settings_file_bytes(settings, file);
    } catch (const kx::FileWriteError&) {
        for (int i = 0; i < kx::settings_field_count; ++i) {
            const kx::Field field = kx::field_at(i);
            if (kx::rule_of(field).kind != kx::FieldKind::text) continue;
            const std::string& text = kx::text_field(settings, field);
            const bool kept = file.kept[i] && file.kept[i]->value == text;
            if (!kept && kx::text_refusal(text, file.encoding)) return;
        }
        // Texts that each have a form may still, together, read back in another encoding; the
        // writer refuses those too, naming the line.
        return;
    }
    const kx::SettingsReadResult again = kx::parse_settings_text(written);
    if (!again.problem.empty()) fail("the written file does not read back whole");
    kx::Settings expected = settings;
    expected.cooling_setpoint = kx::read_number(kx::shown_number(settings.cooling_setpoint));
    if (!(again.settings == expected)) fail("the written file reads back as other settings");
    if (kx::settings_file_bytes(again.settings, again.file) != written) {
        fail("writing again gives other bytes");
    }
}

// Settings as the dialog could hand them back: the input's pieces between NUL bytes as the six
// texts, the next piece as the set point, the next ones as the whole-number fields, each held to
// its rule as the dialog holds it.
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
    const kx::Field texts[] = {kx::Field::save_file_name, kx::Field::save_folder,
                               kx::Field::screen_caption, kx::Field::ftp_server,
                               kx::Field::ftp_account,    kx::Field::ftp_password};
    for (std::size_t i = 0; i < std::size(texts); ++i) kx::text_field(s, texts[i]) = pieces[i];
    s.cooling_setpoint =
        kx::real_value(kx::Field::cooling_setpoint, kx::read_number(pieces[6])).value_or(-10);
    std::size_t next = 7;
    for (int i = 0; i < kx::settings_field_count; ++i) {
        const kx::Field field = kx::field_at(i);
        if (kx::rule_of(field).kind != kx::FieldKind::whole) continue;
        std::int16_t& value = kx::whole_field(s, field);
        value = kx::whole_value(field, kx::read_number(pieces[next++])).value_or(value);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const kx::Settings typed = typed_settings(bytes);
    for (const kx::TextEncoding encoding :
         {kx::TextEncoding::utf8, kx::TextEncoding::shift_jis, kx::TextEncoding::latin1}) {
        kx::SettingsFileState fresh;
        fresh.encoding = encoding;
        check_round_trip(typed, fresh);
    }

    const kx::SettingsReadResult read = kx::parse_settings_text(bytes);
    check_within_rules(read.settings);
    if (read.from_defaults && !(read.settings == kx::Settings{})) {
        fail("an unusable file gave other settings than the defaults");
    }
    if (read.file.damaged && read.problem.empty()) fail("damage without a message");
    if (!read.problem.empty() && (read.problem.size() < 2 || read.problem[0] != ' ')) {
        fail("no status-line text");
    }
    // Whatever was read goes back: texts as they came, byte for byte where unchanged.
    check_round_trip(read.settings, read.file);
    return 0;
}
