// Stop and close at every stage of a continuous capture run on the station's own thread: a slow
// or silent controller, a crawling FTP server. Each must act within its bound, leave the port
// idle, keep no half frame and leave no temporary file on the server.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "acquisition/station_runner.h"
#include "camera/port_set.h"
#include "camera/simulated_controller.h"
#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/ftp_server.h"
#include "support/recording_panel.h"
#include "support/threaded_station.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bounds, with room for a loaded machine: Stop acts within a second, a close ends within 1.5.
constexpr auto stop_bound = 1500ms;
constexpr auto close_bound = 1500ms;
constexpr auto close_check = 2000ms;

enum class Stage { exposure, download, save, upload, countdown, silent };
enum class Action { stop, close };

struct Case {
    const char* name;
    Stage stage;
    const char* trigger;  // the status text after which the action comes
    std::chrono::milliseconds after;
};

const Case cases[] = {
    {"exposure wait", Stage::exposure, " 露出中", 300ms},
    {"download", Stage::download, " ダウンロード中", 300ms},
    {"save", Stage::save, " ダウンロード完了", 0ms},
    {"upload", Stage::upload, "FTP transmit", 500ms},
    {"countdown", Stage::countdown, "Waiting", 300ms},
    {"silent controller", Stage::silent, " ダウンロード中", 300ms},
};

struct StationOnItsThread {
    explicit StationOnItsThread(Stage stage)
        : controller(options()), slow(controller), ftp(quick_limits()), runner(slow, panel, ftp) {
        Station& station = runner.station();
        station.settings.port_choice = 2;
        select_port_set(station.channel.port_set, 2);
        station.settings.head_type = 4;
        station.settings.binning = 2;
        station.settings.exposure_ms = stage == Stage::exposure ? 20000 : 10;
        station.settings.wait_seconds = stage == Stage::countdown ? 60 : 0;
        station.settings.naming_mode = 1;
        station.settings.save_file_name = "kx-s_file.bmp";
        station.settings.save_folder = folder.path().toStdString() + "/";
        station.camera.link_new();
        if (stage == Stage::download) slow.status_delay = 20us;
        if (stage == Stage::silent) {
            // "S", "N", "V" answer; the download's "X" meets a controller that has gone quiet.
            controller.fall_silent_at_exchange(controller.exchanges() + 3);
        }
        runner.start();
    }

    static SimulatorOptions options() {
        SimulatorOptions o;
        o.seed = 3;
        return o;
    }
    static FtpLimits quick_limits() {
        FtpLimits limits;
        limits.connect = 2000ms;
        limits.server_reply = 2000ms;
        limits.stalled_transfer = 5000ms;
        return limits;
    }

    QTemporaryDir folder;
    SimulatedController controller;
    SlowPort slow;
    SyncPanel panel;
    CurlFtpClient ftp;
    StationRunner runner;
};

class Interruption : public ::testing::TestWithParam<std::tuple<Case, Action>> {};

TEST_P(Interruption, ActsWithinItsBoundAndLeavesNothingHalfDone) {
    const auto [c, action] = GetParam();
    std::optional<FtpServer> server;
    if (c.stage == Stage::upload) {
        if (!FtpServer::available()) GTEST_SKIP() << FtpServer::missing_text;
        // A 295 kB snapshot at 40 kB/s: about seven seconds on the wire.
        server.emplace(FtpServerOptions().reading_at_most(40000));
        ASSERT_TRUE(server->start()) << server->error();
    }
    StationOnItsThread rig(c.stage);
    if (server) {
        Station& station = rig.runner.station();
        start_live(station.live, station.ftp, rig.panel, server->address(), FtpServer::user,
                   FtpServer::password);
        ASSERT_EQ(station.live.live_active, 1) << rig.panel.last();
    }

    rig.runner.post([](Station& station) { start_capture(station); });
    ASSERT_TRUE(rig.panel.wait_for_status(c.trigger, 30s)) << rig.panel.last();
    std::this_thread::sleep_for(c.after);

    const auto asked = Clock::now();
    if (action == Action::stop) {
        rig.runner.request_stop();
        ASSERT_TRUE(rig.runner.wait_idle(30s));
        const auto took = Clock::now() - asked;
        EXPECT_LT(took, stop_bound) << std::chrono::duration<double>(took).count() << " s";
        const std::string last = rig.panel.last();
        if (c.stage == Stage::silent) {
            // Given up as at the handshake limit: the link is to be made anew.
            EXPECT_EQ(rig.runner.station().camera.state.linked, 0);
        } else {
            EXPECT_EQ(last.rfind(" 撮影を停止しました", 0), 0u) << last;
        }
        if (c.stage == Stage::upload) {
            EXPECT_NE(last.find("送信"), std::string::npos) << "says what became of the upload";
        }
        EXPECT_EQ(rig.runner.station().grabbing, 0);
    } else {
        const bool wound_down = rig.runner.close(
            close_bound, [](Station& station) { disconnect_on_exit(station.ftp); });
        const auto took = Clock::now() - asked;
        EXPECT_TRUE(wound_down);
        EXPECT_LT(took, close_check) << std::chrono::duration<double>(took).count() << " s";
    }

    Station& station = rig.runner.station();
    EXPECT_EQ(rig.controller.control(), control_idle) << "the port is left idle";
    // A frame is either whole or gone: a download given up leaves no frame to show or save.
    if (station.frames.light_width != 0) {
        EXPECT_EQ(station.frames.light_width, rig.controller.last_frame_width());
    }
    if (c.stage == Stage::download) {
        EXPECT_EQ(station.frames.light_width, 0);
    }
    for (const auto& entry : std::filesystem::directory_iterator(rig.folder.path().toStdString()))
        EXPECT_EQ(entry.path().extension(), ".bmp") << entry.path();
    if (server) {
        // The temporary file is removed whatever became of the upload; give the server's own
        // bookkeeping a moment.
        bool clean = false;
        for (int i = 0; i < 40 && !clean; ++i) {
            const auto files = server->files();
            clean = std::none_of(files.begin(), files.end(), [](const std::string& name) {
                return name.find(".part") != std::string::npos;
            });
            if (!clean) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(clean) << "no temporary file is left on the server";
    }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, Action>>& info) {
    std::string name = std::get<0>(info.param).name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name + (std::get<1>(info.param) == Action::stop ? "_Stop" : "_Close");
}

INSTANTIATE_TEST_SUITE_P(StagesTimesActions, Interruption,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(Action::stop, Action::close)),
                         case_name);

// An exposure given up by a Stop still owes its reply: the next command waits for it and then
// goes through, with the link kept.
TEST(InterruptionAftermath, ExposureStoppedLeavesTheCameraUsable) {
    StationOnItsThread rig(Stage::countdown);
    rig.runner.station().settings.exposure_ms = 1500;
    rig.runner.post([](Station& station) { start_capture(station); });
    ASSERT_TRUE(rig.panel.wait_for_status(" 露出中", 10s));
    std::this_thread::sleep_for(200ms);
    rig.runner.request_stop();
    ASSERT_TRUE(rig.runner.wait_idle(5s));
    EXPECT_EQ(rig.panel.last(), " 撮影を停止しました");
    EXPECT_TRUE(rig.runner.station().channel.reply_owed_later());

    rig.runner.post([](Station& station) { take_light_frame(station); });
    ASSERT_TRUE(rig.runner.wait_idle(10s));
    EXPECT_EQ(rig.panel.last(), " 撮影終了しました");
    EXPECT_EQ(rig.runner.station().camera.state.linked, 1);
    EXPECT_EQ(rig.runner.station().frames.light_width, 384);
}

// A download given up leaves the controller in the middle of a block: the operator is told to
// link anew, and a new link brings it back in step.
TEST(InterruptionAftermath, DownloadStoppedAsksForANewLink) {
    StationOnItsThread rig(Stage::download);
    rig.runner.post([](Station& station) { start_capture(station); });
    ASSERT_TRUE(rig.panel.wait_for_status(" ダウンロード中", 10s));
    std::this_thread::sleep_for(300ms);
    rig.runner.request_stop();
    ASSERT_TRUE(rig.runner.wait_idle(5s));
    EXPECT_NE(rig.panel.last().find("新規接続"), std::string::npos) << rig.panel.last();
    EXPECT_EQ(rig.runner.station().camera.state.linked, 0);

    rig.slow.status_delay = 0us;
    rig.runner.post([](Station& station) {
        station.camera.link_new();
        take_light_frame(station);
    });
    ASSERT_TRUE(rig.runner.wait_idle(10s));
    EXPECT_EQ(rig.panel.last(), " 撮影終了しました");
}

// Commands chosen while one runs wait for its next pause and never split an exchange: the
// caption's queries and a menu command queued during an exposure come after its reply.
TEST(InterruptionAftermath, CommandsQueuedDuringAnExposureRunAfterItsReply) {
    StationOnItsThread rig(Stage::countdown);
    rig.runner.station().settings.exposure_ms = 400;
    rig.runner.post([](Station& station) { take_light_frame(station); });
    ASSERT_TRUE(rig.panel.wait_for_status(" 露出中", 10s));
    for (int i = 0; i < 3; ++i) {
        rig.runner.post_coalesced(1, [](Station& station) { station.camera.query_temperature(); });
    }
    rig.runner.post([](Station& station) { station.camera.cooling_stop(); });
    ASSERT_TRUE(rig.runner.wait_idle(10s));
    const auto& sent = rig.controller.commands();
    const auto exposure = std::find(sent.begin(), sent.end(), "V");
    ASSERT_NE(exposure, sent.end());
    EXPECT_EQ(std::vector<std::string>(exposure, sent.end()),
              (std::vector<std::string>{"V", "T", "C 751", "X", "U"}))
        << "one query (the ticks coalesce) and the command, at the pause after the exposure";
    EXPECT_EQ(rig.panel.last(), " 撮影終了しました");
}

}  // namespace
}  // namespace kx::test
