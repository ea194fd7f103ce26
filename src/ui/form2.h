#pragma once
// The settings dialog: every persisted setting, and the Start / Stop buttons of Live publishing.
// It edits a copy of the settings and hands the result to the main window, which applies it and
// writes the file; the dialog itself touches neither the station nor the disk. Modeless; it keeps
// no state besides its controls, which are filled afresh at every opening. Controls carry their
// names (Frame1, Option1, Text2, Command3, ...) as object names.
#include <QDialog>
#include <functional>
#include <string>

#include "common/operator_panel.h"
#include "settings/settings.h"
#include "settings/text_encoding.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kx {

inline constexpr const char* form2_caption = "KX-S Live Camera ver 1.10 / Setting";
inline constexpr const char* exposure_too_short_message = " シャッター時間は8ミリ秒以上";

// What the main window does for the dialog.
struct Form2Actions {
    // OK took these settings: apply them, write the file, say what happened.
    std::function<void(const Settings&)> confirmed;
    // Every change of the temperature box's text that gives a set point the cooler accepts.
    std::function<void(double)> set_point_typed;
    // Live publishing with the login as it stands in the boxes now.
    std::function<void(const std::string& server, const std::string& account,
                       const std::string& password)>
        live_start;
    std::function<void()> live_stop;
};

class Form2 : public QDialog {
    Q_OBJECT
  public:
    Form2(OperatorPanel& panel, Form2Actions actions, QWidget* parent = nullptr);

    // The menu "設定" and the start-up without a port: an open dialog only comes to the front and
    // keeps what was typed; a closed one is filled from `settings`, centred and shown. Texts are
    // checked against what a file in `encoding` can hold.
    void open_dialog(const Settings& settings, TextEncoding encoding = TextEncoding::utf8);

  private:
    void fill_from_settings();
    void centre_on_screen();

    void head_rule(bool kx_l_selected);
    void Text2_Change();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();

    OperatorPanel& panel_;
    Form2Actions actions_;
    Settings settings_;  // what the dialog was opened with, and what the controls do not show
    TextEncoding encoding_ = TextEncoding::utf8;

    QLabel *Label1, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10;
    QRadioButton *Option1, *Option2, *Option3, *Option4, *Option5, *Option6, *Option7, *Option8,
        *Option9, *Option10, *Option11, *Option12;
    QLineEdit *Text1, *Text2, *Text3, *Text4, *Text5, *Text6, *Text7, *Text8, *Text9;
    QCheckBox *Check1, *Check2;
    QPushButton *Command1, *Command2, *Command3, *Command4;
    QButtonGroup *port_group, *head_group, *cpu_group, *binning_group, *naming_group;
};

}  // namespace kx
