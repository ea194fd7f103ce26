#pragma once
// How numbers are written and read everywhere the operator sees or types them: status line,
// menu captions, window caption, dialog boxes and the settings file all share these rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Decimal, up to 15 significant digits, a leading blank when not negative and "-" when negative,
// no zero before the point below magnitude 1: 10 -> " 10", -10 -> "-10", 0.5 -> " .5", -0.5 ->
// "-.5". Only magnitudes from 1E+15 up and below 1E-15 use the exponent form (" 1E+16",
// " 1E-16"); 0.00001 is " .00001".
std::string shown_number(double value);

// The same without the leading blank of a non-negative number (text boxes, FTP error numbers).
std::string plain_number(double value);

// The leading-number rule: blanks, tabs and line feeds anywhere are dropped, the number at the
// start is read with "." as decimal mark (sign, digits, point, exponent), reading stops at the
// first character that cannot continue it, and a text without a leading number gives 0.
// The result is always finite: magnitudes beyond a double are clamped.
double read_number(std::string_view text);

// Whether read_number finds a number at the start (after dropping blanks, tabs and line feeds),
// rather than giving 0 for a text without one.
bool has_leading_number(std::string_view text);
// The number read_number finds at the start; empty where it would give 0 for want of one.
std::optional<double> leading_number(std::string_view text);

// Nearest integer, exact halves to the even neighbour (8.5 -> 8, 9.5 -> 10).
double round_half_even(double value);

// Rounded (half to even) and checked conversions; empty when the rounded value does not fit.
std::optional<std::int16_t> to_int16(double value);
std::optional<std::int32_t> to_int32(double value);

}  // namespace kx
