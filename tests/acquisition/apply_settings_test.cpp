// Confirmed settings reach every part of the station that depends on them.
#include "acquisition/apply_settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "acquisition/exposures.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

// Outside a capture they apply at once: the port set, the picture, and a linked controller that
// learns a new head before the next frame is taken with it.
TEST(ApplySettings, OutsideACaptureEverythingFollowsAtOnce) {
    Rig rig;
    rig.link(4, 2);
    size_picture(rig.station.picture, rig.station.settings);
    EXPECT_EQ(rig.station.picture.display_width, 384);
    Settings next = rig.station.settings;
    next.head_type = 16;
    next.cpu_unit_type = 16;
    EXPECT_EQ(apply_settings(rig.station, next), SettingsTaken::now);

    EXPECT_EQ(rig.station.settings, next);
    EXPECT_EQ(rig.station.picture.display_width, 768);
    EXPECT_EQ(rig.controller.commands().back(), "I 1536 1024");
    take_light_frame(rig.station);
    EXPECT_EQ(rig.station.frames.light_width, rig.controller.last_frame_width());
    EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));

    // The same head again tells the controller nothing.
    const std::size_t before = rig.commands_seen();
    next.port_choice = 3;
    apply_settings(rig.station, next);
    EXPECT_EQ(rig.commands_seen(), before);
    EXPECT_EQ(rig.station.channel.port_set.data_port, 0x3BC);
}

// During a capture they wait for the frame boundary; what will apply next is what the dialog
// should show. A new head is told when they are taken, wherever that is: a capture stopped in
// its countdown right after taking them sends no other command before the next frame.
TEST(ApplySettings, DuringACaptureTheyAreHeld) {
    Rig rig;
    rig.link(4, 1);
    rig.station.grabbing = 1;
    Settings next = rig.station.settings;
    next.exposure_ms = 900;
    next.head_type = 16;
    next.cpu_unit_type = 16;
    const std::size_t before = rig.commands_seen();
    EXPECT_EQ(apply_settings(rig.station, next), SettingsTaken::at_next_frame);
    EXPECT_EQ(rig.commands_seen(), before) << "nothing is told while the frame is under way";
    EXPECT_NE(rig.station.settings, next);
    EXPECT_EQ(next_settings(rig.station), next);
    EXPECT_TRUE(take_held_settings(rig.station));
    EXPECT_EQ(rig.station.settings, next);
    EXPECT_EQ(rig.controller.commands().back(), "I 1536 1024");
    EXPECT_FALSE(take_held_settings(rig.station));

    rig.station.grabbing = 0;
    take_light_frame(rig.station);
    EXPECT_EQ(rig.station.frames.light_width, rig.controller.last_frame_width());
    EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
}

}  // namespace
}  // namespace kx::test
