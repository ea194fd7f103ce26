#include "ui/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <cstdlib>

#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "acquisition/frame_files.h"
#include "camera/port_set.h"
#include "common/errors.h"
#include "common/number_text.h"
#include "display/rendering.h"
#include "output/live.h"
#include "settings/settings_file.h"
#include "settings/user_options.h"
#include "ui/form2.h"
#include "ui/form9.h"

namespace kx {

namespace {

constexpr int twips_per_pixel = 15;
int px(int twips) { return (twips + twips_per_pixel - 1) / twips_per_pixel; }

QString q(const std::string& text) { return QString::fromStdString(text); }

// The caption and the frame a classic window adds around its client area, in pixels.
constexpr int frame_border = 4;
constexpr int caption_height = 23;

}  // namespace

PictureArea::PictureArea(Picture& picture, std::function<void(float, float)> on_move,
                         QWidget* parent)
    : QWidget(parent), picture_(picture), on_move_(std::move(on_move)) {
    setObjectName("Picture1");
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(picture_back_colour));
    painter.drawImage(0, 0, picture_.image);
}

void PictureArea::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    on_move_(static_cast<float>(at.x()), static_cast<float>(at.y()));
}

Form1::Form1(Port& port, FtpClient& ftp, std::filesystem::path settings_path, QWidget* parent)
    : QMainWindow(parent),
      logging_panel_(*this, message_log_),
      station_(port, logging_panel_, ftp) {
    station_.settings_path = std::move(settings_path);
    logging_panel_.password = [this] { return station_.settings.ftp_password; };
    setObjectName("Form1");
    setWindowTitle(QString());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(QIcon(":/kxlive.png"));
    QFont font(QString::fromUtf8("ＭＳ Ｐゴシック"));
    font.setPointSizeF(8.25);
    setFont(font);

    auto* client = new QWidget(this);
    setCentralWidget(client);

    Label2 = new QLabel("Status", client);
    Label2->setObjectName("Label2");
    Label2->setGeometry(px(120), px(120), px(495), px(255));

    Text7 = new QLineEdit(client);
    Text7->setObjectName("Text7");
    Text7->setGeometry(px(720), px(120), px(3735), px(285));
    Text7->setEnabled(false);
    {
        QPalette palette = Text7->palette();
        const QColor menu_colour = palette.color(QPalette::Window);
        palette.setColor(QPalette::Disabled, QPalette::Base, menu_colour);
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x40, 0x40, 0x40));
        Text7->setPalette(palette);
    }

    Label1 = new QLabel(client);
    Label1->setObjectName("Label1");
    Label1->setGeometry(px(4560), px(120), px(1215), px(255));

    // The download's progress stands beside the status line while the pixels come in; the
    // image area's size decides where (size_image_area).
    progress_ = new QProgressBar(client);
    progress_->setObjectName("download_progress");
    progress_->setTextVisible(false);
    progress_->hide();

    Picture1 = new PictureArea(
        station_.picture,
        [this](float x, float y) {
            Label1->setText(q(pixel_readout(station_.frames, station_.picture, x, y)));
        },
        client);
    Picture1->move(px(120), px(480));

    build_menus();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(300);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });

    end_program = [this](int code) {
        // Inside a long command (a capture loop, a download pause) nothing may resume after the
        // exit, so the process ends here; at the top level the event loop simply stops.
        if (handler_depth_ > 0) {
            std::fflush(nullptr);
            std::_Exit(code);
        }
        QCoreApplication::exit(code);
    };
    ask_fits_path = [this](const std::string& suggested) {
        return QFileDialog::getSaveFileName(this, QString::fromUtf8("FITSで保存"), q(suggested),
                                            "FITS (*.fits *.fit *.fts)")
            .toStdString();
    };
}

Form1::~Form1() = default;

QAction* Form1::add_item(QMenu* menu, const char* name, const char* caption,
                         std::function<void()> handler) {
    auto* action = new QAction(QString::fromUtf8(caption), menu);
    action->setObjectName(name);
    menu->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, handler = std::move(handler)] { post_command(handler); });
    menu_items_[name] = action;
    return action;
}

void Form1::build_menus() {
    QMenuBar* bar = menuBar();
    Station& s = station_;

    QMenu* file_menu = bar->addMenu(QString::fromUtf8("ファイル"));
    file_menu->setObjectName("file_menu");
    menu_items_["file_menu"] = file_menu->menuAction();
    add_item(file_menu, "file_menu_save_fits", "FITSで保存", [this] { save_fits_command(); });
    file_menu->addSeparator();
    add_item(file_menu, "file_menu_end", "終了", [this] { exit_program(); });

    QMenu* camera_menu = bar->addMenu(QString::fromUtf8("カメラ"));
    camera_menu->setObjectName("camera_menu");
    menu_items_["camera_menu"] = camera_menu->menuAction();
    add_item(camera_menu, "camera_menu_link", "新規接続", [&s] { s.camera.link_new(); });
    add_item(camera_menu, "camera_menu_link_sumi", "接続済み", [&s] { s.camera.link_declare(); });
    add_item(camera_menu, "camera_menu_cool", "冷却開始", [&s] { s.camera.cooling_start(); });
    add_item(camera_menu, "camera_menu_cool_stop", "冷却停止", [&s] { s.camera.cooling_stop(); });

    QMenu* exp_menu = bar->addMenu(QString::fromUtf8("撮影"));
    exp_menu->setObjectName("exp_menu");
    menu_items_["exp_menu"] = exp_menu->menuAction();
    add_item(exp_menu, "exp_menu_one", "ライトフレーム撮影", [&s] { take_light_frame(s); });
    add_item(exp_menu, "exp_menu_dark", "ダークフレ－ム撮影", [&s] { take_dark_frame(s); });
    add_item(exp_menu, "exp_menu_grab", "連続撮影開始", [&s] { start_capture(s); });
    add_item(exp_menu, "exp_menu_grab_stop", "連続撮影停止", [&s] { stop_capture(s); });

    QMenu* image_menu = bar->addMenu(QString::fromUtf8("画像"));
    image_menu->setObjectName("image_menu");
    menu_items_["image_menu"] = image_menu->menuAction();
    QMenu* display_menu = image_menu->addMenu(QString::fromUtf8("ライトフレーム表示"));
    display_menu->setObjectName("image_menu_display");
    menu_items_["image_menu_display"] = display_menu->menuAction();
    add_item(display_menu, "image_menu_display_auto", "明るさ自動", [&s] {
        DisplayContext context = s.display();
        show_light_auto(context);
    });
    QMenu* manual_menu = display_menu->addMenu(QString::fromUtf8("明るさ設定"));
    manual_menu->setObjectName("image_menu_display_manual");
    menu_items_["image_menu_display_manual"] = manual_menu->menuAction();
    add_item(manual_menu, "image_menu_display_manual_bright", "手動設定",
             [this] { show_histogram_dialog(); });
    add_item(manual_menu, "image_menu_display_manual_range", "レンジ", [&s] {
        DisplayContext context = s.display();
        set_range_by_hand(context);
    });
    add_item(manual_menu, "image_menu_display_manual_background", "バックグランド", [&s] {
        DisplayContext context = s.display();
        set_background_by_hand(context);
    });
    add_item(image_menu, "image_menu_display_dark", "ダークフレーム表示", [&s] {
        DisplayContext context = s.display();
        show_dark(context);
    });
    add_item(image_menu, "image_menu_display_dark_sub", "ダーク除去して表示", [&s] {
        DisplayContext context = s.display();
        show_dark_subtracted(context);
    });

    // "設定" stands on the menu bar itself, with no menu of its own.
    auto* config = new QAction(QString::fromUtf8("設定"), bar);
    config->setObjectName("config_menu");
    bar->addAction(config);
    connect(config, &QAction::triggered, this,
            [this] { post_command([this] { settings_dialog()->open_dialog(); }); });
    menu_items_["config_menu"] = config;

    // This program's own options, beside the settings of KXHOSTPC.INI.
    auto* options = new QAction(QString::fromUtf8("オプション"), bar);
    options->setObjectName("option_menu");
    bar->addAction(options);
    connect(options, &QAction::triggered, this,
            [this] { post_command([this] { options_dialog()->open_dialog(station_.options); }); });
    menu_items_["option_menu"] = options;
}

QAction* Form1::menu_item(const std::string& name) const {
    const auto found = menu_items_.find(name);
    return found == menu_items_.end() ? nullptr : found->second;
}

// A menu command runs from the event loop rather than inside the menu's own click handling, so a
// long command (a capture) leaves the menus free for the commands that stop or nest in it. It
// must never start inside a port exchange: the controller would get its bytes in the middle of
// another command's reply. While an exchange waits, the command is held and tried again.
void Form1::post_command(std::function<void()> handler) {
    QTimer::singleShot(0, this, [this, handler = std::move(handler)]() mutable {
        if (station_.channel.busy()) {
            QTimer::singleShot(command_retry_ms, this,
                               [this, handler = std::move(handler)]() mutable {
                                   post_command(std::move(handler));
                               });
            return;
        }
        run_handler(handler);
    });
}

void Form1::run_handler(const std::function<void()>& handler) {
    ++handler_depth_;
    try {
        handler();
    } catch (const std::exception& failure) {
        // The core reports its own failures; anything reaching here is a fault, shown rather
        // than taking the program down with the operator's work.
        station_.panel.set_status(std::string(" エラー: ") + failure.what());
    }
    --handler_depth_;
}

Form2* Form1::settings_dialog() {
    if (!form2_)
        form2_ = new Form2(
            station_, [this] { apply_settings_to_window(); }, this);
    return form2_;
}

OptionsDialog* Form1::options_dialog() {
    if (!options_dialog_)
        options_dialog_ =
            new OptionsDialog([this](const UserOptions& edited) { apply_options(edited); }, this);
    return options_dialog_;
}

// Taken by the station between commands, like every other command, and kept in the user's
// configuration for the next run.
void Form1::apply_options(const UserOptions& edited) {
    post_command([this, edited] {
        station_.options = edited;
        if (options_path_.empty()) return;
        try {
            write_user_options(options_path_, edited);
        } catch (const FileWriteError& failure) {
            set_status(failure.what());
            beep();
        }
    });
}

void Form1::save_fits_command() {
    if (station_.picture.shown == ShownFrame::none) {
        set_status(no_frame_shown_message);
        return;
    }
    const std::string path = ask_fits_path(suggested_fits_path(station_).string());
    if (path.empty()) return;
    save_shown_frame_fits(station_, path);
}

void Form1::use_user_folders(std::filesystem::path options_file,
                             std::filesystem::path data_folder) {
    options_path_ = std::move(options_file);
    station_.data_folder = std::move(data_folder);
}

void Form1::show_histogram_dialog() {
    if (form9_) form9_->close();
    form9_ = new Form9(station_.display(), markers_, this);
    form9_->setAttribute(Qt::WA_DeleteOnClose);
    form9_->show();
}

void Form1::apply_settings_to_window() {
    size_image_area();
    show_status_summary();
    stamp_overlay(station_.picture, station_.settings, now(), *this);
}

void Form1::Form_Load() {
    title_text_.clear();
    move(0, 0);
    station_.camera.state.linked = 0;
    station_.grabbing = 0;
    station_.live.live_active = 0;
    station_.snapshot.sequence_counter = 0;
    const SettingsReadResult read = read_settings(station_.settings_path);
    station_.settings = read.settings;
    if (!options_path_.empty()) station_.options = read_user_options(options_path_);
    if (station_.settings.port_choice == 0) settings_dialog()->open_dialog();
    select_port_set(station_.channel.port_set, station_.settings.port_choice);
    size_image_area();
    show_status_summary();
    // Which dark frame subtraction will use from the first frame on, or why the kept one is not.
    restore_kept_dark(station_);
    // A missing or damaged settings file is said after the summary so the operator sees it.
    if (read.from_defaults) station_.panel.set_status(read.problem);
    Timer1->start();
}

void Form1::size_image_area() {
    const PictureGeometry geometry = picture_geometry(station_.settings);
    size_picture(station_.picture, station_.settings);
    const int width = geometry.window_width_twips / twips_per_pixel - 2 * frame_border;
    const int height =
        geometry.window_height_twips / twips_per_pixel - 2 * frame_border - caption_height;
    Picture1->resize(geometry.surface_width, geometry.surface_height);
    setFixedSize(width, height);
    // The small window has no room beside the pixel readout: the bar takes the readout's place,
    // which means nothing while a new frame comes in.
    const QRect beside(px(5820), px(120), px(2400), px(255));
    progress_->setGeometry(beside.right() < width - px(120) ? beside : Label1->geometry());
    Picture1->update();
    update();
}

void Form1::show_status_summary() {
    const Settings& s = station_.settings;
    station_.panel.set_status("");
    select_port_set(station_.channel.port_set, s.port_choice);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X",
                  static_cast<unsigned>(station_.channel.port_set.data_port));
    std::string summary = std::string("data address:") + hex;
    if (s.cpu_unit_type == 4) summary += " PB-S";
    if (s.cpu_unit_type == 16) summary += " PB-L";
    if (s.binning == 1) summary += " ﾋﾞﾆﾝｸﾞなし";
    if (s.binning == 2) summary += " ﾋﾞﾆﾝｸﾞあり";
    if (s.dark_subtract_in_grab == 1) summary += " Dark減算";
    station_.panel.set_status(summary);
}

void Form1::Timer1_Timer() {
    if (exit_pending_ && !station_.channel.busy()) {
        exit_program();
        return;
    }
    const LocalTime t = now();
    title_text_ = station_.live.live_active == 1 ? "Live " : "";
    title_text_ += date_text(t) + " " + time_text(t);
    setWindowTitle(q(title_text_));
    // While an exchange waits for a slow reply the clock still runs, but the port is not touched:
    // a "T" now would split that exchange.
    if (station_.camera.state.linked != 1) return;
    if (!station_.channel.busy()) {
        double celsius = 0;
        ++handler_depth_;
        const bool answered =
            station_.camera.guarded([&] { celsius = station_.camera.query_temperature(); });
        --handler_depth_;
        if (!answered) return;
        // A reply without a number is no reading of 0 degrees; the log says what came instead.
        temperature_text_ = station_.camera.temperature_reply_is_number()
                                ? shown_number(celsius) + "deg"
                                : std::string(" ?deg");
    }
    // Inside an exchange (a long exposure) the last reading stands rather than none at all.
    title_text_ += temperature_text_;
    setWindowTitle(q(title_text_));
}

void Form1::exit_program() {
    if (form2_) form2_->close();
    if (form9_) form9_->close();
    if (options_dialog_) options_dialog_->close();
    Timer1->stop();
    hide();
    disconnect_on_exit(station_.ftp);
    if (end_program) end_program(0);
}

void Form1::closeEvent(QCloseEvent* event) {
    // A close that arrives while an exchange waits on the controller is kept for the next tick,
    // so the exchange finishes whole.
    if (station_.channel.busy()) {
        exit_pending_ = true;
        event->ignore();
        return;
    }
    event->accept();
    exit_program();
}

// ---- operator panel ----

void Form1::set_status(const std::string& text) {
    Text7->setText(q(text));
    Text7->setToolTip(q(text));   // the whole of a message too long for the box
    Text7->setCursorPosition(0);  // the start of a long message is the part that matters
    // Painted now, not at the next pause: "FTP transmit" must stand while an upload holds the
    // window. A repaint runs no handler.
    Text7->repaint();
}

void Form1::let_events_run() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A menu click handled just now has posted its command; it comes due at this point, not at
    // the next one (a stop chosen before a download must end the loop without downloading).
    QCoreApplication::sendPostedEvents();
}

void Form1::wait_for_events(std::chrono::milliseconds limit) {
    // Sleep until an event comes (the 300 ms timer guarantees one) or the limit passes.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(static_cast<int>(limit.count()));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

void Form1::keep_alive() {
    // Repaints only: user input stays queued, and the timer skips its port query while busy.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Form1::message_box(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8("KX-S Live Camera"), q(text),
                    QMessageBox::Ok, this);
    box.exec();
}

std::string Form1::input_box(const std::string& prompt, const std::string& title,
                             const std::string& default_text) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, q(title), q(prompt), QLineEdit::Normal, q(default_text), &ok);
    return ok ? answer.toStdString() : std::string();
}

void Form1::set_hourglass(bool on) {
    if (on) {
        ++hourglass_depth_;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (hourglass_depth_ > 0) {
        --hourglass_depth_;
        QApplication::restoreOverrideCursor();
    }
}

void Form1::beep() { QApplication::beep(); }

void Form1::refresh_picture() { Picture1->repaint(); }

void Form1::set_range_caption(const std::string& text) {
    menu_item("image_menu_display_manual_range")->setText(q(text));
}

void Form1::set_background_caption(const std::string& text) {
    menu_item("image_menu_display_manual_background")->setText(q(text));
}

void Form1::show_progress(long done, long total) {
    progress_->setMaximum(static_cast<int>(std::max(1L, total)));
    progress_->setValue(static_cast<int>(std::min(done, total)));
    progress_->show();
    progress_->repaint();
}

void Form1::hide_progress() { progress_->hide(); }

}  // namespace kx
