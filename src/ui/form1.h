#pragma once
// The main window: menus, status line, image area, the caption clock, and the operator panel the
// core talks to. Every handler runs to its end on the one UI thread.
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
#include "common/logging_panel.h"
#include "common/message_log.h"
#include "common/operator_panel.h"
#include "display/histogram.h"
#include "ui/form2.h"
#include "ui/form9.h"
#include "ui/options_dialog.h"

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

    Station& station() { return station_; }
    // Every status text and message box the station gives, with its time.
    MessageLog& message_log() { return message_log_; }
    QAction* menu_item(const std::string& name) const;
    const std::string& title_text() const { return title_text_; }
    std::string status_line() const { return Text7->text().toStdString(); }
    Form2* settings_dialog();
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
    LocalTime now() override { return clock(); }

    // Runs a menu command from the event loop, held back while a port exchange is under way.
    void post_command(std::function<void()> handler);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menus();
    QAction* add_item(QMenu* menu, const char* name, const char* caption,
                      std::function<void()> handler);
    // Runs a command and never lets an exception escape into Qt.
    void run_handler(const std::function<void()>& handler);
    static constexpr int command_retry_ms = 20;
    void apply_settings_to_window();
    void show_histogram_dialog();
    void save_fits_command();
    void apply_options(const UserOptions& edited);

    MessageLog message_log_;
    LoggingPanel logging_panel_;  // the station's panel: this window's, with the log in front
    Station station_;
    HistogramMarkers markers_;
    std::string title_text_;
    std::string temperature_text_;  // the caption's last reading, such as "-9.5deg"
    QLineEdit* Text7 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* progress_ = nullptr;
    PictureArea* Picture1 = nullptr;
    QTimer* Timer1 = nullptr;
    QPointer<Form2> form2_;
    QPointer<Form9> form9_;
    QPointer<OptionsDialog> options_dialog_;
    std::filesystem::path options_path_;
    std::map<std::string, QAction*> menu_items_;
    int handler_depth_ = 0;
    int hourglass_depth_ = 0;
    bool exit_pending_ = false;
};

// The image area: shows Picture1's persistent image and reads out the pixel under the mouse.
class PictureArea : public QWidget {
    Q_OBJECT
  public:
    PictureArea(Picture& picture, std::function<void(float, float)> on_move, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    Picture& picture_;
    std::function<void(float, float)> on_move_;
};

}  // namespace kx
