// Camera commands against the simulated controller: texts on the wire, status messages, the link
// flag, and what every failure leaves behind.
#include "camera/camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "camera/simulated_controller.h"
#include "common/errors.h"
#include "support/recording_panel.h"
#include "support/recording_port.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::W;

// Control register of the port set chosen by 2 (data at 0x378, control at data + 2); the reset
// pulse writes 0 here, and the link_declare test looks for that write.
constexpr std::uint16_t control_address = 0x37A;

// With instant false, the simulated exposure ends only once the given clock has moved past it;
// leaving clock empty gives the simulator a real clock, as the long-reply test relies on.
SimulatorOptions simulator(bool instant,
                           std::function<std::chrono::steady_clock::time_point()> clock = {}) {
    SimulatorOptions options;
    options.instant = instant;
    options.clock = std::move(clock);
    return options;
}

struct CameraTest : ::testing::Test {
    CameraTest() {
        // Choice 2 selects the 0x378 set. The 50 ms handshake limit keeps the failure cases short,
        // and it is the .05 seconds the timeout messages quote.
        settings.port_choice = 2;
        select_port_set(channel.port_set, settings.port_choice);
        channel.handshake_limit = 50ms;
    }

    // Commands refuse to run unlinked, so tests link first; ASSERT stops a test whose setup failed
    // to link.
    void link() {
        camera.link_declare();
        ASSERT_EQ(camera.state.linked, 1);
    }

    // The fixture's simulator reads its time from this member, and it moves only if a test changes
    // it.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    // Member order matters: sim is built before the port that wraps it, and channel and camera
    // hold references to members declared above them.
    SimulatedController sim{simulator(true, [this] { return now; })};
    test::RecordingPort port{&sim};
    test::RecordingPanel panel;
    Settings settings;
    Channel channel{port, panel};
    Camera camera{channel, settings, panel};
};

TEST_F(CameraTest, CoolingStartSendsTheSetPointInSignedTenths) {
    struct Case {
        double set_point;
        const char* command;
        const char* message;
    };
    const std::vector<Case> cases = {
        {-10, "C -100", " 冷却開始しました  設定温度-10にします"},
        {5, "C +50", " 冷却開始しました  設定温度 5にします"},
        {0, "C +0", " 冷却開始しました  設定温度 0にします"},
        {-0.04, "C +0", " 冷却開始しました  設定温度-.04にします"},
        {-0.06, "C -1", " 冷却開始しました  設定温度-.06にします"},
        {3.3, "C +33", " 冷却開始しました  設定温度 3.3にします"},
        {-12.25, "C -122", " 冷却開始しました  設定温度-12.25にします"},
        {-25.7, "C -257", " 冷却開始しました  設定温度-25.7にします"},
    };
    link();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        settings.cooling_setpoint = c.set_point;
        camera.cooling_start();
        EXPECT_EQ(sim.commands().back(), c.command);
        // The camera keeps the last command sent, carriage return included.
        EXPECT_EQ(camera.state.command_text, std::string(c.command) + "\r");
        // The status is the camera's own sentence; the controller's reply does not appear in it.
        EXPECT_EQ(panel.status(), c.message) << "the reply is not shown";
        EXPECT_TRUE(sim.cooling());
    }
}

TEST_F(CameraTest, ExposureParameterCommands) {
    struct Case {
        std::int16_t exposure_ms;
        std::int16_t binning;
        const char* time_command;
        const char* binning_command;
    };
    // Binning 3 goes out as N 2 2, the same as binning 2; the exposure time is sent as S with the
    // plain number of milliseconds.
    for (const Case& c : {Case{8, 1, "S8", "N 1 1"}, Case{1500, 2, "S1500", "N 2 2"},
                          Case{10, 3, "S10", "N 2 2"}}) {
        SCOPED_TRACE(c.time_command);
        settings.exposure_ms = c.exposure_ms;
        settings.binning = c.binning;
        camera.send_exposure_time();
        camera.send_binning();
        const auto& sent = sim.commands();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2], c.time_command);
        EXPECT_EQ(sent.back(), c.binning_command);
        // The simulator's exposure time comes from the S command it received.
        EXPECT_EQ(sim.exposure_ms(), c.exposure_ms);
    }
}

TEST_F(CameraTest, LinkCommandsSendTheHeadsGeometry) {
    struct Case {
        std::int16_t head_type;
        const char* command;
    };
    for (const Case& c : {Case{4, "I 768 512"}, Case{16, "I 1536 1024"}}) {
        SCOPED_TRACE(c.command);
        settings.head_type = c.head_type;

        // Clearing the flag by hand lets each link command start unlinked; both must send the
        // geometry of the current head type.
        camera.state.linked = 0;
        camera.link_new();
        EXPECT_EQ(camera.state.linked, 1);
        // link_new shows the greeting read after the reset, while link_declare shows a fixed
        // sentence instead.
        EXPECT_EQ(panel.status(), "KX-S simulator ready") << "the greeting, not the I reply";
        EXPECT_EQ(sim.commands().back(), c.command);

        camera.state.linked = 0;
        camera.link_declare();
        EXPECT_EQ(camera.state.linked, 1);
        EXPECT_EQ(panel.status(), " ＫＸ－Ｓ接続済みとしました");
        EXPECT_EQ(sim.commands().back(), c.command);
    }
}

TEST_F(CameraTest, EmptyGreetingEmptiesTheStatusLine) {
    // An empty greeting still replaces the previous status, leaving the line empty, and the link
    // stands.
    sim.greet_with("");
    panel.set_status(" something before");
    camera.link_new();
    EXPECT_EQ(panel.statuses, (std::vector<std::string>{" something before", ""}));
    EXPECT_EQ(camera.state.linked, 1);
}

TEST_F(CameraTest, LinkDeclareSendsNoResetAndReadsNoGreeting) {
    camera.link_declare();
    for (const auto& access : port.accesses) {
        EXPECT_FALSE(access == W(control_address, 0)) << "no reset pulse";
    }
    EXPECT_EQ(sim.exchanges(), 1);
}

TEST_F(CameraTest, UnknownHeadTypeIsRefusedBeforeThePortIsTouched) {
    settings.head_type = 7;
    // Both link commands check the head type first. 7 is neither 4 nor 16, so the port is never
    // touched and the flag stays 0.
    for (auto command : {&Camera::link_new, &Camera::link_declare}) {
        (camera.*command)();
        EXPECT_EQ(panel.status(),
                  " ヘッド種類が不明なので接続しません（7・設定で4か16を選んで下さい）");
        EXPECT_EQ(camera.state.linked, 0);
    }
    EXPECT_TRUE(port.accesses.empty());
}

TEST_F(CameraTest, CoolingCommandsWhileNotLinkedOnlyComplain) {
    // Unlinked, each cooling command only sets the not-linked status: exactly two statuses, no
    // port access and no event run.
    camera.cooling_start();
    EXPECT_EQ(panel.status(), not_linked_message);
    camera.cooling_stop();
    EXPECT_EQ(panel.status(), not_linked_message);
    EXPECT_EQ(panel.statuses.size(), 2u);
    EXPECT_TRUE(port.accesses.empty());
    EXPECT_EQ(panel.events_runs, 0);
}

TEST_F(CameraTest, CoolingStopSaysSoSendsC751AndLetsEventsRun) {
    link();
    settings.cooling_setpoint = -10;
    camera.cooling_start();
    // on_events fires when the camera lets events run; checking busy inside it proves this happens
    // only after the exchange has ended.
    panel.on_events = [&] { EXPECT_FALSE(channel.busy()) << "events run after the exchange"; };
    camera.cooling_stop();
    EXPECT_EQ(panel.status(), " 冷却停止しました");
    EXPECT_EQ(sim.commands().back(), "C 751");
    EXPECT_FALSE(sim.cooling());
    EXPECT_EQ(panel.events_runs, 1);
}

TEST_F(CameraTest, ExposuresShowExposingAndWaitForTheExposureToEnd) {
    // A second stack whose simulator is not instant and whose clock stands still, so the exposure
    // it starts never ends.
    SimulatedController slow{simulator(false, [this] { return now; })};
    Channel slow_channel{slow, panel};
    select_port_set(slow_channel.port_set, 2);
    slow_channel.handshake_limit = 50ms;
    Camera slow_camera{slow_channel, settings, panel};
    // The wait for an exposure reply is exposure time plus margin: 30 ms + 100 ms = 130 ms, which
    // the timeout message shows as .13 seconds.
    slow_camera.exposure_margin = 100ms;
    settings.exposure_ms = 30;
    slow_camera.send_exposure_time();

    struct Case {
        void (Camera::*expose)();
        const char* command;
    };
    // V is the light exposure and D the dark one, and both must time out the same way.
    for (const Case& c : {Case{&Camera::expose_light, "V"}, Case{&Camera::expose_dark, "D"}}) {
        SCOPED_TRACE(c.command);
        // The simulated exposure never ends while its clock stands still.
        try {
            (slow_camera.*c.expose)();
            ADD_FAILURE() << "no PortTimeout";
        } catch (const PortTimeout& failure) {
            EXPECT_STREQ(
                failure.what(),
                (std::string(" ＫＸ－Ｓが応答しません（") + c.command + "の返事・.13秒）").c_str());
        }
        // "Exposing" is shown before the wait begins, so it is still the last status after the
        // failure.
        EXPECT_EQ(panel.statuses.back(), " 露出中");
        EXPECT_EQ(slow_camera.state.command_text, std::string(c.command) + "\r");
    }
    // The last case was the dark exposure, and the simulator recorded its frame as dark.
    EXPECT_EQ(slow.last_frame_dark(), true);
}

TEST_F(CameraTest, ExposureReplyMayComeLongAfterTheByteLimit) {
    // A real clock: the reply comes 120 ms after "V", well past the 50 ms byte limit.
    SimulatedController slow{simulator(false)};
    Channel slow_channel{slow, panel};
    select_port_set(slow_channel.port_set, 2);
    slow_channel.handshake_limit = 50ms;
    Camera slow_camera{slow_channel, settings, panel};
    settings.exposure_ms = 120;
    slow_camera.send_exposure_time();
    EXPECT_NO_THROW(slow_camera.expose_light());
    // The stored reply text holds the reply without any terminator.
    EXPECT_EQ(slow_camera.state.reply_text, "OK");
}

TEST_F(CameraTest, TransactionMarksTheExchangeBusy) {
    // BusyWatch passes every access on to the simulator and counts the ones made while the channel
    // is not busy.
    struct BusyWatch : Port {
        Port& inner;
        Channel* channel = nullptr;
        int idle_accesses = 0;
        explicit BusyWatch(Port& p) : inner(p) {}
        void write(std::uint16_t a, std::uint8_t v) override {
            if (!channel->busy()) ++idle_accesses;
            inner.write(a, v);
        }
        std::uint8_t read(std::uint16_t a) override {
            if (!channel->busy()) ++idle_accesses;
            return inner.read(a);
        }
    } watch{sim};
    Channel watched{watch, panel};
    // Must be set before the first command, because every access dereferences it.
    watch.channel = &watched;
    select_port_set(watched.port_set, 2);
    Camera watched_camera{watched, settings, panel};
    watched_camera.link_new();
    watched_camera.query_temperature();
    watched_camera.expose_dark();
    // Zero idle accesses means link, temperature and dark exposure all touch registers only inside
    // a busy exchange, and the channel is idle again afterwards.
    EXPECT_EQ(watch.idle_accesses, 0);
    EXPECT_FALSE(watched.busy());
}

// The "T" reply read by the leading-number rule, in tenths of a degree.
TEST(QueryTemperature, ReadsTenthsOfADegree) {
    // A reply with no number still reads as 0, but it is no reading: it is not kept in the
    // history, and the log is told once what came.
    struct Case {
        // The bytes the controller answers with, before the 0xDB terminator.
        std::string reply;
        double celsius;
        // Whether the reply counts as a reading, which decides the history entry and the log note.
        bool number;
        // The log note expected for a reply that is not a number; control bytes appear escaped, as
        // \x01.
        const char* note;
    };
    // "-102" is -10.2 degrees. In " - 5 0" the spaces are skipped, giving -50 tenths. "-.5" is
    // half a tenth, -0.05. In "12x7" the reading stops at x, giving 1.2.
    for (const Case& c :
         {Case{"-102", -10.2, true, ""}, Case{"235", 23.5, true, ""},
          Case{" - 5 0", -5.0, true, ""}, Case{"-.5", -0.05, true, ""},
          Case{"", 0.0, false, "温度の返事が数値ではありません: \"\""},
          Case{"abc\x01", 0.0, false, "温度の返事が数値ではありません: \"abc\\x01\""},
          Case{"12x7", 1.2, true, ""}}) {
        SCOPED_TRACE(c.reply);
        test::RecordingPort port;
        // The scripted port first takes the two bytes of "T\r", each one answered by status low,
        // then status high.
        for (int byte = 0; byte < 2; ++byte) port.script.insert(port.script.end(), {0x00, 0x40});
        // Then it hands over each reply byte and the 0xDB terminator as status low, data, status
        // high.
        for (char ch : c.reply + "\xDB") {
            port.script.insert(port.script.end(), {0x00, static_cast<std::uint8_t>(ch), 0x40});
        }
        test::RecordingPanel panel;
        Settings settings;
        Channel channel{port, panel};
        select_port_set(channel.port_set, 2);
        Camera camera{channel, settings, panel};
        EXPECT_DOUBLE_EQ(camera.query_temperature(), c.celsius);
        EXPECT_EQ(camera.state.reply_text, c.reply);
        // An empty script proves the camera read exactly up to the terminator and no further.
        EXPECT_TRUE(port.script.empty());
        EXPECT_EQ(camera.temperature_reply_is_number(), c.number);
        EXPECT_EQ(camera.temperatures.samples().size(), c.number ? 1u : 0u);
        EXPECT_EQ(camera.state.last_celsius.has_value(), c.number) << "no reading, none kept";
        EXPECT_EQ(panel.notes,
                  c.number ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
}

// A controller that falls silent at any exchange of a command: the operator reads what did not
// answer, the link is cleared, the control register is idle, and a new link works again.
TEST_F(CameraTest, SilentControllerAtEveryExchangeUnlinksAndRelinkRecovers) {
    struct Case {
        const char* name;
        bool needs_link;
        long exchange;  // counted from the start of the command
        std::function<bool(Camera&)> command;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"link_new greeting", false, 0,
         [](Camera& c) {
             c.link_new();
             return true;
         },
         " ＫＸ－Ｓが応答しません（リセット後の挨拶・.05秒）"},
        {"link_new I command", false, 1,
         [](Camera& c) {
             c.link_new();
             return true;
         },
         " ＫＸ－Ｓが応答しません（I 768 512の送信・.05秒）"},
        {"link_declare I command", false, 0,
         [](Camera& c) {
             c.link_declare();
             return true;
         },
         " ＫＸ－Ｓが応答しません（I 768 512の送信・.05秒）"},
        {"cooling_start", true, 0,
         [](Camera& c) {
             c.cooling_start();
             return true;
         },
         " ＫＸ－Ｓが応答しません（C -100の送信・.05秒）"},
        {"cooling_stop", true, 0,
         [](Camera& c) {
             c.cooling_stop();
             return true;
         },
         " ＫＸ－Ｓが応答しません（C 751の送信・.05秒）"},
        {"temperature", true, 0,
         [](Camera& c) { return c.guarded([&] { c.query_temperature(); }); },
         " ＫＸ－Ｓが応答しません（Tの送信・.05秒）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own simulator, port, panel, channel and camera, so a silent
        // simulator never carries over into the next case.
        SimulatedController fresh{simulator(true)};
        test::RecordingPort wire{&fresh};
        test::RecordingPanel quiet_panel;
        Channel ch{wire, quiet_panel};
        select_port_set(ch.port_set, 2);
        ch.handshake_limit = 50ms;
        Camera cam{ch, settings, quiet_panel};
        // Cooling and temperature refuse to run unlinked, so those cases link first; the silent
        // exchange is then counted from the count left by the link.
        if (c.needs_link) cam.link_new();

        fresh.fall_silent_at_exchange(fresh.exchanges() + c.exchange);
        c.command(cam);
        EXPECT_TRUE(fresh.silent());
        EXPECT_EQ(quiet_panel.status(), c.message);
        EXPECT_EQ(cam.state.linked, 0);
        // The simulator, the last register write and the channel's shadow must all read
        // control_idle after the failure.
        EXPECT_EQ(fresh.control(), control_idle);
        EXPECT_EQ(wire.accesses.back(), W(control_address, control_idle));
        EXPECT_EQ(ch.control_shadow, control_idle);
        EXPECT_FALSE(ch.busy());

        // link_new on the same simulator brings it back: the greeting shows, and the temperature
        // reads about 20 degrees.
        cam.link_new();
        EXPECT_EQ(quiet_panel.status(), "KX-S simulator ready");
        EXPECT_EQ(cam.state.linked, 1);
        EXPECT_NEAR(cam.query_temperature(), 20.0, 0.05);
    }
}

TEST_F(CameraTest, WithoutAPortCommandsSayHowToChooseOneAndTouchNothing) {
    // A default PortSet has no port chosen.
    channel.port_set = PortSet{};
    const std::string message = " ポートが未設定です（設定でパラレルポートを選んで下さい）";
    camera.link_new();
    EXPECT_EQ(panel.status(), message);
    camera.link_declare();
    EXPECT_EQ(panel.status(), message);
    EXPECT_EQ(camera.state.linked, 0) << "nothing to declare linked without a port";

    // With the flag forced on, cooling and temperature get past the link check and report the
    // missing port instead.
    camera.state.linked = 1;
    camera.cooling_start();
    EXPECT_EQ(panel.status(), message);
    // guarded returns false because the command failed.
    EXPECT_FALSE(camera.guarded([&] { camera.query_temperature(); }));
    EXPECT_EQ(panel.status(), message);
    EXPECT_TRUE(port.accesses.empty());
}

TEST_F(CameraTest, UnavailablePortIsReportedAndUnlinks) {
    struct Refusing : Port {
        // Every access throws PortUnavailable with the same text.
        void write(std::uint16_t, std::uint8_t) override { throw PortUnavailable(" だめです"); }
        std::uint8_t read(std::uint16_t) override { throw PortUnavailable(" だめです"); }
    } refusing;
    Channel refused{refusing, panel};
    select_port_set(refused.port_set, 2);
    Camera cam{refused, settings, panel};
    cam.state.linked = 1;
    cam.cooling_stop();
    // The exception's text becomes the status unchanged, and the link is cleared.
    EXPECT_EQ(panel.status(), " だめです");
    EXPECT_EQ(cam.state.linked, 0);
}

}  // namespace
}  // namespace kx
