// Live publishing end to end: snapshot names, BMP files and their upload through the libcurl
// client to a loopback FTP server, with the messages the operator reads.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/ftp_server.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

using namespace std::chrono_literals;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, which the
// check on the second frame's local file relies on.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LiveOverFtp : public ::testing::Test {
  protected:
    // The derived fixture passes false to get a server without the homepage folder; every other
    // test uses the default.
    explicit LiveOverFtp(bool with_homepage = true)
        : server(with_homepage ? test::FtpServerOptions()
                               : test::FtpServerOptions().without_homepage()) {}

    void SetUp() override {
        // Skipped, not failed, where no test FTP server can be run.
        if (!test::FtpServer::available()) GTEST_SKIP() << test::FtpServer::missing_text;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(server.start()) << server.error();
        settings.save_folder = folder.path().toStdString() + "/";
        // With naming mode 1 each frame gets a numbered name, kx-s_file0001.bmp then
        // kx-s_file0002.bmp, as the checks below expect.
        settings.naming_mode = 1;
    }

    void start(const std::string& password = "secret") {
        start_live(live, ftp, panel, server.address(), "kx", password);
    }

    // One pass of the capture loop's output steps: name, save, upload while Live is on.
    void frame(int shade) {
        picture.image.fill(qRgb(shade, shade, shade));
        make_snapshot_name(snapshot, settings, panel.now());
        save_snapshot(snapshot, settings, picture);
        // Upload follows save only while Live is on, so a failed start still leaves frames saved
        // locally.
        if (live.live_active == 1) upload_snapshot(ftp, panel, settings, snapshot);
    }

    std::string local(const std::string& name) const {
        return read_file(folder.filePath(QString::fromStdString(name)).toStdString());
    }

    test::FtpServer server;
    QTemporaryDir folder;
    CurlFtpClient ftp;
    test::RecordingPanel panel;
    LiveState live;
    Settings settings;
    SnapshotState snapshot;
    Picture picture;
};

TEST_F(LiveOverFtp, GeneratedNamesFillTheRemoteFolder) {
    start();
    ASSERT_EQ(panel.messages, std::vector<std::string>{"Live start"});
    ASSERT_EQ(live.live_active, 1);

    frame(10);
    frame(20);
    EXPECT_EQ(panel.statuses, (std::vector<std::string>{"FTP transmit", "Put bin OK",
                                                        "FTP transmit", "Put bin OK"}));
    EXPECT_EQ(server.files(), (std::vector<std::string>{"homepage/kx-s_file0001.bmp",
                                                        "homepage/kx-s_file0002.bmp"}));
    // The uploaded bytes must equal the saved BMP of the same frame.
    EXPECT_TRUE(read_file(server.homepage() / "kx-s_file0002.bmp") == local("kx-s_file0002.bmp"));
    // Two uploads over one login: the connection from start_live is reused.
    EXPECT_EQ(server.logins(), 1);
}

TEST_F(LiveOverFtp, FixedRemoteNameHoldsTheLatestFrame) {
    // Any nonzero value sends every frame under save_file_name, so the second upload overwrites
    // the first on the server.
    settings.ftp_fixed_name = 1;
    start();
    frame(10);
    frame(20);
    EXPECT_EQ(server.files(), std::vector<std::string>{"homepage/kx-s_file.bmp"});
    EXPECT_TRUE(read_file(server.homepage() / "kx-s_file.bmp") == local("kx-s_file0002.bmp"));
    EXPECT_FALSE(read_file(server.homepage() / "kx-s_file.bmp") == local("kx-s_file0001.bmp"));
}

TEST_F(LiveOverFtp, WrongPasswordLeavesLiveOff) {
    start("wrong");
    EXPECT_EQ(panel.messages,
              (std::vector<std::string>{"Live start", "FTP open NG:530", "Set CD NG:7"}));
    EXPECT_EQ(live.live_active, 0);
    // The rejected password appears in none of the message boxes.
    for (const auto& text : panel.messages) EXPECT_EQ(text.find("wrong"), std::string::npos);
}

TEST_F(LiveOverFtp, StopWithoutStartReportsTheClose) {
    stop_live(live, ftp, panel);
    EXPECT_EQ(panel.messages, (std::vector<std::string>{"Live stop", "FTP close NG:7"}));
    EXPECT_EQ(live.live_active, 0);
}

TEST_F(LiveOverFtp, StopAfterStartClosesQuietly) {
    start();
    stop_live(live, ftp, panel);
    EXPECT_EQ(panel.messages, (std::vector<std::string>{"Live start", "Live stop"}));
    EXPECT_EQ(live.live_active, 0);
    disconnect_on_exit(ftp);  // nothing left to close; says nothing
    EXPECT_EQ(panel.messages.size(), 2u);
}

TEST_F(LiveOverFtp, ServerGoneMidCaptureReportsAndFramesGoOnBeingSaved) {
    start();
    frame(10);
    // With the server gone, the second upload must fail within 8 s, report on the status line,
    // keep Live on, and still leave the frame saved locally.
    server.stop();
    const auto before = std::chrono::steady_clock::now();
    frame(20);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8s);
    EXPECT_EQ(panel.status(), "Put bin NG:7");
    EXPECT_EQ(live.live_active, 1);
    EXPECT_FALSE(local("kx-s_file0002.bmp").empty());
}

class LiveOverFtpWithoutHomepage : public LiveOverFtp {
  protected:
    LiveOverFtpWithoutHomepage() : LiveOverFtp(false) {}
};

TEST_F(LiveOverFtpWithoutHomepage, MissingHomepageLeavesLiveOff) {
    start();
    EXPECT_EQ(panel.messages, (std::vector<std::string>{"Live start", "Set CD NG:550"}));
    EXPECT_EQ(live.live_active, 0);
}

}  // namespace
}  // namespace kx
