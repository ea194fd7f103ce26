// Single light and dark exposures: what the operator sees, what the controller receives, and how a
// controller that falls silent anywhere is survived.
#include "acquisition/exposures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acquisition/capture.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

std::vector<std::string> statuses_since(const RecordingPanel& panel, std::size_t first) {
    return {panel.statuses.begin() + static_cast<long>(first), panel.statuses.end()};
}

std::vector<std::string> commands_since(const SimulatedController& controller, std::size_t first) {
    return {controller.commands().begin() + static_cast<long>(first), controller.commands().end()};
}

TEST(SingleExposure, LightFrameStatusesCommandsAndPicture) {
    Rig rig;
    rig.link(4, 1);
    rig.station.settings.exposure_ms = 20;
    const std::size_t statuses = rig.panel.statuses.size();
    const std::size_t commands = rig.commands_seen();

    take_light_frame(rig.station);

    EXPECT_EQ(statuses_since(rig.panel, statuses),
              (std::vector<std::string>{" 撮影しています", " 露出中", " ダウンロード中",
                                        " ダウンロード完了", " 撮影終了しました"}));
    EXPECT_EQ(commands_since(rig.controller, commands),
              (std::vector<std::string>{"S20", "N 1 1", "V", "X", "U"}));
    EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
    EXPECT_FALSE(rig.controller.last_frame_dark());
    EXPECT_GT(rig.panel.refreshes, 0);
    // The caption overlay is printed in red from (5, 5).
    bool red_found = false;
    for (int y = 0; y < 20 && !red_found; ++y) {
        for (int x = 0; x < 60 && !red_found; ++x) {
            const QRgb pixel = rig.station.picture.image.pixel(x, y);
            red_found = qRed(pixel) == 255 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
        }
    }
    EXPECT_TRUE(red_found);
    EXPECT_EQ(rig.station.levels.level_source, 0);
    EXPECT_EQ(rig.station.grabbing, 0);
}

TEST(SingleExposure, DarkFrameLeavesTheLightFrameAlone) {
    Rig rig;
    rig.link(4, 1);
    take_light_frame(rig.station);
    const FrameStore before = rig.station.frames;

    // A later binning change gives the dark frame its own size; KX-S binned is 384 x 256.
    rig.station.settings.binning = 2;
    const std::size_t commands = rig.commands_seen();
    take_dark_frame(rig.station);

    EXPECT_EQ(commands_since(rig.controller, commands),
              (std::vector<std::string>{"S10", "N 2 2", "D", "X", "U"}));
    const FrameStore& after = rig.station.frames;
    EXPECT_TRUE(rig.controller.last_frame_dark());
    EXPECT_EQ(after.dark_width, 384);
    EXPECT_EQ(after.dark_height, 256);
    EXPECT_TRUE(frame_matches_simulator(after.dark_frame, rig.controller));
    const auto [low, high] =
        std::minmax_element(rig.controller.last_frame().begin(), rig.controller.last_frame().end());
    EXPECT_EQ(after.dark_max, *high);
    EXPECT_EQ(after.dark_min, *low);
    // Cells outside the 384 x 256 rectangle are never written (still zero from allocation).
    EXPECT_EQ(after.dark_frame[cell(0, 256)], 0);
    EXPECT_EQ(after.dark_frame[cell(384, 0)], 0);
    EXPECT_EQ(after.light_frame, before.light_frame);
    EXPECT_EQ(after.light_width, 768);
    EXPECT_EQ(after.light_height, 512);
    EXPECT_EQ(after.light_max, before.light_max);
    EXPECT_EQ(after.light_min, before.light_min);
    EXPECT_EQ(rig.station.levels.level_source, 1);
    EXPECT_EQ(rig.panel.status(), " 撮影終了しました");
}

TEST(SingleExposure, KxlDarkFrameIsFullSizeWhateverTheBinning) {
    Rig rig;
    rig.link(16, 2);
    take_dark_frame(rig.station);
    EXPECT_EQ(rig.station.frames.dark_width, 768);
    EXPECT_EQ(rig.station.frames.dark_height, 512);
    EXPECT_TRUE(frame_matches_simulator(rig.station.frames.dark_frame, rig.controller));
}

TEST(NotLinked, EveryExposureCommandRefusesWithoutTouchingThePort) {
    using Command = void (*)(Station&);
    const Command commands[] = {take_light_frame, take_dark_frame, start_capture};
    for (Command command : commands) {
        Rig rig;
        command(rig.station);
        EXPECT_EQ(rig.panel.statuses, (std::vector<std::string>{not_linked_message}));
        EXPECT_EQ(rig.tap.accesses(), 0);
        EXPECT_EQ(rig.station.grabbing, 0);
        EXPECT_EQ(rig.station.frames.light_width, 0);
        EXPECT_EQ(rig.station.frames.dark_width, 0);
        EXPECT_EQ(rig.panel.events_runs, 0);
    }
}

// The controller falls silent at every exchange of a binned light frame in turn: "S", "N", "V",
// "X", "U", four blocks as header and pixels, and the end header. Every time the operator gets a
// message, the link is cleared, the port rests idle and a new link works.
TEST(SilentController, AtEveryExchangeOfASingleExposure) {
    constexpr int exchanges_in_frame = 3 + 2 + 4 * 2 + 1;
    constexpr int first_download_exchange = 3;
    for (int silent_at = 0; silent_at < exchanges_in_frame; ++silent_at) {
        SCOPED_TRACE(silent_at);
        Rig rig;
        rig.link(4, 2);
        rig.controller.fall_silent_at_exchange(rig.controller.exchanges() + silent_at);

        take_light_frame(rig.station);

        EXPECT_EQ(rig.station.camera.state.linked, 0);
        EXPECT_EQ(rig.controller.control(), control_idle);
        EXPECT_FALSE(rig.station.channel.busy());
        EXPECT_FALSE(rig.panel.progress_visible);
        const std::string message = rig.panel.status();
        EXPECT_NE(message, " 撮影終了しました");
        EXPECT_NE(message, " ダウンロード完了");
        EXPECT_FALSE(message.empty());
        if (silent_at >= first_download_exchange) {
            EXPECT_EQ(rig.station.frames.light_width, 0);
            EXPECT_EQ(rig.station.frames.light_height, 0);
        }

        // Still not linked: no traffic at all.
        const long accesses = rig.tap.accesses();
        take_light_frame(rig.station);
        EXPECT_EQ(rig.tap.accesses(), accesses);
        EXPECT_EQ(rig.panel.status(), not_linked_message);

        rig.station.camera.link_new();
        EXPECT_EQ(rig.station.camera.state.linked, 1);
        take_light_frame(rig.station);
        EXPECT_EQ(rig.panel.status(), " 撮影終了しました");
        EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
    }
}

TEST(Nesting, ExposureInThePauseOfAnotherRunsWhole) {
    Rig rig;
    rig.link(4, 2);
    int pauses = 0;
    rig.panel.on_events = [&] {
        // The first pause of the outer light frame (after " 撮影しています") takes a dark frame.
        if (++pauses == 1) take_dark_frame(rig.station);
    };
    const std::size_t commands = rig.commands_seen();
    take_light_frame(rig.station);

    EXPECT_EQ(
        commands_since(rig.controller, commands),
        (std::vector<std::string>{"S10", "N 2 2", "S10", "N 2 2", "D", "X", "U", "V", "X", "U"}));
    EXPECT_EQ(rig.station.frames.dark_width, 384);
    EXPECT_EQ(rig.station.frames.light_width, 384);
    EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
    EXPECT_EQ(rig.panel.status(), " 撮影終了しました");
}

}  // namespace
}  // namespace kx::test
