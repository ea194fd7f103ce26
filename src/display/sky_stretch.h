#pragma once
// A display for sky frames, as astronomers' viewers show them: the black point sits just below the
// sky background (its median less 2.8 noise sigmas, the noise measured as the median absolute
// deviation), the frame's brightest pixel is white, and a midtones transfer lifts the background
// to a quarter of full scale. Faint stars stand out of a dark grey sky instead of the sky's noise
// filling the whole grey scale, as the automatic levels do on a frame of mostly background.
#include <cstdint>
#include <vector>

#include "display/rendering.h"

namespace kx {

inline constexpr double sky_black_sigmas = 2.8;
inline constexpr double sky_background_target = 0.25;
// The median absolute deviation of normally distributed noise is 1/1.4826 of its sigma.
inline constexpr double mad_to_sigma = 1.4826;

struct SkyStretch {
    double median = 0;
    double sigma = 0;       // 1.4826 x median absolute deviation
    double black = 0;       // median - 2.8 sigma, not below the frame's least pixel
    double white = 1;       // the frame's greatest pixel; above black
    double midtones = 0.5;  // the transfer's balance: the median comes out at 0.25
};

// The stretch for the top-left width x height of a frame buffer. An empty area gives the default.
SkyStretch sky_stretch_for(const std::vector<std::int32_t>& frame, int width, int height);

// The midtones transfer function: 0 -> 0, m -> 0.5, 1 -> 1, a smooth curve between.
double midtones_transfer(double m, double x);

// Grey level 0..255 of a pixel value: floor(255 x MTF(midtones, x) + 0.5), with
// x = (value - black) / (white - black) limited to 0..1.
int sky_grey(const SkyStretch& stretch, std::int32_t value);

// Draws the frame with the stretch at draw_frame's screen positions and refreshes the picture.
void draw_frame_sky(DisplayContext& context, const SkyStretch& stretch,
                    const std::vector<std::int32_t>& frame, int width, int height);

// The light frame in the sky stretch. The automatic levels are still computed (and the level
// captions updated) from the frame, so the histogram dialog and a later switch back find them
// as the automatic display leaves them. Without a light frame: the missing-frame message.
void show_light_sky(DisplayContext& context);

}  // namespace kx
