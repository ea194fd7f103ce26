/*
 * Sizes Picture1's drawing surface from one of two fixed layouts chosen by the settings: window
 * and image area in twips, frame display size in pixels, and the surface as the area converted at
 * 15 twips per pixel. The constructor and size_picture both take picture_geometry's result and end
 * with clear(), which also marks no frame shown.
 */
#include "display/picture.h"

namespace kx {

namespace {

constexpr int twips_per_pixel = 15;

// Rounds up so the surface covers the whole area: 11600 twips give (11600 + 14) / 15 = 774 pixels.
int pixels_holding(int twips) { return (twips + twips_per_pixel - 1) / twips_per_pixel; }

PictureGeometry geometry(int window_width, int window_height, int area_width, int area_height,
                         int display_width, int display_height) {
    return PictureGeometry{window_width,
                           window_height,
                           area_width,
                           area_height,
                           display_width,
                           display_height,
                           pixels_holding(area_width),
                           pixels_holding(area_height)};
}

}  // namespace

Picture::Picture() {
    const PictureGeometry large = picture_geometry(Settings{});
    image = QImage(large.surface_width, large.surface_height, QImage::Format_RGB32);
    display_width = large.display_width;
    display_height = large.display_height;
    clear();
}

void Picture::clear() {
    image.fill(picture_back_colour);
    shown = ShownFrame::none;
}

PictureGeometry picture_geometry(const Settings& settings) {
    if (settings.head_type == 16 || settings.binning == 1) {
        return geometry(11955, 9165, 11600, 7750, 768, 512);
    }
    return geometry(6155, 5290, 5800, 3875, 384, 256);
}

PictureGeometry picture_geometry_for_surface(int surface_width) {
    Settings small;
    small.head_type = 4;
    small.binning = 2;
    const PictureGeometry reduced = picture_geometry(small);
    // Head type 4 with binning 2 meets neither large condition, so reduced is the small layout
    // (surface width 387); any other width gets the layout of default Settings.
    return surface_width == reduced.surface_width ? reduced : picture_geometry(Settings{});
}

void size_picture(Picture& picture, const Settings& settings) {
    const PictureGeometry sizes = picture_geometry(settings);
    // Reallocates only on a size or format change; clear() below repaints the surface either way.
    if (picture.image.width() != sizes.surface_width ||
        picture.image.height() != sizes.surface_height ||
        picture.image.format() != QImage::Format_RGB32) {
        picture.image = QImage(sizes.surface_width, sizes.surface_height, QImage::Format_RGB32);
    }
    picture.display_width = sizes.display_width;
    picture.display_height = sizes.display_height;
    picture.clear();
}

}  // namespace kx
