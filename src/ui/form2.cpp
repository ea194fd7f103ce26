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
#include <QStyleOptionButton>
#include <QStylePainter>
#include <exception>
#include <optional>
#include <string>

#include "camera/port_set.h"
#include "common/errors.h"
#include "common/number_text.h"
#include "output/live.h"
#include "settings/settings_file.h"

namespace kx {

namespace {

// The dialog was laid out in twips; the screen has 15 twips to the pixel.
constexpr int twips_per_pixel = 15;
constexpr int px(int twips) { return twips / twips_per_pixel; }

constexpr int form2_width_twips = 8790;
constexpr int form2_height_twips = 5430;

constexpr const char* wait_out_of_range_message = " ウエイト時間は-32768～32767秒";
constexpr const char* exposure_too_long_message = " シャッター時間は32767ミリ秒以下";

QString q(const char* text) { return QString::fromUtf8(text); }
QString q(const std::string& text) { return QString::fromStdString(text); }
std::string text_of(const QLineEdit* box) { return box->text().toStdString(); }

void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

template <typename Widget>
Widget* make(QWidget* parent, const char* name, const char* text) {
    auto* widget = new Widget(q(text), parent);
    widget->setObjectName(name);
    return widget;
}

QLineEdit* make_box(QWidget* parent, const char* name, const char* design_text) {
    auto* box = new QLineEdit(q(design_text), parent);
    box->setObjectName(name);
    return box;
}

QPushButton* make_button(QWidget* parent, const char* name, const char* caption) {
    auto* button = make<QPushButton>(parent, name, caption);
    // Enter in a text box must not confirm the dialog: only a click on OK does.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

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

// A check box whose caption wraps onto a second line when the box is too narrow for it, as the
// dark-subtraction caption is in its small frame.
class WrappingCheckBox : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString caption = option.text;
        option.text.clear();
        painter.drawControl(QStyle::CE_CheckBox, option);
        QRect text_area = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
        text_area.setRight(width() - 1);
        painter.drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    }
    bool hitButton(const QPoint& at) const override { return rect().contains(at); }
};

}  // namespace

Form2::Form2(Station& station, std::function<void()> apply_to_main_window, QWidget* parent)
    : QDialog(parent), station_(station), apply_to_main_window_(std::move(apply_to_main_window)) {
    setObjectName("Form2");
    setWindowTitle(q(form2_caption));
    // A fixed tool window with a close box only, kept out of the task bar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(false);
    setFixedSize(px(form2_width_twips), px(form2_height_twips));
    QFont font(q("ＭＳ Ｐゴシック"));
    font.setPointSizeF(8.25);
    setFont(font);

    build_controls();

    // Connected only after the design texts stand, so building the dialog never touches the set
    // point; from now on every change of the box's text, typed or filled in, sets it at once.
    connect(Text2, &QLineEdit::textChanged, this, [this] { Text2_Change(); });
    connect(Option9, &QRadioButton::toggled, this, [this](bool on) {
        if (on) head_rule(true);
    });
    connect(Option8, &QRadioButton::toggled, this, [this](bool on) {
        if (on) head_rule(false);
    });
    connect(Command1, &QPushButton::clicked, this,
            [this] { run_guarded([this] { Command1_Click(); }); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Command3, &QPushButton::clicked, this,
            [this] { run_guarded([this] { Command3_Click(); }); });
    connect(Command4, &QPushButton::clicked, this,
            [this] { run_guarded([this] { Command4_Click(); }); });
}

void Form2::build_controls() {
    Frame1 = make<QGroupBox>(this, "Frame1", "Parallel port address");
    place(Frame1, 120, 120, 2055, 2055);
    Label1 = make<QLabel>(Frame1, "Label1", "   data  stat cont");
    Label1->setTextFormat(Qt::PlainText);
    Option1 = make<QRadioButton>(Frame1, "Option1", " : 278  279  27a");
    place(Option1, 120, 600, 1875, 300);
    Option2 = make<QRadioButton>(Frame1, "Option2", " : 378  379  37a");
    place(Option2, 120, 960, 1875, 300);
    Option3 = make<QRadioButton>(Frame1, "Option3", " : 3bc  3bd  3be");
    place(Option3, 120, 1320, 1875, 300);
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
    Label1->setGeometry(heads_left, px(300), Frame1->width() - heads_left - px(60), px(270));

    Frame10 = make<QGroupBox>(this, "Frame10", "CCD Head");
    place(Frame10, 2280, 120, 1095, 1095);
    Option8 = make<QRadioButton>(Frame10, "Option8", "KX-S");
    place(Option8, 120, 300, 855, 285);
    Option9 = make<QRadioButton>(Frame10, "Option9", "KX-L");
    place(Option9, 120, 660, 855, 285);

    Frame3 = make<QGroupBox>(this, "Frame3", "CPU Uint");
    place(Frame3, 3480, 120, 1095, 1095);
    Option4 = make<QRadioButton>(Frame3, "Option4", "PB-S");
    place(Option4, 120, 300, 855, 285);
    Option5 = make<QRadioButton>(Frame3, "Option5", "PB-L");
    place(Option5, 120, 660, 855, 285);

    Frame5 = make<QGroupBox>(this, "Frame5", "Temperature");
    place(Frame5, 4680, 120, 2055, 615);
    Label3 = make<QLabel>(Frame5, "Label3", "設定");
    place(Label3, 120, 270, 480, 255);
    Text2 = make_box(Frame5, "Text2", "-10");
    place(Text2, 600, 240, 975, 285);
    Label4 = make<QLabel>(Frame5, "Label4", "℃");
    place(Label4, 1650, 270, 330, 255);

    Frame8 = make<QGroupBox>(this, "Frame8", "露出時間");
    place(Frame8, 4680, 840, 2055, 615);
    Text3 = make_box(Frame8, "Text3", "10");
    place(Text3, 600, 240, 975, 285);
    Label2 = make<QLabel>(Frame8, "Label2", "ﾐﾘ秒");
    place(Label2, 1650, 270, 390, 255);

    Frame11 = make<QGroupBox>(this, "Frame11", "ウエイト時間");
    place(Frame11, 4680, 1560, 2055, 615);
    Text9 = make_box(Frame11, "Text9", "0");
    place(Text9, 600, 240, 975, 285);
    Label11 = make<QLabel>(Frame11, "Label11", "秒");
    place(Label11, 1650, 270, 330, 255);

    Frame7 = make<QGroupBox>(this, "Frame7", "ビニング");
    place(Frame7, 6840, 1200, 1815, 975);
    Option6 = make<QRadioButton>(Frame7, "Option6", " ビニング なし");
    place(Option6, 120, 270, 1620, 285);
    Option7 = make<QRadioButton>(Frame7, "Option7", " ビニング 2x2");
    place(Option7, 120, 600, 1620, 285);

    Frame2 = make<QGroupBox>(this, "Frame2", "Display");
    place(Frame2, 2280, 1320, 2295, 855);
    Check1 = make<WrappingCheckBox>(Frame2, "Check1", "連続撮影でﾀﾞｰｸ除去して表示");
    place(Check1, 90, 270, 2160, 510);

    Frame4 = make<QGroupBox>(this, "Frame4", "自動保存ファイル名(拡張子はbmp)");
    place(Frame4, 120, 2280, 8535, 1095);
    Label9 = make<QLabel>(Frame4, "Label9", "File Name");
    place(Label9, 120, 315, 1050, 255);
    Text1 = make_box(Frame4, "Text1", "kx-s_file.bmp");
    place(Text1, 1200, 270, 2850, 285);
    Label10 = make<QLabel>(Frame4, "Label10", "Folder Name");
    place(Label10, 120, 675, 1050, 255);
    Text8 = make_box(Frame4, "Text8", "c:\\");
    place(Text8, 1200, 630, 2850, 285);
    Option10 = make<QRadioButton>(Frame4, "Option10", "固定のファイル名");
    place(Option10, 4320, 225, 1950, 270);
    Option11 = make<QRadioButton>(Frame4, "Option11", "連番のファイル名");
    place(Option11, 4320, 495, 1950, 270);
    Option12 = make<QRadioButton>(Frame4, "Option12", "時刻のファイル名");
    place(Option12, 4320, 765, 1950, 270);
    Check2 = make<QCheckBox>(Frame4, "Check2", "固定ファイル名でFTP");
    place(Check2, 6360, 225, 2070, 270);

    Frame6 = make<QGroupBox>(this, "Frame6", "FTP");
    place(Frame6, 120, 3480, 8535, 1815);
    Label8 = make<QLabel>(Frame6, "Label8", "Letter of Screen");
    place(Label8, 120, 315, 1410, 255);
    Text7 = make_box(Frame6, "Text7", "Tokyo");
    place(Text7, 1560, 270, 6855, 285);
    Label5 = make<QLabel>(Frame6, "Label5", "server name");
    place(Label5, 120, 705, 1410, 255);
    Text4 = make_box(Frame6, "Text4", "ftp.example.net");
    place(Text4, 1560, 660, 3180, 285);
    Label6 = make<QLabel>(Frame6, "Label6", "account");
    place(Label6, 120, 1065, 1410, 255);
    Text5 = make_box(Frame6, "Text5", "account");
    place(Text5, 1560, 1020, 3180, 285);
    Text5->setEchoMode(QLineEdit::Password);
    Text5->setStyleSheet("lineedit-password-character: 42");  // every character as "*"
    Label7 = make<QLabel>(Frame6, "Label7", "password");
    place(Label7, 120, 1425, 1410, 255);
    Text6 = make_box(Frame6, "Text6", "password");
    place(Text6, 1560, 1380, 3180, 285);
    Text6->setEchoMode(QLineEdit::Password);
    Text6->setStyleSheet("lineedit-password-character: 42");  // every character as "*"
    Frame9 = make<QGroupBox>(Frame6, "Frame9", "Live");
    place(Frame9, 4920, 600, 3495, 1095);
    Command3 = make_button(Frame9, "Command3", "Start");
    place(Command3, 240, 360, 1320, 495);
    Command4 = make_button(Frame9, "Command4", "Stop");
    place(Command4, 1920, 360, 1320, 495);

    Command1 = make_button(this, "Command1", "OK");
    place(Command1, 7200, 240, 1215, 375);
    Command2 = make_button(this, "Command2", "Cancel");
    place(Command2, 7200, 600, 1215, 375);

    port_group = group_of(this, {Option1, Option2, Option3});
    head_group = group_of(this, {Option8, Option9});
    cpu_group = group_of(this, {Option4, Option5});
    binning_group = group_of(this, {Option6, Option7});
    naming_group = group_of(this, {Option10, Option11, Option12});
}

void Form2::open_dialog() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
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
    const Settings s = station_.settings;
    QRadioButton* ports[] = {Option1, Option2, Option3};
    select_in(port_group,
              s.port_choice >= 1 && s.port_choice <= 3 ? ports[s.port_choice - 1] : nullptr);

    QRadioButton* head = s.head_type == 4 ? Option8 : Option9;
    const bool was_selected = head->isChecked();
    select_in(head_group, head);
    // Selecting runs the head rule as a click would; an option already selected sends no signal.
    if (was_selected) head_rule(head == Option9);

    select_in(cpu_group, s.cpu_unit_type == 4 ? Option4 : Option5);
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
// OK nor Cancel has a say.
void Form2::Text2_Change() { station_.settings.cooling_setpoint = read_number(text_of(Text2)); }

void Form2::Command1_Click() {
    // Everything is checked before anything is taken, so a refusal leaves the settings whole.
    const double exposure = read_number(text_of(Text3));
    if (exposure < 8) {
        station_.panel.set_status(exposure_too_short_message);
        return;
    }
    const std::optional<std::int16_t> exposure_ms = to_int16(exposure);
    if (!exposure_ms) {
        station_.panel.set_status(exposure_too_long_message);
        return;
    }
    const std::optional<std::int16_t> wait_seconds = to_int16(read_number(text_of(Text9)));
    if (!wait_seconds) {
        station_.panel.set_status(wait_out_of_range_message);
        return;
    }
    const std::pair<QLineEdit*, QLabel*> texts[] = {{Text1, Label9}, {Text8, Label10},
                                                    {Text7, Label8}, {Text4, Label5},
                                                    {Text5, Label6}, {Text6, Label7}};
    for (const auto& [box, label] : texts) {
        if (!storable_text(text_of(box))) {
            station_.panel.set_status(" " + label->text().toStdString() +
                                      " に \" や改行は使えません");
            return;
        }
    }

    Settings& s = station_.settings;
    s.exposure_ms = *exposure_ms;
    s.wait_seconds = *wait_seconds;
    if (QAbstractButton* port = port_group->checkedButton()) {
        s.port_choice = static_cast<std::int16_t>(port_group->id(port) + 1);
        select_port_set(station_.channel.port_set, s.port_choice);
    }
    s.head_type = Option8->isChecked() ? 4 : 16;
    s.cpu_unit_type = Option4->isChecked() ? 4 : 16;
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

    // A file that could not be written does not hold the settings back: they apply now, and the
    // failure stays on the status line after the summary so the operator sees it.
    std::string write_failure;
    try {
        write_settings(station_.settings_path, s);
    } catch (const FileWriteError& error) {
        write_failure = error.what();
    }
    if (apply_to_main_window_) apply_to_main_window_();
    if (!write_failure.empty()) station_.panel.set_status(write_failure);
    hide();
}

void Form2::Command2_Click() { hide(); }

// Live takes the login as it stands in the boxes now, confirmed with OK or not.
void Form2::Command3_Click() {
    start_live(station_.live, station_.ftp, station_.panel, text_of(Text4), text_of(Text5),
               text_of(Text6));
}

void Form2::Command4_Click() { stop_live(station_.live, station_.ftp, station_.panel); }

void Form2::run_guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        station_.panel.set_status(failure.what());
    }
}

}  // namespace kx
