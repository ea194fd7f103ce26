// Scenes for looking at the observer's windows under a real window manager (not run by ctest):
//   observer_shots first-start | log | temperature | stretch | histogram
// Each sets its scene up on the simulated controller and leaves the windows open until closed.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <string>

#include "acquisition/capture.h"
#include "acquisition/exposures.h"
#include "app/application_setup.h"
#include "camera/simulated_controller.h"
#include "display/display_choice.h"
#include "settings/settings_file.h"
#include "ui/form1.h"
#include "ui/log_window.h"
#include "ui/observer_tools.h"
#include "ui/temperature_window.h"

namespace {

// Uploads that the server refuses, as a site whose login has timed out.
class RefusingFtp : public kx::FtpClient {
  public:
    // When set, this is called on every put_bin. The log scene uses it to count refused uploads.
    std::function<void()> after_upload;
    // connect, set_cd and disconnect return 1 while put_bin returns 0, so only the uploads fail.
    // last_error then gives 421, the FTP reply for a service closing the connection.
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string&) override {
        if (after_upload) after_upload();
        return 0;
    }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return 421; }
};

// Adds seconds to the time of day, wrapping the hour at 24. For example, 21:59:58 plus 5 gives a
// total of 79203 s, which is 22:00:03.
kx::LocalTime advanced(kx::LocalTime t, int seconds) {
    long total = t.hour * 3600L + t.minute * 60L + t.second + seconds;
    t.hour = static_cast<int>(total / 3600 % 24);
    t.minute = static_cast<int>(total / 60 % 60);
    t.second = static_cast<int>(total % 60);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // The scene is taken before QApplication is built, because QApplication removes from argv the
    // arguments it recognizes.
    const std::string scene = argc > 1 ? argv[1] : "";
    QApplication app(argc, argv);
    kx::set_up_application(app);
    kx::install_qt_translations(app);
    // The INI, the saved images, the log and the observer's options all go here, and the folder is
    // removed when main returns.
    QTemporaryDir folder;
    const std::string base = folder.path().toStdString() + "/";
    kx::SimulatorOptions options;
    options.instant = true;
    std::chrono::steady_clock::time_point simulated_now{};
    // Only the temperature scene gives the simulator this clock. The loop below moves it on 5 s a
    // step, so an hour of readings is made without waiting.
    if (scene == "temperature") options.clock = [&simulated_now] { return simulated_now; };
    kx::SimulatedController controller(options);
    RefusingFtp ftp;
    // Every scene but the first start has a camera configured.
    if (scene != "first-start") {
        // The INI is written before Form1 is constructed on its path, so Form_Load finds a
        // configured camera. The first-start scene gets no file. Binning is 1 for the stretch
        // scene and 2 for the others.
        kx::Settings settings;
        settings.port_choice = 2;
        settings.head_type = 4;
        settings.binning = scene == "stretch" ? 1 : 2;
        settings.naming_mode = 1;
        settings.save_file_name = "kx-s_file.bmp";
        settings.save_folder = base;
        settings.screen_caption = "Tokyo";
        kx::write_settings(base + "KXHOSTPC.INI", settings);
    }
    // The controller and ftp are declared earlier in main, so they outlive the window that holds
    // them.
    kx::Form1 window(controller, ftp, base + "KXHOSTPC.INI");
    window.message_log().open_file(base + "state/kxlive/kxlive.log");
    // The observer's options go to a file in the temporary folder, never to the user's own
    // configuration.
    auto* tools = new kx::ObserverTools(
        window, std::make_unique<QSettings>(folder.path() + "/kxlive.conf", QSettings::IniFormat));
    window.Form_Load();
    window.show();
    kx::keep_frame_on_screen_once_framed(window);
    kx::Station& station = window.station();

    // The save folder points at a folder that does not exist, so the first save fails. It is put
    // back 300 ms after capture starts, and each upload is refused; the second refused upload
    // stops the capture.
    if (scene == "log") {
        station.settings.save_folder = base + "missing/";
        int uploads = 0;
        ftp.after_upload = [&] {
            if (++uploads == 2) kx::stop_capture(station);
        };
        // After 500 ms the camera is linked and Live is marked active, so each frame is offered
        // for upload. The capture itself is posted to the station's thread.
        QTimer::singleShot(500, &window, [&] {
            station.camera.link_new();
            station.live.live_active = 1;
            window.post_command([&] {
                QTimer::singleShot(300, [&] { station.settings.save_folder = base; });
                kx::start_capture(station);
                tools->log_window()->move(820, 40);
                tools->log_window()->show();
            });
        });
    } else if (scene == "temperature") {
        kx::LocalTime clock{2026, 12, 13, 21, 0, 0, 0};
        // The window's clock follows the same 5 s steps as simulated_now, so the times shown match
        // the simulated readings.
        window.clock = [&clock] { return clock; };
        station.camera.link_new();
        // An hour of the night: cooling to -10 after ten minutes, to -20 at half past, off at
        // 21:50.
        for (int second = 0; second <= 3600; second += 5) {
            // The setpoint is changed before cooling_start, which is called again at 1800 with
            // -20.
            if (second == 600) {
                station.settings.cooling_setpoint = -10;
                station.camera.cooling_start();
            }
            if (second == 1800) {
                station.settings.cooling_setpoint = -20;
                station.camera.cooling_start();
            }
            if (second == 3000) station.camera.cooling_stop();
            station.camera.query_temperature();
            simulated_now += std::chrono::seconds(5);
            clock = advanced(clock, 5);
        }
        // The window is shown only after the loop, so it opens with the whole hour already
        // recorded.
        tools->temperature_window()->move(60, 120);
        tools->temperature_window()->show();
    } else if (scene == "histogram") {
        // A light frame taken on the station's thread, then the histogram dialog opened from the
        // menu as the operator opens it.
        window.post_command([&] {
            station.camera.link_new();
            take_light_frame(station);
        });
        // The dialog is opened by triggering the menu action after 800 ms, the same path the
        // operator's click takes.
        QTimer::singleShot(
            800, &window, [&] { window.menu_item("image_menu_display_manual_bright")->trigger(); });
    } else if (scene == "stretch") {
        station.settings.exposure_ms = 5000;
        // With the window hidden, both frames are taken directly on this thread before the event
        // loop starts.
        window.hide();
        station.camera.link_new();
        take_light_frame(station);
        // copy() gives an independent image of the top-left 768 by 512, which the next
        // take_light_frame cannot overwrite.
        const QImage automatic = station.picture.image.copy(0, 0, 768, 512);
        station.display_choice.mode = kx::DisplayMode::sky_stretch;
        take_light_frame(station);  // the same sky, stars and noise: the simulator is seeded
        const QImage sky = station.picture.image.copy(0, 0, 768, 512);
        auto* pair = new QWidget;
        // The widget is deleted when it is closed. The layouts and labels belong to it, so they go
        // with it.
        pair->setAttribute(Qt::WA_DeleteOnClose);
        pair->setWindowTitle(QString::fromUtf8("明るさ自動（左） / 天体用ストレッチ（右）"));
        auto* row = new QHBoxLayout(pair);
        for (const auto& [image, caption] :
             {std::pair{automatic, "明るさ自動（標準）"}, std::pair{sky, "天体用ストレッチ"}}) {
            auto* column = new QVBoxLayout;
            auto* text = new QLabel(QString::fromUtf8(caption));
            auto* picture = new QLabel;
            picture->setPixmap(QPixmap::fromImage(image));
            column->addWidget(text);
            column->addWidget(picture);
            row->addLayout(column);
        }
        pair->move(0, 0);
        pair->show();
        kx::keep_frame_on_screen_once_framed(*pair);
    }
    // The scenes' timers and posted commands run only from here. The loop ends when the last
    // window is closed.
    return app.exec();
}
