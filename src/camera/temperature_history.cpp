/*
 * Keeps a thinned, thread-safe series of sensor and set-point readings. add converts the local
 * time with local_seconds, drops a reading that comes too soon with an unchanged set point, and
 * trims the oldest beyond the limit; samples copies the deque out under the same mutex.
 */
#include "camera/temperature_history.h"

namespace kx {

TemperatureHistory::TemperatureHistory(std::chrono::seconds spacing, std::size_t most)
    : spacing_(spacing.count()), most_(most < 1 ? 1 : most) {}

void TemperatureHistory::add(const LocalTime& time, double sensor,
                             std::optional<double> set_point) {
    const TemperatureSample sample{local_seconds(time), sensor, set_point};
    std::lock_guard lock(mutex_);
    if (!samples_.empty()) {
        const TemperatureSample& last = samples_.back();
        const std::int64_t since = sample.seconds - last.seconds;
        // Spacing 5: last kept at 100 s, a reading at 103 s with the same set point is dropped,
        // one at 105 s kept; a negative gap always keeps.
        if (since >= 0 && since < spacing_ && last.set_point == set_point) return;
    }
    samples_.push_back(sample);
    while (samples_.size() > most_) samples_.pop_front();
}

std::vector<TemperatureSample> TemperatureHistory::samples() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

std::int64_t local_seconds(const LocalTime& time) {
    // Days from 1970-01-01 of the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
    const std::int64_t y = time.year - (time.month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t m = time.month;
    const std::int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + time.day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1970-01-01 gives era 4, day of era 135080, so 584388 + 135080 - 719468 = 0.
    const std::int64_t days = era * 146097 + day_of_era - 719468;
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

}  // namespace kx
