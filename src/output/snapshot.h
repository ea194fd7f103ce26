#pragma once
// Snapshot files of the continuous capture: the name for each frame, and the picture of Picture1
// as BMP (the default), or as PNG or JPEG for the web when the user's options say so.
#include <cstdint>
#include <string>

#include "common/local_time.h"
#include "display/picture.h"
#include "settings/settings.h"
#include "settings/user_options.h"

namespace kx {

struct SnapshotState {
    std::int64_t sequence_counter = 0;  // goes on past 32767 instead of wrapping
    std::string current_save_name;
};

// With a web format the name follows its extension: numbered and timed names end in ".png" or
// ".jpg" instead of ".bmp", and a fixed name has its extension replaced (kept when it already is
// the format's). With BMP every name is made exactly as before.
void make_snapshot_name(SnapshotState& state, const Settings& settings, const LocalTime& now,
                        const SnapshotEncoding& encoding = {});

// The fixed name (save_file_name) as the chosen format writes it; also the remote name of a
// fixed-name upload.
std::string fixed_snapshot_name(const Settings& settings, const SnapshotEncoding& encoding = {});

// save_folder immediately followed by current_save_name.
std::string snapshot_path(const SnapshotState& state, const Settings& settings);

// Writes the whole surface as a 24-bit BMP (or PNG, or JPEG of the chosen quality), whole or not at
// all. Throws FileWriteError whose what() is the status-line text naming the path and the reason.
void save_snapshot(const SnapshotState& state, const Settings& settings, const Picture& picture,
                   const SnapshotEncoding& encoding = {});

}  // namespace kx
