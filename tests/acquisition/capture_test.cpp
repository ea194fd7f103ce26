// The continuous capture: where a stop is noticed, the countdown, the snapshot files and uploads,
// nesting, and a controller or a file system that fails in the middle.
#include "acquisition/capture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "acquisition/apply_settings.h"
#include "acquisition/exposures.h"
#include "common/local_time.h"
#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/file_bytes.h"
#include "support/ftp_server.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

// The pauses of the loop. Within a pass they come in a fixed order: the exposure pause (the pass
// begins), the download's two, the pause after the stamp; then the countdown's waits.
enum class Pause { exposure, download_start, download_end, after_stamp, countdown };

class CapturePanel : public RecordingPanel {
  public:
    struct Stamped {
        std::string text;
        std::string clock;
    };
    std::vector<Stamped> stamped;
    int waits = 0;
    int pass = 0;  // counts the exposure pauses, of nested loops too
    // Runs at every pause with its name: the place for stops and nested commands.
    std::function<void(Pause)> at_pause;

    void set_status(const std::string& text) override {
        stamped.push_back({text, time_text(clock)});
        RecordingPanel::set_status(text);
    }
    // The pause is known by what the loop has just done: the status it put up, and whether the
    // frame has been drawn since the download completed.
    void let_events_run() override {
        Pause pause = Pause::exposure;
        if (status() == " 撮影しています ") {
            ++pass;
        } else if (status() == " ダウンロード中") {
            pause = Pause::download_start;
            refreshes_at_download_ = refreshes;
        } else if (status() == " ダウンロード完了") {
            pause = refreshes > refreshes_at_download_ ? Pause::after_stamp : Pause::download_end;
        }
        RecordingPanel::let_events_run();
        if (at_pause) at_pause(pause);
    }
    void wait_for_events(std::chrono::milliseconds limit) override {
        ++waits;
        RecordingPanel::wait_for_events(limit);
        if (at_pause) at_pause(Pause::countdown);
    }

    // The countdown messages, each with the clock at the moment it was put up.
    std::vector<std::string> countdown() const {
        std::vector<std::string> texts;
        for (const Stamped& s : stamped) {
            if (s.text.rfind("Waiting", 0) == 0) texts.push_back(s.text + " @" + s.clock);
        }
        return texts;
    }
    // The clock when the given pass began.
    std::string pass_start(int which) const {
        int seen = 0;
        for (const Stamped& s : stamped) {
            if (s.text == " 撮影しています " && ++seen == which) return s.clock;
        }
        return {};
    }

  private:
    int refreshes_at_download_ = 0;
};

// A linked 384 x 256 station that saves numbered snapshots into a fresh folder.
struct CaptureRig : BasicRig<CapturePanel> {
    explicit CaptureRig(FtpClient* ftp_client = nullptr)
        : BasicRig<CapturePanel>(instant_simulator(), ftp_client) {
        link(4, 2);
        station.settings.naming_mode = 1;
        station.settings.save_file_name = "kx-s_file.bmp";
        station.settings.save_folder = folder.path().toStdString() + "/";
    }

    std::filesystem::path saved(const std::string& name) const {
        return std::filesystem::path(folder.path().toStdString()) / name;
    }
    std::vector<std::string> saved_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path().toStdString()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    long count(const std::string& command) const {
        return std::count(controller.commands().begin(), controller.commands().end(), command);
    }
    // Stop the capture when the loop reaches this pause of this pass.
    void stop_at(int pass, Pause pause) {
        panel.at_pause = [this, pass, pause](Pause now) {
            if (panel.pass == pass && now == pause) stop_capture(station);
        };
    }

    QTemporaryDir folder;
};

std::vector<std::string> numbered(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        names.push_back("kx-s_file000" + std::to_string(i) + ".bmp");
    }
    return names;
}

// Where a stop lands decides how much of the pass still happens.
TEST(Capture, StopIsNoticedAtTheNextTestOfTheFlag) {
    struct Case {
        const char* name;
        Pause pause;
        long downloads;
        int snapshots;
        int uploads;
        const char* last_status;
    };
    const Case cases[] = {
        // Ends before exposing: a frame that would not be downloaded is not taken.
        {"exposure pause", Pause::exposure, 0, 0, 0, " 撮影を停止しました"},
        // Finishes the download, draws, saves, and ends before the upload.
        {"download start", Pause::download_start, 1, 1, 0, " ダウンロード完了"},
        {"download end", Pause::download_end, 1, 1, 0, " 撮影を停止しました"},
        {"after the stamp", Pause::after_stamp, 1, 1, 0, " 撮影を停止しました"},
        // The first pass is whole; the countdown ends at once.
        {"countdown", Pause::countdown, 1, 1, 1, " 撮影を停止しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        rig.station.settings.wait_seconds = 2;
        rig.station.live.live_active = 1;
        rig.stop_at(1, c.pause);

        start_capture(rig.station);

        EXPECT_EQ(rig.station.grabbing, 0);
        EXPECT_EQ(rig.count("V"), c.pause == Pause::exposure ? 0 : 1);
        EXPECT_EQ(rig.count("X"), c.downloads);
        EXPECT_EQ(rig.saved_files().size(), std::size_t(c.snapshots));
        EXPECT_EQ(rig.ftp.uploads.size(), std::size_t(c.uploads));
        EXPECT_EQ(rig.panel.status(), c.last_status);
        if (c.pause == Pause::countdown) {
            EXPECT_EQ(rig.panel.waits, 1);
        }
        EXPECT_EQ(rig.station.camera.state.linked, 1);
        EXPECT_EQ(rig.controller.control(), control_idle);
    }
}

TEST(Capture, CountdownCountsChangesOfTheClockSeconds) {
    struct Case {
        std::int16_t wait_seconds;
        std::vector<std::string> messages;
        const char* next_pass_at;
    };
    // The clock starts at 21:05:09.000 and a wait moves it 250 ms.
    const Case cases[] = {
        {0, {}, "21:05:09"},
        {3,
         {"Waiting : Remainder 3 seconds @21:05:09", "Waiting : Remainder 2 seconds @21:05:10",
          "Waiting : Remainder 1 seconds @21:05:11"},
         "21:05:12"},
        {-3, {"Waiting : Remainder-3 seconds @21:05:09"}, "21:05:10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait_seconds);
        CaptureRig rig;
        rig.station.settings.wait_seconds = c.wait_seconds;
        rig.stop_at(2, Pause::exposure);

        start_capture(rig.station);

        EXPECT_EQ(rig.panel.countdown(), c.messages);
        EXPECT_EQ(rig.panel.pass_start(2), c.next_pass_at);
        if (c.wait_seconds == 0) {
            EXPECT_EQ(rig.panel.waits, 0);
        }
        EXPECT_EQ(rig.saved_files(), numbered(1));
    }
}

TEST(Capture, WaitChangedDuringTheCountdownCountsFromItsNextReading) {
    CaptureRig rig;
    rig.station.settings.wait_seconds = 5;
    int countdown_pauses = 0;
    rig.panel.at_pause = [&](Pause pause) {
        if (pause == Pause::countdown && ++countdown_pauses == 1) {
            rig.station.settings.wait_seconds = 2;
        }
        if (pause == Pause::exposure && rig.panel.pass == 2) stop_capture(rig.station);
    };
    start_capture(rig.station);
    EXPECT_EQ(rig.panel.countdown(),
              (std::vector<std::string>{"Waiting : Remainder 5 seconds @21:05:09",
                                        "Waiting : Remainder 1 seconds @21:05:10"}));
}

// Settings confirmed in the dialog during a capture apply at the next frame, whole: the frame
// under way finishes with the old ones, and before the next exposure the controller hears the new
// exposure and binning, so the frame it sends is the frame the store expects.
TEST(Capture, SettingsConfirmedDuringACaptureApplyWholeAtTheNextFrame) {
    struct Case {
        const char* what;
        Pause pause;
        std::function<void(Settings&)> change;
        std::vector<std::string> saved = {};  // empty: numbered(2)
    };
    const Case cases[] = {
        {"exposure, in the exposure pause", Pause::exposure,
         [](Settings& s) { s.exposure_ms = 500; }},
        {"exposure, as the download begins", Pause::download_start,
         [](Settings& s) { s.exposure_ms = 500; }},
        {"binning, as the download begins", Pause::download_start,
         [](Settings& s) { s.binning = 1; }},
        {"binning, after the stamp", Pause::after_stamp, [](Settings& s) { s.binning = 1; }},
        {"head, controller and binning together", Pause::download_end,
         [](Settings& s) { s.head_type = 16, s.cpu_unit_type = 16, s.binning = 2; }},
        {"exposure and binning, in the countdown", Pause::countdown,
         [](Settings& s) { s.exposure_ms = 40, s.binning = 1; }},
        {"naming, as the download ends",
         Pause::download_end,
         [](Settings& s) { s.naming_mode = 0; },
         {"kx-s_file.bmp", "kx-s_file0001.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureRig rig;
        rig.station.settings.wait_seconds = c.pause == Pause::countdown ? 1 : 0;
        const Settings before = rig.station.settings;
        Settings after = before;
        c.change(after);

        struct Frame {
            Settings settings;
            int stored_width, sent_width;
            int told_binning;
            std::int32_t told_exposure_ms;
            bool whole;
        };
        std::vector<Frame> frames;
        bool changed = false;
        rig.panel.at_pause = [&](Pause pause) {
            if (rig.panel.pass == 1 && pause == c.pause && !changed) {
                changed = true;
                EXPECT_EQ(apply_settings(rig.station, after), SettingsTaken::at_next_frame);
            }
            if (pause == Pause::after_stamp) {
                frames.push_back(
                    {rig.station.settings, rig.station.frames.light_width,
                     rig.controller.last_frame_width(), rig.controller.binning(),
                     rig.controller.exposure_ms(),
                     frame_matches_simulator(rig.station.frames.light_frame, rig.controller)});
            }
            if (rig.panel.pass == 3) stop_capture(rig.station);
        };
        // The simulated controller stands for either head; only its exposure and binning matter.
        start_capture(rig.station);

        ASSERT_EQ(frames.size(), 2u);
        const bool first_changed = c.pause == Pause::exposure;
        EXPECT_EQ(frames[0].settings, first_changed ? after : before);
        EXPECT_EQ(frames[1].settings, after);
        for (const Frame& frame : frames) {
            EXPECT_EQ(frame.stored_width, frame.sent_width);
            EXPECT_EQ(frame.stored_width, frame_size_for(frame.settings).width);
            EXPECT_EQ(frame.told_binning, frame.settings.binning);
            EXPECT_EQ(frame.told_exposure_ms, frame.settings.exposure_ms);
            EXPECT_TRUE(frame.whole);
        }
        EXPECT_EQ(rig.station.settings, after);
        EXPECT_FALSE(rig.station.held_settings.has_value());
        std::vector<std::string> saved = c.saved.empty() ? numbered(2) : c.saved;
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(rig.saved_files(), saved);
    }
}

TEST(Capture, SnapshotsAreNumberedAndUploadedUnderTheirNames) {
    CaptureRig rig;
    rig.station.live.live_active = 1;
    rig.stop_at(4, Pause::exposure);

    start_capture(rig.station);

    // Exposure time and binning once per capture; every pass exposes.
    EXPECT_EQ(rig.count("S10"), 1);
    EXPECT_EQ(rig.count("N 2 2"), 1);
    EXPECT_EQ(rig.count("V"), 3);
    EXPECT_EQ(rig.saved_files(), numbered(3));
    ASSERT_EQ(rig.ftp.uploads.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string name = numbered(3)[std::size_t(i)];
        EXPECT_EQ(rig.ftp.uploads[std::size_t(i)].remote_name, name);
        EXPECT_EQ(rig.ftp.uploads[std::size_t(i)].local_path, rig.saved(name).string());
    }
    // The last file holds the picture as it was drawn and stamped.
    const QImage saved(QString::fromStdString(rig.saved(numbered(3)[2]).string()));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32),
              rig.station.picture.image.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(std::count(rig.panel.statuses.begin(), rig.panel.statuses.end(), "Put bin OK"), 3);
}

TEST(Capture, DarkSubtractedFramesAreWhatIsSaved) {
    CaptureRig rig;
    take_dark_frame(rig.station);
    const std::vector<std::int32_t> dark = rig.station.frames.dark_frame;
    rig.station.settings.dark_subtract_in_grab = 1;
    std::vector<std::int32_t> light;  // the second frame as the controller made it
    rig.panel.at_pause = [&](Pause pause) {
        if (rig.panel.pass == 2 && pause == Pause::download_end) {
            light = rig.controller.last_frame();
        }
        if (rig.panel.pass == 3 && pause == Pause::exposure) stop_capture(rig.station);
    };

    start_capture(rig.station);

    // The light frame in the store is the corrected one: light - dark + 100, never below 0.
    const FrameStore& frames = rig.station.frames;
    ASSERT_FALSE(light.empty());
    const int width = rig.controller.last_frame_width();
    std::int32_t low = INT32_MAX, high = -1;
    bool all_corrected = true;
    for (int row = 0; row < frames.light_height; ++row) {
        for (int column = 0; column < frames.light_width; ++column) {
            const std::int32_t expected = std::max(
                0, light[std::size_t(row) * width + column] - dark[cell(column, row)] + 100);
            all_corrected &= frames.light_frame[cell(column, row)] == expected;
            low = std::min(low, expected);
            high = std::max(high, expected);
        }
    }
    EXPECT_TRUE(all_corrected);
    EXPECT_EQ(frames.light_min, low);
    EXPECT_EQ(frames.light_max, high);
    EXPECT_TRUE(rig.panel.messages.empty());
    const QImage saved(QString::fromStdString(rig.saved(numbered(2)[1]).string()));
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32),
              rig.station.picture.image.convertToFormat(QImage::Format_RGB32));
}

// Nobody may be there to close a message box: without a dark frame that fits, the capture says
// so once on the status line and saves the frames uncorrected.
TEST(Capture, DarkSubtractionWithoutAFittingDarkSaysSoOnceAndGoesOn) {
    struct Case {
        const char* name;
        std::int16_t dark_binning;  // 0: no dark frame taken
    };
    for (const Case& c : {Case{"no dark frame", 0}, Case{"dark of another size", 1}}) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        if (c.dark_binning != 0) {
            rig.station.settings.binning = c.dark_binning;
            take_dark_frame(rig.station);
            rig.station.settings.binning = 2;
            ASSERT_EQ(rig.station.frames.dark_width, 768);
        }
        rig.station.settings.dark_subtract_in_grab = 1;
        std::vector<std::int32_t> light;
        rig.panel.at_pause = [&](Pause pause) {
            if (rig.panel.pass == 3 && pause == Pause::download_end)
                light = rig.controller.last_frame();
            if (rig.panel.pass == 4 && pause == Pause::exposure) stop_capture(rig.station);
        };

        start_capture(rig.station);

        EXPECT_TRUE(rig.panel.messages.empty());
        EXPECT_EQ(std::count_if(rig.panel.statuses.begin(), rig.panel.statuses.end(),
                                [](const std::string& s) {
                                    return s.find("ダーク減算なし") != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(rig.saved_files(), numbered(3));
        const FrameStore& frames = rig.station.frames;
        ASSERT_EQ(light.size(), std::size_t{384 * 256});
        bool uncorrected = true;
        for (int row = 0; row < 256; ++row)
            for (int column = 0; column < 384; ++column)
                uncorrected &=
                    frames.light_frame[cell(column, row)] == light[std::size_t(row) * 384 + column];
        EXPECT_TRUE(uncorrected) << "the light frame stays as the controller sent it";
    }
}

// A garbled "U" announcement must not pass the previous frame's rows off as a new frame: that
// frame is neither shown, nor saved, nor uploaded, and the next sound frame goes out as usual.
TEST(Capture, FrameOfTheWrongSizeIsDroppedAndTheCaptureGoesOn) {
    for (const char* announcement : {"384 128", "768 256", "384", "0 0", "garbage"}) {
        SCOPED_TRACE(announcement);
        CaptureRig rig;
        rig.station.live.live_active = 1;
        QImage after_first;
        rig.panel.at_pause = [&](Pause pause) {
            if (pause != Pause::exposure) return;
            if (rig.panel.pass == 2) {
                after_first = rig.station.picture.image.copy();
                rig.controller.announce(announcement);
            }
            if (rig.panel.pass == 3) {
                EXPECT_EQ(rig.station.picture.image, after_first) << "nothing new was drawn";
                rig.controller.announce("384 256");
            }
            if (rig.panel.pass == 4) stop_capture(rig.station);
        };

        start_capture(rig.station);

        EXPECT_EQ(rig.saved_files(), numbered(2));
        ASSERT_EQ(rig.ftp.uploads.size(), 2u);
        EXPECT_EQ(rig.ftp.uploads[1].remote_name, numbered(2)[1]);
        const auto refused = std::find_if(
            rig.panel.statuses.begin(), rig.panel.statuses.end(),
            [](const std::string& s) { return s.rfind(" フレームを捨てました", 0) == 0; });
        ASSERT_NE(refused, rig.panel.statuses.end());
        EXPECT_NE(refused->find("384 × 256"), std::string::npos) << *refused;
        EXPECT_EQ(
            std::count(rig.panel.statuses.begin(), rig.panel.statuses.end(), " ダウンロード完了"),
            2)
            << "the refused frame is never called complete";
        EXPECT_EQ(rig.panel.beeps, 1);
        EXPECT_EQ(rig.station.camera.state.linked, 1);
    }
}

TEST(Capture, FrameThatCannotBeSavedIsNotUploadedAndTheCaptureGoesOn) {
    CaptureRig rig;
    rig.station.live.live_active = 1;
    const std::string good_folder = rig.station.settings.save_folder;
    rig.station.settings.save_folder = good_folder + "missing/";
    rig.panel.at_pause = [&](Pause pause) {
        if (pause != Pause::exposure) return;
        // The operator fixes the folder while the second frame is exposed.
        if (rig.panel.pass == 2) rig.station.settings.save_folder = good_folder;
        if (rig.panel.pass == 3) stop_capture(rig.station);
    };

    start_capture(rig.station);

    // The first frame's failure stood on the status line until the next pass began.
    const std::vector<std::string>& statuses = rig.panel.statuses;
    const auto second_pass =
        std::find(std::next(std::find(statuses.begin(), statuses.end(), " 撮影しています ")),
                  statuses.end(), " 撮影しています ");
    ASSERT_NE(second_pass, statuses.end());
    const std::string failure = *std::prev(second_pass);
    EXPECT_NE(failure.find("missing"), std::string::npos) << failure;
    EXPECT_EQ(rig.panel.beeps, 1) << "one beep for the one frame that was not saved";

    // The sequence number was used by the failed frame; the second frame is 0002.
    EXPECT_EQ(rig.saved_files(), (std::vector<std::string>{"kx-s_file0002.bmp"}));
    ASSERT_EQ(rig.ftp.uploads.size(), 1u);
    EXPECT_EQ(rig.ftp.uploads[0].remote_name, "kx-s_file0002.bmp");
    EXPECT_EQ(rig.count("V"), 2);
}

TEST(Capture, UploadFailureIsReportedAndTheCaptureGoesOn) {
    CaptureRig rig;
    rig.station.live.live_active = 1;
    rig.ftp.put_result = 0;
    rig.ftp.error = 550;
    rig.stop_at(3, Pause::exposure);
    start_capture(rig.station);
    EXPECT_EQ(std::count(rig.panel.statuses.begin(), rig.panel.statuses.end(), "Put bin NG:550"),
              2);
    EXPECT_EQ(rig.saved_files(), numbered(2));
    EXPECT_EQ(rig.station.live.live_active, 1);
}

TEST(Capture, StopWithoutACaptureOnlySaysSo) {
    Rig rig;
    stop_capture(rig.station);
    EXPECT_EQ(rig.station.grabbing, 0);
    EXPECT_EQ(rig.panel.statuses, (std::vector<std::string>{" 撮影を停止しました"}));
    EXPECT_EQ(rig.tap.accesses(), 0);
}

// A second capture started in a pause runs whole inside it; one stop ends both loops, the outer
// one at its next test of the flag, after it has saved the picture the inner one left.
TEST(Capture, NestedCaptureRunsWholeAndOneStopEndsBoth) {
    CaptureRig rig;
    bool nested = false;
    rig.panel.at_pause = [&](Pause pause) {
        if (pause == Pause::after_stamp && !nested) {
            nested = true;
            start_capture(rig.station);  // the inner loop: passes 2 and 3
        } else if (pause == Pause::exposure && rig.panel.pass == 3) {
            stop_capture(rig.station);
        }
    };
    const std::size_t commands = rig.commands_seen();

    start_capture(rig.station);

    const std::vector<std::string> sent(rig.controller.commands().begin() + long(commands),
                                        rig.controller.commands().end());
    EXPECT_EQ(sent, (std::vector<std::string>{"S10", "N 2 2", "V", "X", "U",     // outer
                                              "S10", "N 2 2", "V", "X", "U"}));  // inner
    // Inner pass 2 saved 0001; the outer pass then saved 0002 with the inner picture on it.
    EXPECT_EQ(rig.saved_files(), numbered(2));
    EXPECT_EQ(file_bytes(rig.saved(numbered(2)[0])), file_bytes(rig.saved(numbered(2)[1])));
    EXPECT_EQ(rig.station.grabbing, 0);
}

TEST(Capture, SingleExposureInTheCountdownRunsWhole) {
    CaptureRig rig;
    rig.station.settings.wait_seconds = 1;
    bool taken = false;
    rig.panel.at_pause = [&](Pause pause) {
        if (pause == Pause::countdown && !taken) {
            taken = true;
            take_dark_frame(rig.station);
        } else if (pause == Pause::exposure && rig.panel.pass == 2) {
            stop_capture(rig.station);
        }
    };
    start_capture(rig.station);
    EXPECT_EQ(rig.count("D"), 1);
    EXPECT_EQ(rig.count("V"), 1);
    EXPECT_EQ(rig.station.frames.dark_width, 384);
    EXPECT_EQ(rig.saved_files(), numbered(1));
}

// The controller falls silent at each exchange of the first pass in turn ("S", "N", "V", "X",
// "U", four blocks as header and pixels, the end header) and at the second pass's "V".
TEST(Capture, SilentControllerEndsTheCaptureCleanly) {
    constexpr int exchanges_to_second_exposure = 2 + 3 + 4 * 2 + 1 + 1;
    for (int silent_at = 0; silent_at < exchanges_to_second_exposure; ++silent_at) {
        SCOPED_TRACE(silent_at);
        CaptureRig rig;
        rig.station.live.live_active = 1;
        rig.controller.fall_silent_at_exchange(rig.controller.exchanges() + silent_at);

        start_capture(rig.station);

        EXPECT_EQ(rig.station.grabbing, 0);
        EXPECT_EQ(rig.station.camera.state.linked, 0);
        EXPECT_EQ(rig.controller.control(), control_idle);
        EXPECT_FALSE(rig.station.channel.busy());
        EXPECT_FALSE(rig.panel.progress_visible);
        EXPECT_EQ(rig.panel.status().rfind(" ＫＸ－Ｓ", 0), 0u) << rig.panel.status();
        const std::size_t expected_snapshots = silent_at == exchanges_to_second_exposure - 1;
        EXPECT_EQ(rig.saved_files().size(), expected_snapshots);
        EXPECT_EQ(rig.ftp.uploads.size(), expected_snapshots);

        rig.station.camera.link_new();
        ASSERT_EQ(rig.station.camera.state.linked, 1);
        rig.stop_at(rig.panel.pass + 2, Pause::exposure);
        start_capture(rig.station);
        EXPECT_EQ(rig.panel.status(), " 撮影を停止しました");
        EXPECT_EQ(rig.saved_files().size(), expected_snapshots + 1);
    }
}

// Live publishing against a real FTP server on the loopback interface.
class LiveCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FtpServer::available()) GTEST_SKIP() << FtpServer::missing_text;
        ASSERT_TRUE(server.start()) << server.error();
    }
    void go_live(CaptureRig& rig) {
        start_live(rig.station.live, ftp, rig.panel, server.address(), FtpServer::user,
                   FtpServer::password);
        ASSERT_EQ(rig.station.live.live_active, 1) << testing::PrintToString(rig.panel.messages);
    }

    FtpServer server;
    CurlFtpClient ftp{FtpLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                std::chrono::milliseconds(2000)}};
};

TEST_F(LiveCapture, EverySnapshotArrivesByteForByte) {
    CaptureRig rig(&ftp);
    go_live(rig);
    rig.stop_at(4, Pause::exposure);

    start_capture(rig.station);

    std::vector<std::string> expected;
    for (const std::string& name : numbered(3)) expected.push_back("homepage/" + name);
    EXPECT_EQ(server.files(), expected);
    for (const std::string& name : numbered(3)) {
        EXPECT_EQ(file_bytes(server.homepage() / name), file_bytes(rig.saved(name))) << name;
    }
    EXPECT_EQ(std::count(rig.panel.statuses.begin(), rig.panel.statuses.end(), "Put bin OK"), 3);
}

TEST_F(LiveCapture, ServerGoneInTheMiddleIsReportedAndFramesAreStillSaved) {
    CaptureRig rig(&ftp);
    go_live(rig);
    rig.panel.at_pause = [&](Pause pause) {
        if (pause != Pause::exposure) return;
        if (rig.panel.pass == 2) server.stop();
        if (rig.panel.pass == 4) stop_capture(rig.station);
    };

    start_capture(rig.station);

    EXPECT_EQ(rig.saved_files(), numbered(3));
    std::vector<std::string> outcomes;
    for (const std::string& status : rig.panel.statuses) {
        if (status.rfind("Put bin", 0) == 0) outcomes.push_back(status.substr(0, 11));
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Put bin OK", "Put bin NG:", "Put bin NG:"}));
    EXPECT_EQ(rig.station.live.live_active, 1);
    EXPECT_EQ(rig.station.grabbing, 0);
}

}  // namespace
}  // namespace kx::test
