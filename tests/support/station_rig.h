#pragma once
// A station wired to the simulated controller through a port tap, with a recording panel and a
// recording FTP client: everything an acquisition, fault or soak test drives and observes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/station.h"
#include "camera/port.h"
#include "camera/port_set.h"
#include "camera/simulated_controller.h"
#include "output/ftp_client.h"
#include "support/recording_panel.h"

namespace kx::test {

// Passes every register access on to the controller, counting them.
class PortTap : public Port {
  public:
    explicit PortTap(Port& inner) : inner_(inner) {}
    long writes = 0;
    long reads = 0;
    long accesses() const { return writes + reads; }

    void write(std::uint16_t address, std::uint8_t value) override {
        ++writes;
        inner_.write(address, value);
    }
    std::uint8_t read(std::uint16_t address) override {
        ++reads;
        return inner_.read(address);
    }

  private:
    Port& inner_;
};

// Records the uploads; answers with `put_result` (-1 is success).
class RecordingFtp : public FtpClient {
  public:
    struct Upload {
        std::string local_path;
        std::string remote_name;
    };
    std::vector<Upload> uploads;
    std::int16_t put_result = -1;
    std::int32_t error = 0;

    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string& local_path, const std::string& remote_name) override {
        uploads.push_back({local_path, remote_name});
        return put_result;
    }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return error; }
};

inline SimulatorOptions instant_simulator(int cpu_unit_type = 4) {
    SimulatorOptions options;
    options.instant = true;
    options.seed = 7;
    options.cpu_unit_type = cpu_unit_type;
    return options;
}

// A short handshake limit: a silent controller costs a test 50 ms, not two seconds.
inline constexpr std::chrono::milliseconds test_handshake_limit{50};

// PanelType lets a test watch the pauses or the progress in its own way; TapType (a PortTap, built
// from the controller) lets it watch or interfere with the wire.
template <typename PanelType = RecordingPanel, typename TapType = PortTap>
struct BasicRig {
    explicit BasicRig(SimulatorOptions options = instant_simulator(),
                      FtpClient* ftp_client = nullptr)
        : controller(options),
          tap(controller),
          station(tap, panel, ftp_client != nullptr ? *ftp_client : ftp) {
        station.channel.handshake_limit = test_handshake_limit;
        station.settings.port_choice = 2;
        select_port_set(station.channel.port_set, 2);
        station.settings.cpu_unit_type = static_cast<std::int16_t>(options.cpu_unit_type);
    }

    // Settings as the link command needs them, then a fresh link (reset, greeting, "I" command).
    void link(std::int16_t head_type = 4, std::int16_t binning = 1) {
        station.settings.head_type = head_type;
        station.settings.binning = binning;
        station.camera.link_new();
    }

    std::size_t commands_seen() const { return controller.commands().size(); }

    SimulatedController controller;
    TapType tap;
    PanelType panel;
    RecordingFtp ftp;
    Station station;
};
using Rig = BasicRig<>;

// The simulator's last frame laid out as the store lays it out, for comparison with a buffer.
inline bool frame_matches_simulator(const std::vector<std::int32_t>& buffer,
                                    const SimulatedController& controller) {
    const int width = controller.last_frame_width();
    const int height = controller.last_frame_height();
    const std::vector<std::int32_t>& expected = controller.last_frame();
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (buffer[cell(column, row)] != expected[std::size_t(row) * width + column]) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace kx::test
