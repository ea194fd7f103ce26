// A controller that stops answering, at every exchange of every command the operator can give:
// the program says what did not answer, drops the link, leaves the port idle, stays responsive
// while it waits, gives up within the handshake limit, and works again after a new link. Also a
// port device that goes away in the middle of a frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "common/errors.h"
#include "common/number_text.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Longer than the channel's keep-alive interval (50 ms), so a wait this long must show it.
constexpr std::chrono::milliseconds fault_limit{150};
// Time a loaded machine may add between the limit passing and the command returning.
constexpr std::chrono::milliseconds return_slack{600};

constexpr std::uint16_t status_address = 0x379;
constexpr std::uint16_t control_address = 0x37A;
// Ack released and nobody driving the lines: what a controller that has stopped looks like.
constexpr std::uint8_t dead_status = 0x58;

// Forwards the wire to the controller and notes the moment it went quiet: either the controller
// fell silent at an exchange, or the wire is cut once the controller has taken a given command or
// block header and the PC turns to read the reply. A reset pulse mends the cut, as it revives the
// controller. It can also lose the port device itself, as an unplugged adapter does: every
// access then fails until it is plugged in again.
class QuietWire : public PortTap {
  public:
    explicit QuietWire(SimulatedController& controller)
        : PortTap(controller), controller_(controller) {}

    const RecordingPanel* panel = nullptr;
    std::optional<Clock::time_point> quiet_since;
    int keep_alives_at_quiet = 0;

    // Cut once `received` commands and block headers (counted since construction) have arrived.
    void cut_after(std::size_t received) { cut_after_ = received; }
    // Lose the device once the controller has handed out `pixels` pixels since construction.
    void unplug_after_pixels(long pixels) { unplug_after_pixels_ = pixels; }
    void plug_in() {
        unplug_after_pixels_.reset();
        unplugged_ = false;
    }
    static constexpr const char* unplugged_text = " パラレルポートが外れました";

    void write(std::uint16_t address, std::uint8_t value) override {
        check_device();
        if (address == control_address) {
            if ((value & control_idle) == 0) cut_ = false;  // Initialize asserted: a reset
            if (value == control_read && cut_after_ && received() >= *cut_after_) {
                cut_after_.reset();
                cut_ = true;
            }
        }
        PortTap::write(address, value);
        note_quiet();
    }

    std::uint8_t read(std::uint16_t address) override {
        check_device();
        if (cut_ && address == status_address) {
            ++reads;
            return dead_status;
        }
        return PortTap::read(address);
    }

  private:
    void check_device() {
        if (unplug_after_pixels_ && controller_.pixels_sent() >= *unplug_after_pixels_) {
            unplugged_ = true;
        }
        if (unplugged_) throw PortUnavailable(unplugged_text);
    }
    std::size_t received() const {
        return static_cast<std::size_t>(controller_.commands_received() +
                                        controller_.block_headers_received());
    }
    void note_quiet() {
        if (quiet_since || !(cut_ || controller_.silent())) return;
        quiet_since = Clock::now();
        keep_alives_at_quiet = panel->keep_alive_calls;
    }

    SimulatedController& controller_;
    std::optional<std::size_t> cut_after_;
    bool cut_ = false;
    std::optional<long> unplug_after_pixels_;
    bool unplugged_ = false;
};

// Counts window events let run while an exchange or a download holds the port: there must be none.
class FaultPanel : public RecordingPanel {
  public:
    const Channel* channel = nullptr;
    int events_inside_exchange = 0;
    void let_events_run() override {
        events_inside_exchange += channel->busy();
        RecordingPanel::let_events_run();
    }
    void wait_for_events(std::chrono::milliseconds limit) override {
        events_inside_exchange += channel->busy();
        RecordingPanel::wait_for_events(limit);
    }
};

struct FaultRig : BasicRig<FaultPanel, QuietWire> {
    FaultRig() {
        tap.panel = &panel;
        panel.channel = &station.channel;
        station.channel.handshake_limit = fault_limit;
        // A 10 ms exposure plus this margin bounds the exposure reply by the same limit.
        station.camera.exposure_margin = fault_limit - 10ms;
        station.settings.exposure_ms = 10;
        station.settings.naming_mode = 1;
        station.settings.save_file_name = "kx-s_file.bmp";
        station.settings.save_folder = folder.path().toStdString() + "/";
        station.settings.wait_seconds = 1;
        station.live.live_active = 1;
    }
    qsizetype saved_files() const { return QDir(folder.path()).entryList(QDir::Files).size(); }
    QTemporaryDir folder;
};

enum class Command {
    link_new,
    link_declare,
    cooling_start,
    cooling_stop,
    temperature,
    light,
    dark,
    capture
};

void run(Command command, FaultRig& rig) {
    Camera& camera = rig.station.camera;
    switch (command) {
        case Command::link_new:
            return camera.link_new();
        case Command::link_declare:
            return camera.link_declare();
        case Command::cooling_start:
            return camera.cooling_start();
        case Command::cooling_stop:
            return camera.cooling_stop();
        case Command::temperature:
            // As the window's timer runs it.
            camera.guarded([&] { camera.query_temperature(); });
            return;
        case Command::light:
            return take_light_frame(rig.station);
        case Command::dark:
            return take_dark_frame(rig.station);
        case Command::capture:
            return start_capture(rig.station);
    }
}

enum class Fault { silent, reply_cut };

struct Row {
    const char* name;
    Command command;
    Fault fault;
    // silent: the exchange, counted from the start of the command (or of the given capture
    // pass), at which the controller falls silent. reply_cut: the commands and block headers
    // the controller takes, counted the same way, before the wire goes dead.
    int pass;  // 0: from the start of the command; n: from the start of the n-th capture pass
    int at;
    const char* awaited;  // what the operator is told did not answer
    int snapshots;        // capture rows: frames saved (and uploaded) before the fault
};

// Exchanges of a binned KX-S light frame: S 0, N 1, V 2, X 3, U 4, then header and "K" / pixel
// block for four blocks (5..12) and the end header 13. A capture pass starts at its V.
const Row rows[] = {
    {"link_new greeting", Command::link_new, Fault::silent, 0, 0, "リセット後の挨拶", 0},
    {"link_new I", Command::link_new, Fault::silent, 0, 1, "I 768 512の送信", 0},
    {"link_declare I", Command::link_declare, Fault::silent, 0, 0, "I 768 512の送信", 0},
    {"cooling_start", Command::cooling_start, Fault::silent, 0, 0, "C -100の送信", 0},
    {"cooling_stop", Command::cooling_stop, Fault::silent, 0, 0, "C 751の送信", 0},
    {"temperature T", Command::temperature, Fault::silent, 0, 0, "Tの送信", 0},
    {"temperature T reply", Command::temperature, Fault::reply_cut, 0, 0, "Tの返事", 0},
    {"light S", Command::light, Fault::silent, 0, 0, "S10の送信", 0},
    {"light N", Command::light, Fault::silent, 0, 1, "N 2 2の送信", 0},
    {"light V", Command::light, Fault::silent, 0, 2, "Vの送信", 0},
    {"light V reply (exposure)", Command::light, Fault::reply_cut, 0, 2, "Vの返事", 0},
    {"dark D", Command::dark, Fault::silent, 0, 2, "Dの送信", 0},
    {"dark D reply (exposure)", Command::dark, Fault::reply_cut, 0, 2, "Dの返事", 0},
    {"download X", Command::light, Fault::silent, 0, 3, "Xの送信", 0},
    {"download U", Command::light, Fault::silent, 0, 4, "Uの送信", 0},
    {"download U reply", Command::light, Fault::reply_cut, 0, 4, "Uの返事", 0},
    {"download first header", Command::light, Fault::silent, 0, 5, "ブロック見出しの送信", 0},
    {"download first K", Command::light, Fault::reply_cut, 0, 5, "ブロック見出しへの「K」", 0},
    {"download first pixel block", Command::light, Fault::silent, 0, 6, "画素の受信", 0},
    {"download third header", Command::light, Fault::silent, 0, 9, "ブロック見出しの送信", 0},
    {"download last pixel block", Command::dark, Fault::silent, 0, 12, "画素の受信", 0},
    {"download end header", Command::light, Fault::silent, 0, 13, "ブロック見出しの送信", 0},
    // Commands and headers taken: S N V X U, four headers, then the end header (9).
    {"download end reply", Command::light, Fault::reply_cut, 0, 9, "転送終了の返事", 0},
    {"capture S", Command::capture, Fault::silent, 0, 0, "S10の送信", 0},
    {"capture first frame V", Command::capture, Fault::silent, 1, 0, "Vの送信", 0},
    {"capture first frame end header", Command::capture, Fault::silent, 1, 11,
     "ブロック見出しの送信", 0},
    // After two frames saved and uploaded, each followed by a countdown.
    {"capture third frame V reply", Command::capture, Fault::reply_cut, 3, 0, "Vの返事", 2},
    {"capture third frame pixel block", Command::capture, Fault::silent, 3, 4, "画素の受信", 2},
};

TEST(SilentController, EveryExchangeEndsInAMessageAnIdlePortAndAWorkingRelink) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FaultRig rig;
        const bool needs_link =
            row.command != Command::link_new && row.command != Command::link_declare;
        rig.station.settings.head_type = 4;
        rig.station.settings.binning = 2;
        rig.station.settings.cooling_setpoint = -10;
        if (needs_link) {
            rig.station.camera.link_new();
            ASSERT_EQ(rig.station.camera.state.linked, 1);
        }

        auto arm = [&rig, &row] {
            if (row.fault == Fault::silent) {
                rig.controller.fall_silent_at_exchange(rig.controller.exchanges() + row.at);
            } else {
                rig.tap.cut_after(static_cast<std::size_t>(rig.controller.commands_received() +
                                                           rig.controller.block_headers_received() +
                                                           row.at + 1));
            }
        };
        int pass = 0;
        if (row.pass == 0) {
            arm();
        } else {
            rig.panel.on_events = [&] {
                if (rig.panel.status() == " 撮影しています " && ++pass == row.pass) arm();
            };
        }

        run(row.command, rig);
        const auto returned = Clock::now();
        rig.panel.on_events = nullptr;

        // What the operator reads, and what is left behind.
        EXPECT_EQ(rig.panel.status(), " ＫＸ－Ｓが応答しません（" + std::string(row.awaited) +
                                          "・" + plain_number(fault_limit.count() / 1000.0) +
                                          "秒）");
        EXPECT_EQ(rig.station.camera.state.linked, 0);
        EXPECT_EQ(rig.controller.control(), control_idle);
        EXPECT_EQ(rig.station.channel.control_shadow, control_idle);
        EXPECT_FALSE(rig.station.channel.busy());
        EXPECT_FALSE(rig.panel.progress_visible);
        EXPECT_EQ(rig.station.grabbing, 0);
        if (row.command == Command::capture) {
            EXPECT_EQ(rig.saved_files(), row.snapshots);
            EXPECT_EQ(rig.ftp.uploads.size(), std::size_t(row.snapshots));
        }

        // Responsive while waiting: the window could repaint, no handler ran inside the
        // exchange, and the wait ended once the limit had passed.
        ASSERT_TRUE(rig.tap.quiet_since.has_value());
        EXPECT_GT(rig.panel.keep_alive_calls, rig.tap.keep_alives_at_quiet);
        EXPECT_EQ(rig.panel.events_inside_exchange, 0);
        const auto waited = returned - *rig.tap.quiet_since;
        EXPECT_GE(waited, fault_limit);
        EXPECT_LT(waited, fault_limit + return_slack);

        // Nothing more goes to the port until a new link.
        const long accesses = rig.tap.accesses();
        take_light_frame(rig.station);
        EXPECT_EQ(rig.panel.status(), not_linked_message);
        EXPECT_EQ(rig.tap.accesses(), accesses);

        rig.station.camera.link_new();
        ASSERT_EQ(rig.station.camera.state.linked, 1) << rig.panel.status();
        take_light_frame(rig.station);
        EXPECT_EQ(rig.panel.status(), " 撮影終了しました");
        EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
        EXPECT_EQ(rig.station.frames.light_width, 384);
    }
}

// While nothing is sent the controller cannot fail; a stop in the countdown must end the capture
// at once, leave the link and the port as they were, and the next command must work unaided.
TEST(SilentController, StopInTheCountdownEndsItAtOnceAndTheNextCommandWorks) {
    FaultRig rig;
    rig.link(4, 2);
    rig.station.settings.wait_seconds = 30;
    int waits = 0;
    long accesses_at_stop = 0;
    Clock::time_point stopped{};
    rig.panel.on_events = [&] {
        if (rig.panel.status().rfind("Waiting", 0) == 0 && ++waits == 1) {
            stop_capture(rig.station);
            accesses_at_stop = rig.tap.accesses();
            stopped = Clock::now();
        }
    };

    start_capture(rig.station);
    const auto returned = Clock::now();
    rig.panel.on_events = nullptr;

    EXPECT_EQ(waits, 1);
    EXPECT_LT(returned - stopped, 100ms);
    EXPECT_EQ(rig.tap.accesses(), accesses_at_stop) << "nothing sent after the stop";
    EXPECT_EQ(rig.panel.status(), " 撮影を停止しました");
    EXPECT_EQ(rig.station.grabbing, 0);
    EXPECT_EQ(rig.station.camera.state.linked, 1);
    EXPECT_EQ(rig.controller.control(), control_idle);
    EXPECT_EQ(rig.saved_files(), 1);

    take_light_frame(rig.station);
    EXPECT_EQ(rig.panel.status(), " 撮影終了しました");
    EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
}

// The window's timer asks for the temperature in the countdown and the controller has gone: the
// query gives up and unlinks, and the capture, which no longer has a controller, ends at its next
// exchange instead of waiting on in a loop.
TEST(SilentController, TemperatureQueryFailingInTheCountdownEndsTheCaptureAtItsNextExchange) {
    FaultRig rig;
    rig.link(4, 2);
    bool ticked = false;
    rig.panel.on_events = [&] {
        if (ticked || rig.panel.status().rfind("Waiting", 0) != 0) return;
        ticked = true;
        rig.controller.fall_silent_at_exchange(rig.controller.exchanges());
        run(Command::temperature, rig);
        EXPECT_EQ(rig.panel.status(), " ＫＸ－Ｓが応答しません（Tの送信・.15秒）");
    };

    start_capture(rig.station);
    const auto returned = Clock::now();
    rig.panel.on_events = nullptr;

    ASSERT_TRUE(ticked);
    EXPECT_EQ(rig.station.grabbing, 0);
    EXPECT_EQ(rig.station.camera.state.linked, 0);
    EXPECT_EQ(rig.controller.control(), control_idle);
    EXPECT_EQ(rig.saved_files(), 1);
    EXPECT_LT(returned - *rig.tap.quiet_since, 2 * fault_limit + return_slack);
    EXPECT_EQ(rig.panel.status().rfind(" ＫＸ－Ｓが応答しません（", 0), 0u) << rig.panel.status();

    rig.station.camera.link_new();
    take_light_frame(rig.station);
    EXPECT_EQ(rig.panel.status(), " 撮影終了しました");
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// The port device goes away in the middle of a pixel block (an adapter pulled out): the command
// ends with the device's own message, drops the link, never keeps the half frame, and works again
// with a new link once the device is back.
TEST(PortGone, InTheMiddleOfAFrameEndsTheCommandAndANewLinkRecovers) {
    struct Case {
        const char* name;
        Command command;
        long after_pixels;  // binned frames are 98304 pixels
        int snapshots;
    };
    const Case cases[] = {
        {"light frame", Command::light, 40000, 0},
        {"dark frame", Command::dark, 70000, 0},
        {"capture, second frame", Command::capture, 98304 + 40000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultRig rig;
        rig.link(4, 2);
        rig.tap.unplug_after_pixels(c.after_pixels);

        run(c.command, rig);

        EXPECT_EQ(rig.panel.status(), QuietWire::unplugged_text);
        EXPECT_EQ(rig.station.camera.state.linked, 0);
        EXPECT_FALSE(rig.station.channel.busy());
        EXPECT_FALSE(rig.panel.progress_visible);
        EXPECT_EQ(rig.station.grabbing, 0);
        EXPECT_EQ(rig.station.frames.light_width, 0);
        EXPECT_EQ(rig.station.frames.dark_width, 0);
        EXPECT_EQ(rig.saved_files(), c.snapshots);

        rig.tap.plug_in();
        rig.station.camera.link_new();
        ASSERT_EQ(rig.station.camera.state.linked, 1) << rig.panel.status();
        take_light_frame(rig.station);
        EXPECT_EQ(rig.panel.status(), " 撮影終了しました");
        EXPECT_TRUE(frame_matches_simulator(rig.station.frames.light_frame, rig.controller));
    }
}

}  // namespace
}  // namespace kx::test
