#include "ui/observer_tools.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QChildEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "display/display_choice.h"
#include "ui/form1.h"
#include "ui/form9.h"
#include "ui/log_window.h"
#include "ui/temperature_window.h"

namespace kx {

namespace {

struct ModeEntry {
    DisplayMode mode;
    const char* name;
    const char* caption;
};
constexpr ModeEntry mode_entries[] = {
    {DisplayMode::automatic_levels, "image_menu_mode_auto", "明るさ自動（標準）"},
    {DisplayMode::sky_stretch, "image_menu_mode_sky", "天体用ストレッチ"},
    {DisplayMode::kept_levels, "image_menu_mode_kept", "手動設定の値を保つ"},
};

}  // namespace

ObserverTools::ObserverTools(Form1& window, std::unique_ptr<QSettings> user_settings)
    : QObject(&window), window_(window), user_settings_(std::move(user_settings)) {
    if (user_settings_) window_.station().display_choice = read_display_choice(*user_settings_);
    build_menus();
    // The histogram dialog is made anew each time it opens: watch for it to keep its OK.
    window_.installEventFilter(this);
}

ObserverTools::~ObserverTools() = default;

void ObserverTools::build_menus() {
    QMenu* image_menu = window_.menu_item("image_menu")->menu();
    image_menu->addSeparator();
    QMenu* modes = image_menu->addMenu(QString::fromUtf8("表示方式"));
    modes->setObjectName("image_menu_mode");
    modes_ = new QActionGroup(this);
    modes_->setExclusive(true);
    for (const ModeEntry& entry : mode_entries) {
        QAction* action = modes->addAction(QString::fromUtf8(entry.caption));
        action->setObjectName(entry.name);
        action->setCheckable(true);
        action->setChecked(window_.station().display_choice.mode == entry.mode);
        modes_->addAction(action);
        const DisplayMode mode = entry.mode;
        connect(action, &QAction::triggered, this, [this, mode] { choose_mode(mode); });
    }
    // A level typed while the kept levels are chosen is the one to keep.
    for (const char* typed :
         {"image_menu_display_manual_range", "image_menu_display_manual_background"}) {
        connect(window_.menu_item(typed), &QAction::triggered, this, [this] {
            // Posted after the window's own command, so it sees the typed value.
            window_.post_command([this] { keep_levels_if_kept(); });
        });
    }

    QMenu* view = window_.menuBar()->addMenu(QString::fromUtf8("表示"));
    view->setObjectName("view_menu");
    QAction* log = view->addAction(QString::fromUtf8("メッセージ記録"));
    log->setObjectName("view_menu_log");
    connect(log, &QAction::triggered, this, [this] {
        log_window()->show();
        log_window()->raise();
    });
    QAction* temperature = view->addAction(QString::fromUtf8("温度の記録"));
    temperature->setObjectName("view_menu_temperature");
    connect(temperature, &QAction::triggered, this, [this] {
        temperature_window()->show();
        temperature_window()->raise();
    });
}

QAction* ObserverTools::mode_action(DisplayMode mode) const {
    for (const ModeEntry& entry : mode_entries) {
        if (entry.mode == mode) return window_.findChild<QAction*>(entry.name);
    }
    return nullptr;
}

void ObserverTools::choose_mode(DisplayMode mode) {
    window_.post_command([this, mode] {
        Station& station = window_.station();
        station.display_choice.mode = mode;
        if (mode == DisplayMode::kept_levels)
            keep_current_levels(station.display_choice, station.levels);
        if (user_settings_) write_display_choice(*user_settings_, station.display_choice);
        // The frame on screen shows at once what later frames will look like.
        if (has_light_frame(station.frames)) {
            DisplayContext context = station.display();
            show_captured_light(context, station.display_choice);
        }
    });
}

void ObserverTools::keep_levels_if_kept() {
    Station& station = window_.station();
    if (station.display_choice.mode != DisplayMode::kept_levels) return;
    keep_current_levels(station.display_choice, station.levels);
    if (user_settings_) write_display_choice(*user_settings_, station.display_choice);
}

bool ObserverTools::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::ChildPolished) {
        auto* dialog = qobject_cast<Form9*>(static_cast<QChildEvent*>(event)->child());
        auto* ok = dialog ? dialog->findChild<QAbstractButton*>("Command1") : nullptr;
        if (ok && !ok->property("kx_kept_levels_hook").toBool()) {
            ok->setProperty("kx_kept_levels_hook", true);
            connect(ok, &QAbstractButton::clicked, this,
                    [this] { window_.post_command([this] { keep_levels_if_kept(); }); });
        }
    }
    return QObject::eventFilter(watched, event);
}

LogWindow* ObserverTools::log_window() {
    if (!log_window_) log_window_ = new LogWindow(window_.message_log(), &window_);
    return log_window_;
}

TemperatureWindow* ObserverTools::temperature_window() {
    if (!temperature_window_) {
        temperature_window_ =
            new TemperatureWindow(window_.station().camera.temperatures, &window_);
    }
    return temperature_window_;
}

void keep_frame_on_screen(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    QPoint corner = frame.topLeft();
    // The title bar matters most: the left and top edges win over the right and bottom ones.
    if (frame.right() > available.right()) corner.setX(available.right() - frame.width() + 1);
    if (frame.bottom() > available.bottom()) corner.setY(available.bottom() - frame.height() + 1);
    corner.setX(std::max(corner.x(), available.left()));
    corner.setY(std::max(corner.y(), available.top()));
    if (corner != frame.topLeft()) window.move(corner);  // move() places the frame's corner
}

namespace {

// Looks at a shown window every tenth of a second until the window manager has framed it (its
// frame then differs from its client area) or a few seconds have passed, then places it once.
// The frame comes when the manager gets to it, which a loaded desktop may take seconds over; a
// window without a manager (no frame at all) is left where it is.
class FramePlacement : public QObject {
  public:
    explicit FramePlacement(QWidget& window) : QObject(&window), window_(window) {
        auto* poll = new QTimer(this);
        poll->setInterval(poll_ms);
        connect(poll, &QTimer::timeout, this, [this] {
            waited_ms_ += poll_ms;
            const bool framed =
                window_.isVisible() && window_.frameGeometry() != window_.geometry();
            if (!framed && waited_ms_ < give_up_ms) return;
            keep_frame_on_screen(window_);
            deleteLater();
        });
        poll->start();
    }

  private:
    static constexpr int poll_ms = 100;
    static constexpr int give_up_ms = 5000;
    QWidget& window_;
    int waited_ms_ = 0;
};

}  // namespace

void keep_frame_on_screen_once_framed(QWidget& window) { new FramePlacement(window); }

}  // namespace kx
