#pragma once
// The sensor's temperature and the cooler's set point since the program started, for the
// temperature window: one reading every few seconds is kept of the caption's three a second.
// Written by whichever thread queries the controller, read by the window.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "common/local_time.h"

namespace kx {

struct TemperatureSample {
    std::int64_t seconds = 0;         // local wall-clock time, seconds since 1970-01-01 00:00
    double sensor = 0;                // degrees Celsius
    std::optional<double> set_point;  // empty while the cooler is off
};

class TemperatureHistory {
  public:
    explicit TemperatureHistory(std::chrono::seconds spacing = std::chrono::seconds(5),
                                std::size_t most = 100000);

    // Kept when `spacing` has passed since the last kept reading, when the set point changed, or
    // when the clock went back (the operator set it); the oldest go beyond `most`.
    void add(const LocalTime& time, double sensor, std::optional<double> set_point);
    std::vector<TemperatureSample> samples() const;

  private:
    mutable std::mutex mutex_;
    std::int64_t spacing_;
    std::size_t most_;
    std::deque<TemperatureSample> samples_;
};

// The local date and time as seconds on one scale (the calendar's, time zone left out).
std::int64_t local_seconds(const LocalTime& time);

}  // namespace kx
