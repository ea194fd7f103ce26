// The temperature history: readings thinned to one every few seconds, set point steps kept, the
// length bounded; and the time scale it plots on.
#include "camera/temperature_history.h"

#include <gtest/gtest.h>

#include "camera/camera.h"
#include "camera/port_set.h"
#include "camera/simulated_controller.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

LocalTime at(int hour, int minute, int second, int millisecond = 0) {
    return LocalTime{2026, 12, 13, hour, minute, second, millisecond};
}

TEST(TemperatureHistory, KeepsOneReadingEverySpacingAndEverySetPointChange) {
    TemperatureHistory history(std::chrono::seconds(5));
    // The caption's reading three times a second for a minute.
    for (int tick = 0; tick <= 200; ++tick) {
        const int ms = tick * 300;
        history.add(at(22, ms / 60000, ms / 1000 % 60, ms % 1000), 20.0 - tick * 0.01,
                    std::nullopt);
    }
    std::vector<TemperatureSample> kept = history.samples();
    ASSERT_EQ(kept.size(), 13u);  // 0, 5, ... 60 s
    EXPECT_EQ(kept[1].seconds - kept[0].seconds, 5);
    EXPECT_DOUBLE_EQ(kept.front().sensor, 20.0);

    // Cooling starts 0.3 s after the last kept reading: the step shows at once.
    history.add(at(22, 1, 0, 300), 17.9, -10.0);
    history.add(at(22, 1, 0, 600), 17.8, -10.0);
    kept = history.samples();
    ASSERT_EQ(kept.size(), 14u);
    EXPECT_EQ(kept.back().set_point, -10.0);

    // The operator set the clock back an hour: the reading is kept, not swallowed.
    history.add(at(21, 1, 1), 17.7, -10.0);
    EXPECT_EQ(history.samples().size(), 15u);
}

TEST(TemperatureHistory, DropsTheOldestBeyondItsBound) {
    TemperatureHistory history(std::chrono::seconds(1), 10);
    for (int s = 0; s < 25; ++s) history.add(at(0, 0, s), s, std::nullopt);
    const std::vector<TemperatureSample> kept = history.samples();
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_DOUBLE_EQ(kept.front().sensor, 15);
    EXPECT_DOUBLE_EQ(kept.back().sensor, 24);
}

TEST(TemperatureHistory, LocalSecondsCountTheCalendar) {
    EXPECT_EQ(local_seconds(LocalTime{1970, 1, 1, 0, 0, 0, 0}), 0);
    EXPECT_EQ(local_seconds(LocalTime{2000, 3, 1, 0, 0, 0, 0}), 951868800);
    EXPECT_EQ(local_seconds(LocalTime{2024, 2, 29, 23, 59, 59, 0}) + 1,
              local_seconds(LocalTime{2024, 3, 1, 0, 0, 0, 0}));
    EXPECT_EQ(local_seconds(LocalTime{2026, 12, 31, 23, 59, 59, 999}) + 1,
              local_seconds(LocalTime{2027, 1, 1, 0, 0, 0, 0}));
}

// Cooling on the simulated controller: the readings come down toward the set point the camera
// sent, and stopping the cooler clears the set point in later readings.
TEST(TemperatureHistory, CameraRecordsReadingsWithTheSetPointItSent) {
    auto now = std::chrono::steady_clock::time_point{};
    SimulatorOptions options;
    options.instant = true;
    options.clock = [&now] { return now; };
    SimulatedController controller(options);
    test::RecordingPanel panel;
    Settings settings;
    settings.port_choice = 2;
    settings.cooling_setpoint = -10.04;
    Channel channel{controller, panel};
    select_port_set(channel.port_set, 2);
    Camera camera{channel, settings, panel};
    camera.link_declare();
    camera.cooling_start();
    for (int step = 0; step < 12; ++step) {
        now += std::chrono::seconds(5);
        panel.advance(std::chrono::seconds(5));
        camera.query_temperature();
    }
    camera.cooling_stop();
    now += std::chrono::seconds(5);
    panel.advance(std::chrono::seconds(5));
    camera.query_temperature();

    const std::vector<TemperatureSample> kept = camera.temperatures.samples();
    ASSERT_EQ(kept.size(), 13u);
    EXPECT_EQ(kept.front().set_point, -10.0) << "the tenths the controller was given";
    EXPECT_LT(kept[11].sensor, kept.front().sensor);
    EXPECT_NEAR(kept[11].sensor, -10.0, 0.2);
    EXPECT_EQ(kept.back().set_point, std::nullopt);
}

}  // namespace
}  // namespace kx
