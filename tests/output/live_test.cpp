// Live publishing against a scripted FTP client: the order of calls and message boxes, the flag,
// and the texts the operator reads.
#include "output/live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/recording_panel.h"

namespace kx {
namespace {

// Answers each call from its script and writes every call into the shared log, where the panel's
// message boxes also go, so the test sees one interleaved story.
class ScriptedFtp : public FtpClient {
  public:
    // Keeps a reference to the fixture's log, so the log must outlive the client.
    explicit ScriptedFtp(std::vector<std::string>& log) : log_(log) {}

    struct Answer {
        std::int32_t result;
        std::int32_t error;
    };
    // result is what the call returns and error is what last_error reports afterwards; for
    // put_bin, -1 counts as success in the upload cases below.
    Answer connect_answer{1, 0}, cd_answer{1, 0}, put_answer{-1, 0}, disconnect_answer{1, 0};

    std::int16_t connect(const std::string& server, const std::string& account,
                         const std::string& password) override {
        // The password is logged so tests can see it passed through unchanged.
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
    // Hands out the notice once and empties it, so a second upload shows no note.
    std::string take_notice() override { return std::exchange(notice, {}); }
    std::string error_text;
    std::string notice;

  private:
    // Each call sets the error, so last_error always reflects the most recent call.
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
        // Message boxes go into the same log as "box ..." lines, which shows the order of boxes
        // relative to client calls.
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
    // Starting never writes the status line; start reports through message boxes only.
    EXPECT_TRUE(panel.statuses.empty());
}

const char* const connect_call = "connect ftp.example.net someone hunter2";

// The cd answer 7 still counts as success, and after a failed connect the cd is still attempted.
// Live comes on only when both succeed, and negative error numbers are shown as they are.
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

// A second start connects again without a disconnect in between and leaves Live on.
TEST_F(Live, StartWhileOnConnectsAgain) {
    start_live(live, ftp, panel, "ftp.example.net", "someone", "hunter2");
    start_live(live, ftp, panel, "ftp.example.net", "someone", "hunter2");
    EXPECT_EQ(log, (std::vector<std::string>{"box Live start", connect_call, "cd /homepage",
                                             "box Live start", connect_call, "cd /homepage"}));
    EXPECT_EQ(live.live_active, 1);
}

// A folder in the server text is the site's folder; a plain host, or a URL without one, keeps
// "/homepage".
TEST_F(Live, FolderInTheServerTextReplacesHomepage) {
    // The folder is the URL's path without its trailing slash; an empty path or a plain host gives
    // /homepage.
    for (const auto& [server, folder] : std::vector<std::pair<std::string, std::string>>{
             {"ftp://ftp.example.net/site/live/", "/site/live"},
             {"ftps://ftp.example.net:990/www", "/www"},
             {"sftp://ftp.example.net:2222/home/kx/public_html/", "/home/kx/public_html"},
             {"sftp://ftp.example.net", "/homepage"},
             {"ftp://ftp.example.net/", "/homepage"},
             {"ftp.example.net", "/homepage"},
             // Not a server text: the client refuses it, and the folder is the old one.
             {"ftp.example.net/site", "/homepage"},
         }) {
        log.clear();
        start_live(live, ftp, panel, server, "someone", "hunter2");
        // The directory change is the last call start_live logs.
        EXPECT_EQ(log.back(), "cd " + folder) << server;
    }
}

// Stop always disconnects and clears the flag; a box appears only when the disconnect returns 0.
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
    // On exit there is one disconnect even when it fails, and neither a box nor a status line.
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
    // A nonzero value (1 or 2 in these cases) sends the file under save_file_name; 0 sends it
    // under the generated current_save_name.
    settings.ftp_fixed_name = GetParam().ftp_fixed_name;
    SnapshotState snapshot;
    snapshot.current_save_name = "kx-s_file0002.bmp";
    // Only -1 counts as a sent file; 0 and 1 are failures, reported with last_error's number.
    ftp.put_answer = GetParam().put;
    live.live_active = 1;

    // The local path is save_folder followed by current_save_name, e.g.
    // /data/sky/kx-s_file0002.bmp.
    upload_snapshot(ftp, panel, settings, snapshot);

    EXPECT_EQ(log, std::vector<std::string>{GetParam().expected_call});
    EXPECT_EQ(panel.statuses,
              (std::vector<std::string>{"FTP transmit", GetParam().expected_status}));
    EXPECT_TRUE(panel.messages.empty());
    // A failed upload opens no box and leaves Live on.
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
    // The client's error text goes in parentheses after the number.
    EXPECT_EQ(panel.messages[1], "FTP open NG:64 (サーバーがTLSを提供していません)");

    ftp.error_text.clear();
    Settings settings;
    SnapshotState snapshot;
    snapshot.current_save_name = "a.bmp";
    ftp.notice = "note";
    upload_snapshot(ftp, panel, settings, snapshot);
    EXPECT_EQ(panel.status(), "Put bin OK: note");
    // The notice was taken by the first upload, so the second shows the bare OK.
    upload_snapshot(ftp, panel, settings, snapshot);
    EXPECT_EQ(panel.status(), "Put bin OK");
}

// An upload that moves `per_step` of 1000 bytes every 10 ms, then waits `confirm_steps` for the
// server's confirmation; the operator's Stop or close comes once `interrupt_at` bytes are sent.
class CrawlingFtp : public FtpClient {
  public:
    // per_step is the number of bytes sent per 10 ms step, out of 1000. confirm_steps is the
    // number of extra steps after the last byte. At interrupt_at bytes, the panel's request is
    // set.
    long per_step = 100;
    int confirm_steps = 0;
    long interrupt_at = 0;
    Interrupt interrupt = Interrupt::stop_capture;
    // Must point at the test's panel before put_bin runs, because put_bin sets the panel's request
    // through it.
    class Panel* panel = nullptr;
    bool abandoned = false;
    std::chrono::steady_clock::time_point interrupted_at{}, ended_at{};

    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string&) override;
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return abandoned ? upload_abandoned_error : 0; }
    // Stores the watch that put_bin consults on every step; a true answer abandons the upload.
    void watch_uploads(UploadWatch watch) override { watch_ = std::move(watch); }

  private:
    UploadWatch watch_;
};

// Reports whatever request CrawlingFtp placed in asked partway through an upload.
class Panel : public test::RecordingPanel {
  public:
    Interrupt asked = Interrupt::none;
    Interrupt interrupt_requested() override { return asked; }
};

// Each step first raises the interrupt once, then asks the watch, sleeps 10 ms and either sends
// more or counts a confirming step. With per_step 100 and confirm_steps 2, that is 10 sending
// steps and then 3 confirming ones before it returns -1.
std::int16_t CrawlingFtp::put_bin(const std::string&, const std::string&) {
    constexpr long total = 1000;
    const auto step = std::chrono::milliseconds(10);
    long sent = 0;
    for (int confirming = 0; confirming <= confirm_steps;) {
        // The asked == none test makes the interrupt fire only once and fixes its time stamp.
        if (sent >= interrupt_at && panel->asked == Interrupt::none) {
            panel->asked = interrupt;
            interrupted_at = std::chrono::steady_clock::now();
        }
        if (watch_ && watch_(sent, total)) {
            abandoned = true;
            ended_at = std::chrono::steady_clock::now();
            // Returning 0 with abandoned set makes last_error report upload_abandoned_error.
            return 0;
        }
        std::this_thread::sleep_for(step);
        if (sent < total) {
            sent = std::min(total, sent + per_step);
        } else {
            ++confirming;
        }
    }
    ended_at = std::chrono::steady_clock::now();
    return -1;
}

// Stop during an upload: finished when the rest goes within the second at the rate so far, else
// given up at once; a close gives it up at once.
TEST(LiveUploadInterrupted, FinishesWithinTheSecondOrGivesUp) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        long per_step;
        int confirm_steps;
        long interrupt_at;
        Interrupt interrupt;
        UploadResult expected;
        std::chrono::milliseconds bound;  // from the interrupt to the end of put_bin
    };
    // In the first case the 3 confirming steps add about 30 ms to the 10 ms, well inside 300 ms.
    // In the last case the 201 confirming steps would take about 2 s, so the upload must be given
    // up instead.
    const Case cases[] = {
        // 100 bytes a step: the last 100 bytes take 10 ms.
        {"stop near the end", 100, 2, 900, Interrupt::stop_capture, UploadResult::sent, 300ms},
        // 2 bytes a step: the remaining 900 would take 4.5 s.
        {"stop early on a slow link", 2, 0, 100, Interrupt::stop_capture, UploadResult::abandoned,
         100ms},
        {"close near the end", 100, 2, 900, Interrupt::close, UploadResult::abandoned, 100ms},
        // Every byte handed over, the confirmation long in coming.
        {"stop while the server confirms", 500, 200, 1000, Interrupt::stop_capture,
         UploadResult::abandoned, 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel panel;
        CrawlingFtp ftp;
        ftp.panel = &panel;
        ftp.per_step = c.per_step;
        ftp.confirm_steps = c.confirm_steps;
        ftp.interrupt_at = c.interrupt_at;
        ftp.interrupt = c.interrupt;
        Settings settings;
        SnapshotState snapshot;
        snapshot.current_save_name = "kx-s_file0001.bmp";
        EXPECT_EQ(upload_snapshot(ftp, panel, settings, snapshot), c.expected);
        // Measures from the moment the interrupt was raised to the return from put_bin, whether
        // sent or abandoned.
        EXPECT_LT(ftp.ended_at - ftp.interrupted_at, c.bound);
        EXPECT_EQ(panel.status(),
                  c.expected == UploadResult::sent ? "Put bin OK" : "Put bin NG:42");
    }
}

}  // namespace
}  // namespace kx
