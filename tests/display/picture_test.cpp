// The image area's two layouts and the surface that holds the drawn frame.
#include "display/picture.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Head type 4 with binning 2 or 3 expects the small layout, and every other row expects the large
// one. The small area and display sizes are exactly half the large ones. The surface height 517
// halves to 258.5 and is expected as 259, which fits 15 twips per pixel rounded up (3875 / 15 =
// 258.3).
TEST(PictureGeometry, LargeUnlessKxsWithBinning) {
    struct Case {
        std::int16_t head_type, binning;
        bool large;
    };
    const Case cases[] = {{4, 1, true}, {4, 2, false}, {4, 3, false}, {16, 1, true}, {16, 2, true}};
    for (const Case& c : cases) {
        Settings settings;
        settings.head_type = c.head_type;
        settings.binning = c.binning;
        const PictureGeometry g = picture_geometry(settings);
        SCOPED_TRACE(testing::Message() << "head " << c.head_type << " binning " << c.binning);
        if (c.large) {
            EXPECT_EQ(g.window_width_twips, 11955);
            EXPECT_EQ(g.window_height_twips, 9165);
            EXPECT_EQ(g.area_width_twips, 11600);
            EXPECT_EQ(g.area_height_twips, 7750);
            EXPECT_EQ(g.display_width, 768);
            EXPECT_EQ(g.display_height, 512);
            EXPECT_EQ(g.surface_width, 774);  // 773.3 pixels, rounded up
            EXPECT_EQ(g.surface_height, 517);
        } else {
            EXPECT_EQ(g.window_width_twips, 6155);
            EXPECT_EQ(g.window_height_twips, 5290);
            EXPECT_EQ(g.area_width_twips, 5800);
            EXPECT_EQ(g.area_height_twips, 3875);
            EXPECT_EQ(g.display_width, 384);
            EXPECT_EQ(g.display_height, 256);
            EXPECT_EQ(g.surface_width, 387);
            EXPECT_EQ(g.surface_height, 259);
        }
    }
}

// A default Picture already holds the large surface filled with the back colour. size_picture
// rebuilds and clears it from the settings each time it is called.
TEST(PictureSurface, SizedForTheSettingsAndCleared) {
    Picture picture;
    EXPECT_EQ(picture.image.size(), QSize(774, 517));
    EXPECT_EQ(picture.image.format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.image.pixel(773, 516), picture_back_colour);

    Settings small;
    small.binning = 2;
    // A pixel is painted first so that the clear done by resizing can be seen.
    picture.image.setPixel(10, 10, qRgb(1, 2, 3));
    size_picture(picture, small);
    EXPECT_EQ(picture.image.size(), QSize(387, 259));
    EXPECT_EQ(picture.display_width, 384);
    EXPECT_EQ(picture.display_height, 256);
    EXPECT_EQ(picture.image.pixel(10, 10), picture_back_colour);

    // The same small settings are used again so the clear is shown not to be skipped when the size
    // does not change.
    picture.image.setPixel(10, 10, qRgb(1, 2, 3));
    size_picture(picture, small);
    EXPECT_EQ(picture.image.pixel(10, 10), picture_back_colour) << "the same size is cleared too";

    // Default settings pick the large layout, so the surface grows back to 774 x 517.
    size_picture(picture, Settings{});
    EXPECT_EQ(picture.image.size(), QSize(774, 517));
    EXPECT_EQ(picture.display_width, 768);
}

}  // namespace
}  // namespace kx
