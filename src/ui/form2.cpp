#include "ui/form2.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <optional>
#include <string>

#include "common/number_text.h"
#include "settings/camera_kinds.h"
#include "settings/field_rules.h"
#include "ui/window_layout.h"

namespace kx {

namespace {

constexpr int form2_width_twips = 8790;
constexpr int form2_height_twips = 5430;

constexpr const char* wait_out_of_range_message = " ウエイト時間は-32768～32767秒";
constexpr const char* exposure_too_long_message = " シャッター時間は32767ミリ秒以下";
constexpr const char* set_point_out_of_range_message = " 設定温度は-100～50℃";

using K = ControlKind;

// The dialog as drawn: frames first, then what stands in each, in twips relative to the parent.
// Label1's left edge is set after building so the column heads stand over the addresses.
constexpr ControlRow form2_layout[] = {
    {K::frame, "Frame1", nullptr, "Parallel port address", 120, 120, 2055, 2055},
    {K::label, "Label1", "Frame1", "   data  stat cont", 0, 300, 0, 270},
    {K::option, "Option1", "Frame1", " : 278  279  27a", 120, 600, 1875, 300},
    {K::option, "Option2", "Frame1", " : 378  379  37a", 120, 960, 1875, 300},
    {K::option, "Option3", "Frame1", " : 3bc  3bd  3be", 120, 1320, 1875, 300},
    {K::frame, "Frame10", nullptr, "CCD Head", 2280, 120, 1095, 1095},
    {K::option, "Option8", "Frame10", "KX-S", 120, 300, 855, 285},
    {K::option, "Option9", "Frame10", "KX-L", 120, 660, 855, 285},
    {K::frame, "Frame3", nullptr, "CPU Uint", 3480, 120, 1095, 1095},
    {K::option, "Option4", "Frame3", "PB-S", 120, 300, 855, 285},
    {K::option, "Option5", "Frame3", "PB-L", 120, 660, 855, 285},
    {K::frame, "Frame5", nullptr, "Temperature", 4680, 120, 2055, 615},
    {K::label, "Label3", "Frame5", "設定", 120, 270, 480, 255},
    {K::box, "Text2", "Frame5", "-10", 600, 240, 975, 285},
    {K::label, "Label4", "Frame5", "℃", 1650, 270, 330, 255},
    {K::frame, "Frame8", nullptr, "露出時間", 4680, 840, 2055, 615},
    {K::box, "Text3", "Frame8", "10", 600, 240, 975, 285},
    {K::label, "Label2", "Frame8", "ﾐﾘ秒", 1650, 270, 390, 255},
    {K::frame, "Frame11", nullptr, "ウエイト時間", 4680, 1560, 2055, 615},
    {K::box, "Text9", "Frame11", "0", 600, 240, 975, 285},
    {K::label, "Label11", "Frame11", "秒", 1650, 270, 330, 255},
    {K::frame, "Frame7", nullptr, "ビニング", 6840, 1200, 1815, 975},
    {K::option, "Option6", "Frame7", " ビニング なし", 120, 270, 1620, 285},
    {K::option, "Option7", "Frame7", " ビニング 2x2", 120, 600, 1620, 285},
    {K::frame, "Frame2", nullptr, "Display", 2280, 1320, 2295, 855},
    {K::wrapping_check, "Check1", "Frame2", "連続撮影でﾀﾞｰｸ除去して表示", 90, 270, 2160, 510},
    {K::frame, "Frame4", nullptr, "自動保存ファイル名(拡張子はbmp)", 120, 2280, 8535, 1095},
    {K::label, "Label9", "Frame4", "File Name", 120, 315, 1050, 255},
    {K::box, "Text1", "Frame4", "kx-s_file.bmp", 1200, 270, 2850, 285},
    {K::label, "Label10", "Frame4", "Folder Name", 120, 675, 1050, 255},
    {K::box, "Text8", "Frame4", "c:\\", 1200, 630, 2850, 285},
    {K::option, "Option10", "Frame4", "固定のファイル名", 4320, 225, 1950, 270},
    {K::option, "Option11", "Frame4", "連番のファイル名", 4320, 495, 1950, 270},
    {K::option, "Option12", "Frame4", "時刻のファイル名", 4320, 765, 1950, 270},
    {K::check, "Check2", "Frame4", "固定ファイル名でFTP", 6360, 225, 2070, 270},
    {K::frame, "Frame6", nullptr, "FTP", 120, 3480, 8535, 1815},
    {K::label, "Label8", "Frame6", "Letter of Screen", 120, 315, 1410, 255},
    {K::box, "Text7", "Frame6", "Tokyo", 1560, 270, 6855, 285},
    {K::label, "Label5", "Frame6", "server name", 120, 705, 1410, 255},
    {K::box, "Text4", "Frame6", "ftp.example.net", 1560, 660, 3180, 285},
    {K::label, "Label6", "Frame6", "account", 120, 1065, 1410, 255},
    {K::masked_box, "Text5", "Frame6", "account", 1560, 1020, 3180, 285},
    {K::label, "Label7", "Frame6", "password", 120, 1425, 1410, 255},
    {K::masked_box, "Text6", "Frame6", "password", 1560, 1380, 3180, 285},
    {K::frame, "Frame9", "Frame6", "Live", 4920, 600, 3495, 1095},
    {K::button, "Command3", "Frame9", "Start", 240, 360, 1320, 495},
    {K::button, "Command4", "Frame9", "Stop", 1920, 360, 1320, 495},
    // OK ends where Cancel begins rather than one pixel inside it.
    {K::button, "Command1", nullptr, "OK", 7200, 240, 1215, 360},
    {K::button, "Command2", nullptr, "Cancel", 7200, 600, 1215, 375},
};

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string text_of(const QLineEdit* box) { return box->text().toStdString(); }

QButtonGroup* group_of(QObject* owner, std::initializer_list<QRadioButton*> options) {
    auto* group = new QButtonGroup(owner);
    int id = 0;
    for (QRadioButton* option : options) group->addButton(option, id++);
    return group;
}

// Selects `option`, or none at all when it is null: an exclusive group refuses to give up its
// last checked button, so exclusivity is lifted while clearing.
void select_in(QButtonGroup* group, QAbstractButton* option) {
    if (option) {
        option->setChecked(true);
        return;
    }
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons()) button->setChecked(false);
    group->setExclusive(true);
}

// The font of the port columns: fixed pitch, so the addresses stand under their column heads.
// IPAGothic is the fixed-pitch sister of the dialog's Japanese font, with every Latin letter half
// an em wide; without it, the desktop's own fixed font does.
QFont port_column_font() {
    QFont font = QFontDatabase::hasFamily("IPAGothic")
                     ? QFont("IPAGothic")
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    return font;
}

}  // namespace

Form2::Form2(OperatorPanel& panel, Form2Actions actions, QWidget* parent)
    : QDialog(parent), panel_(panel), actions_(std::move(actions)) {
    setObjectName("Form2");
    setWindowTitle(QString::fromUtf8(form2_caption));
    // A fixed tool window with a close box only, kept out of the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(false);
    setFixedSize(px(form2_width_twips), px(form2_height_twips));
    use_window_font(this);

    build_controls(this, form2_layout);
    auto find = [this]<typename Widget>(Widget*& member, const char* name) {
        member = findChild<Widget*>(name);
    };
    find(Label1, "Label1"), find(Label5, "Label5"), find(Label6, "Label6");
    find(Label7, "Label7"), find(Label8, "Label8"), find(Label9, "Label9");
    find(Label10, "Label10");
    find(Option1, "Option1"), find(Option2, "Option2"), find(Option3, "Option3");
    find(Option4, "Option4"), find(Option5, "Option5"), find(Option6, "Option6");
    find(Option7, "Option7"), find(Option8, "Option8"), find(Option9, "Option9");
    find(Option10, "Option10"), find(Option11, "Option11"), find(Option12, "Option12");
    find(Text1, "Text1"), find(Text2, "Text2"), find(Text3, "Text3"), find(Text4, "Text4");
    find(Text5, "Text5"), find(Text6, "Text6"), find(Text7, "Text7"), find(Text8, "Text8");
    find(Text9, "Text9");
    find(Check1, "Check1"), find(Check2, "Check2");
    find(Command1, "Command1"), find(Command2, "Command2"), find(Command3, "Command3");
    find(Command4, "Command4");

    for (QWidget* column : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Option1),
                            static_cast<QWidget*>(Option2), static_cast<QWidget*>(Option3)}) {
        column->setFont(port_column_font());
    }
    // The heads line up with the addresses below the radio indicator: the head row starts one
    // character left of where the option texts start, so "stat" stands over "279".
    const int indicator =
        Option1->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, Option1) +
        Option1->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, Option1);
    const int column_width = QFontMetrics(Label1->font()).horizontalAdvance(' ');
    const int heads_left = Option1->x() + indicator - column_width;
    QWidget* frame1 = Label1->parentWidget();
    Label1->setGeometry(heads_left, px(300), frame1->width() - heads_left - px(60), px(270));

    port_group = group_of(this, {Option1, Option2, Option3});
    head_group = group_of(this, {Option8, Option9});
    cpu_group = group_of(this, {Option4, Option5});
    binning_group = group_of(this, {Option6, Option7});
    naming_group = group_of(this, {Option10, Option11, Option12});

    // Connected only after the design texts stand, so building the dialog sets nothing; from now
    // on every change of the box's text, typed or filled in, sets the set point at once.
    connect(Text2, &QLineEdit::textChanged, this, [this] { Text2_Change(); });
    connect(Option9, &QRadioButton::toggled, this, [this](bool on) {
        if (on) head_rule(true);
    });
    connect(Option8, &QRadioButton::toggled, this, [this](bool on) {
        if (on) head_rule(false);
    });
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Command3, &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
}

void Form2::open_dialog(const Settings& settings, TextEncoding encoding) {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    settings_ = settings;
    encoding_ = encoding;
    centre_on_screen();
    fill_from_settings();
    show();
    activateWindow();
}

void Form2::centre_on_screen() {
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}

// The order matters: the head option comes before controller and binning, so a record that pairs
// the KX-L head with PB-S or with no binning opens with that option selected though hidden.
void Form2::fill_from_settings() {
    const Settings s = settings_;
    QRadioButton* ports[] = {Option1, Option2, Option3};
    select_in(port_group,
              s.port_choice >= 1 && s.port_choice <= 3 ? ports[s.port_choice - 1] : nullptr);

    QRadioButton* head = holds(s.head_type, HeadType::kx_s) ? Option8 : Option9;
    const bool was_selected = head->isChecked();
    select_in(head_group, head);
    // Selecting runs the head rule as a click would; an option already selected sends no signal.
    if (was_selected) head_rule(head == Option9);

    select_in(cpu_group, holds(s.cpu_unit_type, ControllerType::pb_s) ? Option4 : Option5);
    Check1->setChecked(s.dark_subtract_in_grab == 1);
    select_in(binning_group, s.binning == 1 ? Option6 : Option7);
    Check2->setChecked(s.ftp_fixed_name == 1);
    QRadioButton* names[] = {Option10, Option11, Option12};
    select_in(naming_group,
              s.naming_mode >= 0 && s.naming_mode <= 2 ? names[s.naming_mode] : nullptr);

    Text1->setText(q(s.save_file_name));
    Text8->setText(q(s.save_folder));
    Text2->setText(q(shown_number(s.cooling_setpoint)));
    Text3->setText(q(shown_number(s.exposure_ms)));
    Text9->setText(q(shown_number(s.wait_seconds)));
    Text7->setText(q(s.screen_caption));
    Text4->setText(q(s.ftp_server));
    Text5->setText(q(s.ftp_account));
    Text6->setText(q(s.ftp_password));
}

// The KX-L head runs only with the PB-L controller and 2x2 binning; going back to KX-S offers the
// other choices again but leaves the selection to the operator.
void Form2::head_rule(bool kx_l_selected) {
    if (kx_l_selected) {
        Option5->setChecked(true);
        Option7->setChecked(true);
        Option4->setVisible(false);
        Option6->setVisible(false);
    } else {
        Option4->setVisible(true);
        Option6->setVisible(true);
    }
}

// The set point follows the box as it is typed; the next start of cooling uses it, and neither
// OK nor Cancel has a say. A number the cooler does not take leaves the last good one.
void Form2::Text2_Change() {
    const std::optional<double> set_point =
        real_value(Field::cooling_setpoint, read_number(text_of(Text2)));
    if (!set_point) return;
    settings_.cooling_setpoint = *set_point;
    if (actions_.set_point_typed) actions_.set_point_typed(*set_point);
}

void Form2::Command1_Click() {
    // Everything is checked before anything is taken, so a refusal leaves the settings whole.
    // Below 8 before rounding: 7.9 ms is refused, though it would round to 8.
    const double exposure = read_number(text_of(Text3));
    if (exposure < shortest_exposure_ms) {
        panel_.set_status(exposure_too_short_message);
        return;
    }
    const std::optional<std::int16_t> exposure_ms = whole_value(Field::exposure_ms, exposure);
    if (!exposure_ms) {
        panel_.set_status(exposure_too_long_message);
        return;
    }
    const std::optional<std::int16_t> wait_seconds =
        whole_value(Field::wait_seconds, read_number(text_of(Text9)));
    if (!wait_seconds) {
        panel_.set_status(wait_out_of_range_message);
        return;
    }
    if (!real_value(Field::cooling_setpoint, read_number(text_of(Text2)))) {
        panel_.set_status(set_point_out_of_range_message);
        return;
    }
    const std::pair<QLineEdit*, QLabel*> texts[] = {{Text1, Label9}, {Text8, Label10},
                                                    {Text7, Label8}, {Text4, Label5},
                                                    {Text5, Label6}, {Text6, Label7}};
    for (const auto& [box, label] : texts) {
        if (const std::optional<std::string> refusal = text_refusal(text_of(box), encoding_)) {
            panel_.set_status(" " + label->text().toStdString() + ": " + *refusal);
            return;
        }
    }

    Settings s = settings_;
    s.exposure_ms = *exposure_ms;
    s.wait_seconds = *wait_seconds;
    if (QAbstractButton* port = port_group->checkedButton()) {
        s.port_choice = static_cast<std::int16_t>(port_group->id(port) + 1);
    }
    s.head_type = code(Option8->isChecked() ? HeadType::kx_s : HeadType::kx_l);
    s.cpu_unit_type = code(Option4->isChecked() ? ControllerType::pb_s : ControllerType::pb_l);
    s.binning = Option6->isChecked() ? 1 : 2;
    if (QAbstractButton* naming = naming_group->checkedButton()) {
        s.naming_mode = static_cast<std::int16_t>(naming_group->id(naming));
    }
    s.dark_subtract_in_grab = Check1->isChecked() ? 1 : 0;
    s.ftp_fixed_name = Check2->isChecked() ? 1 : 0;
    s.save_file_name = text_of(Text1);
    s.save_folder = text_of(Text8);
    s.screen_caption = text_of(Text7);
    s.ftp_server = text_of(Text4);
    s.ftp_account = text_of(Text5);
    s.ftp_password = text_of(Text6);

    settings_ = s;
    if (actions_.confirmed) actions_.confirmed(s);
    hide();
}

void Form2::Command2_Click() { hide(); }

// Live takes the login as it stands in the boxes now, confirmed with OK or not.
void Form2::Command3_Click() {
    if (actions_.live_start) actions_.live_start(text_of(Text4), text_of(Text5), text_of(Text6));
}

void Form2::Command4_Click() {
    if (actions_.live_stop) actions_.live_stop();
}

}  // namespace kx
