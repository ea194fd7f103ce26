/*
 * Drives the camera as an INDI CCD device on libindi's loop thread, while a CameraWorker does the
 * port exchanges. A client's property change becomes a worker request. Its callbacks are posted
 * back through the mailbox and run on the loop. Each callback carries the session number taken
 * when the request was made, and exposure callbacks also carry the exposure id, so results from an
 * earlier connection or an aborted exposure are dropped. Connect blocks on the link handshake;
 * after that a 250 ms timer counts exposures down and polls the temperature. Connection options
 * change only while disconnected and are saved to the configuration file.
 */
#include "indi/kx_ccd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "camera/camera.h"
#include "common/number_text.h"
#include "settings/camera_kinds.h"
#include "settings/field_rules.h"

namespace kx::indi {

namespace {

constexpr const char* device_name = "KX CCD";

// The controller's exposure time is a 16-bit count of milliseconds.
constexpr int longest_exposure_ms = std::numeric_limits<std::int16_t>::max();

// The KX-S head reads out 768 x 512; the KX-L head's 1536 x 1024 sensor always comes binned 2 x 2,
// so both heads deliver 768 x 512 (the KX-S 384 x 256 with its own 2 x 2).
constexpr int kx_s_columns = 768;
// The frame the client expects is the unbinned size divided by the bin factor, as frame_done
// checks.
constexpr int kx_s_rows = 512;
constexpr int kx_l_columns = 1536;
constexpr int kx_l_rows = 1024;
// The program has never known the heads' pixel pitch; clients use it only for the plate scale,
// and the operator corrects it there.
constexpr double nominal_pixel_microns = 9.0;

// The countdown of an exposure, and how often the sensor temperature is asked for.
constexpr std::chrono::milliseconds tick{250};
// A temperature query is started at most once per interval and never while one is still pending.
constexpr std::chrono::milliseconds temperature_interval{1000};

// The enumerators index both access_s_ and access_names, so the three entries must keep the same
// order in both places.
enum Access { access_ppdev, access_direct, access_simulated };
const char* const access_names[] = {"ppdev", "direct", "simulate"};

// Drops leading spaces only, so a message that begins with a space logs after the colon without a
// doubled space. An empty or all-space text gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

KxCcd::KxCcd() { setVersion(KX_VERSION_MAJOR, KX_VERSION_MINOR); }

// The worker is reset first, while the mailbox it was given and the members its callbacks refer to
// are still alive.
KxCcd::~KxCcd() {
    worker_.reset();
    if (mailbox_callback_ >= 0) IERmCallback(mailbox_callback_);
    free(ppdev_t_[0].text);  // IUFillText's copy
}

const char* KxCcd::getDefaultName() { return device_name; }

bool KxCcd::initProperties() {
    INDI::CCD::initProperties();
    SetCCDCapability(CCD_CAN_ABORT | CCD_CAN_BIN | CCD_HAS_COOLER | CCD_HAS_SHUTTER);
    addCaptureFormat({"INDI_MONO", "Mono", 16, true});

    // Exposure limits in seconds; the longest is 32767 ms, that is 32.767 s.
    PrimaryCCD.setMinMaxStep("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", shortest_exposure_ms / 1000.0,
                             longest_exposure_ms / 1000.0, 1, false);
    // Binning is offered only at 1 and 2, and UpdateCCDBin further demands equal factors.
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "HOR_BIN", 1, 2, 1, false);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "VER_BIN", 1, 2, 1, false);

    // The checked address is the default. link_options turns its index plus one into the port
    // choice, so 0x278, 0x378 and 0x3BC give 1, 2 and 3.
    IUFillSwitch(&port_address_s_[0], "PORT_278", "0x278", ISS_OFF);
    IUFillSwitch(&port_address_s_[1], "PORT_378", "0x378", ISS_ON);
    IUFillSwitch(&port_address_s_[2], "PORT_3BC", "0x3BC", ISS_OFF);
    IUFillSwitchVector(&port_address_sp_, port_address_s_, 3, getDeviceName(), "KX_PORT_ADDRESS",
                       "Port address", CONNECTION_TAB, IP_RW, ISR_1OFMANY, 60, IPS_IDLE);

    IUFillSwitch(&access_s_[access_ppdev], "ACCESS_PPDEV", "ppdev device", ISS_ON);
    IUFillSwitch(&access_s_[access_direct], "ACCESS_DIRECT", "Direct I/O (root)", ISS_OFF);
    IUFillSwitch(&access_s_[access_simulated], "ACCESS_SIMULATED", "Simulated controller", ISS_OFF);
    IUFillSwitchVector(&access_sp_, access_s_, 3, getDeviceName(), "KX_PORT_ACCESS", "Port access",
                       CONNECTION_TAB, IP_RW, ISR_1OFMANY, 60, IPS_IDLE);

    IUFillText(&ppdev_t_[0], "DEVICE", "ppdev device (empty: by address)", "");
    IUFillTextVector(&ppdev_tp_, ppdev_t_, 1, getDeviceName(), "KX_PPDEV_DEVICE", "ppdev",
                     CONNECTION_TAB, IP_RW, 60, IPS_IDLE);

    IUFillSwitch(&head_s_[0], "HEAD_KX_S", "KX-S", ISS_ON);
    IUFillSwitch(&head_s_[1], "HEAD_KX_L", "KX-L", ISS_OFF);
    IUFillSwitchVector(&head_sp_, head_s_, 2, getDeviceName(), "KX_HEAD", "Head", CONNECTION_TAB,
                       IP_RW, ISR_1OFMANY, 60, IPS_IDLE);

    IUFillSwitch(&controller_s_[0], "CONTROLLER_PB_S", "PB-S", ISS_ON);
    IUFillSwitch(&controller_s_[1], "CONTROLLER_PB_L", "PB-L", ISS_OFF);
    IUFillSwitchVector(&controller_sp_, controller_s_, 2, getDeviceName(), "KX_CONTROLLER",
                       "Controller", CONNECTION_TAB, IP_RW, ISR_1OFMANY, 60, IPS_IDLE);

    IUFillSwitch(&cooler_s_[0], "COOLER_ON", "ON", ISS_OFF);
    IUFillSwitch(&cooler_s_[1], "COOLER_OFF", "OFF", ISS_ON);
    IUFillSwitchVector(&cooler_sp_, cooler_s_, 2, getDeviceName(), "CCD_COOLER", "Cooler",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60, IPS_IDLE);

    // ISR_ATMOST1 lets both switches be off, which ISNewSwitch turns into no armed silence.
    IUFillSwitch(&silence_s_[0], "SILENT_EXPOSURE", "At the next exposure command", ISS_OFF);
    IUFillSwitch(&silence_s_[1], "SILENT_DOWNLOAD", "In the next download", ISS_OFF);
    IUFillSwitchVector(&silence_sp_, silence_s_, 2, getDeviceName(), "KX_SIMULATE_SILENCE",
                       "Controller falls silent", "Simulator", IP_RW, ISR_ATMOST1, 60, IPS_IDLE);

    addAuxControls();

    // Taken as the loop's thread; StartExposure compares the caller's thread against it to decide
    // whether to hand the request over.
    loop_thread_ = std::this_thread::get_id();
    // Registered once; a later call finds the id already set. When the mailbox's wake descriptor
    // becomes readable, the loop calls mailbox_ready, which runs the posted work.
    if (mailbox_callback_ < 0) {
        mailbox_callback_ = IEAddCallback(
            mailbox_.wake_fd(), [](int, void* self) { static_cast<KxCcd*>(self)->mailbox_ready(); },
            this);
    }
    return true;
}

// The connection options are defined whether or not the device is connected, so a client can set
// them before Connect. Their saved values are loaded only on the first call.
void KxCcd::ISGetProperties(const char* dev) {
    INDI::CCD::ISGetProperties(dev);
    for (ISwitchVectorProperty* property :
         {&port_address_sp_, &access_sp_, &head_sp_, &controller_sp_}) {
        defineProperty(property);
    }
    defineProperty(&ppdev_tp_);
    if (!options_loaded_) {
        options_loaded_ = true;
        for (const char* name :
             {"KX_PORT_ADDRESS", "KX_PORT_ACCESS", "KX_PPDEV_DEVICE", "KX_HEAD", "KX_CONTROLLER"}) {
            loadConfig(true, name);
        }
    }
}

bool KxCcd::updateProperties() {
    INDI::CCD::updateProperties();
    if (isConnected()) {
        // The geometry follows the head chosen before connecting, since the head switch is refused
        // while connected.
        apply_head_geometry();
        defineProperty(&cooler_sp_);
        // The silence switches appear only when the worker runs the simulated controller.
        if (worker_ && worker_->simulated()) defineProperty(&silence_sp_);
    } else {
        deleteProperty(cooler_sp_.name);
        deleteProperty(silence_sp_.name);
    }
    return true;
}

void KxCcd::mailbox_ready() { mailbox_.run_pending(); }

bool KxCcd::kx_l_head() const { return head_s_[1].s == ISS_ON; }

// Turns the connection switches and the ppdev text into the worker's options. It reads only
// property state and touches no port.
LinkOptions KxCcd::link_options() const {
    LinkOptions options;
    const int access = IUFindOnSwitchIndex(&access_sp_);
    // The base class's simulation mode overrides the chosen access. With no access switch on,
    // index -1 is raised to 0, which selects ppdev.
    options.access = isSimulation() ? "simulate" : access_names[std::max(0, access)];
    options.ppdev_device = ppdev_t_[0].text != nullptr ? ppdev_t_[0].text : "";
    options.settings.port_choice =
        static_cast<std::int16_t>(std::max(0, IUFindOnSwitchIndex(&port_address_sp_)) + 1);
    options.settings.head_type = code(kx_l_head() ? HeadType::kx_l : HeadType::kx_s);
    options.settings.cpu_unit_type =
        code(controller_s_[1].s == ISS_ON ? ControllerType::pb_l : ControllerType::pb_s);
    // The KX-L head is always asked for 2 x 2, matching apply_head_geometry.
    options.settings.binning = kx_l_head() ? 2 : 1;
    return options;
}

// The KX-L head is described by its full 1536 x 1024 sensor at bin 2 x 2, so its binned frame is
// 768 x 512, the same size as the KX-S unbinned.
void KxCcd::apply_head_geometry() {
    if (kx_l_head()) {
        SetCCDParams(kx_l_columns, kx_l_rows, 16, nominal_pixel_microns, nominal_pixel_microns);
        PrimaryCCD.setBin(2, 2);
    } else {
        SetCCDParams(kx_s_columns, kx_s_rows, 16, nominal_pixel_microns, nominal_pixel_microns);
    }
    // Two bytes per 16-bit pixel of the unbinned size: 768 x 512 x 2 = 786432 bytes for the KX-S,
    // 3145728 for the KX-L. frame_done grows the buffer if a frame needs more.
    PrimaryCCD.setFrameBufferSize(PrimaryCCD.getXRes() * PrimaryCCD.getYRes() * 2);
}

bool KxCcd::Connect() {
    // A second Connect while a worker exists succeeds without doing anything.
    if (worker_) return true;
    const LinkOptions options = link_options();
    // The new session number makes log lines and callbacks still queued from an earlier worker get
    // dropped on the loop.
    ++session_;
    try {
        worker_ = std::make_unique<CameraWorker>(
            options, mailbox_, [this, session = session_](const std::string& text) {
                // The report callback only posts, so logging happens on the loop and only while
                // this session is current.
                mailbox_.post([this, session, text] {
                    if (session == session_) LOGF_DEBUG("Camera:%s", text.c_str());
                });
            });
    } catch (const std::exception& failure) {
        LOGF_ERROR("The port cannot be opened:%s", failure.what());
        return false;
    }
    // The link is one bounded exchange (the handshake limit); the loop waits for it like any
    // driver's connection handshake.
    const Outcome result = worker_->link().get();
    if (!result.ok) {
        LOGF_ERROR("The controller did not link: %s", trimmed(result.message).c_str());
        // The failed worker is destroyed, so the next Connect builds a fresh one.
        worker_.reset();
        return false;
    }
    linked_ = true;
    // The link outcome may carry a temperature reading; if it does, the property starts with it.
    if (result.celsius) TemperatureN[0].value = *result.celsius;
    LOGF_INFO("Linked (%s, head %s, controller %s): %s", options.access.c_str(),
              kx_l_head() ? "KX-L" : "KX-S",
              holds(options.settings.cpu_unit_type, ControllerType::pb_l) ? "PB-L" : "PB-S",
              result.message.c_str());
    // Backdated by one interval, so the first TimerHit asks for the temperature at once.
    last_temperature_query_ = Clock::now() - temperature_interval;
    SetTimer(static_cast<std::uint32_t>(tick.count()));
    return true;
}

bool KxCcd::Disconnect() {
    // Bumping the session before dropping the worker makes the loop ignore any work that worker
    // already posted. TimerHit then finds no worker and stops re-arming its timer, and Connect's
    // SetTimer starts it again.
    ++session_;
    worker_.reset();
    linked_ = false;
    exposure_running_ = false;
    exposure_counting_ = false;
    temperature_pending_ = false;
    return true;
}

void KxCcd::note_link(const Outcome& outcome) {
    // Logs only on the change from linked to unlinked, so a run of failures gives one error. Any
    // outcome that reports linked restores the state.
    if (linked_ && !outcome.linked) {
        LOG_ERROR(
            "The controller stopped answering and is no longer linked; disconnect and "
            "connect again to reset it.");
    }
    linked_ = outcome.linked;
}

bool KxCcd::StartExposure(float duration) {
    // In fast-exposure mode the base class asks for the next frame from the thread that wrote the
    // last one; the request is handed to the loop, which alone touches the driver's state.
    if (std::this_thread::get_id() != loop_thread_) {
        mailbox_.post([this, duration] {
            // The caller has already been given true, so a refusal found on the loop is reported
            // through setExposureFailed.
            if (!begin_exposure(duration)) PrimaryCCD.setExposureFailed();
        });
        return true;
    }
    return begin_exposure(duration);
}

bool KxCcd::begin_exposure(float duration) {
    // Refuses without a worker, and refuses with a logged reason when a controller exchange has
    // left the link dropped.
    if (!worker_) return false;
    if (!linked_) {
        LOGF_ERROR("The controller is not linked (%s): disconnect and connect again.",
                   trimmed(not_linked_message).c_str());
        return false;
    }
    // Example: 2.5 s gives 2500 ms; 40 s is clamped to 32767 ms, and exposure_seconds_ becomes
    // 32.767, so the client sees the time actually used.
    const int ms =
        static_cast<int>(std::clamp(round_half_even(duration * 1000.0),
                                    double{shortest_exposure_ms}, double{longest_exposure_ms}));
    const auto type = PrimaryCCD.getFrameType();
    // Bias frames go to the controller as dark frames; every other frame type goes as light.
    const FrameKind kind = type == INDI::CCDChip::DARK_FRAME || type == INDI::CCDChip::BIAS_FRAME
                               ? FrameKind::dark
                               : FrameKind::light;
    exposure_seconds_ = ms / 1000.0;
    PrimaryCCD.setExposureDuration(exposure_seconds_);
    // The new id marks this exposure. Callbacks that carry an older id, for example from an
    // aborted exposure, fail the check in the three handlers.
    const unsigned long id = ++exposure_id_;
    const unsigned long session = session_;
    exposure_running_ = true;
    // The countdown waits for the started callback, so time spent queued behind other worker
    // requests is not counted.
    exposure_counting_ = false;

    CameraWorker::ExposureCallbacks callbacks;
    callbacks.started = [this, id, session] {
        if (session == session_) exposure_started(id);
    };
    callbacks.exposed = [this, id, session] {
        if (session == session_) exposure_ended(id);
    };
    callbacks.done = [this, id, session](Outcome outcome, std::optional<Frame> frame) {
        if (session == session_) frame_done(id, outcome, std::move(frame));
    };
    // The returned flag is kept for AbortExposure. Only bin X is sent, which UpdateCCDBin keeps
    // equal to bin Y.
    exposure_cancelled_ = worker_->expose({kind, ms, PrimaryCCD.getBinX()}, std::move(callbacks));
    return true;
}

void KxCcd::exposure_started(unsigned long id) {
    // Ignored if the exposure was aborted or replaced. Otherwise TimerHit counts down from the
    // time taken here.
    if (id != exposure_id_ || !exposure_running_) return;
    exposure_counting_ = true;
    exposure_start_ = Clock::now();
    // DATE-OBS: when the controller was told to open, not when the client asked.
    PrimaryCCD.setExposureDuration(exposure_seconds_);
    PrimaryCCD.setExposureLeft(exposure_seconds_);
}

void KxCcd::exposure_ended(unsigned long id) {
    // Once the controller reports the exposure over, the countdown stops at zero while the
    // download goes on.
    if (id != exposure_id_ || !exposure_running_) return;
    exposure_counting_ = false;
    PrimaryCCD.setExposureLeft(0);
}

void KxCcd::frame_done(unsigned long id, const Outcome& outcome, std::optional<Frame> frame) {
    // note_link runs before the stale check, so even a dropped frame updates the link state.
    note_link(outcome);
    if (id != exposure_id_ || !exposure_running_) {
        LOG_DEBUG("The frame of an aborted exposure is dropped.");
        return;
    }
    exposure_running_ = false;
    exposure_counting_ = false;
    if (!outcome.ok || !frame) {
        LOGF_ERROR("Exposure failed: %s", trimmed(outcome.message).c_str());
        PrimaryCCD.setExposureFailed();
        return;
    }
    // Example: the KX-S at 2 x 2 expects 768 / 2 = 384 by 512 / 2 = 256; the KX-L at 2 x 2 expects
    // 1536 / 2 by 1024 / 2, that is 768 x 512.
    const int expected_width = PrimaryCCD.getSubW() / PrimaryCCD.getBinX();
    const int expected_height = PrimaryCCD.getSubH() / PrimaryCCD.getBinY();
    if (frame->width != expected_width || frame->height != expected_height) {
        LOGF_ERROR("The controller sent a %d x %d frame where %d x %d was expected.", frame->width,
                   frame->height, expected_width, expected_height);
        PrimaryCCD.setExposureFailed();
        return;
    }
    {
        // The base class writes the FITS file on a thread of its own, from this buffer.
        std::lock_guard guard(ccdBufferLock);
        // Two bytes per pixel: 384 x 256 pixels take 196608 bytes. The buffer is only ever
        // enlarged, never shrunk.
        const auto bytes = static_cast<std::uint32_t>(frame->pixels.size() * 2);
        if (static_cast<std::uint32_t>(PrimaryCCD.getFrameBufferSize()) < bytes) {
            PrimaryCCD.setFrameBufferSize(bytes);
        }
        std::memcpy(PrimaryCCD.getFrameBuffer(), frame->pixels.data(), bytes);
    }
    ExposureComplete(&PrimaryCCD);
}

bool KxCcd::AbortExposure() {
    // Aborting when nothing is running still reports success.
    if (!exposure_running_) return true;
    exposure_running_ = false;
    exposure_counting_ = false;
    // Nothing is sent to the controller here. The shared flag tells the worker, and the new id
    // makes the started, exposed and done callbacks of the aborted exposure return early.
    if (exposure_cancelled_) exposure_cancelled_->store(true);
    ++exposure_id_;
    LOG_INFO(
        "Exposure aborted. An exposure the controller has begun runs to its end; its frame "
        "is dropped.");
    return true;
}

// Stores the set point for a later cooler ON and returns 0, which tells the base class the change
// is under way. The cooler switch shows ON and busy until cooling_done or temperature_done settles
// it.
int KxCcd::SetTemperature(double temperature) {
    if (!worker_ || !linked_) {
        LOGF_ERROR("The controller is not linked (%s).", trimmed(not_linked_message).c_str());
        return -1;
    }
    set_point_ = temperature;
    const unsigned long session = session_;
    worker_->start_cooling(temperature, [this, session](Outcome outcome) {
        if (session == session_) cooling_done(outcome, true);
    });
    IUResetSwitch(&cooler_sp_);
    cooler_s_[0].s = ISS_ON;
    cooler_sp_.s = IPS_BUSY;
    IDSetSwitch(&cooler_sp_, nullptr);
    return 0;
}

// on says whether the request turned cooling on. On success, ON stays busy until a reading reaches
// the set point, and OFF goes idle.
void KxCcd::cooling_done(const Outcome& outcome, bool on) {
    note_link(outcome);
    if (outcome.ok) {
        cooler_sp_.s = on ? IPS_BUSY : IPS_IDLE;
        if (on) {
            LOGF_INFO("Cooling toward %.1f C.", set_point_);
        } else {
            LOG_INFO("Cooler off.");
        }
    } else {
        cooler_sp_.s = IPS_ALERT;
        // A failed start also alerts the temperature property and stops the base class's
        // temperature check timer.
        if (on) {
            TemperatureNP.s = IPS_ALERT;
            m_TemperatureCheckTimer.stop();
            IDSetNumber(&TemperatureNP, nullptr);
        }
        LOGF_ERROR("The cooling command failed: %s", trimmed(outcome.message).c_str());
    }
    IDSetSwitch(&cooler_sp_, nullptr);
}

void KxCcd::temperature_done(const Outcome& outcome, double celsius) {
    // Cleared first, so TimerHit may ask again even after a failed query.
    temperature_pending_ = false;
    note_link(outcome);
    if (!outcome.ok) {
        LOGF_ERROR("The temperature query failed: %s", trimmed(outcome.message).c_str());
        TemperatureNP.s = IPS_ALERT;
        IDSetNumber(&TemperatureNP, nullptr);
        return;
    }
    TemperatureN[0].value = celsius;
    if (TemperatureNP.s == IPS_ALERT) TemperatureNP.s = IPS_IDLE;
    // Example: with a set point of -10 and a threshold of 0.5, a reading of -9.6 is 0.4 away, so
    // the cooler switch goes from busy to OK.
    if (cooler_sp_.s == IPS_BUSY &&
        std::abs(celsius - set_point_) <= TemperatureRampNP[RAMP_THRESHOLD].getValue()) {
        cooler_sp_.s = IPS_OK;
        IDSetSwitch(&cooler_sp_, nullptr);
    }
    IDSetNumber(&TemperatureNP, nullptr);
}

void KxCcd::TimerHit() {
    // Returning here without SetTimer ends the timer chain once the worker is gone.
    if (!isConnected() || !worker_) return;
    const auto now = Clock::now();
    // The remaining time is computed from the started callback's timestamp and never shown below
    // zero.
    if (exposure_counting_) {
        const double elapsed = std::chrono::duration<double>(now - exposure_start_).count();
        PrimaryCCD.setExposureLeft(std::max(0.0, exposure_seconds_ - elapsed));
    }
    // The controller answers "T" only between whole transactions; while an exposure is queued or
    // under way the query would only wait behind it.
    if (linked_ && !temperature_pending_ && !exposure_running_ &&
        now - last_temperature_query_ >= temperature_interval) {
        temperature_pending_ = true;
        last_temperature_query_ = now;
        const unsigned long session = session_;
        worker_->query_temperature([this, session](Outcome outcome, double celsius) {
            if (session == session_) temperature_done(outcome, celsius);
        });
    }
    // Re-armed on every hit, so the countdown and the temperature poll run every 250 ms while
    // connected.
    SetTimer(static_cast<std::uint32_t>(tick.count()));
}

bool KxCcd::UpdateCCDBin(int hor, int ver) {
    // Only 1 x 1 and 2 x 2 pass; for example, 2 x 1 and 3 x 3 are refused.
    if (hor != ver || hor < 1 || hor > 2) {
        LOGF_ERROR("%d x %d binning is not offered: the controller bins 1 x 1 or 2 x 2.", hor, ver);
        return false;
    }
    // With the KX-L head, 1 x 1 is refused as well.
    if (kx_l_head() && hor != 2) {
        LOG_ERROR("The KX-L head is read out binned 2 x 2 only.");
        return false;
    }
    return INDI::CCD::UpdateCCDBin(hor, ver);
}

bool KxCcd::UpdateCCDFrame(int x, int y, int w, int h) {
    // Only the full unbinned frame at the origin is accepted, such as 0, 0, 768, 512 for the KX-S.
    if (x != 0 || y != 0 || w != static_cast<int>(PrimaryCCD.getXRes()) ||
        h != static_cast<int>(PrimaryCCD.getYRes())) {
        LOG_ERROR("The controller reads out whole frames only.");
        return false;
    }
    return INDI::CCD::UpdateCCDFrame(x, y, w, h);
}

// Returns true when it refused, after marking the property alert with a message, so callers return
// at once.
bool KxCcd::refuse_while_connected(ISwitchVectorProperty& property) {
    if (!isConnected()) return false;
    property.s = IPS_ALERT;
    IDSetSwitch(&property, "Disconnect before changing %s.", property.label);
    return true;
}

bool KxCcd::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (dev == nullptr || std::strcmp(dev, getDeviceName()) != 0) {
        return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
    }
    // Port address, access and controller are handled alike: refused while connected, updated,
    // then saved.
    for (ISwitchVectorProperty* option : {&port_address_sp_, &access_sp_, &controller_sp_}) {
        if (std::strcmp(name, option->name) != 0) continue;
        if (refuse_while_connected(*option)) return true;
        // Remembered so the controller can be put back if the KX-L rule refuses the change.
        const int before = IUFindOnSwitchIndex(option);
        IUUpdateSwitch(option, states, names, n);
        // The PB-S controller does not drive the KX-L head (the settings dialog's rule).
        if (option == &controller_sp_ && kx_l_head() && controller_s_[0].s == ISS_ON) {
            IUResetSwitch(option);
            option->sp[before].s = ISS_ON;
            option->s = IPS_ALERT;
            IDSetSwitch(option, "The KX-L head runs with the PB-L controller only.");
            return true;
        }
        option->s = IPS_OK;
        IDSetSwitch(option, nullptr);
        saveConfig(true, option->name);
        return true;
    }
    if (std::strcmp(name, head_sp_.name) == 0) {
        if (refuse_while_connected(head_sp_)) return true;
        IUUpdateSwitch(&head_sp_, states, names, n);
        head_sp_.s = IPS_OK;
        IDSetSwitch(&head_sp_, nullptr);
        // Choosing the KX-L forces the PB-L controller and saves that too, so the saved options
        // stay consistent.
        if (kx_l_head() && controller_s_[1].s != ISS_ON) {
            IUResetSwitch(&controller_sp_);
            controller_s_[1].s = ISS_ON;
            controller_sp_.s = IPS_OK;
            IDSetSwitch(&controller_sp_, "The KX-L head runs with the PB-L controller.");
            saveConfig(true, controller_sp_.name);
        }
        saveConfig(true, head_sp_.name);
        return true;
    }
    if (std::strcmp(name, cooler_sp_.name) == 0) {
        IUUpdateSwitch(&cooler_sp_, states, names, n);
        if (!worker_ || !linked_) {
            cooler_sp_.s = IPS_ALERT;
            IDSetSwitch(&cooler_sp_, "The controller is not linked.");
            return true;
        }
        // Turning ON uses the last set point from SetTemperature, which starts at -10.
        const bool on = cooler_s_[0].s == ISS_ON;
        const unsigned long session = session_;
        auto done = [this, session, on](Outcome outcome) {
            if (session == session_) cooling_done(outcome, on);
        };
        if (on) {
            worker_->start_cooling(set_point_, done);
        } else {
            worker_->stop_cooling(done);
            // Turning cooling off also idles the temperature property and stops the base class's
            // temperature check timer.
            TemperatureNP.s = IPS_IDLE;
            m_TemperatureCheckTimer.stop();
            IDSetNumber(&TemperatureNP, nullptr);
        }
        cooler_sp_.s = IPS_BUSY;
        IDSetSwitch(&cooler_sp_, nullptr);
        return true;
    }
    if (std::strcmp(name, silence_sp_.name) == 0) {
        IUUpdateSwitch(&silence_sp_, states, names, n);
        if (!worker_ || !worker_->simulated()) {
            silence_sp_.s = IPS_ALERT;
            IDSetSwitch(&silence_sp_, "Only the simulated controller can be silenced.");
            return true;
        }
        // Index -1, with both switches off, disarms the silence.
        const int which = IUFindOnSwitchIndex(&silence_sp_);
        worker_->arm_silence(which == 0   ? SimulatedSilence::exposure
                             : which == 1 ? SimulatedSilence::download
                                          : SimulatedSilence::none);
        silence_sp_.s = IPS_OK;
        IDSetSwitch(&silence_sp_, nullptr);
        return true;
    }
    return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
}

bool KxCcd::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (dev != nullptr && std::strcmp(dev, getDeviceName()) == 0 &&
        std::strcmp(name, ppdev_tp_.name) == 0) {
        // The ppdev device is read only when connecting, so it is refused while connected, like
        // the switch options.
        if (isConnected()) {
            ppdev_tp_.s = IPS_ALERT;
            IDSetText(&ppdev_tp_, "Disconnect before changing the ppdev device.");
            return true;
        }
        IUUpdateText(&ppdev_tp_, texts, names, n);
        ppdev_tp_.s = IPS_OK;
        IDSetText(&ppdev_tp_, nullptr);
        saveConfig(true, ppdev_tp_.name);
        return true;
    }
    return INDI::CCD::ISNewText(dev, name, texts, names, n);
}

// Saves the same five options that ISGetProperties loads on its first call.
bool KxCcd::saveConfigItems(FILE* fp) {
    INDI::CCD::saveConfigItems(fp);
    IUSaveConfigSwitch(fp, &port_address_sp_);
    IUSaveConfigSwitch(fp, &access_sp_);
    IUSaveConfigText(fp, &ppdev_tp_);
    IUSaveConfigSwitch(fp, &head_sp_);
    IUSaveConfigSwitch(fp, &controller_sp_);
    return true;
}

}  // namespace kx::indi
