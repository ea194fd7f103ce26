#pragma once
// What each value of the settings may hold. The file reader and the settings dialog apply the same
// rules: a value the dialog refuses is one the reader replaces by its default, and the other way
// round.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "settings/text_encoding.h"

namespace kx {

// The values in the order of the file's lines.
enum class Field {
    dark_subtract_in_grab,
    port_choice,
    head_type,
    cpu_unit_type,
    binning,
    cooling_setpoint,
    exposure_ms,
    wait_seconds,
    save_file_name,
    save_folder,
    naming_mode,
    ftp_fixed_name,
    screen_caption,
    ftp_server,
    ftp_account,
    ftp_password,
};
inline constexpr int settings_field_count = 16;

enum class FieldKind { whole, real, text };

struct FieldRule {
    Field field;
    FieldKind kind;
    double lowest = 0;  // whole and real fields: the range, both ends included
    double highest = 0;
    bool camera_codes = false;  // head and controller: only the codes 4 and 16
};

const FieldRule& rule_of(Field field);
// 1 for the first line of the file.
int line_of(Field field);
Field field_at(int index);  // 0-based position in the file

// The lowest and highest set point the cooler is asked for; the controller's own "cooler off"
// word lies above the warmest.
inline constexpr double lowest_set_point = -100;
inline constexpr double highest_set_point = 50;
inline constexpr std::int16_t shortest_exposure_ms = 8;

// A number read from the file or from a box as the field holds it: whole fields rounded half to
// even. Empty when the rule refuses it.
std::optional<std::int16_t> whole_value(Field field, double number);
std::optional<double> real_value(Field field, double number);

// Why `text` cannot stand in a text line of a file in `encoding`; empty when it can.
std::optional<std::string> text_refusal(std::string_view text, TextEncoding encoding);

// A text the reader would cut at a comma or trim at its ends goes out between double quotes.
bool needs_quotes(std::string_view text);

std::int16_t& whole_field(Settings& settings, Field field);
std::string& text_field(Settings& settings, Field field);
const std::string& text_field(const Settings& settings, Field field);

}  // namespace kx
