/*
 * The constructor builds one fixed 768 by 512 frame, and context() then hands the frame, levels,
 * picture, panel and settings to display code together. Pixels are written in a set order: noise
 * everywhere, stars added on top and clamped, hot pixels last. Only after all writes are the
 * extremes scanned, then copied into the level state before compute_levels runs.
 */
#pragma once
// A night sky frame on a quiet desk, shared by the display benchmarks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "display/levels.h"
#include "display/rendering.h"
#include "frames/frame_store.h"
#include "settings/settings.h"
#include "support/quiet_panel.h"

namespace kx::support {

// A night sky as the camera delivers it: background near 1000 with noise, a few hundred stars,
// hot pixels; the extremes saved as a download saves them.
struct SkyDesk {
    std::unique_ptr<FrameStore> frames = std::make_unique<FrameStore>();
    LevelState levels;
    Picture picture;
    support::QuietPanel panel;
    Settings settings;

    SkyDesk() {
        // A fixed seed gives every benchmark run the same pixels.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(1000, 12);
        FrameStore& f = *frames;
        f.light_width = 768;
        f.light_height = 512;
        for (int r = 0; r < 512; ++r) {
            for (int c = 0; c < 768; ++c) {
                f.light_frame[cell(c, r)] = static_cast<std::int32_t>(std::lround(noise(random)));
            }
        }
        for (int star = 0; star < 300; ++star) {
            // The offset of 4 keeps each 7 by 7 patch inside the frame: x runs from 4 to 763, so
            // x+3 reaches at most 766 of 767, and y from 4 to 507.
            const int x = static_cast<int>(random() % 760) + 4;
            const int y = static_cast<int>(random() % 504) + 4;
            const double peak = 500.0 + static_cast<double>(random() % 40000);
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) {
                    auto& v = f.light_frame[cell(x + dx, y + dy)];
                    // A Gaussian falloff of the peak, capped at 65535: the centre gets the full
                    // peak, a neighbour at (1,1) about 0.37 of it.
                    v = std::min<std::int32_t>(
                        65535,
                        v + static_cast<std::int32_t>(peak * std::exp(-(dx * dx + dy * dy) / 2.0)));
                }
            }
        }
        for (int hot = 0; hot < 50; ++hot) {
            f.light_frame[cell(static_cast<int>(random() % 768),
                               static_cast<int>(random() % 512))] = 65535;
        }
        // Starting at the opposite ends lets the scan settle on the true extremes, hot pixels
        // included.
        f.light_min = 65535;
        f.light_max = 0;
        for (int r = 0; r < 512; ++r) {
            for (int c = 0; c < 768; ++c) {
                f.light_min = std::min(f.light_min, f.light_frame[cell(c, r)]);
                f.light_max = std::max(f.light_max, f.light_frame[cell(c, r)]);
            }
        }
        levels.frame_min = f.light_min;
        levels.frame_max = f.light_max;
        compute_levels(levels, f);
    }

    DisplayContext context() { return DisplayContext{*frames, levels, picture, panel, settings}; }
};

}  // namespace kx::support
