/*
 * Runs an INDI driver's camera commands on one worker thread: each public call wraps its whole
 * port transaction in a job, submit queues it under mutex_, and run executes jobs one at a time
 * outside the lock. Results return through the Mailbox, except link's future, which the worker
 * sets itself. The station and silence_ are touched only inside jobs, so they need no lock.
 */
#include "indi/camera_worker.h"

#include <algorithm>
#include <exception>

#include "acquisition/download.h"
#include "camera/port_backends.h"
#include "camera/port_set.h"
#include "common/errors.h"
#include "frames/frame_store.h"

namespace kx::indi {

namespace {

// Exchanges of an exposure before the one the simulated controller should not answer:
// "S" and "N" come first, then "V" or "D"; after that "X", "U", the first block header with
// its "K" and the first block of pixels, so the download falls silent at the second header.
constexpr long exchanges_before_exposure = 2;
constexpr long exchanges_before_second_block = 7;

// Cells are int32; a value below 0 becomes 0 and one above 65535 becomes 65535, so every value
// fits a 16-bit pixel.
std::uint16_t clamp_to_word(std::int32_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(value, 0, 65535));
}

// Packs the top-left rectangle into rows of exactly width pixels, dropping the buffer's
// 1537-column stride.
Frame copy_frame(const std::vector<std::int32_t>& cells, int width, int height) {
    Frame frame{width, height, {}};
    frame.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        const std::int32_t* start = cells.data() + cell(0, row);
        std::transform(start, start + width, std::back_inserter(frame.pixels), clamp_to_word);
    }
    return frame;
}

}  // namespace

// Nothing is published from the driver; the station only needs somebody to hold the seam.
struct CameraWorker::NoUpload : FtpClient {
    // Returns fixed codes and sends nothing; declared before station_, so it outlives the station
    // built on it.
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
    std::int16_t set_cd(const std::string&) override { return 0; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return 0; }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return 0; }
};

// With a real port the simulator pointer is null, which simulated() and apply_silence test; the
// Port in the pair owns the object both point to.
std::pair<std::unique_ptr<Port>, SimulatedController*> make_backend(const LinkOptions& options) {
    if (options.access != "simulate") {
        auto port = make_port_backend(options.access, {}, options.ppdev_device);
        if (!port) throw PortUnavailable(" unknown port access \"" + options.access + "\"");
        return {std::move(port), nullptr};
    }
    PortSet addresses;
    select_port_set(addresses, options.settings.port_choice);
    SimulatorOptions sim;
    sim.data_port = addresses.data_port;
    sim.seed = options.simulator_seed;
    sim.cpu_unit_type = options.settings.cpu_unit_type;
    auto controller = std::make_unique<SimulatedController>(sim);
    SimulatedController* simulator = controller.get();
    return {std::move(controller), simulator};
}

CameraWorker::CameraWorker(LinkOptions options, Mailbox& replies,
                           std::function<void(const std::string&)> report)
    : CameraWorker(make_backend(options), options.settings, replies, std::move(report)) {}

CameraWorker::CameraWorker(std::unique_ptr<Port> port, SimulatedController* simulator,
                           LinkOptions options, Mailbox& replies,
                           std::function<void(const std::string&)> report)
    : CameraWorker(Backend{std::move(port), simulator}, options.settings, replies,
                   std::move(report)) {}

// Declaration order matters: backend_ precedes port_, which wraps *backend_, and panel_ and
// no_upload_ precede station_, which is built on them.
CameraWorker::CameraWorker(Backend backend, const Settings& settings, Mailbox& replies,
                           std::function<void(const std::string&)> report)
    : backend_(std::move(backend.first)),
      simulator_(backend.second),
      port_(*backend_),
      replies_(replies),
      panel_(std::move(report)),
      no_upload_(std::make_unique<NoUpload>()),
      station_(std::make_unique<Station>(port_, panel_, *no_upload_)) {
    station_->settings = settings;
    select_port_set(station_->channel.port_set, settings.port_choice);
    thread_ = std::thread([this] { run(); });
}

CameraWorker::~CameraWorker() {
    {
        // Set under the lock before the cut, so run leaves at its next check; a job in progress
        // still returns before join.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    port_.cut();
    wake_.notify_all();
    thread_.join();
}

void CameraWorker::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

// The lock is held only to take a job, so callers can submit while a long exposure runs; on waking
// with stopping_ set it returns even if jobs remain.
void CameraWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& failure) {
            // Port failures are handled inside the commands; this is anything else (memory).
            panel_.set_status(std::string(" ") + failure.what());
        }
    }
}

// message is whatever the job last put on the status line, so build this after the command.
Outcome CameraWorker::outcome(bool ok) {
    return Outcome{ok, station_->camera.state.linked == 1, panel_.last_status(), std::nullopt};
}

std::future<Outcome> CameraWorker::link() {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    submit([this, promise] {
        // Cleared first so a failed link reports unlinked even if an earlier link had succeeded.
        station_->camera.state.linked = 0;
        station_->camera.link_new();
        Outcome result = outcome(station_->camera.state.linked == 1);
        double celsius = 0;
        // The temperature is read only after a good link; if that read fails, ok stays true and
        // celsius stays empty.
        if (result.ok &&
            station_->camera.guarded([&] { celsius = station_->camera.query_temperature(); })) {
            result.celsius = celsius;
        }
        promise->set_value(result);
    });
    return future;
}

void CameraWorker::start_cooling(double celsius, std::function<void(Outcome)> done) {
    submit([this, celsius, done = std::move(done)] {
        station_->settings.cooling_setpoint = celsius;
        const bool was_linked = station_->camera.state.linked == 1;
        station_->camera.cooling_start();
        // The command clears the link flag when the controller did not answer, and refuses
        // (keeping its message) when there was no link to begin with.
        Outcome result = outcome(was_linked && station_->camera.state.linked == 1);
        replies_.post([done, result] { done(result); });
    });
}

void CameraWorker::stop_cooling(std::function<void(Outcome)> done) {
    submit([this, done = std::move(done)] {
        const bool was_linked = station_->camera.state.linked == 1;
        station_->camera.cooling_stop();
        Outcome result = outcome(was_linked && station_->camera.state.linked == 1);
        replies_.post([done, result] { done(result); });
    });
}

void CameraWorker::query_temperature(std::function<void(Outcome, double)> done) {
    submit([this, done = std::move(done)] {
        double celsius = 0;
        bool ok = false;
        // Without a link nothing goes to the port: the not-linked text becomes the outcome's
        // message and done gets celsius 0.
        if (station_->camera.state.linked == 1) {
            ok = station_->camera.guarded([&] { celsius = station_->camera.query_temperature(); });
        } else {
            panel_.set_status(not_linked_message);
        }
        Outcome result = outcome(ok);
        replies_.post([done, result, celsius] { done(result, celsius); });
    });
}

void CameraWorker::arm_silence(SimulatedSilence silence) {
    // Run as a job, so it applies to the first exposure queued after it and silence_ stays a
    // worker-thread value.
    submit([this, silence] { silence_ = silence; });
}

void CameraWorker::apply_silence() {
    if (simulator_ == nullptr || silence_ == SimulatedSilence::none) return;
    const long ahead = silence_ == SimulatedSilence::exposure ? exchanges_before_exposure
                                                              : exchanges_before_second_block;
    // Turns the relative count into an absolute exchange number: with 40 exchanges so far and
    // exposure armed, the controller falls silent at 42. The arming is spent here, for one
    // exposure only.
    simulator_->fall_silent_at_exchange(simulator_->exchanges() + ahead);
    silence_ = SimulatedSilence::none;
}

std::shared_ptr<std::atomic<bool>> CameraWorker::expose(ExposureRequest request,
                                                        ExposureCallbacks callbacks) {
    // Shared between the caller and the queued job; it is read only when the job starts, so
    // setting it later has no effect.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    submit([this, request, callbacks = std::move(callbacks), cancelled] {
        if (cancelled->load()) return;
        Station& station = *station_;
        // A refused exposure leaves any armed silence for the next one, since apply_silence comes
        // after this check.
        if (station.camera.state.linked == 0) {
            panel_.set_status(not_linked_message);
            Outcome result = outcome(false);
            replies_.post([done = callbacks.done, result] { done(result, std::nullopt); });
            return;
        }
        station.settings.exposure_ms = static_cast<std::int16_t>(request.exposure_ms);
        station.settings.binning = static_cast<std::int16_t>(request.binning);
        apply_silence();
        const bool light = request.kind == FrameKind::light;
        std::optional<Frame> frame;
        // frame is set only after a download; if the lambda stops earlier, done receives no frame.
        const bool ok = station.camera.guarded([&] {
            station.camera.send_exposure_time();
            station.camera.send_binning();
            // The frame's size is recorded from this request's binning before the exposure, so
            // copy_frame below uses dimensions that match it.
            if (light) {
                set_light_frame_size(station.frames, station.settings);
            } else {
                set_dark_frame_size(station.frames, station.settings);
            }
            // started is posted before the exposure command and exposed after it returns; both run
            // on the mailbox owner's thread.
            if (callbacks.started) replies_.post(callbacks.started);
            if (light) {
                station.camera.expose_light();
            } else {
                station.camera.expose_dark();
            }
            if (callbacks.exposed) replies_.post(callbacks.exposed);
            if (light) {
                download_light_frame(station);
                frame = copy_frame(station.frames.light_frame, station.frames.light_width,
                                   station.frames.light_height);
            } else {
                download_dark_frame(station);
                frame = copy_frame(station.frames.dark_frame, station.frames.dark_width,
                                   station.frames.dark_height);
            }
        });
        Outcome result = outcome(ok);
        replies_.post([done = callbacks.done, result, frame = std::move(frame)]() mutable {
            done(result, std::move(frame));
        });
    });
    return cancelled;
}

}  // namespace kx::indi
