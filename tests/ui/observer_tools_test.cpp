// The observer's tools in the main window: the log of everything the window was told with the
// status line's tooltip, the display mode of captured frames (chosen in the image menu, kept in
// the user's configuration), and the log and temperature windows.
#include "ui/observer_tools.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "acquisition/exposures.h"
#include "camera/simulated_controller.h"
#include "display/sky_stretch.h"
#include "settings/settings_file.h"
#include "ui/form1.h"
#include "ui/form9.h"
#include "ui/log_window.h"
#include "ui/temperature_window.h"

namespace kx {
namespace {

class NullFtp : public FtpClient {
  public:
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return -1; }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return 0; }
};

class ObserverToolsTest : public ::testing::Test {
  protected:
    // A window over the simulated controller with the observer's tools, their configuration in
    // a scratch file holding `stored_mode` (nothing when empty).
    Form1& open(const char* stored_mode = "") {
        config_path = folder.path() + "/kxlive.conf";
        if (*stored_mode)
            QSettings(config_path, QSettings::IniFormat).setValue("display/mode", stored_mode);
        Settings settings;
        settings.port_choice = 2;
        settings.head_type = 4;
        settings.binning = 2;
        const std::filesystem::path ini = folder.path().toStdString() + "/KXHOSTPC.INI";
        write_settings(ini, settings);
        SimulatorOptions options;
        options.instant = true;
        controller = std::make_unique<SimulatedController>(options);
        window = std::make_unique<Form1>(*controller, ftp, ini);
        window->clock = [] { return LocalTime{2026, 12, 13, 2, 30, 0, 0}; };
        window->end_program = [](int) {};
        tools = new ObserverTools(*window,
                                  std::make_unique<QSettings>(config_path, QSettings::IniFormat));
        window->Form_Load();
        return *window;
    }
    QAction* action(const char* name) { return window->findChild<QAction*>(name); }
    // Chooses a menu entry and waits until its posted command has run and the window has what
    // it handed over.
    void choose(const char* name) {
        action(name)->trigger();
        ASSERT_TRUE(window->settle());
    }

    QTemporaryDir folder;
    QString config_path;
    NullFtp ftp;
    std::unique_ptr<SimulatedController> controller;
    std::unique_ptr<Form1> window;
    ObserverTools* tools = nullptr;  // owned by the window
};

TEST_F(ObserverToolsTest, StatusTextsReachTheLogAndTheTooltipHoldsTheWholeText) {
    Form1& form = open();
    const std::string long_text =
        " 保存できません: /home/observer/kxlive/snapshots/2026-12-13/kx-s_file0001.bmp "
        "(ディスクがいっぱいです（空き 12 KB、必要 1160 KB）)";
    form.station().panel.set_status(long_text);
    auto* status = form.findChild<QLineEdit*>("Text7");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->toolTip().toStdString(), long_text);

    std::vector<std::string> logged;
    for (const LogEntry& entry : form.message_log().entries_after(0)) logged.push_back(entry.text);
    // The start-up summary and the message set just now, in order.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 2], "data address:378 PB-S ﾋﾞﾆﾝｸﾞあり");
    EXPECT_EQ(logged.back(), long_text);

    // The log window shows the line and, at its head, the save that failed.
    choose("view_menu_log");
    LogWindow* log_window = tools->log_window();
    ASSERT_TRUE(log_window->isVisible());
    EXPECT_TRUE(log_window->shown_text().contains("kx-s_file0001.bmp"));
    EXPECT_TRUE(
        log_window->last_save_text().startsWith(QString::fromUtf8("保存  12-13 02:30:00  NG")))
        << log_window->last_save_text().toStdString();
    EXPECT_EQ(log_window->last_upload_text(), QString::fromUtf8("送信  まだありません"));
    form.station().panel.set_status("Put bin OK");
    log_window->refresh();
    EXPECT_TRUE(log_window->last_upload_text().endsWith("OK  Put bin OK"));
}

TEST_F(ObserverToolsTest, DisplayModeIsChosenInTheImageMenuAndKept) {
    Form1& form = open("sky");
    // The menus beside the program's first ones: the modes after the image menu's entries, 表示
    // last.
    QMenu* modes = form.findChild<QMenu*>("image_menu_mode");
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(form.menu_item("image_menu")->menu()->actions().last(), modes->menuAction());
    EXPECT_EQ(form.menuBar()->actions().last()->text(), QString::fromUtf8("表示"));
    EXPECT_TRUE(action("image_menu_mode_sky")->isChecked()) << "read from the configuration";
    EXPECT_EQ(form.station().display_choice.mode, DisplayMode::sky_stretch);

    // A light frame is drawn in the sky stretch, pixel for pixel.
    form.station().camera.link_new();
    take_light_frame(form.station());
    const FrameStore& frames = form.station().frames;
    const SkyStretch stretch =
        sky_stretch_for(frames.light_frame, frames.light_width, frames.light_height);
    EXPECT_EQ(form.station().picture.image.pixel(10, 20),
              grey_colour(sky_grey(stretch, frames.light_frame[cell(10, 20)])));

    // Back to the automatic levels: the frame on screen is redrawn at once, and the choice kept.
    choose("image_menu_mode_auto");
    EXPECT_EQ(form.station().display_choice.mode, DisplayMode::automatic_levels);
    const LevelState& levels = form.station().levels;
    EXPECT_EQ(
        form.station().picture.image.pixel(10, 20),
        grey_colour(grey_level(frames.light_frame[cell(10, 20)], levels.background, levels.range)));
    EXPECT_EQ(QSettings(config_path, QSettings::IniFormat).value("display/mode").toString(),
              "automatic");

    // Kept levels: the levels set by hand at the moment of choosing serve the next frames.
    form.station().levels.background = 900;
    form.station().levels.range = 500;
    choose("image_menu_mode_kept");
    take_light_frame(form.station());
    EXPECT_EQ(form.station().levels.background, 900);
    EXPECT_EQ(form.station().levels.range, 500);
    QSettings stored(config_path, QSettings::IniFormat);
    EXPECT_EQ(stored.value("display/mode").toString(), "kept");
    EXPECT_EQ(stored.value("display/kept_range").toInt(), 500);
}

// The range picked or typed in the histogram dialog is the one kept, once its OK is pressed.
TEST_F(ObserverToolsTest, HistogramDialogsRangeIsKeptForCapturedFrames) {
    Form1& form = open("kept");
    form.station().camera.link_new();
    take_light_frame(form.station());
    choose("image_menu_display_manual_bright");
    ASSERT_TRUE(form.settle());
    Form9* dialog = form.histogram_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("Text1")->setText("950");
    dialog->findChild<QLineEdit*>("Text2")->setText("120");
    QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
    ASSERT_TRUE(form.settle());
    EXPECT_EQ(form.station().display_choice.kept_background, 950);
    EXPECT_EQ(form.station().display_choice.kept_range, 120);

    take_light_frame(form.station());
    EXPECT_EQ(form.station().levels.background, 950);
    EXPECT_EQ(form.station().levels.range, 120);
    EXPECT_EQ(QSettings(config_path, QSettings::IniFormat).value("display/kept_range").toInt(),
              120);
}

TEST_F(ObserverToolsTest, TemperatureWindowPlotsTheHistory) {
    Form1& form = open();
    TemperatureHistory& history = form.station().camera.temperatures;
    for (int minute = 0; minute < 60; ++minute) {
        history.add(LocalTime{2026, 12, 13, 1, minute, 0, 0}, 20.0 - minute * 0.5,
                    minute >= 2 ? std::optional<double>(-10.0) : std::nullopt);
    }
    choose("view_menu_temperature");
    TemperatureWindow* plot = tools->temperature_window();
    ASSERT_TRUE(plot->isVisible());
    EXPECT_EQ(plot->plotted_points(), 60);
}

}  // namespace
}  // namespace kx
