// Snapshot names: fixed, sequence-numbered and time-of-day, and the counter that survives mode
// changes.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "output/snapshot.h"

namespace kx {
namespace {

LocalTime at(int hour, int minute, int second) {
    return LocalTime{2026, 7, 4, hour, minute, second, 0};
}

struct NameCase {
    const char* what;
    std::string base_name;
    std::int16_t naming_mode;
    std::int64_t counter_before;
    LocalTime clock;
    std::string expected_name;
    std::int64_t expected_counter;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class SnapshotNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SnapshotNames, MakesTheName) {
    const NameCase& c = GetParam();
    Settings settings;
    settings.save_file_name = c.base_name;
    settings.naming_mode = c.naming_mode;
    SnapshotState state;
    state.sequence_counter = c.counter_before;
    state.current_save_name = "previous.bmp";

    make_snapshot_name(state, settings, c.clock);

    EXPECT_EQ(state.current_save_name, c.expected_name);
    EXPECT_EQ(state.sequence_counter, c.expected_counter);
}

const LocalTime afternoon = at(13, 5, 9);

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotNames,
    ::testing::Values(
        NameCase{"first numbered", "kx-s_file.bmp", 1, 0, afternoon, "kx-s_file0001.bmp", 1},
        NameCase{"second numbered", "kx-s_file.bmp", 1, 1, afternoon, "kx-s_file0002.bmp", 2},
        NameCase{"five digits after 9999", "kx-s_file.bmp", 1, 9999, afternoon,
                 "kx-s_file10000.bmp", 10000},
        NameCase{"past the 16-bit limit", "kx-s_file.bmp", 1, 32767, afternoon,
                 "kx-s_file32768.bmp", 32768},
        NameCase{"fixed keeps any ending", "live.jpg", 0, 7, afternoon, "live.jpg", 7},
        NameCase{"only an extension", ".bmp", 1, 0, afternoon, "0001.bmp", 1},
        NameCase{"only an extension, time", ".bmp", 2, 0, afternoon, "130509.bmp", 0},
        NameCase{"no extension loses letters", "image", 1, 0, afternoon, "i0001.bmp", 1},
        NameCase{"long extension", "a.jpeg", 1, 0, afternoon, "a.0001.bmp", 1},
        NameCase{"shorter than four", "ab", 1, 0, afternoon, "0001.bmp", 1},
        NameCase{"empty base", "", 2, 0, afternoon, "130509.bmp", 0},
        NameCase{"time of day", "kx-s_file.bmp", 2, 3, afternoon, "kx-s_file130509.bmp", 3},
        NameCase{"midnight", "kx-s_file.bmp", 2, 0, at(0, 0, 0), "kx-s_file000000.bmp", 0},
        NameCase{"hand-edited mode 3 is time", "kx-s_file.bmp", 3, 0, at(23, 59, 58),
                 "kx-s_file235958.bmp", 0},
        NameCase{"negative mode is time", "kx-s_file.bmp", -1, 0, afternoon, "kx-s_file130509.bmp",
                 0},
        // Characters, not bytes: cutting four bytes off these would split a character.
        NameCase{"japanese with extension", "星空.bmp", 1, 0, afternoon, "星空0001.bmp", 1},
        NameCase{"japanese without extension", "星空の画像です", 1, 0, afternoon, "星空の0001.bmp",
                 1}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(SnapshotCounter, GoesOnAcrossModeChanges) {
    Settings settings;
    SnapshotState state;
    const auto name_in = [&](std::int16_t mode) {
        settings.naming_mode = mode;
        make_snapshot_name(state, settings, at(13, 5, 9));
        return state.current_save_name;
    };
    EXPECT_EQ(name_in(1), "kx-s_file0001.bmp");
    EXPECT_EQ(name_in(1), "kx-s_file0002.bmp");
    EXPECT_EQ(name_in(0), "kx-s_file.bmp");
    EXPECT_EQ(name_in(2), "kx-s_file130509.bmp");
    EXPECT_EQ(name_in(1), "kx-s_file0003.bmp");
}

}  // namespace
}  // namespace kx
