// The main window under the offscreen platform: menus, caption clock, status summary, start-up.
#include "ui/form1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "camera/simulated_controller.h"
#include "settings/settings_file.h"
#include "ui/form2.h"

namespace kx {
namespace {

class NullFtp : public FtpClient {
  public:
    int disconnects = 0;
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return -1; }
    std::int16_t disconnect() override {
        ++disconnects;
        return 1;
    }
    std::int32_t last_error() override { return 0; }
};

class Form1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kx_form1_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        window.reset();
        std::filesystem::remove_all(folder);
    }
    // A window over the simulated controller with the given settings file (none when empty).
    Form1& open(const Settings* stored, bool instant = true, double ambient_celsius = 20.0) {
        const auto path = folder / "KXHOSTPC.INI";
        if (stored) write_settings(path, *stored);
        SimulatorOptions options;
        options.instant = instant;
        options.ambient_celsius = ambient_celsius;
        controller = std::make_unique<SimulatedController>(options);
        window = std::make_unique<Form1>(*controller, ftp, path);
        window->clock = [this] { return clock; };
        window->end_program = [this](int) { ++ended; };
        window->Form_Load();
        window->station().channel.handshake_limit = std::chrono::milliseconds(100);
        return *window;
    }
    std::filesystem::path folder;
    NullFtp ftp;
    std::unique_ptr<SimulatedController> controller;
    std::unique_ptr<Form1> window;
    LocalTime clock{2024, 1, 5, 21, 7, 33, 0};
    int ended = 0;
};

TEST_F(Form1Test, MenuTreeHasEveryEntryWithItsCaption) {
    Form1& form = open(nullptr);
    struct Entry {
        const char* name;
        const char* parent;
        const char* caption;
    };
    const Entry entries[] = {
        {"file_menu", "", "ファイル"},
        {"file_menu_save_fits", "file_menu", "FITSで保存"},
        {"file_menu_end", "file_menu", "終了"},
        {"camera_menu", "", "カメラ"},
        {"camera_menu_link", "camera_menu", "新規接続"},
        {"camera_menu_link_sumi", "camera_menu", "接続済み"},
        {"camera_menu_cool", "camera_menu", "冷却開始"},
        {"camera_menu_cool_stop", "camera_menu", "冷却停止"},
        {"exp_menu", "", "撮影"},
        {"exp_menu_one", "exp_menu", "ライトフレーム撮影"},
        {"exp_menu_dark", "exp_menu", "ダークフレ－ム撮影"},
        {"exp_menu_grab", "exp_menu", "連続撮影開始"},
        {"exp_menu_grab_stop", "exp_menu", "連続撮影停止"},
        {"image_menu", "", "画像"},
        {"image_menu_display", "image_menu", "ライトフレーム表示"},
        {"image_menu_display_auto", "image_menu_display", "明るさ自動"},
        {"image_menu_display_manual", "image_menu_display", "明るさ設定"},
        {"image_menu_display_manual_bright", "image_menu_display_manual", "手動設定"},
        {"image_menu_display_manual_range", "image_menu_display_manual", "レンジ"},
        {"image_menu_display_manual_background", "image_menu_display_manual", "バックグランド"},
        {"image_menu_display_dark", "image_menu", "ダークフレーム表示"},
        {"image_menu_display_dark_sub", "image_menu", "ダーク除去して表示"},
        {"config_menu", "", "設定"},
        {"option_menu", "", "オプション"},
    };
    std::vector<std::string> top_level;
    for (QAction* action : form.menuBar()->actions())
        top_level.push_back(action->text().toStdString());
    EXPECT_EQ(top_level, (std::vector<std::string>{"ファイル", "カメラ", "撮影", "画像", "設定",
                                                   "オプション"}));
    for (const Entry& entry : entries) {
        QAction* action = form.menu_item(entry.name);
        ASSERT_NE(action, nullptr) << entry.name;
        EXPECT_EQ(action->text().toStdString(), entry.caption) << entry.name;
        if (std::string(entry.parent).empty()) {
            EXPECT_TRUE(form.menuBar()->actions().contains(action)) << entry.name;
        } else {
            QMenu* parent = form.menu_item(entry.parent)->menu();
            ASSERT_NE(parent, nullptr) << entry.parent;
            EXPECT_TRUE(parent->actions().contains(action)) << entry.name;
        }
    }
    EXPECT_EQ(form.menu_item("config_menu")->menu(), nullptr);
    EXPECT_EQ(form.menu_item("option_menu")->menu(), nullptr);
    // Within each menu the entries stand in the table's order.
    std::map<std::string, std::vector<QAction*>> children;
    for (const Entry& entry : entries) {
        if (!std::string(entry.parent).empty())
            children[entry.parent].push_back(form.menu_item(entry.name));
    }
    for (const auto& [parent, expected] : children) {
        std::vector<QAction*> shown;
        for (QAction* action : form.menu_item(parent)->menu()->actions()) {
            if (!action->isSeparator()) shown.push_back(action);
        }
        EXPECT_EQ(shown, expected) << parent;
    }
}

TEST_F(Form1Test, CaptionShowsLiveDateTimeAndTemperature) {
    Form1& form = open(nullptr);
    form.Timer1_Timer();
    EXPECT_EQ(form.title_text(), "01-05-2024 21:07:33");
    form.station().live.live_active = 1;
    form.Timer1_Timer();
    EXPECT_EQ(form.title_text(), "Live 01-05-2024 21:07:33");  // not linked: no temperature
    EXPECT_EQ(form.windowTitle().toStdString(), "Live 01-05-2024 21:07:33");

    Settings settings;
    settings.port_choice = 2;
    form.station().settings = settings;
    select_port_set(form.station().channel.port_set, 2);
    form.station().camera.link_new();
    ASSERT_EQ(form.station().camera.state.linked, 1);
    form.station().live.live_active = 0;
    clock.second = 34;
    form.Timer1_Timer();
    EXPECT_EQ(form.title_text(), "01-05-2024 21:07:34 20deg");
    EXPECT_EQ(controller->commands().back(), "T");
    {
        // Inside an exchange the port is left alone and the last reading stands.
        Channel::Transaction exchange(form.station().channel);
        const auto sent = controller->commands().size();
        clock.second = 35;
        form.Timer1_Timer();
        EXPECT_EQ(form.title_text(), "01-05-2024 21:07:35 20deg");
        EXPECT_EQ(controller->commands().size(), sent);
    }
    clock.second = 34;

    // The temperature is written as a shown number: leading blank, no zero before the point.
    struct Case {
        double celsius;
        const char* caption;
    };
    for (const Case& c :
         {Case{-0.5, "01-05-2024 21:07:34-.5deg"}, Case{5.3, "01-05-2024 21:07:34 5.3deg"},
          Case{0.0, "01-05-2024 21:07:34 0deg"}}) {
        Form1& at = open(&settings, /*instant=*/true, c.celsius);
        at.station().camera.link_new();
        at.Timer1_Timer();
        EXPECT_EQ(at.title_text(), c.caption);
    }
}

TEST_F(Form1Test, CaptionKeepsTheClockWhenTheControllerFallsSilent) {
    Settings settings;
    settings.port_choice = 2;
    Form1& form = open(&settings);
    form.station().camera.link_new();
    controller->fall_silent_at_exchange(controller->exchanges());
    form.Timer1_Timer();
    EXPECT_EQ(form.title_text(), "01-05-2024 21:07:33");
    EXPECT_EQ(form.station().camera.state.linked, 0);
    EXPECT_FALSE(form.status_line().empty());
}

TEST_F(Form1Test, TimerQueriesTheTemperatureInsideACaptureCountdown) {
    Settings settings;
    settings.port_choice = 2;
    settings.exposure_ms = 8;
    settings.wait_seconds = 30;
    settings.naming_mode = 1;
    settings.save_folder = folder.string() + "/";
    Form1& form = open(&settings);
    form.clock = [] { return local_time_now(); };  // the countdown needs a clock that moves
    form.station().camera.link_new();
    ASSERT_EQ(form.station().camera.state.linked, 1);
    const auto first = controller->commands().size();
    // The stop comes once the countdown has run for more than two caption ticks, however long
    // the first frame took on a loaded machine.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> countdown_seen, stopped;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, &form, [&] {
        if (stopped || form.status_line().rfind("Waiting : Remainder", 0) != 0) return;
        if (!countdown_seen) countdown_seen = Clock::now();
        if (Clock::now() - *countdown_seen < std::chrono::milliseconds(700)) return;
        stopped = Clock::now();
        stop_capture(form.station());
    });
    watcher.start();
    start_capture(form.station());
    const auto returned = Clock::now();
    watcher.stop();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_LT(returned - *stopped, std::chrono::seconds(1))
        << "the stop ends the countdown at once";
    EXPECT_EQ(form.status_line(), " 撮影を停止しました");
    const std::vector<std::string> sent(controller->commands().begin() + first,
                                        controller->commands().end());
    const auto exposure = std::find(sent.begin(), sent.end(), "V");
    ASSERT_NE(exposure, sent.end());
    EXPECT_NE(std::find(exposure, sent.end(), "T"), sent.end())
        << "the 300 ms timer runs whole inside the pause, between exchanges";
    EXPECT_TRUE(std::filesystem::exists(folder / "kx-s_file0001.bmp"));
}

TEST_F(Form1Test, MenuStopChosenInAPauseTakesEffectInThatPause) {
    Settings settings;
    settings.port_choice = 2;
    Form1& form = open(&settings);
    form.station().grabbing = 1;
    // The click is handled inside the pause; its command must run before the pause returns,
    // or the loop would download and save one more frame before seeing the stop.
    QTimer::singleShot(5, &form, [&form] { form.menu_item("exp_menu_grab_stop")->trigger(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    form.let_events_run();
    EXPECT_EQ(form.station().grabbing, 0);
}

TEST_F(Form1Test, MenuCommandChosenDuringAnExchangeWaitsForItsEnd) {
    Settings settings;
    settings.port_choice = 2;
    settings.exposure_ms = 300;
    Form1& form = open(&settings, /*instant=*/false);
    form.station().channel.handshake_limit = std::chrono::seconds(2);
    form.station().camera.link_new();
    ASSERT_EQ(form.station().camera.state.linked, 1);
    const auto first = controller->commands().size();
    // Chosen while the controller is still exposing, i.e. inside the "V" exchange.
    bool chosen = false;
    QTimer chooser;
    chooser.setInterval(10);
    QObject::connect(&chooser, &QTimer::timeout, &form, [&] {
        if (chosen || !form.station().channel.busy() || controller->commands().back() != "V") {
            return;
        }
        chosen = true;
        form.menu_item("camera_menu_cool_stop")->trigger();
    });
    chooser.start();
    take_light_frame(form.station());
    chooser.stop();
    ASSERT_TRUE(chosen);
    const std::vector<std::string> sent(controller->commands().begin() + first,
                                        controller->commands().end());
    const auto exposure = std::find(sent.begin(), sent.end(), "V");
    ASSERT_NE(exposure, sent.end());
    const auto download = std::find(exposure, sent.end(), "U");
    ASSERT_NE(download, sent.end());
    // The pause after the exposure is the first point where it may run (the caption's "T" may
    // come first there).
    EXPECT_NE(std::find(exposure, download, "C 751"), download);
    EXPECT_EQ(form.station().camera.state.linked, 1);
    EXPECT_EQ(form.status_line(), " 撮影終了しました");
    EXPECT_FALSE(controller->cooling());
}

TEST_F(Form1Test, StatusSummaryFollowsTheSettings) {
    struct Case {
        int port_choice, cpu, binning, dark;
        const char* summary;
    };
    const Case cases[] = {
        {2, 4, 1, 1, "data address:378 PB-S ﾋﾞﾆﾝｸﾞなし Dark減算"},
        {3, 16, 2, 0, "data address:3BC PB-L ﾋﾞﾆﾝｸﾞあり"},
        {1, 7, 3, 0, "data address:278"},
        {0, 4, 1, 0, "data address:0 PB-S ﾋﾞﾆﾝｸﾞなし"},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.port_choice = static_cast<std::int16_t>(c.port_choice);
        settings.cpu_unit_type = static_cast<std::int16_t>(c.cpu);
        settings.binning = static_cast<std::int16_t>(c.binning);
        settings.dark_subtract_in_grab = static_cast<std::int16_t>(c.dark);
        Form1& form = open(&settings);
        EXPECT_EQ(form.status_line(), c.summary);
    }
}

TEST_F(Form1Test, StartUpOpensTheSettingsDialogOnlyWithoutAPort) {
    Form1& without = open(nullptr);
    EXPECT_TRUE(without.settings_dialog()->isVisible());
    EXPECT_EQ(without.station().settings.port_choice, 0);
    // the missing file is said on the status line
    EXPECT_NE(without.status_line().find("KXHOSTPC.INI"), std::string::npos);

    Settings settings;
    settings.port_choice = 2;
    Form1& with = open(&settings);
    EXPECT_FALSE(with.settings_dialog()->isVisible());
}

TEST_F(Form1Test, ImageAreaFollowsHeadAndBinning) {
    struct Case {
        int head, binning, display_width, display_height;
    };
    const Case cases[] = {{4, 1, 768, 512}, {4, 2, 384, 256}, {16, 2, 768, 512}, {16, 1, 768, 512}};
    for (const Case& c : cases) {
        Settings settings;
        settings.port_choice = 2;
        settings.head_type = static_cast<std::int16_t>(c.head);
        settings.binning = static_cast<std::int16_t>(c.binning);
        Form1& form = open(&settings);
        EXPECT_EQ(form.station().picture.display_width, c.display_width);
        EXPECT_EQ(form.station().picture.display_height, c.display_height);
        QWidget* picture = form.findChild<QWidget*>("Picture1");
        ASSERT_NE(picture, nullptr);
        EXPECT_GE(picture->width(), c.display_width);
        EXPECT_GE(picture->height(), c.display_height);
        // the whole image area fits inside the window
        EXPECT_LE(picture->mapTo(&form, QPoint(picture->width(), picture->height())).y(),
                  form.height());
        // and so does the download's progress bar
        QWidget* progress = form.findChild<QWidget*>("download_progress");
        ASSERT_NE(progress, nullptr);
        EXPECT_LE(progress->mapTo(&form, QPoint(progress->width(), 0)).x(), form.width());
    }
}

TEST_F(Form1Test, ExitClosesTheDialogsAndDisconnectsOnce) {
    Form1& form = open(nullptr);
    ASSERT_TRUE(form.settings_dialog()->isVisible());
    form.menu_item("image_menu_display_manual_bright")->trigger();
    QCoreApplication::sendPostedEvents();
    QPointer<QWidget> histogram = form.findChild<QWidget*>("Form9");
    ASSERT_TRUE(histogram && histogram->isVisible());
    form.exit_program();
    EXPECT_FALSE(form.settings_dialog()->isVisible());
    EXPECT_TRUE(!histogram || !histogram->isVisible());
    EXPECT_EQ(ftp.disconnects, 1);
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace kx
