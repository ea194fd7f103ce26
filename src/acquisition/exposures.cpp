/*
 * Takes one light or dark frame as a menu command. While the camera is unlinked it only shows a
 * status message. Otherwise, inside the camera's guarded call, it sends the exposure settings to
 * the controller, sizes the frame store, notes the exposure, exposes and downloads the frame, then
 * shows it and stamps the overlay.
 */
#include "acquisition/exposures.h"

#include "acquisition/download.h"
#include "acquisition/frame_files.h"
#include "display/rendering.h"
#include "settings/camera_kinds.h"

namespace kx {

namespace {

void take_frame(Station& station, FrameKind kind) {
    OperatorPanel& panel = station.panel;
    if (station.camera.state.linked == 0) {
        panel.set_status(not_linked_message);
        return;
    }
    station.camera.guarded([&] {
        // Sent before every single exposure, so a value changed in the settings counts at once.
        station.camera.send_exposure_time();
        station.camera.send_binning();
        panel.set_status(" 撮影しています");
        panel.let_events_run();

        DisplayContext display = station.display();
        if (kind == FrameKind::light) {
            set_light_frame_size(station.frames, station.settings);
            const ExposureRecord exposure = exposure_starting(station);
            station.camera.expose_light();
            download_light_frame(station);
            // The record is noted before exposing but stored only once the download returns. A
            // download that throws leaves the earlier record, and the zero size it sets keeps the
            // frame from being shown or saved.
            station.frames.light_exposure = exposure;
        } else {
            set_dark_frame_size(station.frames, station.settings);
            const ExposureRecord exposure = exposure_starting(station);
            station.camera.expose_dark();
            download_dark_frame(station);
            station.frames.dark_exposure = exposure;
        }
        panel.set_status(" 撮影終了しました");
        panel.let_events_run();

        if (kind == FrameKind::light) {
            show_captured_light(display, station.display_choice);
        } else {
            show_dark(display);
        }
        stamp_overlay(station.picture, station.settings, panel.now(), panel);
        // Last, so that a failure to keep it stays on the status line.
        if (kind == FrameKind::dark) keep_dark_frame(station);
    });
}

}  // namespace

void take_light_frame(Station& station) { take_frame(station, FrameKind::light); }

void take_dark_frame(Station& station) { take_frame(station, FrameKind::dark); }

}  // namespace kx
