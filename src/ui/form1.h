#pragma once
// The main window: menus, status line, image area, the caption clock, and the window's side of
// the operator panel. The station runs on a thread of its own (StationRunner): menu commands and
// the caption's temperature query are queued to it, and what it shows comes back through QtPanel
// as queued calls, so the window paints and takes input whatever the station is doing.
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "acquisition/station.h"
#include "acquisition/station_runner.h"
#include "common/logging_panel.h"
#include "common/message_log.h"
#include "common/operator_panel.h"
#include "display/histogram.h"
#include "settings/settings_file.h"
#include "ui/form2.h"
#include "ui/form9.h"
#include "ui/options_dialog.h"
#include "ui/qt_panel.h"

namespace kx {

class PictureArea;

class Form1 : public QMainWindow, public OperatorPanel {
    Q_OBJECT
  public:
    Form1(Port& port, FtpClient& ftp, std::filesystem::path settings_path,
          QWidget* parent = nullptr);
    ~Form1() override;

    // Where the user's options file and the kept dark frame live (main passes the XDG places).
    // Without this call the window reads and keeps neither. Call before Form_Load.
    void use_user_folders(std::filesystem::path options_file, std::filesystem::path data_folder);

    // Start-up: flags, settings, the settings dialog when no port is chosen, port, sizes, summary;
    // then the user's options and the kept dark frame.
    void Form_Load();
    void size_image_area();
    void show_status_summary();
    void Timer1_Timer();
    void exit_program();

    // From the UI thread only while the station is idle (tests: after settle()).
    Station& station() { return runner_.station(); }
    StationRunner& runner() { return runner_; }
    // Tests: waits until the station is idle and what it handed to the window has been shown.
    bool settle(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Every status text and message box the station gives, with its time.
    MessageLog& message_log() { return message_log_; }
    QAction* menu_item(const std::string& name) const;
    const std::string& title_text() const { return title_text_; }
    std::string status_line() const { return Text7->text().toStdString(); }
    Form2* settings_dialog();
    // The menu "設定": the dialog filled with the settings the station works with next.
    void open_settings_dialog();
    const SettingsFileState& settings_file() const { return settings_file_; }
    Form9* histogram_dialog() const { return form9_; }
    OptionsDialog* options_dialog();

    // Tests replace the clock and what ending the program means.
    std::function<LocalTime()> clock = [] { return local_time_now(); };
    std::function<void(int)> end_program;
    // Asks where the FITS file goes, starting from `suggested`; empty when cancelled.
    std::function<std::string(const std::string& suggested)> ask_fits_path;

    // OperatorPanel
    void set_status(const std::string& text) override;
    void let_events_run() override;
    void wait_for_events(std::chrono::milliseconds limit) override;
    void keep_alive() override;
    void message_box(const std::string& text) override;
    std::string input_box(const std::string& prompt, const std::string& title,
                          const std::string& default_text) override;
    void set_hourglass(bool on) override;
    void beep() override;
    void refresh_picture() override;
    void set_range_caption(const std::string& text) override;
    void set_background_caption(const std::string& text) override;
    void show_progress(long done, long total) override;
    void hide_progress() override;
    void show_exposure(std::chrono::milliseconds length) override;
    LocalTime now() override { return clock(); }

    // Queues a command to the station: it runs at once when the station is idle, else at its
    // next pause, never inside a port exchange.
    void post_command(std::function<void()> handler);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menus();
    QAction* add_item(QMenu* menu, const char* name, const char* caption,
                      std::function<void()> handler);
    void fit_window_to_picture(int surface_width);
    void settings_confirmed(const Settings& settings);
    void live_start(const std::string& server, const std::string& account,
                    const std::string& password, TextEncoding encoding);
    void show_histogram_dialog();
    void show_caption();
    void count_exposure_down();
    void save_fits_command();
    void apply_options(const UserOptions& edited);

    QtPanel bridge_;
    MessageLog message_log_;
    // The station's side of the window: what it is told is logged on the station's thread and
    // handed to the window by the bridge.
    LoggingPanel logging_panel_;
    StationRunner runner_;
    Station& station_;
    SettingsFileState settings_file_;
    HistogramMarkers markers_;
    std::string title_text_;
    std::string live_text_;         // "Live " while publishing, as the station last said
    std::string clock_text_;        // the date and time of the last tick
    std::string temperature_text_;  // the caption's last reading, such as "-9.5deg"
    QLineEdit* Text7 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* progress_ = nullptr;
    PictureArea* Picture1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* exposure_countdown_ = nullptr;
    std::chrono::steady_clock::time_point exposure_end_;
    QPointer<Form2> form2_;
    QPointer<Form9> form9_;
    QPointer<OptionsDialog> options_dialog_;
    std::filesystem::path options_path_;
    std::map<std::string, QAction*> menu_items_;
    int hourglass_depth_ = 0;
    bool exiting_ = false;
    // False when the station's thread could not be wound down within the close's bound.
    bool station_wound_down_ = true;
};

// The image area: shows Picture1's persistent image and reads out the pixel under the mouse.
class PictureArea : public QWidget {
    Q_OBJECT
  public:
    PictureArea(std::function<void(float, float)> on_move, QWidget* parent);
    // A copy of the station's picture, taken when it refreshed.
    void show(const QImage& picture);
    QSize shown_size() const { return shown_.size(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QImage shown_;
    std::function<void(float, float)> on_move_;
};

}  // namespace kx
