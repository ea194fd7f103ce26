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
#include <vector>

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

    // The smallest offset whose bin is b or more (b in 1..Last); the int64 maximum when no offset
    // reaches b. first_offset(0) is the int64 minimum and first_offset(Last + 1) the maximum.
    std::int64_t first_offset(int bin) const { return first_[static_cast<std::size_t>(bin)]; }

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

// Offsets counted one by one before they are folded into bins: a 16-bit frame, dark-subtracted
// or not, spans fewer. Counting each offset first keeps the hot loop to one increment per pixel
// at a place that changes with the sky's noise, instead of a chain of increments of the same bin.
inline constexpr std::int64_t counted_offsets_limit = std::int64_t{1} << 17;

// Adds to histogram[0..Last] the bins of the offsets (value - base) of a width x height rectangle
// whose rows lie row_stride values apart. span is frame_max - frame_min: values in base..base+span
// are counted per offset; others take the rule directly.
template <int Last, class Histogram>
void count_by_bins(Histogram& histogram, const ThresholdBins<Last>& bins,
                   const std::int32_t* first_row, std::size_t row_stride, int width, int height,
                   std::int32_t base, std::int64_t span) {
    if (span < 0 || span >= counted_offsets_limit) {
        for (int r = 0; r < height; ++r) {
            const std::int32_t* const row = first_row + row_stride * static_cast<std::size_t>(r);
            for (int c = 0; c < width; ++c) ++histogram[bins(std::int64_t{row[c]} - base)];
        }
        return;
    }
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(span) + 1, 0);
    const auto last = static_cast<std::uint64_t>(span);
    for (int r = 0; r < height; ++r) {
        const std::int32_t* const row = first_row + row_stride * static_cast<std::size_t>(r);
        for (int c = 0; c < width; ++c) {
            const std::int64_t d = std::int64_t{row[c]} - base;
            if (static_cast<std::uint64_t>(d) <= last) {
                ++counts[static_cast<std::size_t>(d)];
            } else {
                ++histogram[bins(d)];
            }
        }
    }
    for (int bin = 0; bin <= Last; ++bin) {
        const std::int64_t from = std::max<std::int64_t>(bins.first_offset(bin), 0);
        const std::int64_t to = std::min<std::int64_t>(bins.first_offset(bin + 1), span + 1);
        for (std::int64_t d = from; d < to; ++d)
            histogram[bin] += counts[static_cast<std::size_t>(d)];
    }
}

}  // namespace kx
