#include "acquisition/capture.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "acquisition/apply_settings.h"
#include "acquisition/download.h"
#include "acquisition/frame_files.h"
#include "common/errors.h"
#include "common/local_time.h"
#include "common/message_log.h"
#include "common/number_text.h"
#include "display/rendering.h"
#include "output/live.h"
#include "output/snapshot.h"

namespace kx {

namespace {

constexpr const char* stop_upload_finished_message = " 撮影を停止しました（送信は終えました）";
constexpr const char* stop_upload_abandoned_message = " 撮影を停止しました（送信を中断しました）";

// The window wakes the countdown at the latest this often to look at the clock, so a change of
// the seconds shows within a twentieth of a second while the pause costs no processor.
constexpr std::chrono::milliseconds countdown_poll{50};

constexpr const char* dark_missing_message =
    " ダークフレームがない（大きさが違う）ため、ダーク減算なしで撮影を続けます";

// Counts `wait_seconds` changes of the clock's seconds. False when a stop came in the meantime.
// wait_seconds is read again at every step: the settings dialog may change it during the pause.
bool count_down(Station& station) {
    OperatorPanel& panel = station.panel;
    for (int i = 0;;) {
        // No frame is under way in the pause: settings confirmed meanwhile count from here.
        take_held_settings(station);
        const std::string remembered = time_text(panel.now());
        panel.set_status("Waiting : Remainder" + shown_number(station.settings.wait_seconds - i) +
                         " seconds");
        do {
            panel.wait_for_events(countdown_poll);
            if (station.grabbing == 0) return false;
            take_held_settings(station);
        } while (time_text(panel.now()) == remembered);
        ++i;
        if (i >= station.settings.wait_seconds) return true;
    }
}

// What the controller was last told by this capture. The frame size and the bound on the wait
// for the exposure's reply follow the settings, so the controller must hear every change of
// exposure or binning before the next exposure, or the frame comes garbled or the wait ends early.
// (A new head is told wherever settings are taken.)
struct ControllerTold {
    std::int16_t exposure_ms = -1;
    std::int16_t binning = -1;
};

void tell_controller(Station& station, ControllerTold& told) {
    if (told.exposure_ms != station.settings.exposure_ms) {
        station.camera.send_exposure_time();
        told.exposure_ms = station.settings.exposure_ms;
    }
    if (told.binning != station.settings.binning) {
        station.camera.send_binning();
        told.binning = station.settings.binning;
    }
}

bool dark_fits_light(const FrameStore& frames) {
    return has_dark_frame(frames) && frames.dark_width == frames.light_width &&
           frames.dark_height == frames.light_height;
}

// A Stop chosen while a step runs that does not pause (a download finishing, the save, an
// upload) runs here rather than after the next exposure. True when the capture is to end.
bool stop_seen(Station& station) {
    if (station.panel.interrupt_requested() == Interrupt::stop_capture) {
        station.panel.let_events_run();
    }
    return station.grabbing == 0;
}

// A long wait given up by the operator. A close goes on up and ends the program; a Stop runs its
// command here, which ends the capture.
void after_abandoned(Station& station, const Abandoned& failure, bool say_why) {
    if (station.panel.interrupt_requested() == Interrupt::close) throw;
    station.panel.let_events_run();
    if (station.grabbing != 0) throw;
    if (say_why) station.panel.set_status(failure.what());
}

void capture_loop(Station& station) {
    OperatorPanel& panel = station.panel;
    ControllerTold told;
    bool dark_missing_said = false;
    take_held_settings(station);
    tell_controller(station, told);
    for (;;) {
        panel.set_status(" 撮影しています ");
        panel.let_events_run();
        // A frame that would never be downloaded is not exposed: a Stop acts at once.
        if (station.grabbing == 0) return;
        // The frame boundary: settings confirmed during the last frame are taken whole here.
        take_held_settings(station);
        tell_controller(station, told);
        set_light_frame_size(station.frames, station.settings);
        const ExposureRecord exposure = exposure_starting(station);
        try {
            station.camera.expose_light();
        } catch (const Abandoned& failure) {
            after_abandoned(station, failure, false);
            return;
        }
        if (station.grabbing == 0) return;

        try {
            download_light_frame(station);
        } catch (const Abandoned& failure) {
            after_abandoned(station, failure, true);
            return;
        } catch (const FrameMismatch& refused) {
            // Nothing of this frame is shown, saved or published; the next one may be sound.
            panel.set_status(refused.what());
            panel.beep();
            if (station.grabbing == 0) return;
            if (station.settings.wait_seconds != 0 && !count_down(station)) return;
            continue;
        }
        station.frames.light_exposure = exposure;
        DisplayContext display = station.display();
        if (station.settings.dark_subtract_in_grab == 1) {
            // Nobody may be at the keyboard to close a message box: without a dark frame of this
            // frame's size the capture says so once and goes on uncorrected.
            if (dark_fits_light(station.frames)) {
                show_dark_subtracted(display);
            } else if (!dark_missing_said) {
                panel.set_status(dark_missing_message);
                dark_missing_said = true;
            }
        }
        show_captured_light(display, station.display_choice);
        stamp_overlay(station.picture, station.settings, panel.now(), panel);
        panel.let_events_run();

        const SnapshotEncoding encoding = station.options.snapshot;
        make_snapshot_name(station.snapshot, station.settings, panel.now(), encoding);
        bool saved = true;
        try {
            save_snapshot(station.snapshot, station.settings, station.picture, encoding);
            save_fits_beside_snapshot(station);
        } catch (const FileWriteError& failure) {
            // The server must not show an older picture under this frame's name. The countdown
            // soon writes over the status line, so the beep is what an operator away from the
            // screen notices.
            panel.set_status(failure.what());
            panel.beep();
            saved = false;
        }
        if (saved)
            panel.note(saved_note_prefix + snapshot_path(station.snapshot, station.settings));
        if (stop_seen(station)) return;
        if (saved && station.live.live_active == 1) {
            const UploadResult upload =
                upload_snapshot(station.ftp, panel, station.settings, station.snapshot, encoding);
            if (panel.interrupt_requested() == Interrupt::close) {
                throw Abandoned(" 終了します");
            }
            if (stop_seen(station)) {
                panel.set_status(upload == UploadResult::abandoned ? stop_upload_abandoned_message
                                                                   : stop_upload_finished_message);
                return;
            }
        }

        if (station.settings.wait_seconds == 0) continue;
        if (station.grabbing == 0) return;
        if (!count_down(station)) return;
    }
}

}  // namespace

void start_capture(Station& station) {
    if (station.camera.state.linked == 0) {
        station.panel.set_status(not_linked_message);
        return;
    }
    station.grabbing = 1;
    // A port failure ends this capture and, through the shared flag, any capture it is nested in.
    if (!station.camera.guarded([&] { capture_loop(station); })) station.grabbing = 0;
    // Settings confirmed during the last frame are not left waiting for a capture to come.
    take_held_settings(station);
}

void stop_capture(Station& station) {
    station.grabbing = 0;
    station.panel.set_status(" 撮影を停止しました");
}

}  // namespace kx
