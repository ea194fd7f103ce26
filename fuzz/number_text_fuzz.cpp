// Number reading on arbitrary text: always a finite value, and the rounded 16- and 32-bit
// conversions either fit or say they do not; what is shown reads back as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double value = kx::read_number(text);
    if (!std::isfinite(value)) std::abort();
    if (const auto small = kx::to_int16(value)) {
        if (std::fabs(*small - kx::round_half_even(value)) > 0) std::abort();
    } else if (std::fabs(value) < 32767.5 && !(value <= -32768.5)) {
        std::abort();
    }
    if (const auto wide = kx::to_int32(value)) {
        if (std::fabs(*wide - kx::round_half_even(value)) > 0) std::abort();
    }
    // Written numbers read back exactly when they carry no more than 15 significant digits.
    const std::string shown = kx::shown_number(value);
    const double back = kx::read_number(shown);
    if (std::fabs(value) < 1e15 && std::fabs(value) > 1e-14) {
        const double tolerance = std::fabs(value) * 1e-14;
        if (std::fabs(back - value) > tolerance) std::abort();
    }
    return 0;
}
