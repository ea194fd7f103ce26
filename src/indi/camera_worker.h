#pragma once
// The camera as the INDI driver drives it: one station (the same records and commands the window
// program uses) on one worker thread of its own. Every job is one whole transaction on the port
// (a link, a cooling command, a temperature query, or an exposure from "S" to the download's last
// reply), and jobs run one after the other, so no exchange ever splits another. Results go back to
// the driver's loop through a Mailbox; the loop never waits on the port.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/station.h"
#include "camera/port.h"
#include "camera/simulated_controller.h"
#include "indi/indi_panel.h"
#include "indi/interruptible_port.h"
#include "indi/mailbox.h"
#include "settings/camera_kinds.h"
#include "settings/settings.h"

namespace kx::indi {

using kx::FrameKind;

// How the controller is reached. `settings` supplies port_choice, head_type and cpu_unit_type.
struct LinkOptions {
    std::string access = "ppdev";  // "simulate", "ppdev" or "direct" (see make_port_backend)
    std::string ppdev_device;      // empty: the device is found by the port address
    std::uint32_t simulator_seed = SimulatorOptions{}.seed;
    Settings settings;
};

// How a command ended. `linked` is the camera's link flag afterwards: a controller that stopped
// answering leaves it cleared, and only a new link sets it again.
struct Outcome {
    bool ok = false;
    bool linked = false;
    std::string message;            // the last status-line text; on failure it explains why
    std::optional<double> celsius;  // the link reads the sensor once, so the first frame has it
};

// A downloaded frame, exactly the values the controller sent, row by row.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;
};

struct ExposureRequest {
    FrameKind kind = FrameKind::light;
    int exposure_ms = 10;  // at least 8 (the controller's shortest)
    int binning = 1;
};

// Fault injection for the simulated controller, armed for the next exposure.
// The controller stops taking bytes at the exposure command ("V" or "D"), or at the second block
// header of the download.
enum class SimulatedSilence { none, exposure, download };

class CameraWorker {
  public:
    // Builds the port backend named by `options.access` and starts the thread. `replies` runs the
    // callbacks of every job on its owner's thread; `report` gets every status text (worker
    // thread).
    CameraWorker(LinkOptions options, Mailbox& replies,
                 std::function<void(const std::string&)> report);
    // The same on a port the caller made (tests); `simulator` may name the controller behind it.
    CameraWorker(std::unique_ptr<Port> port, SimulatedController* simulator, LinkOptions options,
                 Mailbox& replies, std::function<void(const std::string&)> report);
    // Cuts the port so a job waiting for the controller ends at once, then joins the thread.
    // Jobs not yet started are dropped with their callbacks.
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    bool simulated() const { return simulator_ != nullptr; }

    // Reset, greeting, the head's "I" command and one temperature query. The future is set on the
    // worker thread, so the caller may wait for it (every exchange is bounded by the handshake
    // limit).
    std::future<Outcome> link();

    void start_cooling(double celsius, std::function<void(Outcome)> done);
    void stop_cooling(std::function<void(Outcome)> done);
    void query_temperature(std::function<void(Outcome, double celsius)> done);

    // "S", "N", the frame size, "V" or "D", then the download. `started` runs when the exposure
    // command goes out, `exposed` when the controller has answered it, `done` with the frame.
    // A request cancelled before it starts is dropped; one already under way runs to its end
    // (the controller finishes what it was told) and `done` still runs.
    struct ExposureCallbacks {
        std::function<void()> started;
        std::function<void()> exposed;
        std::function<void(Outcome, std::optional<Frame>)> done;
    };
    std::shared_ptr<std::atomic<bool>> expose(ExposureRequest request, ExposureCallbacks callbacks);

    void arm_silence(SimulatedSilence silence);

  private:
    using Backend = std::pair<std::unique_ptr<Port>, SimulatedController*>;
    CameraWorker(Backend backend, const Settings& settings, Mailbox& replies,
                 std::function<void(const std::string&)> report);
    using Job = std::function<void()>;
    void submit(Job job);
    void run();
    Outcome outcome(bool ok);
    void apply_silence();

    std::unique_ptr<Port> backend_;
    SimulatedController* simulator_;
    InterruptiblePort port_;
    Mailbox& replies_;
    IndiPanel panel_;
    struct NoUpload;
    std::unique_ptr<FtpClient> no_upload_;
    std::unique_ptr<Station> station_;
    SimulatedSilence silence_ = SimulatedSilence::none;  // worker thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// The port backend for the access choice; with "simulate" also the controller behind it.
std::pair<std::unique_ptr<Port>, SimulatedController*> make_backend(const LinkOptions& options);

}  // namespace kx::indi
