// Live publishing against a scripted FTP client: the order of calls and message boxes, the flag,
// and the texts the operator reads.
#include "output/live.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/recording_panel.h"

namespace kx {
namespace {

// Answers each call from its script and writes every call into the shared log, where the panel's
// message boxes also go, so the test sees one interleaved story.
class ScriptedFtp : public FtpClient {
  public:
    explicit ScriptedFtp(std::vector<std::string>& log) : log_(log) {}

    struct Answer {
        std::int32_t result;
        std::int32_t error;
    };
    Answer connect_answer{1, 0}, cd_answer{1, 0}, put_answer{-1, 0}, disconnect_answer{1, 0};

    std::int16_t connect(const std::string& server, const std::string& account,
                         const std::string& password) override {
        log_.push_back("connect " + server + " " + account + " " + password);
        return answer(connect_answer);
    }
    std::int16_t set_cd(const std::string& directory) override {
        log_.push_back("cd " + directory);
        return answer(cd_answer);
    }
    std::int16_t put_bin(const std::string& local_path, const std::string& remote_name) override {
        log_.push_back("put " + local_path + " -> " + remote_name);
        return answer(put_answer);
    }
    std::int16_t disconnect() override {
        log_.push_back("disconnect");
        return answer(disconnect_answer);
    }
    std::int32_t last_error() override { return error_; }
    std::string last_error_text() override { return error_text; }
    std::string take_notice() override { return std::exchange(notice, {}); }
    std::string error_text;
    std::string notice;

  private:
    std::int16_t answer(const Answer& a) {
        error_ = a.error;
        return static_cast<std::int16_t>(a.result);
    }
    std::vector<std::string>& log_;
    std::int32_t error_ = 0;
};

struct Live : ::testing::Test {
    std::vector<std::string> log;
    ScriptedFtp ftp{log};
    test::RecordingPanel panel;
    LiveState live;

    void SetUp() override {
        panel.on_message = [this](const std::string& text) { log.push_back("box " + text); };
    }
};

struct StartCase {
    const char* what;
    ScriptedFtp::Answer connect, cd;
    std::vector<std::string> expected_log;
    std::int16_t expected_live;
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.what; }

class LiveStart : public Live, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LiveStart, ShowsTheBoxesInOrderAndSetsTheFlag) {
    ftp.connect_answer = GetParam().connect;
    ftp.cd_answer = GetParam().cd;
    start_live(live, ftp, panel, "ftp.example.net", "someone", "hunter2");
    EXPECT_EQ(log, GetParam().expected_log);
    EXPECT_EQ(live.live_active, GetParam().expected_live);
    EXPECT_TRUE(panel.statuses.empty());
}

const char* const connect_call = "connect ftp.example.net someone hunter2";

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveStart,
    ::testing::Values(
        StartCase{
            "both_succeed", {1, 0}, {7, 0}, {"box Live start", connect_call, "cd /homepage"}, 1},
        StartCase{"wrong_password_then_no_connection",
                  {0, 530},
                  {0, 7},
                  {"box Live start", connect_call, "box FTP open NG:530", "cd /homepage",
                   "box Set CD NG:7"},
                  0},
        StartCase{"directory_missing",
                  {1, 0},
                  {0, 550},
                  {"box Live start", connect_call, "cd /homepage", "box Set CD NG:550"},
                  0},
        // A library that lets the directory change pass without a connection must not turn
        // Live back on.
        StartCase{"cd_passes_after_failed_connect",
                  {0, 12},
                  {1, 0},
                  {"box Live start", connect_call, "box FTP open NG:12", "cd /homepage"},
                  0},
        StartCase{"negative_error_number",
                  {0, -12},
                  {0, -1},
                  {"box Live start", connect_call, "box FTP open NG:-12", "cd /homepage",
                   "box Set CD NG:-1"},
                  0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Live, StartWhileOnConnectsAgain) {
    start_live(live, ftp, panel, "ftp.example.net", "someone", "hunter2");
    start_live(live, ftp, panel, "ftp.example.net", "someone", "hunter2");
    EXPECT_EQ(log, (std::vector<std::string>{"box Live start", connect_call, "cd /homepage",
                                             "box Live start", connect_call, "cd /homepage"}));
    EXPECT_EQ(live.live_active, 1);
}

TEST_F(Live, StopDisconnectsAndReportsAFailedClose) {
    live.live_active = 1;
    stop_live(live, ftp, panel);
    EXPECT_EQ(log, (std::vector<std::string>{"box Live stop", "disconnect"}));
    EXPECT_EQ(live.live_active, 0);

    log.clear();
    ftp.disconnect_answer = {0, 7};
    stop_live(live, ftp, panel);
    EXPECT_EQ(log, (std::vector<std::string>{"box Live stop", "disconnect", "box FTP close NG:7"}));
    EXPECT_EQ(live.live_active, 0);
}

TEST_F(Live, ExitDisconnectsOnceAndSaysNothing) {
    ftp.disconnect_answer = {0, 7};
    disconnect_on_exit(ftp);
    EXPECT_EQ(log, std::vector<std::string>{"disconnect"});
    EXPECT_TRUE(panel.statuses.empty());
}

struct UploadCase {
    const char* what;
    std::int16_t ftp_fixed_name;
    ScriptedFtp::Answer put;
    std::string expected_call;
    std::string expected_status;
};
void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.what; }

class LiveUpload : public Live, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(LiveUpload, PicksTheRemoteNameAndReportsOnTheStatusLine) {
    Settings settings;
    settings.save_folder = "/data/sky/";
    settings.save_file_name = "kx-s_file.bmp";
    settings.ftp_fixed_name = GetParam().ftp_fixed_name;
    SnapshotState snapshot;
    snapshot.current_save_name = "kx-s_file0002.bmp";
    ftp.put_answer = GetParam().put;
    live.live_active = 1;

    upload_snapshot(ftp, panel, settings, snapshot);

    EXPECT_EQ(log, std::vector<std::string>{GetParam().expected_call});
    EXPECT_EQ(panel.statuses,
              (std::vector<std::string>{"FTP transmit", GetParam().expected_status}));
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_EQ(live.live_active, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveUpload,
    ::testing::Values(UploadCase{"generated_name",
                                 0,
                                 {-1, 0},
                                 "put /data/sky/kx-s_file0002.bmp -> kx-s_file0002.bmp",
                                 "Put bin OK"},
                      UploadCase{"fixed_name",
                                 1,
                                 {-1, 0},
                                 "put /data/sky/kx-s_file0002.bmp -> kx-s_file.bmp",
                                 "Put bin OK"},
                      UploadCase{"any_nonzero_is_fixed",
                                 2,
                                 {-1, 0},
                                 "put /data/sky/kx-s_file0002.bmp -> kx-s_file.bmp",
                                 "Put bin OK"},
                      UploadCase{"zero_is_a_failure",
                                 0,
                                 {0, 7},
                                 "put /data/sky/kx-s_file0002.bmp -> kx-s_file0002.bmp",
                                 "Put bin NG:7"},
                      UploadCase{"one_is_a_failure_too",
                                 0,
                                 {1, 550},
                                 "put /data/sky/kx-s_file0002.bmp -> kx-s_file0002.bmp",
                                 "Put bin NG:550"}),
    [](const auto& info) { return std::string(info.param.what); });

// What the client can tell beyond a number reaches the operator: the meaning of an error where
// the number alone misleads, and once a note about the server.
TEST_F(Live, ErrorMeaningAndServerNoteAreShown) {
    ftp.connect_answer = {0, 64};
    ftp.error_text = "サーバーがTLSを提供していません";
    start_live(live, ftp, panel, "ftps://host", "kx", "pw");
    ASSERT_GE(panel.messages.size(), 2u);
    EXPECT_EQ(panel.messages[1], "FTP open NG:64 (サーバーがTLSを提供していません)");

    ftp.error_text.clear();
    Settings settings;
    SnapshotState snapshot;
    snapshot.current_save_name = "a.bmp";
    ftp.notice = "note";
    upload_snapshot(ftp, panel, settings, snapshot);
    EXPECT_EQ(panel.status(), "Put bin OK: note");
    upload_snapshot(ftp, panel, settings, snapshot);
    EXPECT_EQ(panel.status(), "Put bin OK");
}

}  // namespace
}  // namespace kx
