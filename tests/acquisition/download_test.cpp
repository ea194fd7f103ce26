// The block download: what goes over the wire for each frame shape, what lands in the buffer, and
// how odd announcements and noisy controllers are survived.
#include "acquisition/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

// Sends the exposure parameters and a light exposure, as the exposures do, then downloads.
void expose_and_download_light(Rig& rig) {
    Station& station = rig.station;
    station.camera.send_exposure_time();
    station.camera.send_binning();
    set_light_frame_size(station.frames, station.settings);
    station.camera.expose_light();
    download_light_frame(station);
}

std::vector<int> blocks(int full, int last) {
    std::vector<int> sizes(full, max_block_pixels);
    sizes.push_back(last);
    sizes.push_back(0);  // the end header
    return sizes;
}

TEST(PixelDecoding, InvertsTheLow15BitsAndKeepsBit15) {
    struct Case {
        std::uint8_t first, second;
        std::int32_t value;
    };
    const Case cases[] = {
        {0x00, 0x00, 32767}, {0xFF, 0x7F, 0},     {0x34, 0x12, 28107},
        {0x00, 0x80, 65535}, {0xFF, 0xFF, 32768},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_pixel(c.first, c.second), c.value)
            << int(c.first) << ", " << int(c.second);
    }
}

TEST(AnnouncedPixelTotal, ProductOfTwoWholeNonNegativeNumbers) {
    struct Case {
        const char* reply;
        long long total;
    };
    const Case cases[] = {
        {"768 512\n", 393216},
        {"384 256\r\n", 98304},
        {"1537 2000\n", 3074000},
        {"0 0\n", 0},
        {"768\n", 0},       // no blank: no second number
        {"", 0},            // empty reply
        {"768 \n", 0},      // blank but nothing after it
        {"-768 512\n", 0},  // negative
        {"768 -512\n", 0},
        {"-768 -512\n", 0},  // a positive product of nonsense is still nonsense
        {"768.5 512\n", 0},  // not whole
        {"768 512.25\n", 0},
        {"768.0 512\n", 393216},  // whole, however written
        // Up to every row of a whole buffer sent double length; a larger count is read only
        // that far, or a garbled one would keep the download reading for hours.
        {"3074 1025\n", longest_transfer_pixels},
        {"1025 3074\n", longest_transfer_pixels},
        {"3150851 1\n", longest_transfer_pixels},
        {"65535 65535\n", longest_transfer_pixels},
        {"1e10 1e10\n", longest_transfer_pixels},
        {"1e300 1e300\n", longest_transfer_pixels},
        {"768 5 12\n", 768 * 512},  // blanks after the first one are dropped by number reading
    };
    for (const Case& c : cases) {
        EXPECT_EQ(announced_pixel_total(c.reply), c.total) << '"' << c.reply << '"';
    }
}

struct ShapeCase {
    const char* name;
    std::int16_t head_type;
    std::int16_t cpu_unit_type;
    std::int16_t binning;
    int width, height;
    std::vector<int> headers;
};

class FrameShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FrameShapes, BlocksHeadersAndPixelsMatchTheController) {
    const ShapeCase& shape = GetParam();
    Rig rig(instant_simulator(shape.cpu_unit_type));
    rig.link(shape.head_type, shape.binning);

    expose_and_download_light(rig);

    const FrameStore& frames = rig.station.frames;
    EXPECT_EQ(rig.controller.block_headers(), shape.headers);
    ASSERT_EQ(frames.light_width, shape.width);
    ASSERT_EQ(frames.light_height, shape.height);
    ASSERT_EQ(rig.controller.last_frame_width(), shape.width);
    ASSERT_EQ(rig.controller.last_frame_height(), shape.height);
    EXPECT_TRUE(frame_matches_simulator(frames.light_frame, rig.controller));

    // Extremes come from the stored pixels only: the padding of double-length rows takes no part.
    const auto [low, high] =
        std::minmax_element(rig.controller.last_frame().begin(), rig.controller.last_frame().end());
    EXPECT_EQ(frames.light_max, *high);
    EXPECT_EQ(frames.light_min, *low);
    EXPECT_EQ(rig.station.levels.frame_max, *high);
    EXPECT_EQ(rig.station.levels.frame_min, *low);
    EXPECT_EQ(rig.station.levels.level_source, 0);
    EXPECT_GE(rig.station.levels.range, 1);

    EXPECT_EQ(rig.controller.control(), control_idle);
    EXPECT_FALSE(rig.panel.progress_visible);
    EXPECT_EQ(rig.panel.status(), " ダウンロード完了");
}

INSTANTIATE_TEST_SUITE_P(
    Download, FrameShapes,
    ::testing::Values(ShapeCase{"KxsPbsFull", 4, 4, 1, 768, 512, blocks(12, 24576)},
                      ShapeCase{"KxsPbsBinned", 4, 4, 2, 384, 256, blocks(3, 6144)},
                      ShapeCase{"KxsPblFullDoubleRows", 4, 16, 1, 768, 512, blocks(25, 18432)},
                      ShapeCase{"KxsPblBinnedDoubleRows", 4, 16, 2, 384, 256, blocks(6, 12288)},
                      ShapeCase{"KxlPblBinningIgnored", 16, 16, 2, 768, 512, blocks(12, 24576)}),
    [](const auto& info) { return std::string(info.param.name); });

// Announcements other than the pixels the exposure asked for: the transfer is closed at once
// without a pixel read, the frame is marked empty (so nothing of it is shown, saved or
// published), the buffer keeps its earlier contents untouched, the extremes and levels are left
// alone, and the operator reads why. The link stays up.
TEST(Download, AnnouncementOtherThanTheFrameIsRefusedWhole) {
    struct Case {
        const char* announcement;
        std::int16_t cpu_unit_type;  // 16: PB-L, whose rows come double length with KX-S
    };
    const Case cases[] =
        {
            {"0 0", 4},       {"768", 4},     {"-768 512", 4}, {"768 512.5", 4},
            {"768 256", 4},   {"768 511", 4}, {"768 513", 4},  {"3000000 3000000", 4},
            {"1537 2000", 4}, {"768 80", 4},  {"", 4},         {"1536 512", 4},
            {"768 512", 16},  // PB-L sends 1536 pixels a row for the KX-S head
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announcement);
        Rig rig(instant_simulator(c.cpu_unit_type));
        rig.link(4, 1);
        constexpr std::int32_t earlier = -5;
        FrameStore& frames = rig.station.frames;
        std::fill(frames.light_frame.begin(), frames.light_frame.end(), earlier);
        frames.light_max = 1234;
        rig.station.levels.background = 77;
        rig.controller.announce(c.announcement);

        EXPECT_THROW(expose_and_download_light(rig), FrameMismatch);

        EXPECT_EQ(rig.controller.block_headers(), std::vector<int>{0});
        EXPECT_EQ(rig.controller.pixels_sent(), 0);
        EXPECT_EQ(rig.controller.control(), control_idle);
        EXPECT_FALSE(rig.panel.progress_visible);
        EXPECT_EQ(frames.light_width, 0);
        EXPECT_EQ(frames.light_height, 0);
        EXPECT_EQ(frames.light_max, 1234);
        EXPECT_EQ(rig.station.levels.background, 77);
        EXPECT_TRUE(std::all_of(frames.light_frame.begin(), frames.light_frame.end(),
                                [](std::int32_t v) { return v == earlier; }));
        EXPECT_EQ(rig.station.camera.state.linked, 1);
        EXPECT_NE(rig.panel.status(), " ダウンロード完了");

        // The next sound frame comes through whole.
        rig.controller.announce(c.cpu_unit_type == 16 ? "1536 512" : "768 512");
        expose_and_download_light(rig);
        EXPECT_EQ(frames.light_width, 768);
        EXPECT_TRUE(frame_matches_simulator(frames.light_frame, rig.controller));
        EXPECT_EQ(rig.panel.status(), " ダウンロード完了");
    }
}

TEST(Download, RefusalSaysWhatWasAnnouncedAndWhatWasAskedFor) {
    Rig rig;
    rig.link(4, 2);
    rig.controller.announce(
        "384 12\x01"
        "8");
    try {
        expose_and_download_light(rig);
        FAIL() << "no refusal";
    } catch (const FrameMismatch& refused) {
        const std::string text = refused.what();
        EXPECT_EQ(text.rfind(" フレームを捨てました", 0), 0u) << text;
        EXPECT_NE(text.find("「384 12 "), std::string::npos) << "control bytes shown as blanks";
        EXPECT_NE(text.find("384 × 256"), std::string::npos) << text;
    }
}

TEST(Download, BytesBeforeTheKAreDroppedUpToALimit) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stray;
        bool succeeds;
    };
    const Case cases[] = {
        {"a few", {'k', 219, 10, 0}, true},
        {"as many as allowed", std::vector<std::uint8_t>(max_stray_bytes_before_k, 'x'), true},
        {"one too many", std::vector<std::uint8_t>(max_stray_bytes_before_k + 1, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.link(4, 2);
        rig.controller.send_stray_before_k(c.stray);
        if (c.succeeds) {
            expose_and_download_light(rig);
            EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
            EXPECT_EQ(rig.station.frames.light_width, 384);
        } else {
            EXPECT_THROW(expose_and_download_light(rig), PortTimeout);
            // A half frame is never shown or saved.
            EXPECT_EQ(rig.station.frames.light_width, 0);
            EXPECT_EQ(rig.station.frames.light_height, 0);
            EXPECT_FALSE(rig.panel.progress_visible);
            EXPECT_EQ(rig.controller.control(), control_idle);
            EXPECT_FALSE(rig.station.channel.busy());
        }
    }
}

// A panel that notes whether the channel was inside a transaction when the download yielded and
// when it reported progress.
class TransactionWatchPanel : public RecordingPanel {
  public:
    const Channel* channel = nullptr;
    std::vector<bool> busy_at_progress;
    void show_progress(long done, long total) override {
        busy_at_progress.push_back(channel->busy());
        RecordingPanel::show_progress(done, total);
    }
};

TEST(Download, PortIsHeldFromFirstCommandToLastReplyAndFreeInThePauses) {
    BasicRig<TransactionWatchPanel> rig;
    rig.panel.channel = &rig.station.channel;
    rig.link(4, 1);
    Station& station = rig.station;
    set_light_frame_size(station.frames, station.settings);
    station.camera.expose_light();

    std::vector<bool> busy_in_pause;
    rig.panel.on_events = [&] { busy_in_pause.push_back(station.channel.busy()); };
    download_light_frame(station);

    EXPECT_EQ(busy_in_pause, (std::vector<bool>{false, false}));
    const std::vector<bool>& busy_at_progress = rig.panel.busy_at_progress;
    ASSERT_EQ(busy_at_progress.size(), 13u);
    EXPECT_TRUE(std::all_of(busy_at_progress.begin(), busy_at_progress.end(),
                            [](bool busy) { return busy; }));
    EXPECT_EQ(rig.panel.progress_done, 393216);
    EXPECT_EQ(rig.panel.progress_total, 393216);
    EXPECT_FALSE(rig.panel.progress_visible);
}

}  // namespace
}  // namespace kx::test
