#pragma once
// What a frame was taken with, noted when its exposure starts: the header of its FITS file.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kx {

struct ExposureRecord {
    std::int16_t head_type = 0;  // 4 KX-S, 16 KX-L; 0 = no exposure noted
    std::int16_t binning = 0;
    std::int32_t exposure_ms = 0;
    std::optional<double> ccd_celsius;              // the last reading before the exposure
    std::chrono::system_clock::time_point start{};  // UTC

    bool operator==(const ExposureRecord&) const = default;
};

}  // namespace kx
