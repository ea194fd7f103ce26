// Which rectangle of its buffer a frame occupies, from the head and the binning.
#include "frames/frame_store.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(FrameSize, FollowsHeadAndBinning) {
    struct Case {
        std::int16_t head_type, binning;
        int width, height;
    };
    const Case cases[] = {
        {4, 1, 768, 512},  {4, 2, 384, 256},
        {4, 3, 384, 256},  // any binning other than 1 halves the KX-S frame
        {4, 0, 384, 256},  {16, 1, 768, 512},
        {16, 2, 768, 512},  // the KX-L head is never binned
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.head_type = c.head_type;
        settings.binning = c.binning;
        FrameStore store;
        set_light_frame_size(store, settings);
        set_dark_frame_size(store, settings);
        EXPECT_EQ(store.light_width, c.width) << c.head_type << '/' << c.binning;
        EXPECT_EQ(store.light_height, c.height) << c.head_type << '/' << c.binning;
        EXPECT_EQ(store.dark_width, c.width) << c.head_type << '/' << c.binning;
        EXPECT_EQ(store.dark_height, c.height) << c.head_type << '/' << c.binning;
    }
}

}  // namespace
}  // namespace kx
