#pragma once
// Binning of pixel values without a division per pixel. The level histogram, the grey levels and
// the dialog's histogram all map an offset d (pixel minus a base value) to a bin by a rule of the
// form floor(d / divisor ... + 0.5), clamped. Each rule is non-decreasing in d, so it is fixed
// by the first offset of every bin. Those thresholds are found once per call from the exact rule;
// per pixel a multiplication lands within one bin of the exact answer and the thresholds settle
// it, so every value gets exactly the bin the literal rule gives it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kx {

// Offsets between two 32-bit values lie in this interval.
inline constexpr std::int64_t lowest_offset = -(std::int64_t{1} << 32);
inline constexpr std::int64_t highest_offset = std::int64_t{1} << 32;

// Smallest d in [low, high] with holds(d), for a predicate that is false then true over the
// interval and true at high; searched outwards from guess, then halved.
template <class Predicate>
std::int64_t first_offset_where(Predicate holds, std::int64_t low, std::int64_t high,
                                std::int64_t guess) {
    guess = std::clamp(guess, low, high);
    std::int64_t below;  // low - 1, or an offset where the predicate is false
    std::int64_t above;  // an offset where the predicate is true
    std::int64_t step = 1;
    if (holds(guess)) {
        above = guess;
        below = guess - 1;
        while (below >= low && holds(below)) {
            above = below;
            step *= 2;
            below = above - step;
        }
        below = std::max(below, low - 1);
    } else {
        below = guess;
        above = guess + 1;
        while (above < high && !holds(above)) {
            below = above;
            step *= 2;
            above = below + step;
        }
        above = std::min(above, high);
    }
    while (above - below > 1) {
        const std::int64_t middle = below + (above - below) / 2;
        if (holds(middle)) {
            above = middle;
        } else {
            below = middle;
        }
    }
    return above;
}

template <int Last>
class ThresholdBins {
  public:
    // exact(d) gives the bin 0..Last of offset d and never decreases as d grows; slope is about
    // how many bins one unit of d moves (the rule's own factor, without its rounding).
    template <class Exact>
    ThresholdBins(Exact exact, double slope) : slope_(slope) {
        first_[0] = std::numeric_limits<std::int64_t>::min();
        first_[Last + 1] = std::numeric_limits<std::int64_t>::max();
        std::int64_t low = lowest_offset;
        for (int bin = 1; bin <= Last; ++bin) {
            const auto reaches = [&](std::int64_t d) {
                return d > highest_offset || exact(d) >= bin;
            };
            const double estimate = std::ceil((bin - 0.5) / slope);
            const std::int64_t guess = estimate > static_cast<double>(highest_offset)
                                           ? highest_offset + 1
                                       : estimate < static_cast<double>(lowest_offset)
                                           ? lowest_offset
                                           : static_cast<std::int64_t>(estimate);
            const std::int64_t first = first_offset_where(reaches, low, highest_offset + 1, guess);
            first_[bin] = first > highest_offset ? std::numeric_limits<std::int64_t>::max() : first;
            low = first;
        }
    }

    int operator()(std::int64_t d) const {
        const double approximate = static_cast<double>(d) * slope_ + 0.5;
        int bin = 0;
        if (approximate >= Last) {
            bin = Last;
        } else if (approximate > 0) {
            bin = static_cast<int>(approximate);
        }
        while (d >= first_[bin + 1]) ++bin;
        while (d < first_[bin]) --bin;
        return bin;
    }

  private:
    double slope_;
    // first_[b]: the smallest offset whose bin is b or more; the ends are sentinels.
    std::array<std::int64_t, Last + 2> first_{};
};

}  // namespace kx
