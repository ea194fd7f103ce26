#include "settings/field_rules.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/number_text.h"

namespace kx {

namespace {

constexpr double int16_lowest = std::numeric_limits<std::int16_t>::min();
constexpr double int16_highest = std::numeric_limits<std::int16_t>::max();

// The flags and the naming mode give every value a meaning ("1 = on, anything else off"; an
// unknown naming mode names by the time of day), so any 16-bit value is theirs to hold.
constexpr std::array<FieldRule, settings_field_count> rules{{
    {Field::dark_subtract_in_grab, FieldKind::whole, int16_lowest, int16_highest},
    {Field::port_choice, FieldKind::whole, 0, 3},
    {Field::head_type, FieldKind::whole, 4, 16, true},
    {Field::cpu_unit_type, FieldKind::whole, 4, 16, true},
    {Field::binning, FieldKind::whole, 1, 2},
    {Field::cooling_setpoint, FieldKind::real, lowest_set_point, highest_set_point},
    {Field::exposure_ms, FieldKind::whole, shortest_exposure_ms, int16_highest},
    {Field::wait_seconds, FieldKind::whole, int16_lowest, int16_highest},
    {Field::save_file_name, FieldKind::text},
    {Field::save_folder, FieldKind::text},
    {Field::naming_mode, FieldKind::whole, int16_lowest, int16_highest},
    {Field::ftp_fixed_name, FieldKind::whole, int16_lowest, int16_highest},
    {Field::screen_caption, FieldKind::text},
    {Field::ftp_server, FieldKind::text},
    {Field::ftp_account, FieldKind::text},
    {Field::ftp_password, FieldKind::text},
}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const FieldRule& rule_of(Field field) { return rules[static_cast<std::size_t>(field)]; }

int line_of(Field field) { return static_cast<int>(field) + 1; }

Field field_at(int index) { return static_cast<Field>(index); }

std::optional<std::int16_t> whole_value(Field field, double number) {
    const FieldRule& rule = rule_of(field);
    const std::optional<std::int16_t> value = to_int16(number);
    if (!value || *value < rule.lowest || *value > rule.highest) return std::nullopt;
    if (rule.camera_codes && *value != 4 && *value != 16) return std::nullopt;
    return value;
}

std::optional<double> real_value(Field field, double number) {
    const FieldRule& rule = rule_of(field);
    if (!std::isfinite(number) || number < rule.lowest || number > rule.highest) {
        return std::nullopt;
    }
    return number;
}

bool needs_quotes(std::string_view text) {
    return text.find(',') != std::string_view::npos ||
           (!text.empty() && (is_blank(text.front()) || is_blank(text.back())));
}

// The reader ends a text at the line end, and takes a text that opens with a double quote as
// quoted; inside quotes nothing can stand for a quote. So a double quote can be stored only in a
// text that needs no quotes and does not begin with one.
std::optional<std::string> text_refusal(std::string_view text, TextEncoding encoding) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return "改行は保存できません";
    if (text.find('\0') != std::string_view::npos) return "NUL文字は保存できません";
    if (text.find('"') != std::string_view::npos) {
        if (text.front() == '"') return "先頭の \" は保存できません";
        if (needs_quotes(text)) return "\" と , や前後の空白は一緒に保存できません";
    }
    if (!encode_text(text, encoding)) {
        return std::string("設定ファイルの文字コード(") + encoding_name(encoding) +
               ")で表せない文字があります";
    }
    return std::nullopt;
}

std::int16_t& whole_field(Settings& s, Field field) {
    switch (field) {
        case Field::dark_subtract_in_grab:
            return s.dark_subtract_in_grab;
        case Field::port_choice:
            return s.port_choice;
        case Field::head_type:
            return s.head_type;
        case Field::cpu_unit_type:
            return s.cpu_unit_type;
        case Field::binning:
            return s.binning;
        case Field::exposure_ms:
            return s.exposure_ms;
        case Field::wait_seconds:
            return s.wait_seconds;
        case Field::naming_mode:
            return s.naming_mode;
        case Field::ftp_fixed_name:
        default:
            return s.ftp_fixed_name;
    }
}

std::string& text_field(Settings& s, Field field) {
    switch (field) {
        case Field::save_file_name:
            return s.save_file_name;
        case Field::save_folder:
            return s.save_folder;
        case Field::screen_caption:
            return s.screen_caption;
        case Field::ftp_server:
            return s.ftp_server;
        case Field::ftp_account:
            return s.ftp_account;
        case Field::ftp_password:
        default:
            return s.ftp_password;
    }
}

const std::string& text_field(const Settings& s, Field field) {
    return text_field(const_cast<Settings&>(s), field);
}

}  // namespace kx
