// A night's capture as the message log sees it: with the station built on the logging panel,
// every status text and message box the window was given is in the log, in the same order, and
// the last save and upload say how the last frame went.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "acquisition/capture.h"
#include "common/logging_panel.h"
#include "common/message_log.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

TEST(MessageLogCapture, EveryStatusTextAndMessageBoxOfACaptureWithFailuresIsLogged) {
    SimulatedController controller(instant_simulator());
    RecordingPanel window;
    MessageLog log;
    LoggingPanel panel(window, log);
    RecordingFtp ftp;
    Station station(controller, panel, ftp);
    panel.password = [&station] { return station.settings.ftp_password; };
    station.channel.handshake_limit = test_handshake_limit;
    station.settings.port_choice = 2;
    select_port_set(station.channel.port_set, 2);
    station.settings.head_type = 4;
    station.settings.binning = 2;
    station.settings.wait_seconds = 1;
    station.settings.naming_mode = 1;
    station.settings.save_file_name = "kx-s_file.bmp";
    station.settings.dark_subtract_in_grab = 1;  // no dark frame yet: a message box every frame
    station.settings.ftp_password = "hunter2";
    QTemporaryDir folder;
    const std::string good_folder = folder.path().toStdString() + "/";
    // A folder name that happens to hold the password: the failure quotes it.
    station.settings.save_folder = good_folder + "hunter2-missing/";
    station.camera.link_new();
    station.live.live_active = 1;
    ftp.put_result = 0;
    ftp.error = 421;

    int passes = 0;
    window.on_events = [&] {
        if (window.status() != " 撮影しています ") return;
        ++passes;
        if (passes == 2) station.settings.save_folder = good_folder;  // the operator mends it
        if (passes == 3) stop_capture(station);
    };
    start_capture(station);

    // The window's own record against the log's: same texts, same order, nothing missing.
    std::vector<std::string> logged_statuses, logged_boxes;
    for (const LogEntry& entry : log.entries_after(0)) {
        if (entry.kind == LogKind::status) logged_statuses.push_back(entry.text);
        if (entry.kind == LogKind::message_box) logged_boxes.push_back(entry.text);
    }
    ASSERT_GT(window.statuses.size(), 10u);
    ASSERT_FALSE(window.messages.empty());
    // The password is hidden in the log only.
    std::vector<std::string> hidden;
    for (const std::string& text : window.statuses)
        hidden.push_back(without_secret(text, "hunter2"));
    EXPECT_NE(hidden, window.statuses) << "the failure quoted the password";
    EXPECT_EQ(logged_statuses, hidden);
    EXPECT_EQ(logged_boxes, window.messages);

    // First frame: not saved (folder missing); second: saved, upload refused.
    EXPECT_TRUE(log.last_save().known);
    EXPECT_TRUE(log.last_save().ok);
    EXPECT_EQ(log.last_save().text, saved_note_prefix + good_folder + "kx-s_file0002.bmp");
    EXPECT_TRUE(log.last_upload().known);
    EXPECT_FALSE(log.last_upload().ok);
    EXPECT_EQ(window.notes, std::vector<std::string>{log.last_save().text});
}

}  // namespace
}  // namespace kx::test
