// The options dialog and what the main window does with the user's options and folders: the
// record edited and kept in the XDG configuration, the kept dark frame at start-up, the menu
// command that saves the frame on screen as FITS.
#include "ui/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>

#include "acquisition/exposures.h"
#include "acquisition/frame_files.h"
#include "camera/simulated_controller.h"
#include "output/fits_file.h"
#include "settings/settings_file.h"
#include "ui/form1.h"

namespace kx {
namespace {

// Finds a descendant of the given type by object name, at any depth; a missing one is reported by
// its name as a failed expectation, and the null result is still returned.
template <typename Widget>
Widget* child(QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

TEST(OptionsDialog, ShowsTheRecordAndHandsBackTheEditedOneOnOk) {
    std::optional<UserOptions> applied;
    // The callback is the dialog's only way of handing a record back, so `applied` stays empty
    // until OK is pressed.
    OptionsDialog dialog([&](const UserOptions& options) { applied = options; });
    UserOptions current;
    // Quality 60 is kept alongside PNG: the dialog still shows it, but leaves the spin box
    // disabled.
    current.snapshot = {SnapshotFormat::png, 60};
    dialog.open_dialog(current);

    EXPECT_TRUE(child<QRadioButton>(dialog, "format_png")->isChecked());
    EXPECT_EQ(child<QSpinBox>(dialog, "jpeg_quality")->value(), 60);
    EXPECT_FALSE(child<QSpinBox>(dialog, "jpeg_quality")->isEnabled());  // only for JPEG
    // The rest of `current` is the default record: no FITS beside the snapshot, and the dark frame
    // kept.
    EXPECT_FALSE(child<QCheckBox>(dialog, "fits_beside_snapshot")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(dialog, "keep_dark_frame")->isChecked());

    // Cancel takes nothing; the next opening shows the record again, not what was chosen.
    child<QRadioButton>(dialog, "format_jpeg")->click();
    QTest::mouseClick(child<QPushButton>(dialog, "cancel_button"), Qt::LeftButton);
    EXPECT_FALSE(applied);
    EXPECT_FALSE(dialog.isVisible());
    // Reopening with the same record resets every control, undoing the JPEG choice that Cancel
    // dropped.
    dialog.open_dialog(current);
    EXPECT_TRUE(child<QRadioButton>(dialog, "format_png")->isChecked());

    child<QRadioButton>(dialog, "format_jpeg")->click();
    EXPECT_TRUE(child<QSpinBox>(dialog, "jpeg_quality")->isEnabled());
    child<QSpinBox>(dialog, "jpeg_quality")->setValue(30);
    child<QCheckBox>(dialog, "fits_beside_snapshot")->click();
    child<QCheckBox>(dialog, "keep_dark_frame")->click();
    QTest::mouseClick(child<QPushButton>(dialog, "ok_button"), Qt::LeftButton);

    // The expected record is the default plus the four changes made above; equality covers the
    // whole record, so any other field the dialog touched would fail here.
    UserOptions expected;
    expected.snapshot = {SnapshotFormat::jpeg, 30};
    expected.fits_beside_snapshot = true;
    expected.keep_dark_frame = false;
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, expected);
    EXPECT_FALSE(dialog.isVisible());
}

// Connect, change of folder and disconnect report 1 and every upload reports -1, so the windows
// run without a server.
class NoFtp : public FtpClient {
  public:
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return -1; }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return 0; }
};

// Main windows over one settings file, one options file and one data folder, as successive
// runs of the program see them.
class UserFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        Settings settings;
        settings.port_choice = 2;
        // Ends in a slash because the suggested FITS path is built as this folder followed
        // directly by `light_`.
        settings.save_folder = home.path().toStdString() + "/";
        write_settings(root() / "KXHOSTPC.INI", settings);
    }
    std::filesystem::path root() const { return home.path().toStdString(); }
    // Starts the program again; the previous window is gone first.
    Form1& start() {
        // The old window holds a reference to the old controller, so it is destroyed before that
        // controller is replaced.
        window.reset();
        SimulatorOptions options;
        options.instant = true;
        controller = std::make_unique<SimulatedController>(options);
        window = std::make_unique<Form1>(*controller, ftp, root() / "KXHOSTPC.INI");
        window->end_program = [](int) {};
        // Set before `Form_Load`, so start-up already reads the options file and looks for a kept
        // dark in this data folder.
        window->use_user_folders(root() / "config" / "kxlive.conf", root() / "data");
        window->Form_Load();
        return *window;
    }
    // Lets the menu commands run on the station's thread and what they hand back to the window
    // (which may hand work back to the station again).
    void settle() {
        // Three rounds, each settling the window and then waiting 5 ms, allow a command's result
        // to return and one further hand-off to the station to run.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(window->settle());
            QTest::qWait(5);
        }
    }

    QTemporaryDir home;
    NoFtp ftp;
    std::unique_ptr<SimulatedController> controller;
    std::unique_ptr<Form1> window;
};

TEST_F(UserFolders, OptionsChosenInTheDialogAreUsedAndKeptForTheNextRun) {
    Form1& form = start();
    // The menu command is posted to the station, so the dialog is only open after settling.
    form.menu_item("option_menu")->trigger();
    settle();
    OptionsDialog* dialog = form.options_dialog();
    ASSERT_TRUE(dialog->isVisible());
    child<QRadioButton>(*dialog, "format_png")->click();
    child<QCheckBox>(*dialog, "fits_beside_snapshot")->click();
    QTest::mouseClick(child<QPushButton>(*dialog, "ok_button"), Qt::LeftButton);
    settle();

    UserOptions expected;
    expected.snapshot.format = SnapshotFormat::png;
    expected.fits_beside_snapshot = true;
    EXPECT_EQ(form.station().options, expected);
    // The choice takes effect at once and is also written to the options file.
    EXPECT_EQ(read_user_options(root() / "config" / "kxlive.conf"), expected);

    // A fresh window over the same folders reads the record back.
    EXPECT_EQ(start().station().options, expected);
}

TEST_F(UserFolders, TheLastDarkIsInUseFromTheStartOfTheNextRun) {
    Form1& first = start();
    first.station().camera.link_new();
    take_dark_frame(first.station());
    ASSERT_TRUE(std::filesystem::exists(root() / "data" / kept_dark_file_name));
    // A copy of the dark as the controller produced it, taken before `start()` replaces the
    // controller.
    const std::vector<std::int32_t> dark = controller->last_frame();

    Form1& second = start();
    // `rfind(..., 0) == 0` checks that the status line begins with this text.
    EXPECT_EQ(second.status_line().rfind(" 前回のダークを使用: 10ﾐﾘ秒 温度不明 ", 0), 0u)
        << second.status_line();
    const FrameStore& frames = second.station().frames;
    ASSERT_EQ(frames.dark_width, 768);
    // The bottom-right cell of the loaded dark must match the last value of the frame saved in the
    // previous run.
    EXPECT_EQ(frames.dark_frame[cell(767, 511)], dark.back());
}

TEST_F(UserFolders, FitsMenuSavesTheFrameOnScreenWhereTheOperatorSays) {
    Form1& form = start();
    std::string suggested;
    const std::filesystem::path chosen = root() / "chosen.fits";
    // Notes the path offered to the operator and answers with `chosen`.
    form.ask_fits_path = [&](const std::string& offered) {
        suggested = offered;
        return chosen.string();
    };
    form.menu_item("file_menu_save_fits")->trigger();
    settle();
    // With no frame on screen, the command stops at this message and asks no question.
    EXPECT_EQ(form.status_line(), no_frame_shown_message);
    EXPECT_TRUE(suggested.empty()) << "nothing to save: no question asked";

    form.station().camera.link_new();
    take_light_frame(form.station());
    form.menu_item("file_menu_save_fits")->trigger();
    settle();
    EXPECT_EQ(suggested.rfind(form.station().settings.save_folder + "light_", 0), 0u) << suggested;
    EXPECT_EQ(form.status_line(), " FITSで保存しました: " + chosen.string());
    // The file holds the controller's raw frame values, not the stretched picture.
    EXPECT_EQ(read_fits_frame(chosen).pixels, controller->last_frame());

    // Cancelled: nothing written, nothing said.
    std::filesystem::remove(chosen);
    // An empty answer stands for the operator cancelling.
    form.ask_fits_path = [](const std::string&) { return std::string(); };
    form.menu_item("file_menu_save_fits")->trigger();
    settle();
    EXPECT_FALSE(std::filesystem::exists(chosen));
}

}  // namespace
}  // namespace kx
