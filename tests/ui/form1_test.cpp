// The main window under the offscreen platform: menus, caption clock, status summary, start-up.
#include "ui/form1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "camera/simulated_controller.h"
#include "display/picture.h"
#include "settings/settings_file.h"
#include "ui/form2.h"
#include "ui/layout_checks.h"

namespace kx {
namespace {

// An FTP client that reaches no server: connect and set_cd report 1, put_bin reports -1, and the
// fields keep the last login and the number of disconnects, which the close, exit and live-start
// tests read back.
class NullFtp : public FtpClient {
  public:
    int disconnects = 0;
    std::string account, password;  // as the last login sent them
    // Keeps the login and secret as the std::string bytes it was handed, with no conversion, so a
    // test can compare them byte for byte with what the settings file holds.
    std::int16_t connect(const std::string&, const std::string& login,
                         const std::string& secret) override {
        account = login;
        password = secret;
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

// Each test gets a window over a fresh simulated controller and a settings file in a temporary
// folder of its own; open() may be called again inside one test, and every call replaces the
// window.
class Form1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so two tests, or two runs at
        // once, never share a settings file.
        folder = std::filesystem::temp_directory_path() /
                 ("kx_form1_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // The window is destroyed first, so whatever it does while closing happens while the
        // folder still exists; only then are the folder and every file in it removed.
        window.reset();
        std::filesystem::remove_all(folder);
    }
    // A window over the simulated controller with the given settings file (none when empty).
    Form1& open(const Settings* stored, bool instant = true, double ambient_celsius = 20.0) {
        // The settings file always lives in the test's folder; with a null `stored` nothing is
        // written here, so a file a test wrote itself, as the dialog tests do before
        // open(nullptr), is the one the window reads.
        const auto path = folder / "KXHOSTPC.INI";
        if (stored) write_settings(path, *stored);
        SimulatorOptions options;
        // Tests that need to watch the window during a real exposure pass instant = false.
        options.instant = instant;
        options.ambient_celsius = ambient_celsius;
        controller = std::make_unique<SimulatedController>(options);
        window = std::make_unique<Form1>(*controller, ftp, path);
        // The lambda reads the fixture's `clock` at each call, so a test moves the caption's time
        // by changing clock.second between ticks.
        window->clock = [this] { return clock; };
        // Stands in for ending the program: the window only bumps a counter, and the close and
        // exit tests expect it to reach exactly 1.
        window->end_program = [this](int) { ++ended; };
        // Form_Load starts work on the station's thread; settle() waits for it. EXPECT rather than
        // ASSERT, because a fatal assertion could not return the reference.
        window->Form_Load();
        EXPECT_TRUE(window->settle());
        // Set after start-up so a silent controller is noticed within 100 ms; the exchange test
        // raises it to 2 s so a 300 ms exposure is not taken for silence.
        window->station().channel.handshake_limit = std::chrono::milliseconds(100);
        return *window;
    }
    std::filesystem::path folder;
    NullFtp ftp;
    std::unique_ptr<SimulatedController> controller;
    std::unique_ptr<Form1> window;
    // The fixed local time every caption check expects; the caption writes it month first, then
    // day, year and time.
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
    // Name, parent entry (empty for the menu bar) and caption of each menu entry; within one
    // parent, the table's order is the order the menu must show.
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
            // A submenu is the menu() of its parent's action, so the parent entry must carry one.
            QMenu* parent = form.menu_item(entry.parent)->menu();
            ASSERT_NE(parent, nullptr) << entry.parent;
            EXPECT_TRUE(parent->actions().contains(action)) << entry.name;
        }
    }
    // These two stand on the bar as plain commands with no dropdown.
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
            // Separators are skipped, so only named entries are compared with the table's order.
            if (!action->isSeparator()) shown.push_back(action);
        }
        EXPECT_EQ(shown, expected) << parent;
    }
}

// One tick of the caption, with the station's answer to its query shown.
void tick(Form1& form) {
    // Timer1_Timer draws the clock at once and hands the temperature query to the station;
    // settle() waits until its answer has reached the caption.
    form.Timer1_Timer();
    ASSERT_TRUE(form.settle());
}

TEST_F(Form1Test, CaptionShowsLiveDateTimeAndTemperature) {
    Form1& form = open(nullptr);
    tick(form);
    // Not linked: the caption holds only the date and time.
    EXPECT_EQ(form.title_text(), "01-05-2024 21:07:33");
    // Setting live_active directly puts "Live " in front; the window title shows the same text as
    // title_text().
    form.station().live.live_active = 1;
    tick(form);
    EXPECT_EQ(form.title_text(), "Live 01-05-2024 21:07:33");  // not linked: no temperature
    EXPECT_EQ(form.windowTitle().toStdString(), "Live 01-05-2024 21:07:33");

    Settings settings;
    settings.port_choice = 2;
    form.station().settings = settings;
    // The channel's port set has to match the chosen port before link_new can reach the simulated
    // controller.
    select_port_set(form.station().channel.port_set, 2);
    form.station().camera.link_new();
    ASSERT_EQ(form.station().camera.state.linked, 1);
    form.station().live.live_active = 0;
    clock.second = 34;
    tick(form);
    // Linked: the reading follows the time as a shown number; the default ambient of 20 degrees
    // gives " 20deg". The last command sent is the temperature query "T".
    EXPECT_EQ(form.title_text(), "01-05-2024 21:07:34 20deg");
    EXPECT_EQ(controller->commands().back(), "T");
    {
        // While the station is busy the clock still runs and the last reading stands.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // The posted job blocks the station's thread on the shared future until
        // release.set_value(), so the ticks below meet a busy station.
        form.runner().post([released](Station&) { released.wait(); });
        const auto sent = controller->commands().size();
        clock.second = 35;
        form.Timer1_Timer();
        form.Timer1_Timer();  // a second tick behind the busy station adds no second query
        // The time moves at once from the window's own clock, while the last reading stays in the
        // caption.
        EXPECT_EQ(form.title_text(), "01-05-2024 21:07:35 20deg");
        EXPECT_EQ(controller->commands().size(), sent);
        release.set_value();
        ASSERT_TRUE(form.settle());
        // Once the station is free exactly one query goes out, though two ticks came while it was
        // busy.
        EXPECT_EQ(controller->commands().size(), sent + 1);
    }
    clock.second = 34;

    // The temperature is written as a shown number: leading blank, no zero before the point.
    struct Case {
        double celsius;
        const char* caption;
    };
    // Worked cases: -0.5 gives "-.5deg", the minus sign taking the blank's place; 5.3 gives "
    // 5.3deg"; 0 gives " 0deg".
    for (const Case& c :
         {Case{-0.5, "01-05-2024 21:07:34-.5deg"}, Case{5.3, "01-05-2024 21:07:34 5.3deg"},
          Case{0.0, "01-05-2024 21:07:34 0deg"}}) {
        // Each case opens a new window over a controller at that ambient, with the port-2 settings
        // written to the file.
        Form1& at = open(&settings, /*instant=*/true, c.celsius);
        at.station().camera.link_new();
        tick(at);
        EXPECT_EQ(at.title_text(), c.caption);
    }
}

TEST_F(Form1Test, CaptionKeepsTheClockWhenTheControllerFallsSilent) {
    Settings settings;
    settings.port_choice = 2;
    Form1& form = open(&settings);
    form.station().camera.link_new();
    // Passing the current exchange count makes the controller stop answering from its next
    // exchange, which is the tick's temperature query.
    controller->fall_silent_at_exchange(controller->exchanges());
    tick(form);
    // The clock still shows but the temperature is dropped, the link falls to 0 and the status
    // line reports the silence.
    EXPECT_EQ(form.title_text(), "01-05-2024 21:07:33");
    EXPECT_EQ(form.station().camera.state.linked, 0);
    EXPECT_FALSE(form.status_line().empty());
}

// Runs the window's event loop until `done` holds or `bound` has passed.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    // The condition is checked before the deadline, so one that already holds returns true at
    // once; false comes only after `bound` has passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        // Events run in slices of up to 10 ms with 5 ms sleeps between them, so window timers and
        // the station's posted results get through while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void run_for(std::chrono::milliseconds span) {
    // The condition never holds, so this always runs the whole span; the false result carries no
    // meaning.
    run_until([] { return false; }, span);
}

TEST_F(Form1Test, TimerQueriesTheTemperatureInsideACaptureCountdown) {
    Settings settings;
    settings.port_choice = 2;
    settings.exposure_ms = 8;
    // A 30 s wait between frames opens a countdown far longer than the test runs, so only the stop
    // can end it.
    settings.wait_seconds = 30;
    settings.naming_mode = 1;
    settings.save_folder = folder.string() + "/";
    Form1& form = open(&settings);
    form.clock = [] { return local_time_now(); };  // the countdown needs a clock that moves
    form.station().camera.link_new();
    ASSERT_EQ(form.station().camera.state.linked, 1);
    const auto first = controller->commands().size();
    // Starting continuous capture; the first frame's exposure of 8 ms comes before the countdown.
    form.menu_item("exp_menu_grab")->trigger();
    // The stop comes once the countdown has run for more than two caption ticks, however long
    // the first frame took on a loaded machine.
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(run_until([&] { return form.status_line().rfind("Waiting : Remainder", 0) == 0; },
                          std::chrono::seconds(10)));
    // 700 ms is more than two ticks of the 300 ms caption timer, counted from the moment the
    // countdown is on the status line.
    run_for(std::chrono::milliseconds(700));
    const auto stopped = Clock::now();
    form.menu_item("exp_menu_grab_stop")->trigger();
    ASSERT_TRUE(run_until([&] { return form.status_line() == " 撮影を停止しました"; },
                          std::chrono::seconds(2)));
    // The countdown had close to 30 s left, so under a second shows the stop broke into it rather
    // than waiting it out.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(1))
        << "the stop ends the countdown at once";
    ASSERT_TRUE(form.settle());
    EXPECT_EQ(form.station().grabbing, 0);
    const std::vector<std::string> sent(controller->commands().begin() + first,
                                        controller->commands().end());
    const auto exposure = std::find(sent.begin(), sent.end(), "V");
    ASSERT_NE(exposure, sent.end());
    // A "T" after the first "V" proves the caption's query ran inside the pause between frames.
    EXPECT_NE(std::find(exposure, sent.end(), "T"), sent.end())
        << "the 300 ms timer's query runs whole inside the pause, between exchanges";
    // The first frame is saved under a numbered name in the save folder, as naming mode 1 asks.
    EXPECT_TRUE(std::filesystem::exists(folder / "kx-s_file0001.bmp"));
}

TEST_F(Form1Test, WindowTakesInputAndCountsTheExposureDownWhileTheStationWaits) {
    Settings settings;
    settings.port_choice = 2;
    settings.exposure_ms = 3000;
    // Not instant: the simulator takes the 3000 ms exposure in real time, which is what lets the
    // bar be watched.
    Form1& form = open(&settings, /*instant=*/false);
    form.station().camera.link_new();
    form.menu_item("exp_menu_one")->trigger();
    ASSERT_TRUE(
        run_until([&] { return form.status_line() == " 露出中"; }, std::chrono::seconds(5)));
    auto* bar = form.findChild<QProgressBar*>("download_progress");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(run_until([&] { return !bar->isHidden(); }, std::chrono::seconds(1)));
    // The window's own events run at once although the station is inside the exposure.
    bool handled = false;
    // A zero-delay timer on the window must fire within 200 ms, proving the window's event loop is
    // not held while the station exposes.
    QTimer::singleShot(0, &form, [&] { handled = true; });
    ASSERT_TRUE(run_until([&] { return handled; }, std::chrono::milliseconds(200)));
    // The bar's text gives the time left in seconds.
    EXPECT_NE(bar->text().toStdString().find("秒"), std::string::npos) << bar->text().toStdString();
    const int left_early = bar->value();
    run_for(std::chrono::milliseconds(500));
    // Half a second later the value is lower, so the bar counts the exposure down instead of
    // standing still.
    EXPECT_LT(bar->value(), left_early) << "the bar counts down";
    ASSERT_TRUE(run_until([&] { return form.status_line() == " 撮影終了しました"; },
                          std::chrono::seconds(10)));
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
    form.menu_item("exp_menu_one")->trigger();
    // Chosen while the controller is still exposing, i.e. inside the "V" exchange.
    ASSERT_TRUE(
        run_until([&] { return form.status_line() == " 露出中"; }, std::chrono::seconds(5)));
    // Cooling stop chosen while the "V" exchange is still running.
    form.menu_item("camera_menu_cool_stop")->trigger();
    ASSERT_TRUE(run_until([&] { return form.status_line() == " 撮影終了しました"; },
                          std::chrono::seconds(5)));
    ASSERT_TRUE(form.settle());
    const std::vector<std::string> sent(controller->commands().begin() + first,
                                        controller->commands().end());
    const auto exposure = std::find(sent.begin(), sent.end(), "V");
    ASSERT_NE(exposure, sent.end());
    const auto download = std::find(exposure, sent.end(), "U");
    ASSERT_NE(download, sent.end());
    // The pause after the exposure is the first point where it may run.
    EXPECT_NE(std::find(exposure, download, "C 751"), download);
    // The command's wait did not cost the link, and cooling is off afterwards.
    EXPECT_EQ(form.station().camera.state.linked, 1);
    EXPECT_FALSE(controller->cooling());
}

TEST_F(Form1Test, CloseDuringALongExposureEndsWithinTheBound) {
    Settings settings;
    settings.port_choice = 2;
    settings.exposure_ms = 20000;
    Form1& form = open(&settings, /*instant=*/false);
    form.station().camera.link_new();
    form.menu_item("exp_menu_one")->trigger();
    ASSERT_TRUE(
        run_until([&] { return form.status_line() == " 露出中"; }, std::chrono::seconds(5)));
    const auto asked = std::chrono::steady_clock::now();
    form.close();
    // The 20 s exposure is still running; close() must return within 1.5 s, end the program once,
    // disconnect once and leave the controller's control lines idle.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(ftp.disconnects, 1);
    EXPECT_EQ(controller->control(), control_idle);
}

TEST_F(Form1Test, StatusSummaryFollowsTheSettings) {
    struct Case {
        int port_choice, cpu, binning, dark;
        const char* summary;
    };
    // Worked mapping: port choice 2, 3, 1 and 0 give addresses 378, 3BC, 278 and 0; CPU unit 4
    // gives PB-S and 16 PB-L; binning 1 and 2 give without and with; dark subtraction adds Dark減算.
    const Case cases[] = {
        {2, 4, 1, 1, "data address:378 PB-S ﾋﾞﾆﾝｸﾞなし Dark減算"},
        {3, 16, 2, 0, "data address:3BC PB-L ﾋﾞﾆﾝｸﾞあり"},
        {1, 16, 1, 0, "data address:278 PB-L ﾋﾞﾆﾝｸﾞなし"},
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
    // With no file the port is 0, so the settings dialog opens at start-up and the status line
    // names the missing file.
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
    // Head 4 shows 768×512 unbinned and halves to 384×256 with binning 2; head 16 shows 768×512
    // with either binning.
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

// OK in the settings dialog: the main window writes the file in its own encoding and applies the
// settings, and the status line says what became of the file.
TEST_F(Form1Test, SettingsDialogOkWritesAppliesAndSays) {
    struct Case {
        const char* what;
        std::string file;  // empty: no file
        bool read_only;
        bool capturing;
        const char* status;  // a piece the status line must hold after OK
    };
    // A settings file in CRLF lines; the first " 10 " is the exposure field, as the expected text
    // after OK shows, and the caption line is in non-ASCII bytes.
    const std::string sound =
        " 0 \r\n 2 \r\n 4 \r\n 4 \r\n 1 \r\n-10 \r\n 10 \r\n 0 \r\nkx-s_file.bmp\r\nc:\\\r\n"
        " 0 \r\n 0 \r\n\x8E\x4F\x91\xE9\r\nftp.example.net\r\nkxuser\r\nsecret\r\n";
    std::string damaged = sound;
    // A unit after the number makes the exposure field unreadable, and the status line must then
    // name a .bak file.
    damaged.replace(damaged.find(" 10 "), 4, " 5ms ");
    const Case cases[] = {
        {"sound Shift-JIS file", sound, false, false, "data address:378"},
        {"damaged file", damaged, false, false, "KXHOSTPC.INI.bak"},
        {"read-only file", sound, true, false, "読み取り専用"},
        {"during a capture", sound, false, true, "次のフレームから"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder / "KXHOSTPC.INI";
        std::filesystem::remove(path);
        // Both the file and any backup left by the previous case are removed, so each case starts
        // from only its own file.
        std::filesystem::remove(path.string() + ".bak");
        {
            std::ofstream out(path, std::ios::binary);
            out << c.file;
        }
        std::filesystem::permissions(path, c.read_only ? std::filesystem::perms::owner_read
                                                       : std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
        // open(nullptr) keeps the fixture from overwriting the file this case just wrote.
        Form1& form = open(nullptr);
        ASSERT_EQ(form.station().settings.screen_caption, "三鷹");
        // Marks a capture as running, so OK must hold the new settings for the next frame rather
        // than apply them now.
        if (c.capturing) form.station().grabbing = 1;
        form.open_settings_dialog();
        Form2* dialog = form.settings_dialog();
        auto* exposure = dialog->findChild<QLineEdit*>("Text3");
        exposure->setText("250");
        // Command1 is the dialog's OK button.
        QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        ASSERT_TRUE(form.settle());  // taken on the station's thread, then shown

        EXPECT_FALSE(dialog->isVisible());
        EXPECT_NE(form.status_line().find(c.status), std::string::npos) << form.status_line();
        // During a capture the new settings wait in held_settings and the applied ones keep the
        // old exposure.
        const Settings next = c.capturing ? *form.station().held_settings : form.station().settings;
        EXPECT_EQ(next.exposure_ms, 250);
        EXPECT_EQ(form.station().settings.exposure_ms == 250, !c.capturing);

        std::ifstream in(path, std::ios::binary);
        const std::string on_disk{std::istreambuf_iterator<char>(in), {}};
        // Read-only: the file stays byte for byte as written. Otherwise only the exposure field
        // changes, and every other byte, the caption line's included, is kept.
        if (c.read_only) {
            EXPECT_EQ(on_disk, c.file);
        } else {
            std::string expected = sound;
            expected.replace(expected.find(" 10 "), 4, " 250 ");
            EXPECT_EQ(on_disk, expected);  // the Shift-JIS caption byte for byte
        }
        // Write permission is given back so the next case and TearDown can remove the file.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        window.reset();
    }
}

// The controls above the image area, in either window size: nothing cut off, nothing overlapping.
TEST_F(Form1Test, ControlsFitInBothWindowSizes) {
    for (const int binning : {1, 2}) {
        SCOPED_TRACE(binning);
        Settings settings;
        settings.port_choice = 2;
        settings.binning = static_cast<std::int16_t>(binning);
        Form1& form = open(&settings);
        form.show();
        // Layout is checked only once the window is shown and exposed, since widget geometry is
        // set only then.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        test::expect_layout_sound(form.centralWidget());
        EXPECT_EQ(form.findChild<QWidget*>("Label2")->property("text").toString(), "Status");
        EXPECT_FALSE(form.findChild<QWidget*>("Text7")->isEnabled());
    }
}

int red_pixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == qRgb(255, 0, 0);
    return n;
}

// Binning changed in the settings dialog: the station resizes and stamps its picture, and the
// window follows the picture it is handed, back and forth.
TEST_F(Form1Test, BinningChosenInTheDialogResizesPictureAndWindow) {
    Settings settings;
    settings.port_choice = 2;
    settings.binning = 2;
    settings.screen_caption = "Tokyo";
    Form1& form = open(&settings);
    // The window's size at binning 2, which it must regain after a trip to binning 1.
    const QSize small_window = form.size();
    for (const int binning : {1, 2}) {
        SCOPED_TRACE(binning);
        form.open_settings_dialog();
        Form2* dialog = form.settings_dialog();
        // Option6 picks binning 1 and Option7 binning 2; Command1 then confirms.
        QTest::mouseClick(dialog->findChild<QRadioButton*>(binning == 1 ? "Option6" : "Option7"),
                          Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        ASSERT_TRUE(form.settle());
        const PictureGeometry geometry = picture_geometry(form.station().settings);
        EXPECT_EQ(form.station().settings.binning, binning);
        EXPECT_EQ(form.station().picture.image.width(), geometry.surface_width);
        // The picture widget takes the surface size that picture_geometry derives from the new
        // settings.
        EXPECT_EQ(form.findChild<QWidget*>("Picture1")->size(),
                  QSize(geometry.surface_width, geometry.surface_height));
        EXPECT_EQ(form.size() == small_window, binning == 2);
        // Red pixels on the station's picture show the caption was stamped after the resize.
        EXPECT_GT(red_pixels(form.station().picture.image), 0) << "the caption is stamped";
    }
}

// The server gets the login in the bytes the settings file holds it in: a Latin-1 or Shift-JIS
// password logs in as it always did, though the dialog shows and edits it as text.
TEST_F(Form1Test, LiveStartSendsTheLoginAsTheFileHoldsIt) {
    struct Case {
        const char* what;
        std::string account_bytes, password_bytes;
    };
    const Case cases[] = {
        {"Latin-1", "kx",
         "gr\xFC\xDF"
         "e"},
        {"Shift-JIS", "\x8A\xCF\x91\xAA",
         "\x8E\x4F\x91\xE9"
         "42"},
        {"UTF-8", "観測", "三鷹42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(folder / "KXHOSTPC.INI", std::ios::binary);
            // The file is written directly, so the login lines carry exactly these bytes with no
            // conversion by the dialog.
            out << " 0 \r\n 2 \r\n 4 \r\n 4 \r\n 1 \r\n-10 \r\n 10 \r\n 0 "
                   "\r\nkx-s_file.bmp\r\nc:\\\r\n"
                   " 0 \r\n 0 \r\nTokyo\r\nftp.example.net\r\n"
                << c.account_bytes << "\r\n"
                << c.password_bytes << "\r\n";
        }
        Form1& form = open(nullptr);
        form.open_settings_dialog();
        // "Live start" comes in a message box; the operator closes it.
        QTimer closer;
        // Every 20 ms whatever modal box is active is closed, standing in for the operator
        // dismissing the live-start message.
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        closer.start(20);
        // Command3 is the dialog's live-start button.
        QTest::mouseClick(form.settings_dialog()->findChild<QPushButton*>("Command3"),
                          Qt::LeftButton);
        // The station runs the start; its box waits on the window, which must go on running.
        for (int i = 0; i < 500 && !form.runner().wait_idle(std::chrono::milliseconds(0)); ++i)
            QTest::qWait(10);
        ASSERT_TRUE(form.settle());
        closer.stop();
        // The server receives exactly the file's bytes, whatever their encoding.
        EXPECT_EQ(ftp.account, c.account_bytes);
        EXPECT_EQ(ftp.password, c.password_bytes);
        window.reset();
    }
}

TEST_F(Form1Test, ExitClosesTheDialogsAndDisconnectsOnce) {
    // With no settings file the dialog is open at start-up, which gives exit a dialog to close.
    Form1& form = open(nullptr);
    ASSERT_TRUE(form.settings_dialog()->isVisible());
    // The manual brightness entry counts the picture on the station's thread and then opens the
    // histogram window, Form9.
    form.menu_item("image_menu_display_manual_bright")->trigger();
    ASSERT_TRUE(form.settle());  // counted on the station's thread, then opened
    // QPointer turns null if the histogram window is deleted, so the check below accepts it either
    // deleted or hidden.
    QPointer<QWidget> histogram = form.findChild<QWidget*>("Form9");
    ASSERT_TRUE(histogram && histogram->isVisible());
    // Exit must close both windows, disconnect exactly once and end the program exactly once.
    form.exit_program();
    EXPECT_FALSE(form.settings_dialog()->isVisible());
    EXPECT_TRUE(!histogram || !histogram->isVisible());
    EXPECT_EQ(ftp.disconnects, 1);
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace kx
