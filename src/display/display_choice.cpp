/*
 * Picks the drawing path for each downloaded light frame from the operator's display mode, and
 * stores that choice with the hand-set levels in QSettings. The two automatic modes hand off to
 * their own show functions. kept_levels goes through show_light_frame with two callbacks: one puts
 * the kept black point and range into the level state, and the other draws the light frame.
 */
#include "display/display_choice.h"

#include <QString>

#include "display/sky_stretch.h"

namespace kx {

namespace {

const char* mode_name(DisplayMode mode) {
    switch (mode) {
        case DisplayMode::automatic_levels:
            return "automatic";
        case DisplayMode::sky_stretch:
            return "sky";
        case DisplayMode::kept_levels:
            return "kept";
    }
    // An out-of-range mode is written as automatic, the same as the default that reading falls
    // back to.
    return "automatic";
}

}  // namespace

void show_captured_light(DisplayContext& context, const DisplayChoice& choice) {
    switch (choice.mode) {
        case DisplayMode::automatic_levels:
            show_light_auto(context);
            return;
        case DisplayMode::sky_stretch:
            show_light_sky(context);
            return;
        case DisplayMode::kept_levels:
            break;
    }
    const FrameStore& frames = context.frames;
    show_light_frame(
        context,
        [&](LevelState& levels) {
            levels.background = choice.kept_background;
            levels.range = choice.kept_range;
        },
        [&] { draw_frame(context, frames.light_frame, frames.light_width, frames.light_height); });
}

void keep_current_levels(DisplayChoice& choice, const LevelState& levels) {
    choice.kept_background = levels.background;
    // The grey rule needs a range of at least 1; a typed 0 or less draws as 1 anyway.
    choice.kept_range = levels.range < 1 ? 1 : levels.range;
}

DisplayChoice read_display_choice(QSettings& settings) {
    DisplayChoice choice;
    const QString mode = settings.value("display/mode").toString();
    for (DisplayMode known :
         {DisplayMode::automatic_levels, DisplayMode::sky_stretch, DisplayMode::kept_levels}) {
        // A missing or unknown mode string matches none of the names and leaves the automatic
        // default.
        if (mode == QLatin1String(mode_name(known))) choice.mode = known;
    }
    bool ok = false;
    const int background = settings.value("display/kept_background").toInt(&ok);
    if (ok) choice.kept_background = background;
    const int range = settings.value("display/kept_range").toInt(&ok);
    // A range that is unreadable or below 1 keeps the default of 1, the same floor
    // keep_current_levels applies.
    if (ok && range >= 1) choice.kept_range = range;
    return choice;
}

void write_display_choice(QSettings& settings, const DisplayChoice& choice) {
    settings.setValue("display/mode", QString::fromLatin1(mode_name(choice.mode)));
    settings.setValue("display/kept_background", choice.kept_background);
    settings.setValue("display/kept_range", choice.kept_range);
    // sync writes the choice out now rather than whenever QSettings next saves.
    settings.sync();
}

}  // namespace kx
