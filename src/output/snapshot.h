#pragma once
// Snapshot files of the continuous capture: the name for each frame, and the BMP of Picture1.
#include <cstdint>
#include <string>

#include "common/local_time.h"
#include "display/picture.h"
#include "settings/settings.h"

namespace kx {

struct SnapshotState {
    std::int64_t sequence_counter = 0;  // goes on past 32767 instead of wrapping
    std::string current_save_name;
    // Set by the first numbered name of a program run, which continues after the numbers an
    // earlier run left in the save folder instead of writing over them.
    bool numbering_resumed = false;
};

// The first numbered name of a run looks into the save folder (a folder that cannot be read
// counts as empty); later ones only count.
void make_snapshot_name(SnapshotState& state, const Settings& settings, const LocalTime& now);

// The highest number N of a file "<save_folder><stem>N.bmp" (N at least four digits) that
// exists; 0 when there is none.
std::int64_t highest_saved_number(const Settings& settings);

// save_folder immediately followed by current_save_name.
std::string snapshot_path(const SnapshotState& state, const Settings& settings);

// Writes the whole surface as a 24-bit BMP, whole or not at all. Throws FileWriteError whose
// what() is the status-line text naming the path and the reason.
void save_snapshot(const SnapshotState& state, const Settings& settings, const Picture& picture);

}  // namespace kx
