// Number reading and writing on arbitrary input: reading always gives a finite value; the rounded
// 16- and 32-bit conversions round half to even and either fit or say they do not; what is shown
// reads back as the same value to 15 digits, and showing that again gives the same text (the
// settings file relies on it). An input of exactly eight bytes is also taken as a double's bits,
// so infinities, NaN and subnormals reach the writer and the conversions too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/number_text.h"

namespace {

[[noreturn]] void fail(const char* what, double value) {
    std::fprintf(stderr, "number_text fuzz: %s (%.17g)\n", what, value);
    std::abort();
}

// Nearest integer with exact halves to the even neighbour, from floor alone.
double literal_half_even(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 4503599627370496.0) return value;  // 2^52
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction < 0.5) return below;
    if (fraction > 0.5) return below + 1;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

template <typename Integer>
void check_conversion(const std::optional<Integer>& converted, double value, double lowest,
                      double highest, const char* name) {
    const double rounded = literal_half_even(value);
    const bool fits = std::isfinite(value) && rounded >= lowest && rounded <= highest;
    if (converted.has_value() != fits) fail(name, value);
    if (converted && static_cast<double>(*converted) != rounded) fail(name, value);
}

void check_value(double value) {
    const double rounded = kx::round_half_even(value);
    if (std::isfinite(value) && rounded != literal_half_even(value)) {
        fail("round_half_even", value);
    }
    check_conversion(kx::to_int16(value), value, -32768.0, 32767.0, "to_int16");
    check_conversion(kx::to_int32(value), value, -2147483648.0, 2147483647.0, "to_int32");

    const std::string shown = kx::shown_number(value);
    if (shown.size() < 2 || (shown[0] != ' ' && shown[0] != '-')) fail("shown form", value);
    if (kx::plain_number(value) != (shown[0] == ' ' ? shown.substr(1) : shown)) {
        fail("plain_number is not shown_number without its blank", value);
    }
    const double back = kx::read_number(shown);
    if (!std::isfinite(back)) fail("shown number reads back infinite", value);
    if (std::isfinite(value) && std::fabs(value) < 1e15 && std::fabs(value) > 1e-14) {
        if (std::fabs(back - value) > std::fabs(value) * 1e-14)
            fail("shown number reads back", value);
    }
    if (kx::shown_number(back) != shown) fail("a shown number shown again changes", value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double value = kx::read_number(text);
    if (!std::isfinite(value)) fail("read_number gave a value that is not finite", value);
    check_value(value);
    if (size == sizeof(double)) {
        double bits_as_double;
        std::memcpy(&bits_as_double, data, sizeof bits_as_double);
        check_value(bits_as_double);
    }
    return 0;
}
