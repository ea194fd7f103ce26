#pragma once
// The settings dialog: every persisted setting, and the Start / Stop buttons of Live publishing.
// Modeless; it keeps no state besides its controls, which are filled afresh at every opening.
// Controls carry their names (Frame1, Option1, Text2, Command3, ...) as object names.
#include <QDialog>
#include <functional>

#include "acquisition/station.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kx {

inline constexpr const char* form2_caption = "KX-S Live Camera ver 1.10 / Setting";
inline constexpr const char* exposure_too_short_message = " シャッター時間は8ミリ秒以上";

class Form2 : public QDialog {
    Q_OBJECT
  public:
    // `apply_to_main_window` is what the main window does once OK has taken the settings and
    // written the file: size and clear the image area, rewrite the status summary, stamp the
    // caption overlay.
    Form2(Station& station, std::function<void()> apply_to_main_window, QWidget* parent = nullptr);

    // The menu "設定" and the start-up without a port: an open dialog only comes to the front and
    // keeps what was typed; a closed one is filled from Settings, centred and shown.
    void open_dialog();

  private:
    void build_controls();
    void fill_from_settings();
    void centre_on_screen();

    void head_rule(bool kx_l_selected);
    void Text2_Change();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    // Runs a button's work; nothing thrown may escape into Qt's event dispatch.
    void run_guarded(const std::function<void()>& work);

    Station& station_;
    std::function<void()> apply_to_main_window_;

    QGroupBox *Frame1, *Frame2, *Frame3, *Frame4, *Frame5, *Frame6, *Frame7, *Frame8, *Frame9,
        *Frame10, *Frame11;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9,
        *Label10, *Label11;
    QRadioButton *Option1, *Option2, *Option3, *Option4, *Option5, *Option6, *Option7, *Option8,
        *Option9, *Option10, *Option11, *Option12;
    QLineEdit *Text1, *Text2, *Text3, *Text4, *Text5, *Text6, *Text7, *Text8, *Text9;
    QCheckBox *Check1, *Check2;
    QPushButton *Command1, *Command2, *Command3, *Command4;
    QButtonGroup *port_group, *head_group, *cpu_group, *binning_group, *naming_group;
};

}  // namespace kx
