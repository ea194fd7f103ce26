#pragma once
// One station: every record of the program, owned for its whole life by the main window (or by a
// test). Operations take the records they touch; the commands of the acquisition take the station.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "camera/camera.h"
#include "camera/channel.h"
#include "camera/port.h"
#include "common/operator_panel.h"
#include "display/display_choice.h"
#include "display/levels.h"
#include "display/picture.h"
#include "display/rendering.h"
#include "frames/frame_store.h"
#include "output/ftp_client.h"
#include "output/live.h"
#include "output/snapshot.h"
#include "settings/settings.h"
#include "settings/user_options.h"

namespace kx {

struct Station {
    Station(Port& port, OperatorPanel& panel, FtpClient& ftp)
        : panel(panel), ftp(ftp), channel(port, panel), camera(channel, settings, panel) {}

    OperatorPanel& panel;
    FtpClient& ftp;
    Settings settings;
    Channel channel;
    Camera camera;
    FrameStore frames;
    LevelState levels;
    Picture picture;
    SnapshotState snapshot;
    LiveState live;
    DisplayChoice display_choice;  // how exposures and captured frames are shown and saved
    std::int16_t grabbing = 0;
    std::filesystem::path settings_path;
    // Settings confirmed during a capture, taken by the capture before its next frame.
    std::optional<Settings> held_settings;
    UserOptions options;
    // Where the last dark frame is kept between runs; empty: nothing is kept or restored.
    std::filesystem::path data_folder;

    DisplayContext display() { return DisplayContext{frames, levels, picture, panel, settings}; }
};

}  // namespace kx
