/*
 * Drives the Form2 settings dialog as an operator would, through QTest key and mouse events, and
 * checks what it shows and what it reports. The areas covered are which named controls exist and
 * what they say, how each opening fills them from a Settings value, the head rule tying options
 * together, the temperature box's running set point, and what OK, Cancel, Start and Stop hand to
 * the main window. The fixture builds one Form2 per test with Form2Actions callbacks that only
 * append to vectors, so a test reads back, in order, everything the dialog reported. Looping tests
 * hide or close the form and clear those vectors before each case, so leftovers from one case
 * cannot satisfy the next.
 */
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
#include "ui/layout_checks.h"

namespace kx {
namespace {

// One recorded live action: what is "start" or "stop", and a stop carries three empty strings, so
// a stop can never pass for a start in the comparisons.
struct LiveCall {
    std::string what, server, account, password;
};

// Baseline every test starts from; cases change only the fields they test. The expected control
// states are read against these values: port_choice 2 shows as Option2, head_type 4 as Option8,
// cpu_unit_type 4 as Option4, binning 1 as Option6 and naming_mode 0 as Option10.
Settings typical_settings() {
    Settings s;
    s.dark_subtract_in_grab = 0;
    s.port_choice = 2;
    s.head_type = 4;
    s.cpu_unit_type = 4;
    s.binning = 1;
    // Negative numbers fill their box as typed ("-10"), while zero and positives get a leading
    // blank (" 10", " 0"), as the first opening case expects.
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

// Splits a blank-separated list of control names into a set, so a case can name its checked or
// hidden controls in one string and an unnamed control counts as clear or shown.
std::set<std::string> words(const char* text) {
    std::set<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) result.insert(word);
    return result;
}

// Every radio button and check box of the dialog; the opening cases check each one for checked and
// visible state, so a name left out here escapes those checks.
const char* const option_and_check_names[] = {
    "Option1", "Option2", "Option3",  "Option4",  "Option5",  "Option6", "Option7",
    "Option8", "Option9", "Option10", "Option11", "Option12", "Check1",  "Check2"};

class Form2Test : public ::testing::Test {
  protected:
    // Each callback only records, so a test learns what the dialog told the main window by reading
    // confirmed, set_points and live. The lambdas capture this, which the fixture outlives only
    // while form is alive.
    void SetUp() override {
        Form2Actions actions;
        actions.confirmed = [this](const Settings& taken) { confirmed.push_back(taken); };
        actions.set_point_typed = [this](double set_point) { set_points.push_back(set_point); };
        actions.live_start = [this](const std::string& server, const std::string& account,
                                    const std::string& password) {
            live.push_back({"start", server, account, password});
        };
        actions.live_stop = [this] { live.push_back({"stop", "", "", ""}); };
        form = std::make_unique<Form2>(panel, std::move(actions), nullptr);
    }
    // Destroys the form while panel and the recording vectors it reports into are still alive.
    void TearDown() override { form.reset(); }

    // Every test opens with UTF-8 except the one checking which texts the settings file's encoding
    // can hold.
    void open(const Settings& s, TextEncoding encoding = TextEncoding::utf8) {
        form->open_dialog(s, encoding);
    }

    // Finds a child by object name and type anywhere below the form; a miss records a failure
    // naming the control and returns null.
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
        // Focus and select-all first, so one Backspace clears whatever the box held before typing
        // starts.
        line->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        // keyClicks sends one key at a time, so handlers that react to each edit see every
        // intermediate text; TemperatureBoxAndCancel relies on "-3" and "-30" passing on the way
        // to "-300".
        QTest::keyClicks(line, typed);
    }
    void click(const char* name) {
        QAbstractButton* button = control<QAbstractButton>(name);
        // A hidden option must not be clicked by a test either. ASSERT_TRUE inside a void helper
        // only returns from the helper, so the calling test carries on after the failure.
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Collects what the form writes to the status line; tests read it with panel.status() and
    // clear panel.statuses between cases.
    test::RecordingPanel panel;
    std::vector<Settings> confirmed;
    std::vector<double> set_points;
    std::vector<LiveCall> live;
    std::unique_ptr<Form2> form;
};

// Every control of the dialog and what it says; the main window and the tests find them by these
// names. Nothing is cut off by its frame, no two controls cover each other, every caption fits.
TEST_F(Form2Test, ControlsCaptionsAndFit) {
    // parent is the object name of the direct parent widget, so both nesting and names are
    // checked; a null text accepts any non-empty caption.
    struct Case {
        const char* name;
        const char* kind;
        const char* parent;
        const char* text;
    };
    const Case cases[] = {
        {"Frame1", "QGroupBox", "Form2", "Parallel port address"},
        {"Label1", "QLabel", "Frame1", "   data  stat cont"},
        {"Option1", "QRadioButton", "Frame1", " : 278  279  27a"},
        {"Option2", "QRadioButton", "Frame1", " : 378  379  37a"},
        {"Option3", "QRadioButton", "Frame1", " : 3bc  3bd  3be"},
        {"Frame10", "QGroupBox", "Form2", "CCD Head"},
        {"Option8", "QRadioButton", "Frame10", "KX-S"},
        {"Option9", "QRadioButton", "Frame10", "KX-L"},
        {"Frame3", "QGroupBox", "Form2", "CPU Uint"},
        {"Option4", "QRadioButton", "Frame3", "PB-S"},
        {"Option5", "QRadioButton", "Frame3", "PB-L"},
        {"Frame5", "QGroupBox", "Form2", "Temperature"},
        {"Label3", "QLabel", "Frame5", "設定"},
        {"Text2", "QLineEdit", "Frame5", "-10"},
        {"Label4", "QLabel", "Frame5", "℃"},
        {"Frame8", "QGroupBox", "Form2", "露出時間"},
        {"Text3", "QLineEdit", "Frame8", "10"},
        {"Label2", "QLabel", "Frame8", "ﾐﾘ秒"},
        {"Frame11", "QGroupBox", "Form2", "ウエイト時間"},
        {"Text9", "QLineEdit", "Frame11", "0"},
        {"Label11", "QLabel", "Frame11", "秒"},
        {"Frame7", "QGroupBox", "Form2", "ビニング"},
        {"Option6", "QRadioButton", "Frame7", " ビニング なし"},
        {"Option7", "QRadioButton", "Frame7", " ビニング 2x2"},
        {"Frame2", "QGroupBox", "Form2", "Display"},
        {"Check1", "QCheckBox", "Frame2", "連続撮影でﾀﾞｰｸ除去して表示"},
        {"Frame4", "QGroupBox", "Form2", "自動保存ファイル名(拡張子はbmp)"},
        {"Label9", "QLabel", "Frame4", "File Name"},
        {"Text1", "QLineEdit", "Frame4", "kx-s_file.bmp"},
        {"Label10", "QLabel", "Frame4", "Folder Name"},
        {"Text8", "QLineEdit", "Frame4", "c:\\"},
        {"Option10", "QRadioButton", "Frame4", "固定のファイル名"},
        {"Option11", "QRadioButton", "Frame4", "連番のファイル名"},
        {"Option12", "QRadioButton", "Frame4", "時刻のファイル名"},
        {"Check2", "QCheckBox", "Frame4", "固定ファイル名でFTP"},
        {"Frame6", "QGroupBox", "Form2", "FTP"},
        {"Label8", "QLabel", "Frame6", "Letter of Screen"},
        {"Text7", "QLineEdit", "Frame6", nullptr},
        {"Label5", "QLabel", "Frame6", "server name"},
        {"Text4", "QLineEdit", "Frame6", nullptr},
        {"Label6", "QLabel", "Frame6", "account"},
        {"Text5", "QLineEdit", "Frame6", nullptr},
        {"Label7", "QLabel", "Frame6", "password"},
        {"Text6", "QLineEdit", "Frame6", nullptr},
        {"Frame9", "QGroupBox", "Frame6", "Live"},
        {"Command3", "QPushButton", "Frame9", "Start"},
        {"Command4", "QPushButton", "Frame9", "Stop"},
        {"Command1", "QPushButton", "Form2", "OK"},
        {"Command2", "QPushButton", "Form2", "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = control(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(c.kind));
        EXPECT_EQ(widget->parentWidget()->objectName(), c.parent);
        // Group boxes carry their caption in "title" and every other kind in "text", so one
        // property read covers labels, buttons and line edits.
        const char* text_property = widget->inherits("QGroupBox") ? "title" : "text";
        const QString shown = widget->property(text_property).toString();
        if (c.text) {
            EXPECT_EQ(shown, QString::fromUtf8(c.text));
        } else {
            EXPECT_FALSE(shown.isEmpty());  // a design text of our own choosing
        }
    }
    // Check1 is passed as the one named exception to the shared layout checks.
    test::expect_layout_sound(form.get(), {"Check1"});

    EXPECT_EQ(form->windowTitle(), "KX-S Live Camera ver 1.10 / Setting");
    // Equal minimum and maximum sizes fix the dialog at 586 x 362, so it cannot be resized.
    EXPECT_EQ(form->minimumSize(), QSize(586, 362));
    EXPECT_EQ(form->maximumSize(), QSize(586, 362));
    const Qt::WindowFlags flags = form->windowFlags();
    // Masking keeps only the window-type bits, so the type must be exactly a tool window whatever
    // hints are also set.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form->isModal());

    // The account and password boxes echo '*'; the echo character is asked of the style, which is
    // what draws it.
    for (const char* name : {"Text5", "Text6"}) {
        auto* box = control<QLineEdit>(name);
        EXPECT_EQ(box->echoMode(), QLineEdit::Password) << name;
        EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), '*')
            << name;
    }
    EXPECT_EQ(control<QLineEdit>("Text4")->echoMode(), QLineEdit::Normal);

    // 8.25 points is the expected size of the dialog's main font.
    EXPECT_EQ(form->font().family(), QString::fromUtf8("ＭＳ Ｐゴシック"));
    EXPECT_DOUBLE_EQ(form->font().pointSizeF(), 8.25);
    for (const char* name : {"Label1", "Option1", "Option2", "Option3"}) {
        SCOPED_TRACE(name);
        // Fixed pitch in fact: every character of the column heads and addresses is as wide as
        // a blank, so the addresses stand under their heads.
        const QFont font = control(name)->font();
        // QFontInfo reports the font actually matched, so this checks the resolved size rather
        // than the requested one.
        EXPECT_EQ(QFontInfo(font).pointSize(), 9);
        const QFontMetrics metrics(font);
        // Covers every character of the column heads ("data stat cont") and of the hexadecimal
        // addresses, plus the colon.
        for (const QChar c : QString(":0123456789abcdelnostx")) {
            EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(' ')) << c.toLatin1();
        }
    }
}

// Each opening fills every control from the settings it is given, whatever an earlier opening
// left in them.
TEST_F(Form2Test, OpeningFillsTheControlsFromSettings) {
    // texts names only the boxes a case cares about; the other boxes are left unchecked.
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        const char* checked;  // every option and check box not named here is clear
        const char* hidden;
        std::vector<std::pair<const char*, const char*>> texts;
    };
    // The cases run in order on one form, closing between openings, so "back to KX-S" follows a
    // KX-L case and proves that the hidden options come back.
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
             // Port 0 leaves all of Option1 to Option3 clear and naming mode 3 all of Option10 to
             // Option12. A set point of 0.5 shows as " .5", without its leading zero, and a wait
             // of -5 as "-5", without a blank.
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
        {"Japanese texts",
         [](Settings& s) { s.screen_caption = "国立天文台 三鷹", s.save_folder = "c:\\観測所\\"; },
         "Option2 Option8 Option4 Option6 Option10",
         "",
         {{"Text7", "国立天文台 三鷹"}, {"Text8", "c:\\観測所\\"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = typical_settings();
        c.change(settings);
        // Cleared per case so only set points reported while filling this opening are compared
        // below.
        set_points.clear();
        open(settings);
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
        for (const double set_point : set_points) EXPECT_EQ(set_point, settings.cooling_setpoint);
        // Closed so that the next call is a fresh opening and not the reopening of a visible
        // dialog, which keeps its edits.
        form->close();
    }
}

// Opening while the dialog is visible leaves the typed 250 and the KX-L choice in place; only
// after close does an opening reload from settings, giving " 99" and Option8 from head_type 4.
TEST_F(Form2Test, OpeningAnOpenDialogKeepsWhatWasTyped) {
    Settings settings = typical_settings();
    open(settings);
    type_into("Text3", "250");
    click("Option9");
    settings.exposure_ms = 99;
    open(settings);
    EXPECT_EQ(text("Text3"), "250");
    EXPECT_TRUE(checked("Option9"));

    form->close();
    open(settings);
    EXPECT_EQ(text("Text3"), " 99");
    EXPECT_TRUE(checked("Option8"));
}

// Clicking Option9 moves the choice to Option5 and Option7 and hides Option4 and Option6; clicking
// Option8 only shows them again and keeps the choice. Option6 is then clickable, and it clears
// Option7 as its radio partner.
TEST_F(Form2Test, HeadRuleBothWays) {
    open(typical_settings());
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

// The set point follows the box at once, as far as the cooler takes it; Cancel and the close box
// hand nothing back.
TEST_F(Form2Test, TemperatureBoxAndCancel) {
    // Two passes on the same form: the first closes with Cancel, the second with the window's
    // close box.
    for (const char* closing : {"Command2", "close box"}) {
        SCOPED_TRACE(closing);
        open(typical_settings());
        set_points.clear();
        type_into("Text2", "-");
        // A lone minus sign is reported as a set point of 0.
        EXPECT_EQ(set_points.back(), 0);
        type_into("Text2", "-2");
        EXPECT_EQ(set_points.back(), -2);
        type_into("Text2", "-300");  // "-3" and "-30" pass on the way; "-300" does not
        // -30 is the last typed prefix inside -100..50; "-300" lies outside, so no new value is
        // reported and the last one stands.
        EXPECT_EQ(set_points.back(), -30);
        type_into("Text2", "1e309");
        // "1e309" overflows a double, and the last value reported from the typed prefixes is 1.
        EXPECT_EQ(set_points.back(), 1);
        for (const double set_point : set_points) {
            EXPECT_TRUE(set_point >= -100 && set_point <= 50) << set_point;
        }
        // Edits made before closing; the emptiness check below shows that neither way of closing
        // passes them on.
        type_into("Text3", "500");
        click("Option3");

        if (std::string(closing) == "Command2") {
            click("Command2");
        } else {
            form->close();
        }
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(confirmed.empty());
    }
}

// OK reads the numbers through the field rules: a value outside them is refused, named on the
// status line, and the dialog stays with every edit in place.
TEST_F(Form2Test, OkChecksTheNumbers) {
    struct Case {
        const char* exposure;
        const char* wait;
        const char* set_point;
        int exposure_ms;  // 0: refused
        int wait_seconds;
        const char* message;
    };
    // Exposure rounds to the nearest integer, with halves going to the even neighbour: 8.5 gives
    // 8, 9.5 gives 10, and 32767.5 gives 32768, which is refused. Blanks inside the text are
    // ignored and trailing letters dropped (" 1 0 ms" gives 10). Letters alone read as 0, which is
    // refused for exposure but accepted as a wait.
    const Case cases[] = {
        {"7.9", "0", "-10", 0, 0, " シャッター時間は8ミリ秒以上"},
        {"abc", "0", "-10", 0, 0, " シャッター時間は8ミリ秒以上"},
        {"-5", "0", "-10", 0, 0, " シャッター時間は8ミリ秒以上"},
        {"", "0", "-10", 0, 0, " シャッター時間は8ミリ秒以上"},
        {"8", "0", "-10", 8, 0, nullptr},
        {"8.5", "0", "-10", 8, 0, nullptr},
        {"9.5", "0", "-10", 10, 0, nullptr},
        {" 1 0 ms", "0", "-10", 10, 0, nullptr},
        {"32767", "0", "-10", 32767, 0, nullptr},
        {"40000", "0", "-10", 0, 0, " シャッター時間は32767ミリ秒以下"},
        {"32767.5", "0", "-10", 0, 0, " シャッター時間は32767ミリ秒以下"},
        {"10", "-5", "-10", 10, -5, nullptr},
        {"10", "abc", "-10", 10, 0, nullptr},
        {"10", "40000", "-10", 0, 0, " ウエイト時間は-32768～32767秒"},
        {"10", "-32769", "-10", 0, 0, " ウエイト時間は-32768～32767秒"},
        {"10", "0", "-300", 0, 0, " 設定温度は-100～50℃"},
        {"10", "0", "1e309", 0, 0, " 設定温度は-100～50℃"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exposure) + " / " + c.wait + " / " + c.set_point);
        Settings settings = typical_settings();
        // Values unlike any case's input, so an accepted value visibly came from the boxes.
        settings.exposure_ms = 77;
        settings.wait_seconds = 7;
        confirmed.clear();
        panel.statuses.clear();
        // Hidden, not closed, so a refused case's still-open dialog gets a fresh opening.
        form->hide();
        open(settings);
        type_into("Text3", QString::fromUtf8(c.exposure));
        type_into("Text9", QString::fromUtf8(c.wait));
        type_into("Text2", QString::fromUtf8(c.set_point));
        click("Command1");

        if (c.exposure_ms == 0) {
            // A refusal writes its message to the status line, keeps the dialog open with the
            // typed text intact, and confirms nothing.
            EXPECT_EQ(panel.status(), c.message);
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(text("Text3"), QString::fromUtf8(c.exposure));
            EXPECT_TRUE(confirmed.empty());
        } else {
            EXPECT_FALSE(form->isVisible());
            ASSERT_EQ(confirmed.size(), 1u);
            EXPECT_EQ(confirmed[0].exposure_ms, c.exposure_ms);
            EXPECT_EQ(confirmed[0].wait_seconds, c.wait_seconds);
        }
    }
}

// OK hands back every control as one Settings value, then closes.
TEST_F(Form2Test, OkHandsBackEverything) {
    open(typical_settings());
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
    type_into("Text6", "p\"w");

    // Option3 gives port_choice 3 and Option12 naming_mode 2. Option9 gives head_type 16, and
    // through the head rule cpu_unit_type 16 and binning 2.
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
    // A double quote inside a password is taken; only a leading quote, or a quote in a text that
    // must be quoted, is refused.
    expected.ftp_password = "p\"w";

    click("Command1");
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], expected);
    EXPECT_FALSE(form->isVisible());
}

// What the dialog cannot show (no port, an unknown naming mode, a pairing the head rule would not
// make) goes back untouched.
TEST_F(Form2Test, OkKeepsValuesTheDialogDoesNotShow) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
    };
    const Case cases[] = {
        {"no port chosen", [](Settings& s) { s.port_choice = 0; }},
        {"naming mode 3", [](Settings& s) { s.naming_mode = 3; }},
        {"KX-L with PB-S and no binning", [](Settings& s) { s.head_type = 16; }},
    };
    // Opening and pressing OK untouched must return the input exactly, including port 0, naming
    // mode 3 and KX-L paired with PB-S and no binning.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = typical_settings();
        c.change(settings);
        confirmed.clear();
        open(settings);
        click("Command1");
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_EQ(confirmed[0], settings);
    }
}

// Only what the settings file cannot give back is refused, naming the box: a line end, a leading
// double quote, a quote in a text that must be quoted, a character the file's encoding lacks.
TEST_F(Form2Test, OkRefusesTextsTheFileCannotHold) {
    struct Case {
        const char* box;
        const char* label;
        // A QString, so cases can hold line ends and characters outside the Basic Multilingual
        // Plane; label is the caption the refusal message must start with.
        QString value;
        TextEncoding encoding;
        bool refused;
    };
    const Case cases[] = {
        {"Text1", "File Name", "\"m31.bmp", TextEncoding::utf8, true},
        {"Text8", "Folder Name", "\"/data\"", TextEncoding::utf8, true},
        {"Text7", "Letter of Screen", "a\"b, c", TextEncoding::utf8, true},
        {"Text4", "server name", "ftp\"x ", TextEncoding::utf8, true},
        {"Text6", "password", "pass\nword", TextEncoding::utf8, true},
        {"Text7", "Letter of Screen", "two\rlines", TextEncoding::utf8, true},
        {"Text7", "Letter of Screen", QString::fromUtf8("望遠鏡🔭"), TextEncoding::shift_jis, true},
        {"Text5", "account", QString::fromUtf8("観測"), TextEncoding::latin1, true},
        {"Text6", "password", "pa\"ss", TextEncoding::utf8, false},
        {"Text7", "Letter of Screen", QString::fromUtf8("三鷹"), TextEncoding::shift_jis, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box + std::string(" ") + c.value.toStdString());
        confirmed.clear();
        panel.statuses.clear();
        form->hide();
        open(typical_settings(), c.encoding);
        // setText places the value whole, line ends included, without the key-by-key typing used
        // elsewhere.
        control<QLineEdit>(c.box)->setText(c.value);
        click("Command1");

        if (c.refused) {
            EXPECT_TRUE(form->isVisible());
            // rfind at position 0 tests for a prefix: the status must begin with a blank and the
            // box's label.
            EXPECT_EQ(panel.status().rfind(std::string(" ") + c.label, 0), 0u) << panel.status();
            EXPECT_TRUE(confirmed.empty());
        } else {
            EXPECT_FALSE(form->isVisible());
            ASSERT_EQ(confirmed.size(), 1u);
        }
    }
}

// Start hands over the login as it stands in the boxes, confirmed or not; Stop only asks.
TEST_F(Form2Test, LiveStartAndStopGoToTheMainWindow) {
    open(typical_settings());
    type_into("Text4", "ftp.kx.test");
    type_into("Text5", "obs");
    type_into("Text6", "typed-only");
    // Start reports the login as it stands in the boxes, without any OK.
    click("Command3");
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].what, "start");
    EXPECT_EQ(live[0].server, "ftp.kx.test");
    EXPECT_EQ(live[0].account, "obs");
    EXPECT_EQ(live[0].password, "typed-only");
    click("Command4");
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1].what, "stop");
    // Neither Start nor Stop closes the dialog or confirms the settings.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(confirmed.empty());
}

}  // namespace
}  // namespace kx
