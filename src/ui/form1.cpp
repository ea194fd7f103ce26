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
#include <memory>
#include <optional>

#include "acquisition/apply_settings.h"
#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "acquisition/frame_files.h"
#include "camera/port_set.h"
#include "common/errors.h"
#include "common/number_text.h"
#include "display/rendering.h"
#include "output/live.h"
#include "settings/settings_file.h"
#include "settings/text_encoding.h"
#include "settings/user_options.h"
#include "ui/form2.h"
#include "ui/form9.h"
#include "ui/window_layout.h"

namespace kx {

namespace {

// The controls above the image area; Picture1 stands below them at (120, 480).
constexpr ControlRow form1_layout[] = {
    {ControlKind::label, "Label2", nullptr, "Status", 120, 120, 495, 255},
    {ControlKind::box, "Text7", nullptr, "", 720, 120, 3735, 285},
    {ControlKind::label, "Label1", nullptr, "", 4560, 120, 1215, 255},
};

constexpr const char* settings_held_message = " 設定は次のフレームから有効";

QString q(const std::string& text) { return QString::fromStdString(text); }

// The caption and the frame a classic window adds around its client area, in pixels.
constexpr int frame_border = 4;
constexpr int caption_height = 23;

}  // namespace

PictureArea::PictureArea(std::function<void(float, float)> on_move, QWidget* parent)
    : QWidget(parent), on_move_(std::move(on_move)) {
    setObjectName("Picture1");
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(picture_back_colour));
    painter.drawImage(0, 0, shown_);
}

void PictureArea::show(const QImage& picture) {
    shown_ = picture;
    repaint();
}

void PictureArea::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    on_move_(static_cast<float>(at.x()), static_cast<float>(at.y()));
}

Form1::Form1(Port& port, FtpClient& ftp, std::filesystem::path settings_path, QWidget* parent)
    : QMainWindow(parent),
      bridge_(
          *this, *this, [this] { return runner_.station().picture.image; },
          [this](const QImage& picture) {
              // Settings a capture took at a frame boundary may have resized the picture.
              if (Picture1->size() != picture.size()) fit_window_to_picture(picture.width());
              Picture1->show(picture);
          }),
      logging_panel_(bridge_, message_log_),
      runner_(port, logging_panel_, ftp),
      station_(runner_.station()) {
    station_.settings_path = std::move(settings_path);
    logging_panel_.password = [this] { return station_.settings.ftp_password; };
    setObjectName("Form1");
    setWindowTitle(QString());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(QIcon(":/kxlive.png"));
    use_window_font(this);

    auto* client = new QWidget(this);
    setCentralWidget(client);
    build_controls(client, form1_layout);
    Label2 = client->findChild<QLabel*>("Label2");
    Text7 = client->findChild<QLineEdit*>("Text7");
    Label1 = client->findChild<QLabel*>("Label1");
    Text7->setEnabled(false);
    {
        QPalette palette = Text7->palette();
        const QColor menu_colour = palette.color(QPalette::Window);
        palette.setColor(QPalette::Disabled, QPalette::Base, menu_colour);
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x40, 0x40, 0x40));
        Text7->setPalette(palette);
    }

    // The download's progress stands beside the status line while the pixels come in; the
    // image area's size decides where (size_image_area).
    progress_ = new QProgressBar(client);
    progress_->setObjectName("download_progress");
    progress_->setTextVisible(false);
    progress_->hide();
    // While the controller exposes, the bar counts the exposure down with the time left on it.
    exposure_countdown_ = new QTimer(this);
    exposure_countdown_->setInterval(100);
    connect(exposure_countdown_, &QTimer::timeout, this, [this] { count_exposure_down(); });

    Picture1 = new PictureArea(
        [this](float x, float y) {
            // The size of the picture as the window shows it: the station's own picture may be
            // resized on its thread meanwhile. The frame's cells are a fixed buffer.
            const QSize shown = Picture1->shown_size();
            Label1->setText(q(pixel_readout(station_.frames, shown.width(), shown.height(), x, y)));
        },
        client);
    Picture1->move(px(120), px(480));

    build_menus();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(300);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });

    end_program = [this](int code) {
        // A station thread still held in a network call cannot be waited for: the process ends
        // without it (the settings file is only ever replaced whole, so nothing is half-written).
        if (!station_wound_down_) {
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

Form1::~Form1() {
    bridge_.set_closing();
    runner_.close(std::chrono::milliseconds::max());
}

bool Form1::settle(std::chrono::milliseconds bound) {
    const bool idle = runner_.wait_idle(bound);
    QCoreApplication::sendPostedEvents();
    return idle;
}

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
    // Exit is the window's own: it must not wait behind the station's command.
    auto* end = new QAction(QString::fromUtf8("終了"), file_menu);
    end->setObjectName("file_menu_end");
    file_menu->addAction(end);
    connect(end, &QAction::triggered, this, [this] { exit_program(); });
    menu_items_["file_menu_end"] = end;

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
    // Stop acts at once on a capture's long waits, not only at its next pause.
    auto* stop = new QAction(QString::fromUtf8("連続撮影停止"), exp_menu);
    stop->setObjectName("exp_menu_grab_stop");
    exp_menu->addAction(stop);
    connect(stop, &QAction::triggered, this, [this] { runner_.request_stop(); });
    menu_items_["exp_menu_grab_stop"] = stop;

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
    auto* bright = new QAction(QString::fromUtf8("手動設定"), manual_menu);
    bright->setObjectName("image_menu_display_manual_bright");
    manual_menu->addAction(bright);
    connect(bright, &QAction::triggered, this, [this] { show_histogram_dialog(); });
    menu_items_["image_menu_display_manual_bright"] = bright;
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
    // The settings to edit are the station's: read there, shown here.
    connect(config, &QAction::triggered, this, [this] {
        runner_.post([this](Station& station) {
            const Settings next = next_settings(station);
            QMetaObject::invokeMethod(
                this,
                [this, next] { settings_dialog()->open_dialog(next, settings_file_.encoding); },
                Qt::QueuedConnection);
        });
    });
    menu_items_["config_menu"] = config;

    // This program's own options, beside the settings of KXHOSTPC.INI.
    auto* options = new QAction(QString::fromUtf8("オプション"), bar);
    options->setObjectName("option_menu");
    bar->addAction(options);
    // The options are the station's: read there, shown here.
    connect(options, &QAction::triggered, this, [this] {
        runner_.post([this](Station& station) {
            const UserOptions current = station.options;
            QMetaObject::invokeMethod(
                this, [this, current] { options_dialog()->open_dialog(current); },
                Qt::QueuedConnection);
        });
    });
    menu_items_["option_menu"] = options;
}

QAction* Form1::menu_item(const std::string& name) const {
    const auto found = menu_items_.find(name);
    return found == menu_items_.end() ? nullptr : found->second;
}

// A menu command runs on the station's thread, after what was queued before it: at once when the
// station is idle, else at its next pause, so it never starts inside a port exchange.
void Form1::post_command(std::function<void()> handler) {
    runner_.post([handler = std::move(handler)](Station&) { handler(); });
}

Form2* Form1::settings_dialog() {
    if (!form2_) {
        Form2Actions actions;
        actions.confirmed = [this](const Settings& settings) { settings_confirmed(settings); };
        actions.set_point_typed = [this](double set_point) {
            post_command([this, set_point] {
                station_.settings.cooling_setpoint = set_point;
                if (station_.held_settings) station_.held_settings->cooling_setpoint = set_point;
            });
        };
        // The FTP connection is the station's: Live start and stop run on its thread, between
        // its commands, their message boxes holding it and not the window.
        actions.live_start = [this](const std::string& server, const std::string& account,
                                    const std::string& password) {
            // The file's encoding is the window's to know; the station gets the bytes.
            const TextEncoding encoding = settings_file_.encoding;
            post_command([this, server, account, password, encoding] {
                live_start(server, account, password, encoding);
            });
        };
        actions.live_stop = [this] {
            post_command([this] { stop_live(station_.live, station_.ftp, station_.panel); });
        };
        form2_ = new Form2(*this, std::move(actions), this);
    }
    return form2_;
}

void Form1::open_settings_dialog() {
    settings_dialog()->open_dialog(next_settings(station_), settings_file_.encoding);
}

// The server knows the login in the bytes the settings file holds it in, as every earlier version
// of this program sent it.
void Form1::live_start(const std::string& server, const std::string& account,
                       const std::string& password, TextEncoding encoding) {
    auto wire = [encoding](const std::string& text) {
        return encode_text(text, encoding).value_or(text);
    };
    start_live(station_.live, station_.ftp, station_.panel, wire(server), wire(account),
               wire(password));
}

// OK in the settings dialog: the file first, so what applies is what the next start reads; then
// the station; then the window and its status line.
void Form1::settings_confirmed(const Settings& settings) {
    std::string file_note;
    try {
        file_note = write_settings(settings_file_, settings);
    } catch (const FileWriteError& failure) {
        file_note = failure.what();
    }
    // The station takes them between its commands (a capture holds them for its next frame);
    // the window follows once they are taken.
    post_command([this, settings, file_note] {
        if (apply_settings(station_, settings) == SettingsTaken::now) {
            // The picture took its new size with the settings; it gets its stamp here, and the
            // window fits itself to it when the picture reaches it.
            show_status_summary();
            stamp_overlay(station_.picture, station_.settings, station_.panel.now(),
                          station_.panel);
            if (!file_note.empty()) station_.panel.set_status(file_note);
        } else {
            station_.panel.set_status(settings_held_message + file_note);
        }
    });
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
            station_.panel.set_status(failure.what());
            station_.panel.beep();
        }
    });
}

// On the station's thread; the file dialog is the window's, and the save goes back to the station.
void Form1::save_fits_command() {
    if (station_.picture.shown == ShownFrame::none) {
        station_.panel.set_status(no_frame_shown_message);
        return;
    }
    const std::string suggested = suggested_fits_path(station_).string();
    QMetaObject::invokeMethod(
        this,
        [this, suggested] {
            const std::string path = ask_fits_path(suggested);
            if (path.empty()) return;
            post_command([this, path] { save_shown_frame_fits(station_, path); });
        },
        Qt::QueuedConnection);
}

void Form1::use_user_folders(std::filesystem::path options_file,
                             std::filesystem::path data_folder) {
    options_path_ = std::move(options_file);
    station_.data_folder = std::move(data_folder);
}

// The histogram is counted on the station's thread, between its exchanges with the controller,
// so a frame coming in is never read half-written; the dialog opens once it is counted, and its
// OK draws on the station's thread too.
void Form1::show_histogram_dialog() {
    if (form9_) form9_->close();
    post_command([this] {
        auto loaded =
            std::make_shared<LoadedHistogram>(load_histogram(station_.display(), markers_));
        QMetaObject::invokeMethod(
            this,
            [this, loaded] {
                if (exiting_) return;
                if (form9_) form9_->close();
                form9_ = new Form9(
                    std::move(*loaded),
                    [this](std::function<void()> work) { post_command(std::move(work)); }, this);
                form9_->setAttribute(Qt::WA_DeleteOnClose);
                form9_->show();
            },
            Qt::QueuedConnection);
    });
}

void Form1::Form_Load() {
    title_text_.clear();
    move(0, 0);
    station_.camera.state.linked = 0;
    station_.grabbing = 0;
    station_.live.live_active = 0;
    station_.snapshot.sequence_counter = 0;
    const SettingsReadResult read = read_settings(station_.settings_path);
    settings_file_ = read.file;
    apply_settings(station_, read.settings);
    if (!options_path_.empty()) station_.options = read_user_options(options_path_);
    if (station_.settings.port_choice == 0) open_settings_dialog();
    select_port_set(station_.channel.port_set, station_.settings.port_choice);
    size_image_area();
    show_status_summary();
    // Which dark frame subtraction will use from the first frame on, or why the kept one is not.
    restore_kept_dark(station_);
    // A missing or damaged settings file is said after the summary so the operator sees it.
    if (!read.problem.empty()) station_.panel.set_status(read.problem);
    Picture1->show(station_.picture.image);
    runner_.start();
    Timer1->start();
}

void Form1::size_image_area() {
    size_picture(station_.picture, station_.settings);
    fit_window_to_picture(station_.picture.image.width());
    Picture1->show(station_.picture.image);
}

void Form1::fit_window_to_picture(int surface_width) {
    const PictureGeometry geometry = picture_geometry_for_surface(surface_width);
    const int width = geometry.window_width_twips / twips_per_pixel - 2 * frame_border;
    const int height =
        geometry.window_height_twips / twips_per_pixel - 2 * frame_border - caption_height;
    Picture1->resize(geometry.surface_width, geometry.surface_height);
    setFixedSize(width, height);
    // The small window has no room beside the pixel readout: the bar takes the readout's place,
    // which means nothing while a new frame comes in.
    const QRect beside = twips_rect(5820, 120, 2400, 255);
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
    const LocalTime t = now();
    clock_text_ = date_text(t) + " " + time_text(t);
    // "Live" and the last reading stand until the station answers this tick's query; an
    // exposure or a download may hold it back for a while.
    show_caption();
    // At most one query waits: ticks that fall due behind a long command are not piled up.
    constexpr int temperature_query = 1;
    runner_.post_coalesced(temperature_query, [this](Station& station) {
        const bool live = station.live.live_active == 1;
        std::optional<std::string> reading = std::string();  // none: the last one stands
        if (station.camera.state.linked == 1) {
            double celsius = 0;
            // An exposure given up by a Stop still owes its reply; a query now would wait for it.
            if (station.channel.reply_owed_later()) {
                reading.reset();
            } else if (station.camera.guarded(
                           [&] { celsius = station.camera.query_temperature(); })) {
                // A reply without a number is no reading of 0 degrees; the log says what came
                // instead.
                reading = station.camera.temperature_reply_is_number()
                              ? shown_number(celsius) + "deg"
                              : std::string(" ?deg");
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, live, reading] {
                live_text_ = live ? "Live " : "";
                if (reading) temperature_text_ = *reading;
                show_caption();
            },
            Qt::QueuedConnection);
    });
}

void Form1::show_caption() {
    title_text_ = live_text_ + clock_text_ + temperature_text_;
    setWindowTitle(q(title_text_));
}

void Form1::exit_program() {
    if (exiting_) return;
    exiting_ = true;
    if (form2_) form2_->close();
    if (form9_) form9_->close();
    if (options_dialog_) options_dialog_->close();
    Timer1->stop();
    hide();
    // The station gives up what it waits for (the port goes back to idle, an upload's temporary
    // file is removed), closes the FTP connection and ends; the whole within the close's bound.
    bridge_.set_closing();
    constexpr std::chrono::milliseconds close_bound{1200};
    station_wound_down_ =
        runner_.close(close_bound, [](Station& station) { disconnect_on_exit(station.ftp); });
    if (end_program) end_program(0);
}

void Form1::closeEvent(QCloseEvent* event) {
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

// The station's pauses and waits are its runner's; the window has none of its own.
void Form1::let_events_run() { QCoreApplication::sendPostedEvents(); }

void Form1::wait_for_events(std::chrono::milliseconds) { QCoreApplication::sendPostedEvents(); }

void Form1::keep_alive() {}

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

void Form1::refresh_picture() { Picture1->show(station_.picture.image); }

void Form1::set_range_caption(const std::string& text) {
    menu_item("image_menu_display_manual_range")->setText(q(text));
}

void Form1::set_background_caption(const std::string& text) {
    menu_item("image_menu_display_manual_background")->setText(q(text));
}

void Form1::show_progress(long done, long total) {
    exposure_countdown_->stop();
    progress_->setTextVisible(false);
    progress_->setMaximum(static_cast<int>(std::max(1L, total)));
    progress_->setValue(static_cast<int>(std::min(done, total)));
    progress_->show();
    progress_->repaint();
}

void Form1::hide_progress() {
    exposure_countdown_->stop();
    progress_->hide();
}

void Form1::show_exposure(std::chrono::milliseconds length) {
    exposure_end_ = std::chrono::steady_clock::now() + length;
    progress_->setMaximum(static_cast<int>(std::max<long long>(1, length.count())));
    progress_->setTextVisible(true);
    progress_->setAlignment(Qt::AlignCenter);
    count_exposure_down();
    progress_->show();
    exposure_countdown_->start();
}

void Form1::count_exposure_down() {
    using namespace std::chrono;
    const auto left = std::max(0ms, ceil<milliseconds>(exposure_end_ - steady_clock::now()));
    progress_->setValue(static_cast<int>(std::min<long long>(left.count(), progress_->maximum())));
    // Whole seconds left, rounded up: "露出 残り 20 秒" at the start, "0" once the controller
    // may answer.
    const long long seconds = (left.count() + 999) / 1000;
    progress_->setFormat(QString::fromUtf8("露出 残り %1 秒").arg(seconds));
}

}  // namespace kx
