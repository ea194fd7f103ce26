// A long continuous capture with Live on, against the simulated controller and a loopback FTP
// server that goes away twice and comes back: no frame is lost, every upload arrives whole or is
// reported, nothing half-written is left on the server, and memory and file descriptors stay flat.
//
// Frames: 40 by default; KX_SOAK_FRAMES=2000 for the long run by hand.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquisition/capture.h"
#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/file_bytes.h"
#include "support/ftp_server.h"
#include "support/station_rig.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Growth of the resident set that is clearly a leak and not the allocator settling.
constexpr long rss_growth_limit_kb = 20L * 1024;
// AddressSanitizer holds freed blocks in quarantine (256 MB by default), so the resident set grows
// with every frame whatever the program does; its leak checker looks for leaks there instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_set_is_telling = false;
#else
constexpr bool resident_set_is_telling = true;
#endif
// Descriptors the libraries open and close on their own account: Qt's image conversion threads
// (one per core, each with its event descriptor) come and go, and the FTP control connection may
// be between a loss and its reconnect.
constexpr long fd_slack = 3;
// Frames uploaded while the server is away, each of the two times.
constexpr int frames_down = 3;

int soak_frames() {
    if (const char* text = std::getenv("KX_SOAK_FRAMES")) {
        const int frames = std::atoi(text);
        if (frames > 0) return frames;
    }
    return 40;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

long open_descriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

std::string numbered_name(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "kx-s_file%04d.bmp", frame);
    return name;
}

// Keeps only what the soak counts, so the test's own records do not grow with the frames.
class SoakPanel : public RecordingPanel {
  public:
    enum class Upload { arrived, reported };
    std::vector<Upload> uploads;  // one per frame, in order
    std::string last_status;

    void set_status(const std::string& text) override {
        if (text == "Put bin OK") uploads.push_back(Upload::arrived);
        if (text.rfind("Put bin NG:", 0) == 0) uploads.push_back(Upload::reported);
        last_status = text;
    }
};

TEST(Soak, LongCaptureWithLiveAndAServerThatComesAndGoes) {
    if (!FtpServer::available()) GTEST_SKIP() << FtpServer::missing_text;
    const int frames = soak_frames();
    const int first_outage = std::max(2, frames / 3);
    const int second_outage = std::max(first_outage + frames_down + 1, 2 * frames / 3);
    ASSERT_GT(frames, second_outage + frames_down) << "too few frames for two outages";

    FtpServer server;
    ASSERT_TRUE(server.start()) << server.error();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CurlFtpClient ftp{FtpLimits{2000ms, 2000ms, 2000ms, 30000ms}};

    BasicRig<SoakPanel> rig(instant_simulator(), &ftp);
    Station& station = rig.station;
    rig.link(4, 1);
    station.settings.exposure_ms = 8;
    station.settings.wait_seconds = 0;
    station.settings.naming_mode = 1;
    station.settings.save_file_name = "kx-s_file.bmp";
    station.settings.save_folder = folder.path().toStdString() + "/";
    size_picture(station.picture, station.settings);

    start_live(station.live, ftp, rig.panel, server.address(), FtpServer::user,
               FtpServer::password);
    ASSERT_EQ(station.live.live_active, 1) << testing::PrintToString(rig.panel.messages);

    // The loop's first pause of each pass is where the operator's commands land.
    int pass = 0;
    long rss_start = 0, rss_middle = 0, descriptors_start = 0;
    bool restarted = true;
    rig.panel.on_events = [&] {
        if (rig.panel.last_status != " 撮影しています ") return;
        ++pass;
        // Measured once the first frames have set up what lasts (pools, caches, the connection).
        if (pass == 3) {
            rss_start = resident_kb();
            descriptors_start = open_descriptors();
        }
        if (pass == frames / 2) rss_middle = resident_kb();
        if (pass == first_outage || pass == second_outage) server.stop();
        if (pass == first_outage + frames_down || pass == second_outage + frames_down) {
            restarted &= server.start();
        }
        if (pass == frames + 1) stop_capture(station);
    };

    const auto started = Clock::now();
    start_capture(station);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const long rss_end = resident_kb();
    const long descriptors_end = open_descriptors();
    rig.panel.on_events = nullptr;
    stop_live(station.live, ftp, rig.panel);

    ASSERT_TRUE(restarted) << server.error();
    EXPECT_EQ(pass, frames + 1);
    EXPECT_EQ(station.camera.state.linked, 1) << rig.panel.last_status;
    EXPECT_EQ(rig.panel.last_status, " 撮影を停止しました")
        << "stopped in the last pass's exposure pause, before exposing";

    // Every frame is saved locally, whole, at the surface's size, and nothing else is there.
    const QSize surface = station.picture.image.size();
    int unreadable = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        const QString path = folder.filePath(QString::fromStdString(numbered_name(frame)));
        QImageReader reader(path);
        const QImage image = reader.read();
        if (QImageReader::imageFormat(path) != "bmp" || image.size() != surface) {
            ADD_FAILURE() << numbered_name(frame) << ": " << reader.errorString().toStdString();
            if (++unreadable == 5) break;
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().toStdString()),
                            std::filesystem::directory_iterator{}),
              frames);

    // Every upload arrived byte for byte under its name, or was reported on the status line.
    // Only the frames uploaded while the server was away may fail.
    ASSERT_EQ(rig.panel.uploads.size(), std::size_t(frames));
    int reported = 0, mismatched = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        const std::string name = numbered_name(frame);
        if (rig.panel.uploads[std::size_t(frame - 1)] == SoakPanel::Upload::reported) {
            ++reported;
            const bool away = (frame >= first_outage && frame < first_outage + frames_down) ||
                              (frame >= second_outage && frame < second_outage + frames_down);
            EXPECT_TRUE(away) << name << " failed with the server up";
            continue;
        }
        if (file_bytes(server.homepage() / name) !=
            file_bytes(folder.filePath(QString::fromStdString(name)).toStdString())) {
            ADD_FAILURE() << name << " reported as arrived but differs on the server";
            if (++mismatched == 5) break;
        }
    }
    EXPECT_EQ(reported, 2 * frames_down);
    for (const std::string& name : server.files()) {
        EXPECT_EQ(name.find("/."), std::string::npos) << "left on the server: " << name;
    }
    EXPECT_EQ(server.files().size(), std::size_t(frames - reported));

    if (resident_set_is_telling) {
        EXPECT_LT(rss_end - rss_start, rss_growth_limit_kb);
    }
    EXPECT_LE(std::labs(descriptors_end - descriptors_start), fd_slack);

    std::printf(
        "soak: %d frames in %.1f s (%.0f ms a frame), %d uploads reported \"Put bin NG:\", "
        "VmRSS %ld / %ld / %ld kB (start / middle / end), descriptors %ld / %ld (start / end)\n",
        frames, seconds, 1000.0 * seconds / frames, reported, rss_start, rss_middle, rss_end,
        descriptors_start, descriptors_end);
    RecordProperty("frames", frames);
    RecordProperty("reported", reported);
    RecordProperty("rss_start_kb", static_cast<int>(rss_start));
    RecordProperty("rss_middle_kb", static_cast<int>(rss_middle));
    RecordProperty("rss_end_kb", static_cast<int>(rss_end));
}

}  // namespace
}  // namespace kx::test
