#include "acquisition/apply_settings.h"

#include "camera/port_set.h"
#include "display/picture.h"

namespace kx {

namespace {

// Settings taken now or at a frame boundary alike. The controller learnt its head's geometry at
// the link; a linked controller must hear a new head before the next frame, or it sends a frame
// of the old size.
void bring_in(Station& station, const Settings& settings) {
    const bool head_changed = settings.head_type != station.settings.head_type;
    station.settings = settings;
    select_port_set(station.channel.port_set, settings.port_choice);
    size_picture(station.picture, settings);
    if (head_changed && station.camera.state.linked == 1) {
        station.camera.guarded([&] { station.camera.send_head_type(); });
    }
}

}  // namespace

SettingsTaken apply_settings(Station& station, const Settings& settings) {
    if (station.grabbing == 1) {
        station.held_settings = settings;
        return SettingsTaken::at_next_frame;
    }
    station.held_settings.reset();
    bring_in(station, settings);
    return SettingsTaken::now;
}

bool take_held_settings(Station& station) {
    if (!station.held_settings) return false;
    const Settings settings = *station.held_settings;
    station.held_settings.reset();
    bring_in(station, settings);
    return true;
}

const Settings& next_settings(const Station& station) {
    return station.held_settings ? *station.held_settings : station.settings;
}

}  // namespace kx
