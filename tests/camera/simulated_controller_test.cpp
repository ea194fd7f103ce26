// The simulated controller as the channel sees it: its cooler, its timing, its transfer protocol,
// the faults it can be told to show, and pictures that behave like a sky on a CCD.
#include "camera/simulated_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "common/errors.h"
#include "support/recording_panel.h"
#include "support/recording_port.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Puts a SimulatedController behind a recording port and wires that port to a Channel and a
// Camera, all driven by a clock the test moves by hand. Members are built in declaration order:
// now is ready before sim can read it, port before channel, and channel before camera.
struct Rig {
    explicit Rig(bool instant = true, int cpu_unit_type = 4, std::uint32_t seed = 1)
        : sim(options(instant, cpu_unit_type, seed)) {
        // The settings and the channel's port set are both put on choice 2 so that they agree.
        settings.port_choice = 2;
        select_port_set(channel.port_set, 2);
        // A short limit keeps the reads that are expected to throw PortTimeout brief.
        channel.handshake_limit = 50ms;
        // Port accesses are not logged until a test switches recording on, so counts start from
        // zero at that point.
        port.recording = false;
    }

    SimulatorOptions options(bool instant, int cpu_unit_type, std::uint32_t seed) {
        SimulatorOptions o;
        o.instant = instant;
        o.cpu_unit_type = cpu_unit_type;
        o.seed = seed;
        // The controller reads time only through this lambda, so simulated time moves only when
        // advance is called. The lambda captures this, which ties it to this one Rig object.
        o.clock = [this] { return now; };
        return o;
    }

    void advance(std::chrono::milliseconds by) { now += by; }

    // A light or dark frame with the given settings, as the controller made it.
    std::vector<std::int32_t> expose(bool dark, std::int16_t exposure_ms,
                                     std::int16_t binning = 1) {
        // Exposure time and binning are sent before the exposure command, so the frame is made
        // with these values.
        settings.exposure_ms = exposure_ms;
        settings.binning = binning;
        camera.send_exposure_time();
        camera.send_binning();
        dark ? camera.expose_dark() : camera.expose_light();
        // This is the controller's own copy of the frame, not the bytes that went over the wire.
        return sim.last_frame();
    }

    // Everything the controller sends for the frame, decoded, as a download would fetch it.
    std::vector<std::int32_t> fetch_sent_pixels() {
        // After X, U replies with two numbers and a line feed. stol stops at the space for the
        // first number and at the line feed for the second.
        camera.run_command("X", ReplyMode::until_terminator);
        camera.run_command("U", ReplyMode::until_line_feed);
        const std::string& u = camera.state.reply_text;
        // The pair count is the product of the two numbers. For example, "384 256\n" gives 98304.
        long left = std::stol(u) * std::stol(u.substr(u.find(' ') + 1));
        std::vector<std::int32_t> pixels;
        while (left > 0) {
            // Blocks hold at most 30720 pairs. 98304 splits into 30720, 30720, 30720 and 6144,
            // which matches the headers expected below.
            const long block = std::min(left, 30720L);
            left -= block;
            // The low byte goes first, then bits 8 to 14. For example, 30720 is 0x7800, which
            // becomes header bytes 0x00 and 0x78.
            channel.send_block_header(block & 0xFF, (block & 0x7F00) / 256);
            // Any reply other than "K" is discarded, so stray bytes sent before the
            // acknowledgement are skipped.
            while (channel.read_reply(ReplyMode::single_byte, "K") != "K") {
            }
            for (long i = 0; i < block; ++i) {
                const auto [first, second] = channel.read_byte_pair();
                // Each pair is little-endian, and the value is then XORed with 0x7FFF. For
                // example, bytes 0xFF and 0x7F give 0x7FFF, which decodes to 0.
                pixels.push_back((first + 256 * second) ^ 0x7FFF);
            }
        }
        // A zero-length header closes the transfer. The controller's closing reply must be empty.
        channel.send_block_header(0, 0);
        EXPECT_EQ(channel.read_reply(ReplyMode::until_terminator, "end"), "");
        return pixels;
    }

    // The test clock starts one hour past the clock's epoch, and tests move it only through
    // advance.
    Clock::time_point now = Clock::time_point{} + 1h;
    SimulatedController sim;
    test::RecordingPort port{&sim};
    test::RecordingPanel panel;
    Settings settings;
    Channel channel{port, panel};
    Camera camera{channel, settings, panel};
};

// Takes the values by copy so that nth_element can reorder them freely. For an even count it
// returns the upper of the two middle values. An empty vector has no middle element to read, so
// callers must pass at least one value.
double median(std::vector<std::int32_t> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The run lasts 240 steps of 500 ms, which is two minutes. Temperature must never rise and never
// pass the set point. At step 4 (2 s) it has dropped from 20 to about 14, roughly three degrees a
// second.
TEST(SimulatedCooler, ApproachesTheSetPointWithoutOvershootAndWarmsBack) {
    Rig rig;
    rig.camera.link_new();
    rig.settings.cooling_setpoint = -10;
    rig.camera.cooling_start();
    EXPECT_DOUBLE_EQ(rig.sim.set_point_celsius(), -10);

    double previous = rig.sim.sensor_celsius();
    EXPECT_DOUBLE_EQ(previous, 20.0);
    for (int step = 1; step <= 240; ++step) {
        rig.advance(500ms);
        const double t = rig.sim.sensor_celsius();
        EXPECT_LE(t, previous) << "at " << step * 0.5 << " s";
        EXPECT_GE(t, -10.0) << "overshoot at " << step * 0.5 << " s";
        if (step == 4) {
            EXPECT_NEAR(t, 14.0, 0.5) << "a few degrees a second at first";
        }
        previous = t;
    }
    EXPECT_NEAR(previous, -10.0, 0.05);
    // The camera's query returns the sensor temperature rounded to tenths.
    EXPECT_DOUBLE_EQ(rig.camera.query_temperature(), std::round(previous * 10) / 10);

    // Once stopped, the cooler warms back toward 20 without passing it.
    rig.camera.cooling_stop();
    for (int step = 1; step <= 240; ++step) {
        rig.advance(500ms);
        const double t = rig.sim.sensor_celsius();
        EXPECT_GE(t, previous);
        EXPECT_LE(t, 20.0);
        previous = t;
    }
    EXPECT_NEAR(previous, 20.0, 0.05);
}

TEST(SimulatedCooler, CannotPullFurtherThanItsReachBelowAmbient) {
    Rig rig;
    rig.camera.link_declare();
    rig.settings.cooling_setpoint = -60;
    rig.camera.cooling_start();
    rig.advance(10min);
    // The target is -60, but after ten minutes the sensor settles at -20, forty degrees below its
    // 20 degree start.
    EXPECT_NEAR(rig.sim.sensor_celsius(), -20.0, 0.05);
}

TEST(SimulatedTiming, ExposureReplyComesWhenTheExposureIsOver) {
    // With instant off, replies wait on simulated time. Since the clock moves only on advance, a
    // failed read leaves the exposure no further along.
    Rig rig(/*instant=*/false);
    rig.camera.link_declare();
    rig.settings.exposure_ms = 100;
    rig.camera.send_exposure_time();
    rig.channel.send_command("V");
    EXPECT_THROW(rig.channel.read_reply(ReplyMode::until_terminator, "V"), PortTimeout);
    rig.advance(99ms);
    EXPECT_THROW(rig.channel.read_reply(ReplyMode::until_terminator, "V"), PortTimeout);
    // The reply appears exactly when 100 ms have passed in total, not before.
    rig.advance(1ms);
    EXPECT_EQ(rig.channel.read_reply(ReplyMode::until_terminator, "V"), "OK");
}

TEST(SimulatedTransfer, PixelCountFollowsHeadBinningAndController) {
    struct Case {
        const char* head_command;
        const char* binning_command;
        int cpu_unit_type;
        const char* u_reply;
        int width, height;
    };
    // The expected frame size and the U reply depend jointly on the head size, the binning and the
    // cpu unit type. Under type 16 the U width can be twice the frame width.
    const std::vector<Case> cases = {
        {"I 768 512", "N 1 1", 4, "768 512\n", 768, 512},
        {"I 768 512", "N 2 2", 4, "384 256\n", 384, 256},
        {"I 1536 1024", "N 2 2", 4, "768 512\n", 768, 512},
        {"I 768 512", "N 1 1", 16, "1536 512\n", 768, 512},
        {"I 768 512", "N 2 2", 16, "768 256\n", 384, 256},
        {"I 1536 1024", "N 1 1", 16, "768 512\n", 768, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.head_command) + ", " + c.binning_command + ", cpu " +
                     std::to_string(c.cpu_unit_type));
        Rig rig(true, c.cpu_unit_type);
        rig.camera.run_command(c.head_command, ReplyMode::until_terminator);
        rig.camera.run_command(c.binning_command, ReplyMode::until_terminator);
        rig.camera.expose_light();
        EXPECT_EQ(rig.sim.last_frame_width(), c.width);
        EXPECT_EQ(rig.sim.last_frame_height(), c.height);
        rig.camera.run_command("X", ReplyMode::until_terminator);
        rig.camera.run_command("U", ReplyMode::until_line_feed);
        EXPECT_EQ(rig.camera.state.reply_text, c.u_reply);
    }
}

// What goes over the wire decodes to the frame; double-length rows carry padding in their
// second half; every pair costs six accesses.
TEST(SimulatedTransfer, SentPixelsDecodeToTheFrame) {
    // The expected headers include the zero terminator. Type 4 with binning 2 sends 384×256 =
    // 98304 pairs, which is 3×30720 + 6144. Type 16 doubles the rows to 196608 pairs, which is
    // 6×30720 + 12288.
    struct Case {
        int cpu_unit_type;
        std::int16_t binning;
        std::vector<int> headers;
    };
    for (const Case& c : {Case{4, 2, {30720, 30720, 30720, 6144, 0}},
                          Case{16, 2, {30720, 30720, 30720, 30720, 30720, 30720, 12288, 0}}}) {
        SCOPED_TRACE(c.cpu_unit_type);
        Rig rig(true, c.cpu_unit_type);
        rig.camera.link_new();
        const std::vector<std::int32_t> frame = rig.expose(false, 10, c.binning);
        const int width = rig.sim.last_frame_width(), height = rig.sim.last_frame_height();
        // Under type 16, each sent row is twice the frame width. Columns at or beyond width must
        // hold simulated_row_padding.
        const int sent_width = c.cpu_unit_type == 4 ? width : 2 * width;

        const std::vector<std::int32_t> sent = rig.fetch_sent_pixels();
        ASSERT_EQ(sent.size(), std::size_t(sent_width) * height);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < sent_width; ++column) {
                const std::int32_t expected = column < width
                                                  ? frame[std::size_t(row) * width + column]
                                                  : simulated_row_padding;
                ASSERT_EQ(sent[std::size_t(row) * sent_width + column], expected)
                    << "column " << column << ", row " << row;
            }
        }
        EXPECT_EQ(rig.sim.block_headers(), c.headers);
        // pixels_sent counts decoded pairs, not bytes.
        EXPECT_EQ(rig.sim.pixels_sent(), long(sent.size()));
    }
}

TEST(SimulatedTransfer, BytePairCostsSixAccessesOnTheWire) {
    Rig rig;
    rig.camera.link_new();
    rig.expose(false, 10);
    // The announced count replaces the real frame size in the U reply, so a two-pair block is
    // accepted.
    rig.sim.announce("2 1");
    rig.camera.run_command("U", ReplyMode::until_line_feed);
    rig.channel.send_block_header(2, 0);
    ASSERT_EQ(rig.channel.read_reply(ReplyMode::single_byte, "K"), "K");
    // Recording starts only after the header and its K, so only pixel reads are counted.
    rig.port.recording = true;
    rig.channel.read_byte_pair();
    EXPECT_EQ(rig.port.accesses.size(), 6u);
    rig.channel.read_byte_pair();
    EXPECT_EQ(rig.port.accesses.size(), 12u);
}

TEST(SimulatedFaults, StrayBytesComeBeforeEveryKAndAnnouncedCountIsSent) {
    Rig rig;
    rig.camera.link_new();
    rig.expose(false, 10);
    // Both stray bytes come before every K, not just the first one.
    rig.sim.send_stray_before_k({'k', 219});
    // A non-numeric count is still passed through verbatim in the U reply.
    rig.sim.announce("3 abc");
    rig.camera.run_command("U", ReplyMode::until_line_feed);
    EXPECT_EQ(rig.camera.state.reply_text, "3 abc\n");
    for (int block = 0; block < 2; ++block) {
        rig.channel.send_block_header(1, 0);
        EXPECT_EQ(rig.channel.read_reply(ReplyMode::single_byte, "K"), "k");
        EXPECT_EQ(rig.channel.read_reply(ReplyMode::single_byte, "K"), "\xDB");
        EXPECT_EQ(rig.channel.read_reply(ReplyMode::single_byte, "K"), "K");
        rig.channel.read_byte_pair();
    }
}

// A session of one link, one exposure and a one-block download; the controller falls silent at
// each of its exchanges in turn, the step that waits names itself, and a reset revives it.
TEST(SimulatedFaults, FallsSilentAtTheChosenExchangeUntilTheNextReset) {
    // Each step carries a name so the failing case can be identified in the output. Steps share
    // one Rig and must run in order, because each one relies on the exchanges before it.
    struct Step {
        const char* name;
        std::function<void(Rig&)> run;
    };
    const std::vector<Step> session = {
        {"greeting",
         [](Rig& r) {
             r.channel.pulse_reset();
             r.channel.read_reply(ReplyMode::until_terminator, "greeting");
         }},
        {"I", [](Rig& r) { r.camera.run_command("I 768 512", ReplyMode::until_terminator); }},
        {"V", [](Rig& r) { r.camera.expose_light(); }},
        {"X", [](Rig& r) { r.camera.run_command("X", ReplyMode::until_terminator); }},
        {"U", [](Rig& r) { r.camera.run_command("U", ReplyMode::until_line_feed); }},
        {"header",
         [](Rig& r) {
             r.channel.send_block_header(100, 0);
             r.channel.read_reply(ReplyMode::single_byte, "K");
         }},
        {"pixels",
         [](Rig& r) {
             for (int i = 0; i < 100; ++i) r.channel.read_byte_pair();
         }},
        {"end",
         [](Rig& r) {
             r.channel.send_block_header(0, 0);
             r.channel.read_reply(ReplyMode::until_terminator, "end");
         }},
    };
    // For each exchange index, a fresh Rig is told to go silent there. Every earlier step must
    // succeed, and the step at that index must be the one that times out.
    for (std::size_t silent_at = 0; silent_at < session.size(); ++silent_at) {
        SCOPED_TRACE(session[silent_at].name);
        Rig rig;
        // The announced count of 100 makes the header, pixels and end steps match a one-block
        // download.
        rig.sim.announce("100 1");
        rig.sim.fall_silent_at_exchange(static_cast<long>(silent_at));
        std::size_t failed_at = session.size();
        // The loop stops after the first timeout, so later steps are never run against a silent
        // controller.
        for (std::size_t i = 0; i < session.size() && failed_at == session.size(); ++i) {
            try {
                session[i].run(rig);
            } catch (const PortTimeout&) {
                failed_at = i;
            }
        }
        EXPECT_EQ(failed_at, silent_at);
        EXPECT_TRUE(rig.sim.silent());
        // Only the exchanges that completed before the silence are counted.
        EXPECT_EQ(rig.sim.exchanges(), long(silent_at));
        EXPECT_EQ(rig.sim.control(), control_idle);

        EXPECT_THROW(rig.camera.run_command("T", ReplyMode::until_terminator), PortTimeout)
            << "silent until reset";
        // Only a reset pulse ends the silence. The greeting that follows shows the controller is
        // responding again.
        rig.channel.pulse_reset();
        EXPECT_EQ(rig.channel.read_reply(ReplyMode::until_terminator, "greeting"),
                  "KX-S simulator ready");
        EXPECT_FALSE(rig.sim.silent());
        EXPECT_NO_THROW(rig.camera.run_command("T", ReplyMode::until_terminator));
    }
}

struct Pictures {
    std::vector<std::int32_t> light, dark;
    int width, height;
};

// No cooling is started, so both frames are taken at the sensor's starting temperature. The light
// frame and the dark frame come from the same seeded Rig, one after the other.
Pictures warm_pair(std::uint32_t seed, std::int16_t exposure_ms) {
    Rig rig(true, 4, seed);
    rig.camera.link_new();
    Pictures p;
    p.light = rig.expose(false, exposure_ms);
    p.dark = rig.expose(true, exposure_ms);
    p.width = rig.sim.last_frame_width();
    p.height = rig.sim.last_frame_height();
    return p;
}

TEST(SimulatedPictures, LightHasSkyAndStarsDarkHasHotPixelsThatSubtractionRemoves) {
    const Pictures p = warm_pair(1, 2000);
    ASSERT_EQ(p.light.size(), 768u * 512u);
    ASSERT_EQ(p.dark.size(), p.light.size());
    const double sky = median(p.light), floor = median(p.dark);
    // The sky median sits well above the dark median because the light frame adds sky signal to
    // bias and dark current.
    EXPECT_NEAR(sky, 1140, 60) << "bias, sky and a little dark current";
    EXPECT_NEAR(floor, 340, 20) << "bias and dark current only";

    int star_pixels = 0, hot_pixels = 0, hot_in_light = 0, hot_removed = 0;
    for (std::size_t i = 0; i < p.light.size(); ++i) {
        // A pixel counts as hot when its dark value is more than 400 above the dark median. A star
        // pixel is a non-hot pixel more than 1000 above the sky.
        const bool hot = p.dark[i] > floor + 400;
        if (!hot && p.light[i] > sky + 1000) ++star_pixels;
        if (hot) {
            ++hot_pixels;
            const double hot_signal = p.dark[i] - floor;
            // A hot pixel must show in the light frame with at least 80% of its dark excess.
            if (p.light[i] - sky > 0.8 * hot_signal) ++hot_in_light;
            // A star may sit on a hot pixel now and then; subtraction leaves the star.
            if (std::abs((p.light[i] - p.dark[i]) - (sky - floor)) < 0.1 * hot_signal + 150) {
                ++hot_removed;
            }
        }
    }
    EXPECT_GT(star_pixels, 100) << "a few dozen stars, several pixels each";
    EXPECT_GE(hot_pixels, 20);
    EXPECT_LE(hot_pixels, 50);
    EXPECT_EQ(hot_in_light, hot_pixels) << "hot pixels show in the light frame";
    // Integer division sets the bar. With 30 hot pixels, at least 27 must subtract cleanly.
    EXPECT_GE(hot_removed, hot_pixels * 9 / 10) << "and dark subtraction takes them out";
    // Pixel values must stay within the unsigned 16-bit range.
    EXPECT_LE(*std::max_element(p.light.begin(), p.light.end()), 65535);
    EXPECT_GE(*std::min_element(p.dark.begin(), p.dark.end()), 0);
}

TEST(SimulatedPictures, DarkSignalGrowsWithExposureAndTemperature) {
    // Cooling runs only when the set point is below the 20 degree start, with five simulated
    // minutes allowed for settling. The function returns the median and writes the maximum into
    // hottest.
    auto dark_level = [](std::int16_t exposure_ms, double set_point, double& hottest) {
        Rig rig;
        rig.camera.link_new();
        if (set_point < 20) {
            rig.settings.cooling_setpoint = set_point;
            rig.camera.cooling_start();
            rig.advance(5min);
        }
        const auto dark = rig.expose(true, exposure_ms);
        hottest = *std::max_element(dark.begin(), dark.end());
        return median(dark);
    };
    double hot_short, hot_long, hot_cold;
    const double short_warm = dark_level(1000, 20, hot_short);
    const double long_warm = dark_level(8000, 20, hot_long);
    const double long_cold = dark_level(8000, -10, hot_cold);
    // Both the median level and the hottest pixel must rise with exposure time and fall when the
    // sensor is colder.
    EXPECT_GT(long_warm, short_warm + 100);
    EXPECT_LT(long_cold, long_warm - 100);
    EXPECT_GT(hot_long, hot_short);
    EXPECT_LT(hot_cold, hot_long);
}

TEST(SimulatedPictures, SameSeedSameSkyOtherSeedOtherSky) {
    // Each call builds its own Rig, so matching results can only come from the seed.
    const Pictures first = warm_pair(5, 500), again = warm_pair(5, 500), other = warm_pair(6, 500);
    EXPECT_EQ(first.light, again.light);
    EXPECT_EQ(first.dark, again.dark);
    EXPECT_NE(first.light, other.light);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// A simulator left running (a day of caption queries is some 290000 "T") keeps only the latest
// commands, the newest last, and still counts them all.
TEST(SimulatedRecord, KeepsTheLatestCommandsWithinItsLimit) {
    Rig rig;
    // The loop sends three times the record limit in queries, so older entries must be dropped.
    // One binning command then follows so that the newest entry can be checked.
    const long queries = 3 * static_cast<long>(simulator_record_limit);
    for (long i = 0; i < queries; ++i) rig.camera.query_temperature();
    rig.camera.send_binning();
    // The retained size may be anywhere from half the limit up to the full limit.
    EXPECT_LE(rig.sim.commands().size(), simulator_record_limit);
    EXPECT_GE(rig.sim.commands().size(), simulator_record_limit / 2);
    EXPECT_EQ(rig.sim.commands().back(), "N 1 1");
    // end()[-2] is the second-newest entry, the last temperature query.
    EXPECT_EQ(rig.sim.commands().end()[-2], "T");
    // The received count includes commands that have been dropped from the record.
    EXPECT_EQ(rig.sim.commands_received(), queries + 1);
}

}  // namespace
}  // namespace kx
