#pragma once
// What an observer needs beside the camera's own commands, installed into the main window: the
// "表示" menu with the message log and the temperature history, the display of captured frames
// ("表示方式" in the image menu: automatic levels, sky stretch, kept levels) kept in the user's
// configuration, and a first placement that shows the whole window, title bar included.
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <memory>

class QAction;
class QActionGroup;
class QWidget;

namespace kx {

class Form1;
class LogWindow;
class TemperatureWindow;
enum class DisplayMode;

class ObserverTools : public QObject {
    Q_OBJECT
  public:
    // `user_settings` holds the display choice; it is read now and written at every change.
    ObserverTools(Form1& window, std::unique_ptr<QSettings> user_settings);
    ~ObserverTools() override;

    LogWindow* log_window();
    TemperatureWindow* temperature_window();
    // The display mode menu's entry for a mode.
    QAction* mode_action(DisplayMode mode) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_menus();
    void choose_mode(DisplayMode mode);
    void keep_levels_if_kept();

    Form1& window_;
    std::unique_ptr<QSettings> user_settings_;
    QPointer<LogWindow> log_window_;
    QPointer<TemperatureWindow> temperature_window_;
    QActionGroup* modes_ = nullptr;
};

// Moves a shown top-level window so that its frame, title bar included, lies inside the
// available area of its screen (a window manager adds the frame only after the first show).
void keep_frame_on_screen(QWidget& window);
// The same once the window manager has framed a window just shown (or after a few seconds without
// a frame): placed at 0, 0 before its first show, a window's client area lands there and the
// title bar above the screen.
void keep_frame_on_screen_once_framed(QWidget& window);

}  // namespace kx
