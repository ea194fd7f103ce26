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

// Announcements that do not describe the frame: the download requests exactly what they add up
// to, and an announcement of nothing closes the transfer at once.
TEST(Download, OddAnnouncementsRequestWhatTheyAddUpTo) {
    struct Case {
        const char* announcement;
        std::vector<int> headers;
    };
    const Case cases[] = {
        {"0 0", {0}},
        {"768", {0}},
        {"-768 512", {0}},
        {"768 512.5", {0}},
        // A garbled count far beyond any transfer: a whole buffer's worth is read, then the
        // transfer is closed.
        {"3000000 3000000", blocks(102, 17410)},
        // An exact multiple of a block for a frame the rows never reach: two blocks, no third.
        {"768 80", {30720, 30720, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announcement);
        Rig rig;
        rig.link(4, 1);
        rig.controller.announce(c.announcement);
        expose_and_download_light(rig);
        EXPECT_EQ(rig.controller.block_headers(), c.headers);
        EXPECT_EQ(rig.panel.status(), " ダウンロード完了");
        EXPECT_EQ(rig.controller.control(), control_idle);
    }
}

TEST(Download, NothingAnnouncedLeavesEmptyExtremes) {
    Rig rig;
    rig.link(4, 1);
    rig.station.levels.background = 123;
    rig.station.levels.range = 0;
    rig.controller.announce("0 0");
    expose_and_download_light(rig);

    const FrameStore& frames = rig.station.frames;
    EXPECT_EQ(frames.light_max, -1);
    EXPECT_EQ(frames.light_min, INT32_MAX);
    EXPECT_EQ(rig.station.levels.frame_max, -1);
    EXPECT_EQ(rig.station.levels.frame_min, INT32_MAX);
    // compute_levels ran: nothing to level, but the range is raised to its least value.
    EXPECT_EQ(rig.station.levels.background, 123);
    EXPECT_EQ(rig.station.levels.range, 1);
    EXPECT_TRUE(std::all_of(frames.light_frame.begin(), frames.light_frame.end(),
                            [](std::int32_t v) { return v == 0; }));
}

TEST(Download, TransferLongerThanTheBufferStaysInsideIt) {
    Rig rig;
    rig.link(4, 1);
    constexpr std::int32_t untouched = -5;
    FrameStore& frames = rig.station.frames;
    std::fill(frames.light_frame.begin(), frames.light_frame.end(), untouched);
    std::fill(frames.dark_frame.begin(), frames.dark_frame.end(), untouched);
    rig.controller.announce("1537 2000");

    expose_and_download_light(rig);

    // Rows every 40 per block never equal 512 after a block, so the whole announcement is read:
    // 100 full blocks and 2000 pixels, 4002 rows of 768, of which rows 1025 and on are dropped.
    EXPECT_EQ(rig.controller.block_headers(), blocks(100, 2000));
    EXPECT_EQ(rig.controller.pixels_sent(), 3074000);
    EXPECT_TRUE(frame_matches_simulator(frames.light_frame, rig.controller));
    long written = 0, stray = 0;
    for (int row = 0; row < buffer_rows; ++row) {
        for (int column = 0; column < buffer_columns; ++column) {
            const bool inside = column < 768;
            const bool changed = frames.light_frame[cell(column, row)] != untouched;
            written += inside && changed;
            stray += !inside && changed;
        }
    }
    EXPECT_EQ(written, 768L * buffer_rows);
    EXPECT_EQ(stray, 0);
    EXPECT_TRUE(std::all_of(frames.dark_frame.begin(), frames.dark_frame.end(),
                            [](std::int32_t v) { return v == untouched; }));
    EXPECT_EQ(rig.panel.status(), " ダウンロード完了");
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
