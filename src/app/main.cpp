#include <QApplication>
#include <QSettings>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/application_setup.h"
#include "app/command_line.h"
#include "camera/port_backends.h"
#include "output/curl_ftp_client.h"
#include "settings/settings_file.h"
#include "settings/user_options.h"
#include "ui/form1.h"
#include "ui/observer_tools.h"

namespace {

// The simulated controller sits behind whichever of the three classic port addresses the settings
// choose, as a real controller would sit on whichever port it is plugged into.
class AnyAddressCable : public kx::Port {
  public:
    explicit AnyAddressCable(std::unique_ptr<kx::Port> controller)
        : controller_(std::move(controller)) {}
    void write(std::uint16_t address, std::uint8_t value) override {
        controller_->write(relocate(address), value);
    }
    std::uint8_t read(std::uint16_t address) override {
        return controller_->read(relocate(address));
    }

  private:
    static std::uint16_t relocate(std::uint16_t address) {
        for (const std::uint16_t base : {0x278, 0x378, 0x3BC}) {
            if (address >= base && address <= base + 2) {
                return static_cast<std::uint16_t>(0x378 + (address - base));
            }
        }
        return address;
    }
    std::unique_ptr<kx::Port> controller_;
};

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer before any window system is touched.
    const kx::CommandLine line =
        kx::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.error.empty()) {
        std::fprintf(stderr, "kxlive: %s\n\n%s", line.error.c_str(), kx::usage_text().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(kx::usage_text().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::fputs(kx::version_text().c_str(), stdout);
        return 0;
    }

    if (line.desktop) {
        const std::string problem = kx::enter_desktop_folder(line.backend == "simulate");
        if (!problem.empty()) {
            std::fprintf(stderr, "kxlive: %s\n", problem.c_str());
            return 1;
        }
    }
    // The settings path is fixed once, before anything can change the current directory.
    const std::filesystem::path settings_path = kx::default_settings_path();

    QApplication app(argc, argv);
    kx::set_up_application(app);
    kx::install_qt_translations(app);

    std::unique_ptr<kx::Port> port =
        kx::make_port_backend(line.backend, kx::SimulatorOptions{}, line.ppdev_device);
    if (line.backend == "simulate") port = std::make_unique<AnyAddressCable>(std::move(port));
    kx::CurlFtpClient ftp;
    kx::Form1 window(*port, ftp, settings_path);
    window.use_user_folders(kx::default_user_options_path(), kx::default_data_folder());
    window.message_log().open_file(kx::default_log_path());
    // The display of captured frames is the user's choice, kept beside the other options.
    new kx::ObserverTools(
        window, std::make_unique<QSettings>(
                    QString::fromStdString(kx::default_user_options_path().string()),
                    QSettings::IniFormat));
    window.Form_Load();
    window.show();
    kx::keep_frame_on_screen_once_framed(window);
    return app.exec();
}
