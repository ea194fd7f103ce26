#pragma once
// Picture1's persistent drawing surface: what is drawn here survives repaints and is what a
// snapshot file holds.
#include <QImage>

#include "settings/settings.h"

namespace kx {

// The image area's back colour (the classic button face).
inline constexpr QRgb picture_back_colour = 0xFFF0F0F0u;

// Which frame of the store the surface shows: what "save the frame on screen" saves.
enum class ShownFrame { none, light, dark };

struct Picture {
    QImage image;             // Format_RGB32, the whole inner area of the image area
    int display_width = 768;  // size of the drawn frame on screen
    int display_height = 512;
    ShownFrame shown = ShownFrame::none;

    Picture();
    void clear();  // the whole surface to the back colour; shows no frame
};

struct PictureGeometry {
    int window_width_twips, window_height_twips;
    int area_width_twips, area_height_twips;
    int display_width, display_height;
    int surface_width, surface_height;  // image area in pixels at 15 twips per pixel
};
// The large layout for the KX-L head or no binning, the small one for KX-S with 2x2 binning.
PictureGeometry picture_geometry(const Settings& settings);
// The geometry whose surface a picture of this width has (the window follows its picture).
PictureGeometry picture_geometry_for_surface(int surface_width);

// Sizes the surface and display size for the settings and clears it.
void size_picture(Picture& picture, const Settings& settings);

}  // namespace kx
