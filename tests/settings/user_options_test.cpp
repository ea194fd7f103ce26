// The user's own options: a QSettings file under the XDG configuration folder, never
// KXHOSTPC.INI; values a person typed badly fall back to their defaults one by one.
#include "settings/user_options.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "common/errors.h"

namespace kx {
namespace {

// XDG_CONFIG_HOME and XDG_DATA_HOME point into a fresh folder for the life of a test.
class UserOptionsFile : public ::testing::Test {
  protected:
    // ASSERT_TRUE stops the test before any variable is changed if the temporary folder could not
    // be made. Each variable's earlier value is saved first, with nullopt for one that was unset,
    // so TearDown can put the environment back exactly.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // Neither "config" nor "data" exists yet. The code under test must derive its paths from
        // these variables alone, which the first test checks against in_home.
        setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
        setenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit().constData(), 1);
    }
    // A variable that had a value gets it back, and one that was unset is removed rather than set
    // to an empty string.
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    std::filesystem::path in_home(const std::string& relative) const {
        return std::filesystem::path(home.path().toStdString()) / relative;
    }
    // Parent folders are created first because nothing exists under the fresh home. The ofstream
    // is a temporary, so the text is flushed and the file closed before the next statement reads
    // it.
    void write_text(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    QTemporaryDir home;
    // Each entry is a variable's name and its value before SetUp, or nullopt when it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(UserOptionsFile, RoundTripsThroughTheXdgConfigurationFolder) {
    const std::filesystem::path path = default_user_options_path();
    EXPECT_EQ(path, in_home("config/kxlive/kxlive.conf"));
    EXPECT_EQ(default_data_folder(), in_home("data/kxlive"));
    EXPECT_EQ(read_user_options(path), UserOptions{});  // no file yet: the defaults

    UserOptions chosen;
    chosen.snapshot = {SnapshotFormat::jpeg, 42};
    // Both flags are set opposite to their defaults (false and true, as the quality_not_a_number
    // case shows), so a write or read that dropped either one would fail the comparison.
    chosen.fits_beside_snapshot = true;
    chosen.keep_dark_frame = false;
    write_user_options(path, chosen);
    EXPECT_EQ(read_user_options(path), chosen);
    // Nothing of this goes near the settings file.
    EXPECT_FALSE(std::filesystem::exists(in_home("config/kxlive/KXHOSTPC.INI")));

    // This second write goes over an existing file: the read must give png, and the quality of 42
    // must still come back with it.
    chosen.snapshot = {SnapshotFormat::png, 42};
    write_user_options(path, chosen);
    EXPECT_EQ(read_user_options(path), chosen);
}

TEST_F(UserOptionsFile, KeysOfOtherOptionsSurviveAWrite) {
    const std::filesystem::path path = default_user_options_path();
    write_text(path, "[display]\nstretch=asinh\n");
    write_user_options(path, UserOptions{});
    // The file is read back with a plain QSettings rather than read_user_options, so the key this
    // code never knew about is checked directly.
    const QSettings file(QString::fromStdString(path.string()), QSettings::IniFormat);
    EXPECT_EQ(file.value("display/stretch").toString(), "asinh");
}

struct TypedCase {
    const char* what;
    std::string text;
    UserOptions expected;
};
// gtest prints a parameter with this in failure messages, so a failing case shows its name rather
// than the struct's raw bytes.
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.what; }

class TypedOptions : public UserOptionsFile, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedOptions, ReadsWhatItCanAndDefaultsTheRest) {
    const std::filesystem::path path = default_user_options_path();
    write_text(path, GetParam().text);
    EXPECT_EQ(read_user_options(path), GetParam().expected);
}

// Starts from the defaults and sets only the snapshot encoding and the two flags.
UserOptions with(SnapshotEncoding encoding, bool fits, bool keep) {
    UserOptions options;
    options.snapshot = encoding;
    options.fits_beside_snapshot = fits;
    options.keep_dark_frame = keep;
    return options;
}

// Each case's `what` becomes the test's name suffix, so it must be a valid identifier. The cases
// cover spaces and "JPG" with 1/0 flags being accepted, every value unusable (quality 500,
// "maybe", empty), only the quality failing with png kept and 85 taken, and a file with no
// sections at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedOptions,
    ::testing::Values(
        TypedCase{"typed_by_hand",
                  "[snapshot]\nformat= JPG \njpeg_quality=50\n[fits]\nbeside_snapshot=1\n"
                  "keep_dark_frame=0\n",
                  with({SnapshotFormat::jpeg, 50}, true, false)},
        TypedCase{"unusable_values",
                  "[snapshot]\nformat=gif\njpeg_quality=500\n[fits]\nbeside_snapshot=maybe\n"
                  "keep_dark_frame=\n",
                  UserOptions{}},
        TypedCase{"quality_not_a_number", "[snapshot]\nformat=png\njpeg_quality=high\n",
                  with({SnapshotFormat::png, 85}, false, true)},
        TypedCase{"not_an_ini_file", "\x01\x02 garbage without sections", UserOptions{}}),
    [](const auto& info) { return std::string(info.param.what); });

// "a_file" is a regular file, so no folder can be made under it. Writing there must raise
// FileWriteError rather than fail silently.
TEST_F(UserOptionsFile, UnwritablePlaceIsReported) {
    write_text(in_home("a_file"), "x");
    EXPECT_THROW(write_user_options(in_home("a_file/kxlive.conf"), UserOptions{}), FileWriteError);
}

}  // namespace
}  // namespace kx
