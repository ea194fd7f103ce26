#include "ui/form2.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class SilentPort : public Port {
  public:
    void write(std::uint16_t, std::uint8_t) override {}
    std::uint8_t read(std::uint16_t) override { return 0; }
};

// Records every call of the live-publishing contract and answers success.
class RecordingFtp : public FtpClient {
  public:
    std::vector<std::string> calls;
    std::int16_t connect(const std::string& server, const std::string& account,
                         const std::string& password) override {
        calls.push_back("connect " + server + " " + account + " " + password);
        return 1;
    }
    std::int16_t set_cd(const std::string& directory) override {
        calls.push_back("set_cd " + directory);
        return 1;
    }
    std::int16_t put_bin(const std::string& local_path, const std::string& remote_name) override {
        calls.push_back("put_bin " + local_path + " " + remote_name);
        return -1;
    }
    std::int16_t disconnect() override {
        calls.push_back("disconnect");
        return 1;
    }
    std::int32_t last_error() override { return 0; }
};

Settings typical_settings() {
    Settings s;
    s.dark_subtract_in_grab = 0;
    s.port_choice = 2;
    s.head_type = 4;
    s.cpu_unit_type = 4;
    s.binning = 1;
    s.cooling_setpoint = -10;
    s.exposure_ms = 10;
    s.wait_seconds = 0;
    s.save_file_name = "kx-s_file.bmp";
    s.save_folder = "/home/obs/frames/";
    s.naming_mode = 0;
    s.ftp_fixed_name = 0;
    s.screen_caption = "Mitaka";
    s.ftp_server = "ftp.example.net";
    s.ftp_account = "kxuser";
    s.ftp_password = "secret";
    return s;
}

std::set<std::string> words(const char* text) {
    std::set<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) result.insert(word);
    return result;
}

const char* const option_and_check_names[] = {
    "Option1", "Option2", "Option3",  "Option4",  "Option5",  "Option6", "Option7",
    "Option8", "Option9", "Option10", "Option11", "Option12", "Check1",  "Check2"};

class Form2Test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kx_form2_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        station.settings_path = directory / settings_file_name;
        station.settings = typical_settings();
        form = std::make_unique<Form2>(
            station,
            [this] {
                ++applied;
                if (on_apply) on_apply();
            },
            nullptr);
    }
    void TearDown() override {
        form.reset();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    template <typename Widget = QWidget>
    Widget* control(const char* name) {
        auto* widget = form->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    bool checked(const char* name) { return control<QAbstractButton>(name)->isChecked(); }
    QString text(const char* box) { return control<QLineEdit>(box)->text(); }

    // Replaces the box's text key by key, as the operator would.
    void type_into(const char* box, const QString& typed) {
        QLineEdit* line = control<QLineEdit>(box);
        line->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClicks(line, typed);
    }
    void click(const char* name) {
        QAbstractButton* button = control<QAbstractButton>(name);
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::string file_bytes() const {
        std::ifstream in(station.settings_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::RecordingPanel panel;
    SilentPort port;
    RecordingFtp ftp;
    Station station{port, panel, ftp};
    fs::path directory;
    int applied = 0;
    std::function<void()> on_apply;
    std::unique_ptr<Form2> form;
};

// Every control of the dialog, where it stands and what it says; the main window and the tests
// find them by these names.
TEST_F(Form2Test, ControlsAndCaptions) {
    struct Case {
        const char* name;
        const char* kind;
        const char* parent;
        const char* text;
        QRect geometry;  // in pixels; empty where only the text is fixed
    };
    const Case cases[] = {
        {"Frame1", "QGroupBox", "Form2", "Parallel port address", {8, 8, 137, 137}},
        {"Label1", "QLabel", "Frame1", "   data  stat cont", {}},
        {"Option1", "QRadioButton", "Frame1", " : 278  279  27a", {}},
        {"Option2", "QRadioButton", "Frame1", " : 378  379  37a", {}},
        {"Option3", "QRadioButton", "Frame1", " : 3bc  3bd  3be", {}},
        {"Frame10", "QGroupBox", "Form2", "CCD Head", {152, 8, 73, 73}},
        {"Option8", "QRadioButton", "Frame10", "KX-S", {}},
        {"Option9", "QRadioButton", "Frame10", "KX-L", {}},
        {"Frame3", "QGroupBox", "Form2", "CPU Uint", {232, 8, 73, 73}},
        {"Option4", "QRadioButton", "Frame3", "PB-S", {}},
        {"Option5", "QRadioButton", "Frame3", "PB-L", {}},
        {"Frame5", "QGroupBox", "Form2", "Temperature", {312, 8, 137, 41}},
        {"Label3", "QLabel", "Frame5", "設定", {}},
        {"Text2", "QLineEdit", "Frame5", "-10", {}},
        {"Label4", "QLabel", "Frame5", "℃", {}},
        {"Frame8", "QGroupBox", "Form2", "露出時間", {312, 56, 137, 41}},
        {"Text3", "QLineEdit", "Frame8", "10", {}},
        {"Label2", "QLabel", "Frame8", "ﾐﾘ秒", {}},
        {"Frame11", "QGroupBox", "Form2", "ウエイト時間", {312, 104, 137, 41}},
        {"Text9", "QLineEdit", "Frame11", "0", {}},
        {"Label11", "QLabel", "Frame11", "秒", {}},
        {"Frame7", "QGroupBox", "Form2", "ビニング", {456, 80, 121, 65}},
        {"Option6", "QRadioButton", "Frame7", " ビニング なし", {}},
        {"Option7", "QRadioButton", "Frame7", " ビニング 2x2", {}},
        {"Frame2", "QGroupBox", "Form2", "Display", {152, 88, 153, 57}},
        {"Check1", "QCheckBox", "Frame2", "連続撮影でﾀﾞｰｸ除去して表示", {}},
        {"Frame4", "QGroupBox", "Form2", "自動保存ファイル名(拡張子はbmp)", {8, 152, 569, 73}},
        {"Label9", "QLabel", "Frame4", "File Name", {}},
        {"Text1", "QLineEdit", "Frame4", "kx-s_file.bmp", {}},
        {"Label10", "QLabel", "Frame4", "Folder Name", {}},
        {"Text8", "QLineEdit", "Frame4", "c:\\", {}},
        {"Option10", "QRadioButton", "Frame4", "固定のファイル名", {}},
        {"Option11", "QRadioButton", "Frame4", "連番のファイル名", {}},
        {"Option12", "QRadioButton", "Frame4", "時刻のファイル名", {}},
        {"Check2", "QCheckBox", "Frame4", "固定ファイル名でFTP", {}},
        {"Frame6", "QGroupBox", "Form2", "FTP", {8, 232, 569, 121}},
        {"Label8", "QLabel", "Frame6", "Letter of Screen", {}},
        {"Text7", "QLineEdit", "Frame6", nullptr, {}},
        {"Label5", "QLabel", "Frame6", "server name", {}},
        {"Text4", "QLineEdit", "Frame6", nullptr, {}},
        {"Label6", "QLabel", "Frame6", "account", {}},
        {"Text5", "QLineEdit", "Frame6", nullptr, {}},
        {"Label7", "QLabel", "Frame6", "password", {}},
        {"Text6", "QLineEdit", "Frame6", nullptr, {}},
        {"Frame9", "QGroupBox", "Frame6", "Live", {328, 40, 233, 73}},
        {"Command3", "QPushButton", "Frame9", "Start", {}},
        {"Command4", "QPushButton", "Frame9", "Stop", {}},
        {"Command1", "QPushButton", "Form2", "OK", {480, 16, 81, 25}},
        {"Command2", "QPushButton", "Form2", "Cancel", {480, 40, 81, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = control(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(c.kind));
        EXPECT_EQ(widget->parentWidget()->objectName(), c.parent);
        const char* text_property = widget->inherits("QGroupBox") ? "title" : "text";
        const QString shown = widget->property(text_property).toString();
        if (c.text) {
            EXPECT_EQ(shown, QString::fromUtf8(c.text));
        } else {
            EXPECT_FALSE(shown.isEmpty());  // a design text of our own choosing
        }
        if (!c.geometry.isEmpty()) {
            EXPECT_EQ(widget->geometry(), c.geometry);
        }
        // Every control lies wholly inside its parent, so nothing is cut off.
        EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()));
    }

    EXPECT_EQ(form->windowTitle(), "KX-S Live Camera ver 1.10 / Setting");
    EXPECT_EQ(form->minimumSize(), QSize(586, 362));
    EXPECT_EQ(form->maximumSize(), QSize(586, 362));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form->isModal());

    for (const char* name : {"Text5", "Text6"}) {
        auto* box = control<QLineEdit>(name);
        EXPECT_EQ(box->echoMode(), QLineEdit::Password) << name;
        EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), '*')
            << name;
    }
    EXPECT_EQ(control<QLineEdit>("Text4")->echoMode(), QLineEdit::Normal);

    EXPECT_EQ(form->font().family(), QString::fromUtf8("ＭＳ Ｐゴシック"));
    EXPECT_DOUBLE_EQ(form->font().pointSizeF(), 8.25);
    for (const char* name : {"Label1", "Option1", "Option2", "Option3"}) {
        SCOPED_TRACE(name);
        // Fixed pitch in fact: every character of the column heads and addresses is as wide as
        // a blank, so the addresses stand under their heads.
        const QFont font = control(name)->font();
        EXPECT_EQ(QFontInfo(font).pointSize(), 9);
        const QFontMetrics metrics(font);
        for (const QChar c : QString(":0123456789abcdelnostx")) {
            EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(' ')) << c.toLatin1();
        }
    }
}

// Each opening fills every control from Settings, whatever an earlier opening left in them.
TEST_F(Form2Test, OpeningFillsTheControlsFromSettings) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        const char* checked;  // every option and check box not named here is clear
        const char* hidden;
        std::vector<std::pair<const char*, const char*>> texts;
    };
    const Case cases[] = {
        {"typical record",
         [](Settings&) {},
         "Option2 Option8 Option4 Option6 Option10",
         "",
         {{"Text1", "kx-s_file.bmp"},
          {"Text8", "/home/obs/frames/"},
          {"Text2", "-10"},
          {"Text3", " 10"},
          {"Text9", " 0"},
          {"Text7", "Mitaka"},
          {"Text4", "ftp.example.net"},
          {"Text5", "kxuser"},
          {"Text6", "secret"}}},
        {"no port yet, naming mode 3, both checks, set point below one",
         [](Settings& s) {
             s.port_choice = 0, s.naming_mode = 3, s.dark_subtract_in_grab = 1;
             s.ftp_fixed_name = 1, s.cooling_setpoint = 0.5, s.wait_seconds = -5;
         },
         "Option8 Option4 Option6 Check1 Check2",
         "",
         {{"Text2", " .5"}, {"Text9", "-5"}}},
        {"KX-L with PB-S and no binning keeps the hidden options selected",
         [](Settings& s) { s.head_type = 16, s.port_choice = 3, s.naming_mode = 2; },
         "Option3 Option9 Option4 Option6 Option12",
         "Option4 Option6",
         {}},
        {"KX-L with PB-L and 2x2 binning",
         [](Settings& s) { s.head_type = 16, s.cpu_unit_type = 16, s.binning = 2; },
         "Option2 Option9 Option5 Option7 Option10",
         "Option4 Option6",
         {}},
        {"back to KX-S shows every option again",
         [](Settings& s) { s.port_choice = 1, s.naming_mode = 1, s.binning = 2; },
         "Option1 Option8 Option4 Option7 Option11",
         "",
         {{"Text2", "-10"}}},
        {"values outside the known codes",
         [](Settings& s) {
             s.port_choice = 7, s.head_type = 5, s.cpu_unit_type = 0, s.binning = 3;
             s.naming_mode = -1, s.dark_subtract_in_grab = 2, s.ftp_fixed_name = 2;
         },
         "Option9 Option5 Option7",
         "Option4 Option6",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        station.settings = typical_settings();
        c.change(station.settings);
        const Settings before = station.settings;
        form->open_dialog();
        ASSERT_TRUE(form->isVisible());

        const std::set<std::string> want_checked = words(c.checked);
        const std::set<std::string> want_hidden = words(c.hidden);
        for (const char* name : option_and_check_names) {
            EXPECT_EQ(checked(name), want_checked.count(name) == 1) << name;
            EXPECT_EQ(control(name)->isVisible(), want_hidden.count(name) == 0) << name;
        }
        for (const auto& [box, want] : c.texts)
            EXPECT_EQ(text(box), QString::fromUtf8(want)) << box;
        // Filling the temperature box gives back the value it shows.
        EXPECT_EQ(station.settings, before);
        form->close();
    }
}

TEST_F(Form2Test, OpeningAnOpenDialogKeepsWhatWasTyped) {
    station.settings.cooling_setpoint = 5;
    Form2 fresh(
        station, [] {}, nullptr);
    EXPECT_EQ(station.settings.cooling_setpoint, 5);  // the design text "-10" sets nothing

    form->open_dialog();
    type_into("Text3", "250");
    click("Option9");
    station.settings.exposure_ms = 99;
    form->open_dialog();
    EXPECT_EQ(text("Text3"), "250");
    EXPECT_TRUE(checked("Option9"));

    form->close();
    form->open_dialog();
    EXPECT_EQ(text("Text3"), " 99");
    EXPECT_TRUE(checked("Option8"));
}

TEST_F(Form2Test, HeadRuleBothWays) {
    form->open_dialog();
    click("Option9");
    EXPECT_TRUE(checked("Option5"));
    EXPECT_TRUE(checked("Option7"));
    EXPECT_FALSE(control("Option4")->isVisible());
    EXPECT_FALSE(control("Option6")->isVisible());

    click("Option8");
    EXPECT_TRUE(control("Option4")->isVisible());
    EXPECT_TRUE(control("Option6")->isVisible());
    EXPECT_TRUE(checked("Option5"));
    EXPECT_TRUE(checked("Option7"));

    click("Option6");
    EXPECT_FALSE(checked("Option7"));
}

// The set point follows the box at once; Cancel and the close box take nothing else and leave
// the file alone.
TEST_F(Form2Test, TemperatureBoxAndCancel) {
    write_settings(station.settings_path, station.settings);
    const std::string file_before = file_bytes();

    for (const char* closing : {"Command2", "close box"}) {
        SCOPED_TRACE(closing);
        station.settings = typical_settings();
        form->open_dialog();
        type_into("Text2", "-");
        EXPECT_EQ(station.settings.cooling_setpoint, 0);
        type_into("Text2", "-2");
        EXPECT_EQ(station.settings.cooling_setpoint, -2);
        type_into("Text3", "500");
        click("Option3");
        type_into("Text7", "Nobeyama");

        if (std::string(closing) == "Command2") {
            click("Command2");
        } else {
            form->close();
        }
        EXPECT_FALSE(form->isVisible());
        Settings expected = typical_settings();
        expected.cooling_setpoint = -2;
        EXPECT_EQ(station.settings, expected);
        EXPECT_FALSE(station.channel.port_set.chosen());
        EXPECT_EQ(applied, 0);
        EXPECT_EQ(file_bytes(), file_before);
    }
}

// OK reads the exposure first: below 8 or beyond 16 bits, nothing is taken and the dialog stays.
TEST_F(Form2Test, OkChecksTheExposureAndTheWait) {
    struct Case {
        const char* exposure;
        const char* wait;
        int exposure_ms;  // 0: refused
        int wait_seconds;
        const char* message;
    };
    const Case cases[] = {
        {"7.9", "0", 0, 0, " シャッター時間は8ミリ秒以上"},
        {"abc", "0", 0, 0, " シャッター時間は8ミリ秒以上"},
        {"", "0", 0, 0, " シャッター時間は8ミリ秒以上"},
        {"8", "0", 8, 0, nullptr},
        {"8.5", "0", 8, 0, nullptr},
        {"9.5", "0", 10, 0, nullptr},
        {" 1 0 ms", "0", 10, 0, nullptr},
        {"32767", "0", 32767, 0, nullptr},
        {"40000", "0", 0, 0, " シャッター時間は32767ミリ秒以下"},
        {"32767.5", "0", 0, 0, " シャッター時間は32767ミリ秒以下"},
        {"10", "-5", 10, -5, nullptr},
        {"10", "abc", 10, 0, nullptr},
        {"10", "40000", 0, 0, " ウエイト時間は-32768～32767秒"},
        {"10", "-32769", 0, 0, " ウエイト時間は-32768～32767秒"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exposure) + " / " + c.wait);
        station.settings = typical_settings();
        station.settings.exposure_ms = 77;
        station.settings.wait_seconds = 7;
        fs::remove(station.settings_path);
        applied = 0;
        panel.statuses.clear();
        form->hide();
        form->open_dialog();
        type_into("Text3", QString::fromUtf8(c.exposure));
        type_into("Text9", QString::fromUtf8(c.wait));
        click("Command1");

        if (c.exposure_ms == 0) {
            EXPECT_EQ(panel.status(), c.message);
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(text("Text3"), QString::fromUtf8(c.exposure));
            EXPECT_EQ(station.settings.exposure_ms, 77);
            EXPECT_EQ(station.settings.wait_seconds, 7);
            EXPECT_EQ(applied, 0);
            EXPECT_FALSE(fs::exists(station.settings_path));
        } else {
            EXPECT_FALSE(form->isVisible());
            EXPECT_EQ(station.settings.exposure_ms, c.exposure_ms);
            EXPECT_EQ(station.settings.wait_seconds, c.wait_seconds);
            EXPECT_EQ(applied, 1);
            EXPECT_EQ(read_settings(station.settings_path).settings, station.settings);
        }
    }
}

// OK takes every control, writes the file, then lets the main window apply the settings, then
// closes: the main window must find the new settings both in memory and on disk.
TEST_F(Form2Test, OkTakesEverythingThenWritesThenApplies) {
    form->open_dialog();
    click("Option3");
    click("Option9");
    click("Option12");
    click("Check1");
    click("Check2");
    type_into("Text1", "m31.bmp");
    type_into("Text8", "/data/kx/");
    type_into("Text2", "-15.5");
    type_into("Text3", "250");
    type_into("Text9", "-5");
    type_into("Text7", "Mitaka, Tokyo");
    type_into("Text4", "ftp.kx.test");
    type_into("Text5", "obs");
    type_into("Text6", "p w");

    Settings expected = typical_settings();
    expected.port_choice = 3;
    expected.head_type = 16;
    expected.cpu_unit_type = 16;
    expected.binning = 2;
    expected.naming_mode = 2;
    expected.dark_subtract_in_grab = 1;
    expected.ftp_fixed_name = 1;
    expected.save_file_name = "m31.bmp";
    expected.save_folder = "/data/kx/";
    expected.cooling_setpoint = -15.5;
    expected.exposure_ms = 250;
    expected.wait_seconds = -5;
    expected.screen_caption = "Mitaka, Tokyo";
    expected.ftp_server = "ftp.kx.test";
    expected.ftp_account = "obs";
    expected.ftp_password = "p w";

    bool visible_while_applying = false;
    on_apply = [&] {
        EXPECT_EQ(station.settings, expected);
        const SettingsReadResult on_disk = read_settings(station.settings_path);
        EXPECT_FALSE(on_disk.from_defaults) << on_disk.problem;
        EXPECT_EQ(on_disk.settings, expected);
        visible_while_applying = form->isVisible();
        panel.set_status("data address:3BC PB-L");
    };
    click("Command1");

    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(visible_while_applying);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(station.settings, expected);
    EXPECT_EQ(station.channel.port_set.data_port, 0x3BC);
    EXPECT_EQ(station.channel.port_set.status_port, 0x3BD);
    EXPECT_EQ(station.channel.port_set.control_port, 0x3BE);
    EXPECT_EQ(panel.status(), "data address:3BC PB-L");
}

// What the dialog cannot show (no port, an unknown naming mode, a pairing the head rule would not
// make) survives an OK untouched.
TEST_F(Form2Test, OkKeepsValuesTheDialogDoesNotShow) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        std::uint16_t data_port;
    };
    const Case cases[] = {
        {"no port chosen", [](Settings& s) { s.port_choice = 0; }, 0},
        {"naming mode 3", [](Settings& s) { s.naming_mode = 3; }, 0x378},
        {"KX-L with PB-S and no binning", [](Settings& s) { s.head_type = 16; }, 0x378},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        station.settings = typical_settings();
        c.change(station.settings);
        const Settings before = station.settings;
        form->open_dialog();
        click("Command1");
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(station.settings, before);
        EXPECT_EQ(read_settings(station.settings_path).settings, before);
        EXPECT_EQ(station.channel.port_set.data_port, c.data_port);
    }
}

// A file that cannot be written does not hold the settings back, and its message is the last word
// on the status line, after the summary the main window writes.
TEST_F(Form2Test, FailedWriteStillApplies) {
    station.settings_path = directory / "missing" / settings_file_name;
    on_apply = [&] { panel.set_status("data address:378 PB-S"); };
    form->open_dialog();
    type_into("Text3", "20");
    click("Command1");

    EXPECT_EQ(applied, 1);
    EXPECT_EQ(station.settings.exposure_ms, 20);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(panel.status().rfind(' ', 0), 0u);
    EXPECT_NE(panel.status().find(station.settings_path.string()), std::string::npos)
        << panel.status();
}

// A double quote, CR or LF has no place in the settings file: OK refuses it, names the box, and
// takes nothing.
TEST_F(Form2Test, OkRefusesTextsTheFileCannotHold) {
    struct Case {
        const char* box;
        const char* label;
        QString value;
    };
    const Case cases[] = {
        {"Text1", "File Name", "m\"31.bmp"},
        {"Text8", "Folder Name", "\"/data\""},
        {"Text7", "Letter of Screen", "a\"b"},
        {"Text4", "server name", "ftp\"x"},
        {"Text5", "account", "\""},
        {"Text6", "password", "pass\nword"},
        {"Text7", "Letter of Screen", "two\rlines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        station.settings = typical_settings();
        panel.statuses.clear();
        form->hide();
        form->open_dialog();
        type_into("Text3", "500");
        control<QLineEdit>(c.box)->setText(c.value);
        ASSERT_EQ(text(c.box), c.value);
        click("Command1");

        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(panel.status().rfind(' ', 0), 0u);
        EXPECT_NE(panel.status().find(c.label), std::string::npos) << panel.status();
        EXPECT_EQ(station.settings, typical_settings());
        EXPECT_EQ(applied, 0);
        EXPECT_FALSE(fs::exists(station.settings_path));
    }
}

// Start takes the login as it stands in the boxes, confirmed or not; Live outlives the dialog.
TEST_F(Form2Test, LiveStartAndStopUseTheBoxes) {
    form->open_dialog();
    type_into("Text4", "ftp.kx.test");
    type_into("Text5", "obs");
    type_into("Text6", "typed-only");
    click("Command3");
    ASSERT_GE(ftp.calls.size(), 2u);
    EXPECT_EQ(ftp.calls[0], "connect ftp.kx.test obs typed-only");
    EXPECT_EQ(ftp.calls[1], "set_cd /homepage");
    EXPECT_EQ(station.live.live_active, 1);

    click("Command2");
    EXPECT_EQ(station.live.live_active, 1);
    EXPECT_EQ(station.settings.ftp_password, "secret");

    form->open_dialog();
    click("Command4");
    EXPECT_EQ(ftp.calls.back(), "disconnect");
    EXPECT_EQ(station.live.live_active, 0);
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
}  // namespace kx
