// Live publishing of a running capture to Debian's vsftpd and proftpd, production FTP servers
// with their defaults where they matter: a login closed when idle for less than the wait between
// frames, TLS required on both connections with every data connection resuming the control
// connection's session, and no "/homepage" at the server's root (the login is not locked into
// its folder).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/capture.h"
#include "output/curl_ftp_client.h"
#include "output/live.h"
#include "support/file_bytes.h"
#include "support/proftpd_server.h"
#include "support/station_rig.h"
#include "support/vsftpd_server.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// The countdown between frames takes real time here, so the server's idle timer runs out.
class RealTimePanel : public RecordingPanel {
  public:
    RealTimePanel() { tick_per_wait = step; }
    int frames_to_take = 0;
    Station* station = nullptr;

    void wait_for_events(std::chrono::milliseconds) override {
        std::this_thread::sleep_for(step);
        RecordingPanel::wait_for_events(step);
    }
    void let_events_run() override {
        RecordingPanel::let_events_run();
        // A pass begins with this text; stop when one more than wanted would begin.
        if (status() == " 撮影しています " && ++passes > frames_to_take) stop_capture(*station);
    }

  private:
    static constexpr std::chrono::milliseconds step{50};
    int passes = 0;
};

enum class ServerKind { vsftpd, proftpd };

// The server of this kind, or why it cannot run here.
std::unique_ptr<ProductionFtpServer> make_server(ServerKind kind, FtpServerOptions options,
                                                 std::string& missing) {
    if (kind == ServerKind::vsftpd) {
        if (VsftpdServer::available()) return std::make_unique<VsftpdServer>(options);
        missing = VsftpdServer::missing_text;
    } else {
        if (ProftpdServer::available()) return std::make_unique<ProftpdServer>(options);
        missing = ProftpdServer::missing_text;
    }
    return nullptr;
}

struct ProductionCase {
    const char* name;
    ServerKind kind;
    bool tls;
};
void PrintTo(const ProductionCase& c, std::ostream* out) { *out << c.name; }

class ProductionServer : public ::testing::TestWithParam<ProductionCase> {
  protected:
    void SetUp() override {
        std::string missing;
        made = make_server(GetParam().kind, FtpServerOptions{GetParam().tls, /*idle_timeout=*/1},
                           missing);
        if (!made) GTEST_SKIP() << missing;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(made->start()) << made->error();
    }

    std::unique_ptr<ProductionFtpServer> made;
    QTemporaryDir folder;
};

TEST_P(ProductionServer, EveryFrameOfACaptureArrivesByteForByte) {
    ProductionFtpServer& server = *made;
    CurlFtpClient ftp({}, server.ca_file());
    BasicRig<RealTimePanel> rig(instant_simulator(), &ftp);
    rig.panel.station = &rig.station;
    rig.link(4, 2);
    Settings& settings = rig.station.settings;
    settings.naming_mode = 1;
    settings.save_file_name = "kx-s_file.bmp";
    settings.save_folder = folder.path().toStdString() + "/";
    settings.wait_seconds = 3;  // longer than the server lets a login stay idle

    start_live(rig.station.live, ftp, rig.panel, server.address(), server.login_user(),
               server.login_password());
    ASSERT_EQ(rig.panel.messages, std::vector<std::string>{"Live start"});
    ASSERT_EQ(rig.station.live.live_active, 1);

    rig.panel.frames_to_take = 3;
    start_capture(rig.station);
    // The same again under one fixed remote name, replaced frame after frame.
    settings.ftp_fixed_name = 1;
    rig.panel.frames_to_take = 6;  // passes are counted across both captures
    start_capture(rig.station);

    std::vector<std::string> outcomes;
    for (const auto& status : rig.panel.statuses)
        if (status.rfind("Put bin", 0) == 0) outcomes.push_back(status);
    EXPECT_EQ(outcomes, std::vector<std::string>(5, "Put bin OK"))
        << testing::PrintToString(rig.panel.statuses);
    std::vector<std::string> arrived;
    for (const auto& entry : std::filesystem::directory_iterator(server.homepage()))
        arrived.push_back(entry.path().filename().string());
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{"kx-s_file.bmp", "kx-s_file0001.bmp",
                                                 "kx-s_file0002.bmp", "kx-s_file0003.bmp"}));
    for (const char* name : {"kx-s_file0001.bmp", "kx-s_file0002.bmp", "kx-s_file0003.bmp"}) {
        EXPECT_EQ(file_bytes(server.homepage() / name),
                  file_bytes(folder.filePath(name).toStdString()))
            << name;
    }
    EXPECT_TRUE(same_bytes(server.homepage() / "kx-s_file.bmp",
                           folder.filePath("kx-s_file0005.bmp").toStdString()));
    // Start's login carried the first frame; every later one came after a countdown in which
    // the server closed the login, and went out on a fresh one.
    EXPECT_GE(server.logins(), 1 + 4);
    stop_live(rig.station.live, ftp, rig.panel);
}

const ProductionCase production_cases[] = {
    {"VsftpdPlain", ServerKind::vsftpd, false},
    {"VsftpdTlsRequired", ServerKind::vsftpd, true},
    {"ProftpdPlain", ServerKind::proftpd, false},
    {"ProftpdTlsRequired", ServerKind::proftpd, true},
};
INSTANTIATE_TEST_SUITE_P(Servers, ProductionServer, ::testing::ValuesIn(production_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Picture after picture over one TLS login: each data connection must resume the control
// connection's session (vsftpd's require_ssl_reuse, proftpd's default), not the previous data
// connection's.
class ProductionServerOverTls : public ::testing::TestWithParam<ServerKind> {};

TEST_P(ProductionServerOverTls, EveryDataConnectionOfOneLoginResumesTheControlSession) {
    std::string missing;
    const auto made = make_server(GetParam(), FtpServerOptions{true, 300}, missing);
    if (!made) GTEST_SKIP() << missing;
    ProductionFtpServer& server = *made;
    ASSERT_TRUE(server.start()) << server.error();
    QTemporaryDir folder;
    CurlFtpClient ftp({}, server.ca_file());
    ASSERT_NE(ftp.connect(server.address(), server.login_user(), server.login_password()), 0)
        << ftp.last_error();
    ASSERT_NE(ftp.set_cd("/homepage"), 0) << ftp.last_error();
    for (int frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE(frame);
        const std::string path = folder.filePath("frame.bmp").toStdString();
        std::ofstream(path, std::ios::binary) << std::string(1200000 + frame, char('a' + frame));
        EXPECT_EQ(ftp.put_bin(path, "live.bmp"), -1) << ftp.last_error();
        EXPECT_TRUE(same_bytes(server.homepage() / "live.bmp", path));
    }
    EXPECT_EQ(server.logins(), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, ProductionServerOverTls,
                         ::testing::Values(ServerKind::vsftpd, ServerKind::proftpd),
                         [](const auto& info) {
                             return std::string(info.param == ServerKind::vsftpd ? "Vsftpd"
                                                                                 : "Proftpd");
                         });

// ftps:// to a server that offers no TLS must not read like a wrong password (vsftpd answers
// AUTH with "530 Please login"), and no password may go out in clear.
TEST(ProductionServerWithoutTls, FtpsSaysTheServerOffersNoTls) {
    if (!VsftpdServer::available()) GTEST_SKIP() << VsftpdServer::missing_text;
    VsftpdServer server;
    ASSERT_TRUE(server.start()) << server.error();
    CurlFtpClient ftp;
    RecordingPanel panel;
    LiveState live;
    start_live(live, ftp, panel, "ftps://" + server.address(), VsftpdServer::user,
               VsftpdServer::password);
    ASSERT_GE(panel.messages.size(), 2u);
    EXPECT_EQ(panel.messages[1], "FTP open NG:64 (サーバーがTLSを提供していません)");
    EXPECT_EQ(live.live_active, 0);
    EXPECT_EQ(server.count_in_log("\"USER"), 0);
    EXPECT_EQ(server.count_in_log("\"PASS"), 0) << server.log();
}

}  // namespace
}  // namespace kx::test
