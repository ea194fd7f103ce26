// indi_kx_ccd under a real indiserver, driven as a client would: indi_setprop and indi_getprop
// for commands and reads, and a libindiclient client that watches properties, messages and BLOBs.
// The driver runs the simulated controller; the frames it delivers are checked against the same
// controller (same seed, same commands) run here.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "camera/channel.h"
#include "camera/port_set.h"
#include "camera/simulated_controller.h"
#include "support/indi_rig.h"
#include "support/quiet_panel.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The INDI device name the driver publishes. Every property key is built from it with a dot, as in
// "KX CCD.CCD1".
constexpr const char* device = "KX CCD";
// KX_INDI_DRIVER is a build-time macro giving the driver executable that each IndiServer launches.
const std::string driver_path = KX_INDI_DRIVER;

std::string prop(const std::string& name) { return std::string(device) + "." + name; }

// ---- FITS as a client reads it ----

struct Fits {
    int bitpix = 0;
    double bzero = 0;
    long naxis1 = 0, naxis2 = 0;
    double exptime = -1;
    std::optional<double> ccd_temp;
    long xbinning = 0, ybinning = 0;
    std::string date_obs, imagetyp;
    std::vector<std::uint16_t> pixels;
};

// The buffer is zero-filled, so a missing key returns an empty string. The failure is recorded
// only in the shared `status`.
std::string string_key(fitsfile* file, const char* name, int& status) {
    char value[FLEN_VALUE] = {};
    fits_read_key(file, TSTRING, name, value, nullptr, &status);
    return value;
}

// cfitsio does nothing in a call made with a nonzero status. A single missing required header
// therefore leaves the later reads untouched and shows up once, at the check after IMAGETYP. The
// bytes are taken by value so the in-memory file has its own writable buffer for its lifetime.
Fits read_fits(std::vector<char> bytes) {
    Fits fits;
    fitsfile* file = nullptr;
    int status = 0;
    void* memory = bytes.data();
    std::size_t size = bytes.size();
    fits_open_memfile(&file, "blob.fits", READONLY, &memory, &size, 0, nullptr, &status);
    // When the BLOB cannot be opened, the failure is reported and a zeroed Fits is returned. Every
    // later check on it then fails visibly instead of reading garbage.
    if (status != 0) {
        ADD_FAILURE() << "cfitsio cannot open the BLOB (status " << status << ")";
        return fits;
    }
    fits_read_key(file, TINT, "BITPIX", &fits.bitpix, nullptr, &status);
    fits_read_key(file, TDOUBLE, "BZERO", &fits.bzero, nullptr, &status);
    fits_read_key(file, TLONG, "NAXIS1", &fits.naxis1, nullptr, &status);
    fits_read_key(file, TLONG, "NAXIS2", &fits.naxis2, nullptr, &status);
    fits_read_key(file, TDOUBLE, "EXPTIME", &fits.exptime, nullptr, &status);
    fits_read_key(file, TLONG, "XBINNING", &fits.xbinning, nullptr, &status);
    fits_read_key(file, TLONG, "YBINNING", &fits.ybinning, nullptr, &status);
    fits.date_obs = string_key(file, "DATE-OBS", status);
    fits.imagetyp = string_key(file, "IMAGETYP", status);
    EXPECT_EQ(status, 0) << "a header the clients read is missing";
    // CCD-TEMP is optional, so its status is reset before and after the read. A missing
    // temperature leaves ccd_temp empty rather than failing the header check.
    status = 0;
    double temperature = 0;
    fits_read_key(file, TDOUBLE, "CCD-TEMP", &temperature, nullptr, &status);
    if (status == 0) fits.ccd_temp = temperature;
    status = 0;
    // The pixel count is NAXIS1 × NAXIS2, read as unsigned 16-bit. That is 768 × 512 = 393216
    // values for a full unbinned frame.
    fits.pixels.resize(static_cast<std::size_t>(fits.naxis1 * fits.naxis2));
    int any_null = 0;
    fits_read_img(file, TUSHORT, 1, static_cast<LONGLONG>(fits.pixels.size()), nullptr,
                  fits.pixels.data(), &any_null, &status);
    EXPECT_EQ(status, 0) << "the pixels cannot be read";
    status = 0;
    fits_close_file(file, &status);
    return fits;
}

// Seconds between DATE-OBS (UTC) and now.
double seconds_since(const std::string& date_obs) {
    // strptime ignores any fractional seconds after %S, and timegm reads the fields as UTC,
    // matching DATE-OBS. An unparsable stamp returns 1e9 seconds, so the caller's under-60-seconds
    // check fails.
    std::tm stamp{};
    if (strptime(date_obs.c_str(), "%Y-%m-%dT%H:%M:%S", &stamp) == nullptr) return 1e9;
    return std::difftime(std::time(nullptr), timegm(&stamp));
}

// ---- the frames the driver's controller sends ----

// The same simulated controller, told the same commands, gives the same frames: stars, hot pixels
// and noise follow the seed and the order of exposures, and an uncooled sensor stays at ambient.
class ExpectedFrames {
  public:
    // The settings are filled in the body before link_new. settings_ is declared ahead of camera_,
    // so it already exists when camera_ is built from it. Port set 2 matches the driver's port
    // choice.
    ExpectedFrames(int head_type, int cpu_unit_type)
        : simulator_(options(cpu_unit_type)),
          channel_(simulator_, panel_),
          camera_(channel_, settings_, panel_) {
        settings_.head_type = static_cast<std::int16_t>(head_type);
        settings_.cpu_unit_type = static_cast<std::int16_t>(cpu_unit_type);
        select_port_set(channel_.port_set, 2);
        camera_.link_new();
    }

    // Each call sends exposure time and binning before the exposure, as the driver does. The
    // simulator's frames depend on the order of exposures, so calls must follow the driver's
    // exposures one for one.
    std::vector<std::uint16_t> next(bool dark, int exposure_ms, int binning) {
        settings_.exposure_ms = static_cast<std::int16_t>(exposure_ms);
        settings_.binning = static_cast<std::int16_t>(binning);
        camera_.send_exposure_time();
        camera_.send_binning();
        dark ? camera_.expose_dark() : camera_.expose_light();
        const auto& frame = simulator_.last_frame();
        return {frame.begin(), frame.end()};
    }

  private:
    // Instant mode makes the reference exposures return at once. The CPU unit type decides the row
    // length the simulator sends.
    static SimulatorOptions options(int cpu_unit_type) {
        SimulatorOptions sim;
        sim.instant = true;
        sim.cpu_unit_type = cpu_unit_type;
        return sim;
    }
    // The members are declared in construction order. The panel and settings come first, then the
    // simulator, then the channel over the simulator, then the camera over the channel.
    support::QuietPanel panel_;
    Settings settings_;
    SimulatedController simulator_;
    Channel channel_;
    Camera camera_;
};

// ---- a session: a server with the driver and a client watching it ----

class Session {
  public:
    // server_ is declared before client_, so the server with the driver is up before the client
    // connects to its port. Options are set only after CONNECTION exists, and SIMULATION is
    // switched on last unless `simulation` is false.
    explicit Session(std::vector<std::string> options = {}, std::filesystem::path home = {},
                     bool simulation = true)
        : server_({driver_path}, std::move(home)), client_(server_.port()) {
        wait_for(prop("CONNECTION"));
        for (const auto& option : options) EXPECT_TRUE(server_.set(option)) << option;
        if (simulation) {
            EXPECT_TRUE(server_.set(prop("SIMULATION.ENABLE=On")));
        }
    }

    IndiServer& server() { return server_; }
    Client& client() { return client_; }

    void wait_for(const std::string& key, std::chrono::milliseconds limit = 5s) {
        // The key splits at its first dot, so the device name may contain spaces but no dot. For
        // example, "KX CCD.CCD1" gives device "KX CCD" and property "CCD1".
        const auto dot = key.find('.');
        const std::string dev = key.substr(0, dot), name = key.substr(dot + 1);
        ASSERT_TRUE(client_.wait_until([&](const Client& c) { return c.find(dev, name); }, limit))
            << key << " never came\n"
            << server_.log();
    }

    // Waits for a property to reach a state; returns when it did, or nullopt.
    std::optional<Clock::time_point> wait_state(const std::string& name, IPState state,
                                                std::chrono::milliseconds limit) {
        std::optional<Clock::time_point> at;
        client_.wait_until(
            [&](const Client& c) {
                const auto* p = c.find(device, name);
                // The time kept is the one the client recorded for the update, not the moment the
                // wait returns. This lets the caller measure when the alert actually arrived.
                if (p && p->state == state) at = p->at;
                return at.has_value();
            },
            limit);
        return at;
    }

    void connect() {
        ASSERT_TRUE(server_.set(prop("CONNECTION.CONNECT=On")));
        ASSERT_TRUE(client_.wait_until(
            [](const Client& c) {
                const auto* p = c.find(device, "CONNECTION");
                // The connection counts as made only when the state is OK and CONNECT is on. The
                // CCD1 BLOB property must also be defined, or the first exposure would have
                // nowhere to deliver.
                return p && p->state == IPS_OK && p->switches.at("CONNECT");
            },
            10s))
            << server_.log();
        wait_for(prop("CCD1"));
    }

    // Frame type and binning as a client sets them, then one exposure; the BLOB's bytes.
    std::optional<std::vector<char>> expose(const std::string& frame_type, int binning,
                                            double seconds, std::chrono::milliseconds limit = 30s) {
        // Frame type and binning are set before the exposure value, because setting the exposure
        // value starts the exposure.
        EXPECT_TRUE(server_.set(prop("CCD_FRAME_TYPE.") + frame_type + "=On"));
        const std::string bins = std::to_string(binning);
        EXPECT_TRUE(server_.set(prop("CCD_BINNING.HOR_BIN;VER_BIN=") + bins + ";" + bins));
        // The BLOB count is taken before the exposure is requested, so only a new BLOB ends the
        // wait. On timeout nullopt is returned rather than a stale frame.
        const std::size_t before = client_.blobs().size();
        EXPECT_TRUE(
            server_.set(prop("CCD_EXPOSURE.CCD_EXPOSURE_VALUE=") + std::to_string(seconds)));
        if (!client_.wait_until([&](const Client& c) { return c.blob_count() > before; }, limit)) {
            return std::nullopt;
        }
        return client_.blobs().back().bytes;
    }

    int updates(const std::string& name) {
        const auto p = client_.property(device, name);
        return p ? p->updates : 0;
    }

    // Waits for an update after the first `after` that leaves the property in `state`.
    bool wait_update(const std::string& name, int after, IPState state,
                     std::chrono::milliseconds limit = 3s) {
        return client_.wait_until(
            [&](const Client& c) {
                const auto* p = c.find(device, name);
                // Only updates after the first `after` count, so a property already in `state`
                // from an earlier request does not satisfy the wait.
                return p && p->updates > after && p->state == state;
            },
            limit);
    }

    bool has_message(const std::string& part) {
        for (const auto& message : client_.messages()) {
            if (message.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

  private:
    IndiServer server_;
    Client client_;
};

struct FrameCase {
    const char* frame_type;
    int binning;
    double seconds;
    long width, height;
    const char* imagetyp;
};

struct SessionCase {
    const char* name;
    int head_type, cpu_unit_type;
    std::vector<std::string> options;
    std::vector<FrameCase> frames;
};

TEST(IndiDriver, FramesAreTheControllersPixelsWithTheHeadersClientsExpect) {
    const std::vector<SessionCase> sessions = {
        {"KX-S on PB-S",
         4,
         4,
         {},
         {{"FRAME_LIGHT", 1, 0.1, 768, 512, "Light Frame"},
          {"FRAME_LIGHT", 2, 0.05, 384, 256, "Light Frame"},
          {"FRAME_DARK", 1, 0.1, 768, 512, "Dark Frame"}}},
        // PB-L sends each KX-S row twice as long; the driver keeps the picture half.
        {"KX-S on PB-L",
         4,
         16,
         {prop("KX_CONTROLLER.CONTROLLER_PB_L=On")},
         {{"FRAME_LIGHT", 1, 0.02, 768, 512, "Light Frame"}}},
        // The KX-L head's 1536 x 1024 comes binned 2 x 2; choosing it chooses PB-L.
        {"KX-L",
         16,
         16,
         {prop("KX_HEAD.HEAD_KX_L=On")},
         {{"FRAME_LIGHT", 2, 0.02, 768, 512, "Light Frame"}}},
    };
    for (const auto& session_case : sessions) {
        SCOPED_TRACE(session_case.name);
        Session session(session_case.options);
        session.connect();
        ExpectedFrames expected(session_case.head_type, session_case.cpu_unit_type);
        for (const auto& frame : session_case.frames) {
            SCOPED_TRACE(std::string(frame.frame_type) + " bin " + std::to_string(frame.binning));
            const auto blob = session.expose(frame.frame_type, frame.binning, frame.seconds);
            ASSERT_TRUE(blob) << session.server().log();
            const Fits fits = read_fits(*blob);
            EXPECT_EQ(fits.bitpix, 16);
            EXPECT_EQ(fits.bzero, 32768);
            EXPECT_EQ(fits.naxis1, frame.width);
            EXPECT_EQ(fits.naxis2, frame.height);
            EXPECT_DOUBLE_EQ(fits.exptime, frame.seconds);
            ASSERT_TRUE(fits.ccd_temp);
            EXPECT_NEAR(*fits.ccd_temp, 20.0, 0.05) << "an uncooled sensor reads ambient";
            EXPECT_EQ(fits.xbinning, frame.binning);
            EXPECT_EQ(fits.ybinning, frame.binning);
            EXPECT_LT(std::abs(seconds_since(fits.date_obs)), 60) << fits.date_obs;
            EXPECT_EQ(fits.imagetyp, frame.imagetyp);
            // Seconds become milliseconds with +0.5 before truncation, so 0.05 gives 50 and a sum
            // like 0.1 × 1000 cannot fall to 99. The expected frame is taken right after the
            // driver's own, keeping both simulators' exposure sequences in step.
            const auto pixels =
                expected.next(std::string(frame.frame_type) == "FRAME_DARK",
                              static_cast<int>(frame.seconds * 1000 + 0.5), frame.binning);
            ASSERT_EQ(fits.pixels.size(), pixels.size());
            // The whole frame must match pixel for pixel. This proves the driver neither rescales,
            // crops wrongly nor reorders rows.
            EXPECT_TRUE(fits.pixels == pixels) << "pixels differ from what the controller sent";
        }
    }
}

TEST(IndiDriver, CoolingReportsTheSensorTemperatureAboutOnceASecond) {
    Session session;
    session.connect();
    ASSERT_TRUE(session.server().set(prop("CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE=-10")));
    ASSERT_TRUE(session.client().wait_until(
        [](const Client& c) {
            const auto* cooler = c.find(device, "CCD_COOLER");
            return cooler && cooler->switches.at("COOLER_ON");
        },
        3s));
    // Updates are counted over 3.5 s. Between 2 and 6 allows for a reading roughly once a second
    // on a loaded machine.
    const int updates_before = session.client().property(device, "CCD_TEMPERATURE")->updates;
    std::this_thread::sleep_for(3500ms);
    const auto reading = session.client().property(device, "CCD_TEMPERATURE");
    const int updates = reading->updates - updates_before;
    EXPECT_GE(updates, 2) << "readings come about once a second";
    EXPECT_LE(updates, 6);
    const double celsius = reading->numbers.at("CCD_TEMPERATURE_VALUE");
    EXPECT_LT(celsius, 15.0) << "the sensor cools toward -10";
    EXPECT_GT(celsius, -10.5);

    const auto blob = session.expose("FRAME_DARK", 1, 0.05);
    ASSERT_TRUE(blob);
    const Fits fits = read_fits(*blob);
    ASSERT_TRUE(fits.ccd_temp);
    EXPECT_LT(*fits.ccd_temp, 15.0) << "the frame carries the reading, not the start value";

    // Cooler off: the sensor drifts back toward ambient.
    ASSERT_TRUE(session.server().set(prop("CCD_COOLER.COOLER_OFF=On")));
    // The reading at the moment the cooler is switched off is the baseline. The wait then needs a
    // rise of more than 0.5 degrees, with COOLER_OFF set and the cooler property idle.
    const double cooled =
        session.client().property(device, "CCD_TEMPERATURE")->numbers.at("CCD_TEMPERATURE_VALUE");
    EXPECT_TRUE(session.client().wait_until(
        [&](const Client& c) {
            const auto* reading = c.find(device, "CCD_TEMPERATURE");
            const auto* cooler = c.find(device, "CCD_COOLER");
            return reading->numbers.at("CCD_TEMPERATURE_VALUE") > cooled + 0.5 &&
                   cooler->switches.at("COOLER_OFF") && cooler->state == IPS_IDLE;
        },
        4s));
}

struct SilenceCase {
    const char* element;
    double seconds;
    double earliest, latest;  // when the alert may come, seconds after the request
};

TEST(IndiDriver, ASilentControllerEndsTheExposureWithAnAlertWhileTheServerAnswers) {
    // The alert windows are seconds after the request. For SILENT_EXPOSURE, a 3.0 s exposure must
    // alert between 1.7 s (2.0 minus 0.3 tolerance) and 3.5 s.
    const std::vector<SilenceCase> cases = {
        // Every handshake is bounded by 2 s: here the exposure command's first byte, so the
        // alert comes before the exposure would have ended.
        {"SILENT_EXPOSURE", 3.0, 2.0, 3.5},
        // The same bound inside the download, after the exposure and the first block.
        {"SILENT_DOWNLOAD", 0.1, 2.1, 4.0},
    };
    for (const auto& silence : cases) {
        SCOPED_TRACE(silence.element);
        Session session;
        session.connect();
        ASSERT_TRUE(session.server().set(prop("KX_SIMULATE_SILENCE.") + silence.element + "=On"));
        const std::size_t blobs_before = session.client().blobs().size();
        const auto start = Clock::now();
        ASSERT_TRUE(session.server().set(prop("CCD_EXPOSURE.CCD_EXPOSURE_VALUE=") +
                                         std::to_string(silence.seconds)));
        std::optional<Clock::time_point> alert;
        int answers = 0;
        // Each round asks the server for a property with a 2 s limit, then waits 300 ms for the
        // alert. Every get must return within 1.5 s, so a driver blocked on the controller fails
        // here. The loop gives up after the latest time plus 2 s.
        while (!alert && Clock::now() - start < std::chrono::duration<double>(silence.latest + 2)) {
            const auto asked = Clock::now();
            const auto reply = session.server().get(prop("CONNECTION.CONNECT"), 2s);
            ASSERT_TRUE(reply) << "the server stops answering during the wait";
            EXPECT_LT(Clock::now() - asked, 1500ms);
            ++answers;
            alert = session.wait_state("CCD_EXPOSURE", IPS_ALERT, 300ms);
        }
        ASSERT_TRUE(alert) << session.server().log();
        const double after = std::chrono::duration<double>(*alert - start).count();
        EXPECT_GE(after, silence.earliest - 0.3);
        EXPECT_LE(after, silence.latest);
        // At least two answers during the wait show the server kept responding while the
        // controller was silent.
        EXPECT_GE(answers, 2);
        EXPECT_TRUE(session.has_message("応答しません")) << "the controller's timeout is named";
        EXPECT_EQ(session.client().blobs().size(), blobs_before) << "no half frame is delivered";

        // A new link resets the controller, and it answers again.
        ASSERT_TRUE(session.server().set(prop("CONNECTION.DISCONNECT=On")));
        ASSERT_TRUE(session.client().wait_until(
            [](const Client& c) {
                const auto* p = c.find(device, "CONNECTION");
                return p && p->switches.at("DISCONNECT");
            },
            5s));
        // A disconnect followed by a new connect must leave a working link. One short exposure
        // delivering a frame is the proof.
        session.connect();
        EXPECT_TRUE(session.expose("FRAME_LIGHT", 1, 0.05));
    }
}

TEST(IndiDriver, AbortDropsTheFrameOfTheExposureUnderWay) {
    Session session;
    session.connect();
    const auto start = Clock::now();
    ASSERT_TRUE(session.server().set(prop("CCD_EXPOSURE.CCD_EXPOSURE_VALUE=1.5")));
    // The time left counts down while the controller exposes.
    std::vector<double> left;
    // Each distinct value seen while the exposure is busy is recorded. The wait ends after three
    // values with the last under 1.2 s, leaving time to abort before the 1.5 s exposure ends.
    ASSERT_TRUE(session.client().wait_until(
        [&](const Client& c) {
            const auto* exposure = c.find(device, "CCD_EXPOSURE");
            const double value = exposure->numbers.at("CCD_EXPOSURE_VALUE");
            if (exposure->state == IPS_BUSY && (left.empty() || left.back() != value)) {
                left.push_back(value);
            }
            return left.size() >= 3 && left.back() < 1.2;
        },
        3s));
    // Reading the list backwards and checking it is sorted means each recorded value is no larger
    // than the one before it.
    EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend())) << "the time left only goes down";
    EXPECT_GT(left.back(), 0);
    ASSERT_TRUE(session.server().set(prop("CCD_ABORT_EXPOSURE.ABORT=On")));
    // The next exposure goes through the helper, which also sets frame type and binning. Exactly
    // one BLOB, with EXPTIME 0.05, shows the aborted frame was dropped.
    const auto blob = session.expose("FRAME_LIGHT", 1, 0.05);
    ASSERT_TRUE(blob);
    EXPECT_EQ(session.client().blobs().size(), 1u) << "the aborted frame is not delivered";
    EXPECT_DOUBLE_EQ(read_fits(*blob).exptime, 0.05);
    // The 0.05 s frame arrives only after at least 1.5 s since the first request, so the
    // controller finished the aborted exposure before taking the next.
    EXPECT_GE(Clock::now() - start, 1500ms) << "the controller finished the first exposure";
}

// Fast exposure: the base class starts each next frame itself, from the thread that sent the last.
TEST(IndiDriver, FastExposureDeliversEveryFrameOfTheSeries) {
    Session session;
    session.connect();
    // Fast mode with a count of 3 and one exposure request must yield three BLOBs. Each must be a
    // full 768-wide frame at 0.5 s.
    ASSERT_TRUE(session.server().set(prop("CCD_FAST_TOGGLE.INDI_ENABLED=On")));
    ASSERT_TRUE(session.server().set(prop("CCD_FAST_COUNT.FRAMES=3")));
    ASSERT_TRUE(session.server().set(prop("CCD_EXPOSURE.CCD_EXPOSURE_VALUE=0.5")));
    ASSERT_TRUE(
        session.client().wait_until([](const Client& c) { return c.blob_count() >= 3; }, 20s))
        << session.server().log();
    for (const auto& blob : session.client().blobs()) {
        const Fits fits = read_fits(blob.bytes);
        EXPECT_EQ(fits.naxis1, 768);
        EXPECT_DOUBLE_EQ(fits.exptime, 0.5);
    }
}

TEST(IndiDriver, RequestsOutsideWhatTheControllerTakesAreRefused) {
    Session session;
    session.connect();
    // Only equal binnings of 1 or 2 are offered; 3;3 and the unequal 2;1 must end in alert. The
    // update count taken first keeps the previous request's state from answering.
    for (const std::string bins : {"3;3", "2;1", "1;1", "2;2"}) {
        SCOPED_TRACE(bins);
        const int before = session.updates("CCD_BINNING");
        ASSERT_TRUE(session.server().set(prop("CCD_BINNING.HOR_BIN;VER_BIN=") + bins));
        const bool offered = bins == "1;1" || bins == "2;2";
        EXPECT_TRUE(session.wait_update("CCD_BINNING", before, offered ? IPS_OK : IPS_ALERT));
    }
    // 0.005 s and 40 s both lie outside the accepted exposure range and must alert. The empty BLOB
    // list afterwards shows that no refused request produced a frame.
    for (const std::string seconds : {"0.005", "40"}) {
        SCOPED_TRACE(seconds);
        const int before = session.updates("CCD_EXPOSURE");
        ASSERT_TRUE(session.server().set(prop("CCD_EXPOSURE.CCD_EXPOSURE_VALUE=") + seconds));
        EXPECT_TRUE(session.wait_update("CCD_EXPOSURE", before, IPS_ALERT));
    }
    EXPECT_TRUE(session.client().blobs().empty());
}

TEST(IndiDriver, OptionsAreKeptInTheConfigurationFileAndHeldWhileConnected) {
    // The configuration folder outlives each server, and goes at the end even when a check fails.
    struct ScratchHome {
        // The process id keeps parallel runs apart. The destructor removes the folder even when an
        // ASSERT returns early from the test.
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kx-indi-options-" + std::to_string(getpid()));
        ScratchHome() { std::filesystem::create_directories(path); }
        ~ScratchHome() { std::filesystem::remove_all(path); }
    } scratch;
    const std::filesystem::path& home = scratch.path;
    {
        // Simulation is off, so the simulated access comes from the KX_PORT_ACCESS option alone.
        // The first session only sets options and is then destroyed, which stops its server.
        Session session(
            {prop("KX_PORT_ADDRESS.PORT_3BC=On"), prop("KX_PORT_ACCESS.ACCESS_SIMULATED=On"),
             prop("KX_PPDEV_DEVICE.DEVICE=/dev/parport1"), prop("KX_HEAD.HEAD_KX_L=On")},
            home, false);
        // The KX-L head does not run on PB-S.
        ASSERT_TRUE(session.server().set(prop("KX_CONTROLLER.CONTROLLER_PB_S=On")));
        // With HEAD_KX_L chosen, switching the controller to PB_S is refused with an alert. The
        // PB_L choice therefore stays and is expected in the saved file.
        EXPECT_TRUE(session.wait_state("KX_CONTROLLER", IPS_ALERT, 3s));
    }
    // The driver's configuration lands in the scratch home's .indi folder, named after the device.
    EXPECT_TRUE(std::filesystem::exists(home / ".indi" / "KX CCD_config.xml"));
    {
        Session session({}, home, false);
        for (const char* kept :
             {"KX_PORT_ADDRESS.PORT_3BC", "KX_PORT_ACCESS.ACCESS_SIMULATED",
              "KX_PPDEV_DEVICE.DEVICE", "KX_HEAD.HEAD_KX_L", "KX_CONTROLLER.CONTROLLER_PB_L"}) {
            // The driver reads its configuration once a client first asks for its properties;
            // the values may arrive a moment after the server answers.
            const auto kept_value = [](const std::optional<std::string>& value) {
                // A kept switch reads "=On"; the device path reads as its text value.
                return value && (value->find("=On") != std::string::npos ||
                                 value->find("=/dev/parport1") != std::string::npos);
            };
            auto value = session.server().get(prop(kept));
            // Each value is polled every 50 ms for up to 5 s, since the configuration may load
            // after the server first answers.
            for (const auto give_up = std::chrono::steady_clock::now() + 5s;
                 !kept_value(value) && std::chrono::steady_clock::now() < give_up;) {
                std::this_thread::sleep_for(50ms);
                value = session.server().get(prop(kept));
            }
            ASSERT_TRUE(value) << kept;
            EXPECT_TRUE(kept_value(value)) << *value;
        }
        // Simulated access needs no SIMULATION switch; the simulator answers at 0x3BC.
        session.connect();
        ASSERT_TRUE(session.client().wait_until(
            [](const Client& c) {
                const auto* info = c.find(device, "CCD_INFO");
                return info && info->numbers.at("CCD_MAX_X") > 0;
            },
            3s));
        const auto info = session.client().property(device, "CCD_INFO");
        // With the kept HEAD_KX_L head the sensor reports 1536 × 1024, the unbinned size. Binning
        // 1;1 must then be refused.
        EXPECT_EQ(info->numbers.at("CCD_MAX_X"), 1536);
        EXPECT_EQ(info->numbers.at("CCD_MAX_Y"), 1024);
        const int bin_updates = session.updates("CCD_BINNING");
        ASSERT_TRUE(session.server().set(prop("CCD_BINNING.HOR_BIN;VER_BIN=1;1")));
        EXPECT_TRUE(session.wait_update("CCD_BINNING", bin_updates, IPS_ALERT))
            << "KX-L bins 2 x 2 only";

        const int head_updates = session.updates("KX_HEAD");
        ASSERT_TRUE(session.server().set(prop("KX_HEAD.HEAD_KX_S=On")));
        // While connected, the head change is refused with an alert and the server still reports
        // HEAD_KX_L on.
        EXPECT_TRUE(session.wait_update("KX_HEAD", head_updates, IPS_ALERT));
        const auto head = session.server().get(prop("KX_HEAD.HEAD_KX_L"));
        ASSERT_TRUE(head);
        EXPECT_NE(head->find("=On"), std::string::npos) << "the head stays while connected";
    }
}

// The standard properties a CCD client looks for, and which of them each driver offers.
TEST(IndiDriver, StandardPropertiesOfThisDriverAndTheSimulatorCcd) {
    // Both drivers run under one server and one client, so the same property and exposure code can
    // be applied to each by device name.
    IndiServer server({driver_path, "indi_simulator_ccd"});
    Client client(server.port());
    const std::string simulator = "CCD Simulator";
    ASSERT_TRUE(client.wait_until(
        [&](const Client& c) {
            return c.find(device, "CONNECTION") && c.find(simulator, "SIMULATOR_SETTINGS");
        },
        10s));
    ASSERT_TRUE(server.set(prop("SIMULATION.ENABLE=On")));
    // The simulator's frame to the pixel count of ours.
    ASSERT_TRUE(server.set(simulator + ".SIMULATOR_SETTINGS.SIM_XRES;SIM_YRES=768;512"));
    ASSERT_TRUE(server.set(prop("CONNECTION.CONNECT=On")));
    ASSERT_TRUE(server.set(simulator + ".CONNECTION.CONNECT=On"));
    ASSERT_TRUE(client.wait_until(
        [&](const Client& c) { return c.find(device, "CCD1") && c.find(simulator, "CCD1"); }, 10s));
    // The pause lets properties defined after CCD1 reach the client before their names are listed.
    std::this_thread::sleep_for(500ms);

    const std::vector<std::string> standard = {"CONNECTION",
                                               "SIMULATION",
                                               "CCD_TEMPERATURE",
                                               "CCD_COOLER",
                                               "CCD_EXPOSURE",
                                               "CCD_ABORT_EXPOSURE",
                                               "CCD_BINNING",
                                               "CCD_FRAME",
                                               "CCD_FRAME_TYPE",
                                               "CCD_INFO",
                                               "CCD1",
                                               "CCD_COMPRESSION",
                                               "UPLOAD_MODE",
                                               "UPLOAD_SETTINGS",
                                               "CCD_CAPTURE_FORMAT",
                                               "CCD_TEMP_RAMP",
                                               "CCD_GAIN",
                                               "CCD_OFFSET",
                                               "CCD_VIDEO_STREAM",
                                               "GUIDER_EXPOSURE",
                                               "CCD_FRAME_RESET",
                                               "ACTIVE_DEVICES",
                                               "FITS_HEADER",
                                               "CONFIG_PROCESS"};
    const auto ours = client.property_names(device);
    const auto theirs = client.property_names(simulator);
    std::cout << "standard property        indi_kx_ccd  indi_simulator_ccd\n";
    for (const auto& name : standard) {
        // Names are padded to a 24-character column. The min keeps a longer name from underflowing
        // the padding count.
        std::cout << "  " << name << std::string(24 - std::min<std::size_t>(24, name.size()), ' ')
                  << (ours.count(name) ? "yes" : "-  ") << "          "
                  << (theirs.count(name) ? "yes" : "-") << "\n";
    }
    EXPECT_TRUE(ours.count("SIMULATION"));
    // Only these nine are required of both drivers; the rest of the list is printed for
    // comparison, and SIMULATION is required of this driver alone.
    for (const char* required :
         {"CONNECTION", "CCD_TEMPERATURE", "CCD_COOLER", "CCD_EXPOSURE", "CCD_ABORT_EXPOSURE",
          "CCD_BINNING", "CCD_FRAME_TYPE", "CCD_INFO", "CCD1"}) {
        EXPECT_TRUE(ours.count(required)) << required;
        EXPECT_TRUE(theirs.count(required)) << required;
    }

    // The same client code takes a frame from either driver.
    for (const std::string& name : {std::string(device), simulator}) {
        SCOPED_TRACE(name);
        const std::size_t before = client.blobs().size();
        ASSERT_TRUE(server.set(name + ".CCD_EXPOSURE.CCD_EXPOSURE_VALUE=0.05"));
        ASSERT_TRUE(
            client.wait_until([&](const Client& c) { return c.blob_count() > before; }, 20s));
        const Fits fits = read_fits(client.blobs().back().bytes);
        EXPECT_EQ(fits.bitpix, 16);
        EXPECT_EQ(fits.naxis1, 768);
        EXPECT_EQ(fits.naxis2, 512);
    }
}

}  // namespace
}  // namespace kx::test
