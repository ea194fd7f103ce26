#include "common/number_text.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kx {

namespace {

// Digits of |value| with up to 15 significant digits, trailing zeros removed, and without a zero
// before the point below 1.
std::string magnitude_text(double magnitude) {
    if (magnitude == 0) return "0";
    char buffer[400];
    // The decimal exponent is the one of the value rounded to 15 digits: log10 alone misjudges
    // values just under a power of ten (9.99999999999999e-08 gave -7), so a shown number shown
    // again changed its digits.
    std::snprintf(buffer, sizeof buffer, "%.14E", magnitude);
    const std::string scientific(buffer);
    const int exponent = std::atoi(scientific.c_str() + scientific.find('E') + 1);
    if (exponent >= 15 || exponent < -15) {
        std::string text = scientific;
        const auto e = text.find('E');
        std::string mantissa = text.substr(0, e);
        std::string exp = text.substr(e + 1);  // like "+16" or "-05"
        while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
        if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
        const char sign = exp[0];
        std::string digits = exp.substr(1);
        while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
        return mantissa + "E" + sign + digits;
    }
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, 14 - exponent), magnitude);
    std::string text(buffer);
    // %.Nf may carry one rounding digit too many when the value rounds up to the next power.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text.size() > 1 && text[0] == '0' && text[1] == '.') text.erase(0, 1);
    return text;
}

}  // namespace

std::string shown_number(double value) {
    if (std::isnan(value)) value = 0;
    if (std::isinf(value)) value = value > 0 ? DBL_MAX : -DBL_MAX;
    const std::string digits = magnitude_text(std::fabs(value));
    if (digits == "0") return " 0";
    return (value < 0 ? "-" : " ") + digits;
}

std::string plain_number(double value) {
    std::string text = shown_number(value);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return text;
}

bool has_leading_number(std::string_view text) { return leading_number(text).has_value(); }

double read_number(std::string_view text) { return leading_number(text).value_or(0); }

std::optional<double> leading_number(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') compact.push_back(c);
    }
    std::size_t i = 0;
    std::string number;
    if (i < compact.size() && (compact[i] == '+' || compact[i] == '-'))
        number.push_back(compact[i++]);
    bool any_digit = false;
    while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') {
        number.push_back(compact[i++]);
        any_digit = true;
    }
    if (i < compact.size() && compact[i] == '.') {
        number.push_back(compact[i++]);
        while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') {
            number.push_back(compact[i++]);
            any_digit = true;
        }
    }
    if (!any_digit) return std::nullopt;
    if (i < compact.size() && (compact[i] == 'e' || compact[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < compact.size() && (compact[j] == '+' || compact[j] == '-'))
            exponent.push_back(compact[j++]);
        bool exponent_digit = false;
        while (j < compact.size() && compact[j] >= '0' && compact[j] <= '9') {
            exponent.push_back(compact[j++]);
            exponent_digit = true;
        }
        if (exponent_digit) number += exponent;
    }
    double value = std::strtod(number.c_str(), nullptr);
    if (std::isinf(value)) value = value > 0 ? DBL_MAX : -DBL_MAX;
    if (std::isnan(value)) value = 0;
    return value;
}

double round_half_even(double value) {
    if (!std::isfinite(value)) return value;
    return std::nearbyint(value);  // the default rounding mode is to nearest, ties to even
}

std::optional<std::int16_t> to_int16(double value) {
    const double rounded = round_half_even(value);
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) return std::nullopt;
    return static_cast<std::int16_t>(rounded);
}

std::optional<std::int32_t> to_int32(double value) {
    const double rounded = round_half_even(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

}  // namespace kx
