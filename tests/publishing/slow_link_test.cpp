// A whole picture over a slow uplink: the transfer keeps moving, so it is never cut, and the
// confirmation is awaited once the last byte has crossed; the operator reads "Put bin OK". Each
// rate runs in a network namespace of its own with the loopback shaped by tc (root only; the
// test says it was skipped and why where the machine cannot).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/file_bytes.h"
#include "support/ftp_server.h"
#include "support/recording_panel.h"
#include "support/shaped_link.h"

namespace kx::test {
namespace {

// The size of a full-frame snapshot: 768 x 512 pixels of 24 bits and the BMP headers.
constexpr std::size_t picture_bytes = 54 + 768 * 512 * 3;

class SlowLink : public ::testing::TestWithParam<int> {};

TEST_P(SlowLink, WholePictureArrivesAndIsReportedOk) {
    const int kbit = GetParam();
    ShapedLink link;
    if (const std::string why = link.enter(kbit); !why.empty()) GTEST_SKIP() << why;
    if (!FtpServer::available()) GTEST_SKIP() << FtpServer::missing_text;
    FtpServer server;
    ASSERT_TRUE(server.start()) << server.error();

    QTemporaryDir folder;
    Settings settings;
    settings.save_folder = folder.path().toStdString() + "/";
    SnapshotState snapshot;
    snapshot.current_save_name = "kx-s_file0001.bmp";
    std::mt19937 random(static_cast<unsigned>(kbit));
    std::string bytes(picture_bytes, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(snapshot_path(snapshot, settings), std::ios::binary) << bytes;

    // The program's own limits: nothing shortened or stretched for the test.
    CurlFtpClient ftp;
    RecordingPanel panel;
    LiveState live;
    start_live(live, ftp, panel, server.address(), FtpServer::user, FtpServer::password);
    ASSERT_EQ(live.live_active, 1) << testing::PrintToString(panel.messages);

    const auto start = std::chrono::steady_clock::now();
    upload_snapshot(ftp, panel, settings, snapshot);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(panel.status(), "Put bin OK");
    EXPECT_TRUE(file_bytes(server.homepage() / "kx-s_file0001.bmp") == bytes)
        << "the picture did not arrive whole";
    const double ideal = picture_bytes * 8.0 / (kbit * 1000.0);
    RecordProperty("seconds", std::to_string(took.count()));
    std::printf("%d kbit/s: %.1f s for %zu bytes (%.2f x size/rate)\n", kbit, took.count(),
                picture_bytes, took.count() / ideal);
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowLink, ::testing::Values(64, 128),
                         [](const auto& info) { return std::to_string(info.param) + "kbit"; });

}  // namespace
}  // namespace kx::test
