// An FTP server that refuses, disappears, stops answering or freezes, met by Live publishing
// through the real libcurl client: the operator reads what failed and its error number, the call
// ends within a few seconds, Live is on or off as the contract says, and Start works again once the
// server is back.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/ftp_server.h"
#include "support/recording_panel.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every limit at libcurl's least (it counts reply limits in whole seconds); a failing call must
// end within the bound, which leaves room for a second limit (the clean-up after a time-out) and
// a loaded machine.
const FtpLimits quick_limits{1000ms, 1000ms, 1000ms, 10000ms};
constexpr auto failure_bound = 5s;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Live publishing as the settings dialog and the capture loop drive it, over one server.
struct LiveRig {
    explicit LiveRig(FtpServerOptions options) : server(std::move(options)) {
        settings.save_folder = folder.path().toStdString() + "/";
        settings.ftp_fixed_name = 0;
    }

    void start(const std::string& password = FtpServer::password) {
        start_live(live, ftp, panel, server.address(), FtpServer::user, password);
    }

    // A snapshot of `size` bytes that are not all alike, saved as the capture would save it.
    void save_frame(const std::string& name, std::size_t size) {
        std::mt19937 random(static_cast<unsigned>(size));
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; i += 4) {
            const std::uint32_t word = random();
            std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(4, size - i));
        }
        snapshot.current_save_name = name;
        std::ofstream(snapshot_path(snapshot, settings), std::ios::binary) << bytes;
    }

    void upload() { upload_snapshot(ftp, panel, settings, snapshot); }

    bool arrived_whole(const std::string& name) const {
        const std::filesystem::path remote = server.homepage() / name;
        return std::filesystem::exists(remote) &&
               read_file(remote) == read_file(settings.save_folder + name);
    }

    FtpServer server;
    QTemporaryDir folder;
    CurlFtpClient ftp{quick_limits};
    RecordingPanel panel;
    LiveState live;
    Settings settings;
    SnapshotState snapshot;
};

// After a failure, with the server back: Start logs in and changes to "/homepage" without a word,
// and the next frame arrives whole under its name, with nothing else left in the folder.
void expect_start_and_upload_work(LiveRig& rig, const std::string& earlier_file = {}) {
    rig.panel.messages.clear();
    rig.start();
    EXPECT_EQ(rig.panel.messages, std::vector<std::string>{"Live start"});
    EXPECT_EQ(rig.live.live_active, 1);
    rig.save_frame("kx-s_file0099.bmp", 200000);
    rig.upload();
    EXPECT_EQ(rig.panel.status(), "Put bin OK");
    EXPECT_TRUE(rig.arrived_whole("kx-s_file0099.bmp"));
    std::vector<std::string> expected{"homepage/kx-s_file0099.bmp"};
    if (!earlier_file.empty()) expected.insert(expected.begin(), "homepage/" + earlier_file);
    EXPECT_EQ(rig.server.files(), expected);
}

struct StartRow {
    const char* name;
    FtpServerOptions options;
    std::function<void(FtpServer&)> spoil;  // what happens to the running server before Start
    const char* password;                   // what the operator typed
    std::vector<std::string> messages;
    std::function<void(FtpServer&)> mend;  // brings the server back
};

void leave_alone(FtpServer&) {}

TEST(FtpFaults, StartThatFailsSaysWhyLeavesLiveOffAndWorksOnceTheServerIsBack) {
    if (!FtpServer::available()) GTEST_SKIP() << FtpServer::missing_text;
    const std::vector<StartRow> rows = {
        {"login refused",
         {},
         leave_alone,
         "wrong",
         {"Live start", "FTP open NG:530", "Set CD NG:7"},
         leave_alone},
        {"/homepage missing",
         FtpServerOptions().without_homepage(),
         leave_alone,
         FtpServer::password,
         {"Live start", "Set CD NG:550"},
         [](FtpServer& server) { std::filesystem::create_directory(server.homepage()); }},
        // The port stays known; nothing listens there.
        {"connection refused",
         {},
         [](FtpServer& server) { server.stop(); },
         FtpServer::password,
         {"Live start", "FTP open NG:7", "Set CD NG:7"},
         [](FtpServer& server) { ASSERT_TRUE(server.start()) << server.error(); }},
        {"greeting never comes",
         FtpServerOptions().stalling("greeting", /*once=*/true),
         leave_alone,
         FtpServer::password,
         {"Live start", "FTP open NG:28", "Set CD NG:7"},
         leave_alone},
        {"server frozen",
         {},
         [](FtpServer& server) { server.freeze(); },
         FtpServer::password,
         {"Live start", "FTP open NG:28", "Set CD NG:7"},
         [](FtpServer& server) { server.thaw(); }},
    };
    for (const StartRow& row : rows) {
        SCOPED_TRACE(row.name);
        LiveRig rig(row.options);
        ASSERT_TRUE(rig.server.start()) << rig.server.error();
        row.spoil(rig.server);

        const auto before = Clock::now();
        rig.start(row.password);
        EXPECT_LT(Clock::now() - before, failure_bound);
        EXPECT_EQ(rig.panel.messages, row.messages);
        EXPECT_EQ(rig.live.live_active, 0);
        for (const std::string& text : rig.panel.messages) {
            EXPECT_EQ(text.find(row.password), std::string::npos) << "no password in a message";
        }

        row.mend(rig.server);
        expect_start_and_upload_work(rig);
    }
}

// What befalls the server during the upload, besides the silences its options set.
enum class Trouble { none, killed_in_transfer, frozen };

struct UploadRow {
    const char* name;
    FtpServerOptions options;
    std::size_t file_size;
    Trouble trouble;
    std::vector<std::string> outcomes;  // the status texts either of which is right
};

// A server that is killed once part of an upload has arrived. Runs beside the upload, which
// holds the one user-interface thread as it does in the program.
class KillInTransfer {
  public:
    KillInTransfer(FtpServer& server, std::uintmax_t after_bytes) {
        thread_ = std::thread([&server, after_bytes, this] {
            const auto give_up = Clock::now() + 20s;
            while (Clock::now() < give_up) {
                std::error_code ignored;
                for (const auto& entry :
                     std::filesystem::directory_iterator(server.homepage(), ignored)) {
                    if (entry.path().filename().string().rfind("kxlive-", 0) == 0 &&
                        entry.file_size(ignored) >= after_bytes) {
                        server.stop();
                        killed_ = true;
                        return;
                    }
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~KillInTransfer() { join(); }
    KillInTransfer(const KillInTransfer&) = delete;
    KillInTransfer& operator=(const KillInTransfer&) = delete;

    bool join() {
        if (thread_.joinable()) thread_.join();
        return killed_;
    }

  private:
    std::atomic<bool> killed_{false};
    std::thread thread_;
};

TEST(FtpFaults, UploadThatFailsIsReportedKeepsLiveOnAndTheNextFrameGoesThrough) {
    if (!FtpServer::available()) GTEST_SKIP() << FtpServer::missing_text;
    const std::vector<UploadRow> rows = {
        // The connection is reset under the transfer: a send or a receive error.
        {"server killed in a large transfer",
         FtpServerOptions().reading_at_most(2 << 20),
         8 << 20,
         Trouble::killed_in_transfer,
         {"Put bin NG:55", "Put bin NG:56"}},
        {"server frozen", {}, 100000, Trouble::frozen, {"Put bin NG:28"}},
        {"STOR never answered",
         FtpServerOptions().stalling("stor", true),
         100000,
         Trouble::none,
         {"Put bin NG:28"}},
        // Big enough to fill the socket buffers once the server stops reading.
        {"upload never read",
         FtpServerOptions().stalling("data", true),
         32 << 20,
         Trouble::none,
         {"Put bin NG:28"}},
        {"upload never confirmed",
         FtpServerOptions().stalling("complete", true),
         100000,
         Trouble::none,
         {"Put bin NG:28"}},
    };
    for (const UploadRow& row : rows) {
        SCOPED_TRACE(row.name);
        LiveRig rig(row.options);
        ASSERT_TRUE(rig.server.start()) << rig.server.error();
        rig.start();
        ASSERT_EQ(rig.live.live_active, 1) << testing::PrintToString(rig.panel.messages);
        rig.save_frame("kx-s_file0001.bmp", row.file_size);

        const auto before = Clock::now();
        if (row.trouble == Trouble::killed_in_transfer) {
            KillInTransfer killer(rig.server, 1 << 20);
            rig.upload();
            ASSERT_TRUE(killer.join()) << "the upload ended before the server could be killed";
        } else {
            if (row.trouble == Trouble::frozen) rig.server.freeze();
            rig.upload();
        }
        const auto took = Clock::now() - before;

        ASSERT_GE(rig.panel.statuses.size(), 2u);
        EXPECT_EQ(rig.panel.statuses[rig.panel.statuses.size() - 2], "FTP transmit");
        EXPECT_NE(std::find(row.outcomes.begin(), row.outcomes.end(), rig.panel.status()),
                  row.outcomes.end())
            << rig.panel.status();
        // The upload's own time is its bytes at the server's pace; the failure adds no more than
        // the bound.
        EXPECT_LT(took, failure_bound + (row.trouble == Trouble::killed_in_transfer ? 1s : 0s));
        EXPECT_EQ(rig.live.live_active, 1) << "a failed upload leaves Live on";
        EXPECT_TRUE(rig.panel.messages == std::vector<std::string>{"Live start"})
            << "an upload reports on the status line only";
        EXPECT_FALSE(std::filesystem::exists(rig.server.homepage() / "kx-s_file0001.bmp"))
            << "half a picture never stands under its name";

        // Back again: the next frame goes through without a new Start, then Start works too.
        if (row.trouble == Trouble::frozen) rig.server.thaw();
        if (!rig.server.running()) {
            ASSERT_TRUE(rig.server.start()) << rig.server.error();
        }
        rig.save_frame("kx-s_file0002.bmp", 100000);
        rig.upload();
        EXPECT_EQ(rig.panel.status(), "Put bin OK");
        EXPECT_TRUE(rig.arrived_whole("kx-s_file0002.bmp"));
        expect_start_and_upload_work(rig, "kx-s_file0002.bmp");
    }
}

}  // namespace
}  // namespace kx::test
