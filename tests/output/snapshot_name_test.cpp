// Snapshot names: fixed, sequence-numbered and time-of-day, and the counter that survives mode
// changes.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "output/snapshot.h"

namespace kx {
namespace {

// Only the clock varies between cases; the date is fixed.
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
    // A previous name is set so every case shows it is replaced.
    state.current_save_name = "previous.bmp";

    make_snapshot_name(state, settings, c.clock);

    EXPECT_EQ(state.current_save_name, c.expected_name);
    EXPECT_EQ(state.sequence_counter, c.expected_counter);
}

const LocalTime afternoon = at(13, 5, 9);

// A numbered or timed name drops the base name's last four characters and appends .bmp: "image"
// keeps "i", "a.jpeg" keeps "a.", and "ab" keeps nothing. The counter only moves in numbered mode
// and is not limited to 16 bits.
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
        // gtest names must be identifiers, so blanks, commas and hyphens in the labels become
        // underscores.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The default base name is kx-s_file.bmp. The counter only advances on numbered names, so after
// the fixed and timed names it goes on at 3.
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

// A restart must not write over the last run's numbered files: the first numbered name of a run
// continues after the highest number the save folder holds for that stem; later ones count on.
TEST(SnapshotCounter, FirstNumberedNameOfARunContinuesAfterTheFolder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // already in the folder
        const char* folder_suffix;       // typed after the folder ("" or a name prefix)
        const char* first;
    };
    const Case cases[] = {
        {"empty folder", {}, "/", "kx-s_file0001.bmp"},
        {"last run's files",
         {"kx-s_file0001.bmp", "kx-s_file0007.bmp", "kx-s_file0012.bmp"},
         "/",
         "kx-s_file0013.bmp"},
        {"past four digits",
         {"kx-s_file10000.bmp", "kx-s_file0003.bmp"},
         "/",
         "kx-s_file10001.bmp"},
        {"other stems, names and endings do not count",
         {"kx-s_file0002.bmp", "other0050.bmp", "kx-s_file0099.gif", "kx-s_file123.bmp",
          "kx-s_file0x99.bmp", "kx-s_file0040.bmp.part", "xkx-s_file0060.bmp"},
         "/",
         "kx-s_file0003.bmp"},
        {"folder typed without its separator: the prefix counts",
         {"imgkx-s_file0005.bmp", "kx-s_file0077.bmp"},
         "/img",
         "kx-s_file0006.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // Each name gets a one-byte file, so the folder holds exactly the listed entries.
        for (const auto& name : c.files)
            std::ofstream(folder.filePath(QString::fromStdString(name)).toStdString()) << "x";
        Settings settings;
        settings.naming_mode = 1;
        // The suffix "/" makes files directly in the folder count. "/img" makes only names
        // starting with img count, which is why kx-s_file0077.bmp is ignored in that case.
        settings.save_folder = folder.path().toStdString() + c.folder_suffix;
        SnapshotState state;
        make_snapshot_name(state, settings, at(13, 5, 9));
        EXPECT_EQ(state.current_save_name, c.first);
        // Within the run the folder is not read again: a file appearing now changes nothing.
        std::ofstream(folder.filePath("kx-s_file9000.bmp").toStdString()) << "x";
        const std::string first = state.current_save_name;
        make_snapshot_name(state, settings, at(13, 5, 9));
        // 9 is the length of "kx-s_file" and 13 adds the four of ".bmp". For example,
        // "kx-s_file0013.bmp" gives "0013", so the counter must be 14, not 9001.
        EXPECT_EQ(state.sequence_counter, std::stoll(first.substr(9, first.size() - 13)) + 1)
            << state.current_save_name;
    }
}

// A folder that cannot be read starts the count at 1 without throwing.
TEST(SnapshotCounter, UnreadableFolderStartsAtOne) {
    Settings settings;
    settings.naming_mode = 1;
    settings.save_folder = "/nonexistent-kx-folder/";
    SnapshotState state;
    make_snapshot_name(state, settings, at(13, 5, 9));
    EXPECT_EQ(state.current_save_name, "kx-s_file0001.bmp");
}

}  // namespace
}  // namespace kx
