// The libcurl FTP client against a real FTP server on the loopback interface.
#include "output/curl_ftp_client.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/ftp_server.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short limits so the time-out cases end in a few seconds; a silent step must end within this
// bound, with a margin for a loaded machine. The well-behaved cases keep the usual limits: a
// test server starved of the processor for a second is not a silent server.
const FtpLimits short_limits{2000ms, 2000ms, 2000ms, 10000ms};
constexpr auto silent_server_bound = 8s;

using test::file_bytes;
using test::same_bytes;

class FtpClientTest : public ::testing::Test {
  protected:
    explicit FtpClientTest(test::FtpServerOptions options = {}) : server(std::move(options)) {}

    void SetUp() override {
        if (!test::FtpServer::available()) GTEST_SKIP() << test::FtpServer::missing_text;
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(server.start()) << server.error();
    }

    // A local file of `size` bytes that are not all alike.
    std::string local_file(const std::string& name, std::size_t size, unsigned seed = 1) {
        const std::string path = local.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << test::varied_bytes(size, seed);
        return path;
    }

    void log_in() {
        ASSERT_NE(ftp.connect(server.address(), "kx", "secret"), 0) << ftp.last_error();
        ASSERT_NE(ftp.set_cd("/homepage"), 0) << ftp.last_error();
    }

    test::FtpServer server;
    QTemporaryDir local;
    CurlFtpClient ftp;
};

TEST_F(FtpClientTest, UploadsByteForByteOverOneLogin) {
    log_in();
    const std::string first = local_file("first.bmp", 1200000, 1);
    const std::string second = local_file("second.bmp", 54, 2);
    const std::string empty = local_file("empty.bmp", 0);

    EXPECT_EQ(ftp.put_bin(first, "kx-s_file0001.bmp"), -1) << ftp.last_error();
    EXPECT_EQ(ftp.put_bin(second, "kx-s_file0002.bmp"), -1) << ftp.last_error();
    EXPECT_EQ(ftp.put_bin(second, "live.bmp"), -1) << ftp.last_error();
    EXPECT_EQ(ftp.put_bin(first, "live.bmp"), -1) << ftp.last_error();  // replaces
    EXPECT_EQ(ftp.put_bin(empty, "empty.bmp"), -1) << ftp.last_error();

    EXPECT_EQ(server.files(),
              (std::vector<std::string>{"homepage/empty.bmp", "homepage/kx-s_file0001.bmp",
                                        "homepage/kx-s_file0002.bmp", "homepage/live.bmp"}));
    EXPECT_TRUE(same_bytes(server.homepage() / "kx-s_file0001.bmp", first));
    EXPECT_TRUE(same_bytes(server.homepage() / "kx-s_file0002.bmp", second));
    EXPECT_TRUE(same_bytes(server.homepage() / "live.bmp", first));
    EXPECT_EQ(file_bytes(server.homepage() / "empty.bmp"), "");
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.logins(), 1);

    EXPECT_NE(ftp.disconnect(), 0);
    EXPECT_EQ(ftp.disconnect(), 0) << "nothing left to close";
    EXPECT_EQ(ftp.last_error(), 7);
}

TEST_F(FtpClientTest, NamesThatNeedEscapingArriveAsTyped) {
    log_in();
    const std::string path = local_file("x.bmp", 100);
    for (const std::string name :
         {"星 空 #1 %20 100%.bmp", "a;b?c=d&e.bmp", " lead.bmp", "...bmp"}) {
        EXPECT_EQ(ftp.put_bin(path, name), -1) << name << " " << ftp.last_error();
        EXPECT_TRUE(same_bytes(server.homepage() / name, path)) << name;
    }
    EXPECT_EQ(server.files().size(), 4u);
}

TEST_F(FtpClientTest, WrongPasswordIsRefusedAtConnect) {
    EXPECT_EQ(ftp.connect(server.address(), "kx", "wrong"), 0);
    EXPECT_EQ(ftp.last_error(), 530);
    EXPECT_EQ(ftp.set_cd("/homepage"), 0);
    EXPECT_EQ(ftp.last_error(), 7) << "no connection is open";
    EXPECT_EQ(ftp.put_bin(local_file("x.bmp", 10), "x.bmp"), 0);
    EXPECT_EQ(server.logins(), 0);
}

TEST_F(FtpClientTest, FailedChangeKeepsTheDirectory) {
    ASSERT_NE(ftp.connect(server.address(), "kx", "secret"), 0);
    ASSERT_TRUE(std::filesystem::create_directory(server.root() / "other"));
    EXPECT_NE(ftp.set_cd("/homepage"), 0);
    EXPECT_EQ(ftp.set_cd("/nowhere"), 0);
    EXPECT_EQ(ftp.last_error(), 550);
    EXPECT_EQ(ftp.put_bin(local_file("x.bmp", 10), "x.bmp"), -1);
    EXPECT_NE(ftp.set_cd("/other/"), 0);
    EXPECT_EQ(ftp.put_bin(local_file("y.bmp", 10), "y.bmp"), -1);
    EXPECT_NE(ftp.set_cd("/"), 0);
    EXPECT_EQ(ftp.put_bin(local_file("z.bmp", 10), "z.bmp"), -1);
    EXPECT_EQ(server.files(), (std::vector<std::string>{"homepage/x.bmp", "other/y.bmp", "z.bmp"}));
}

TEST_F(FtpClientTest, ServerGoneBetweenUploadsFailsFastAndRecoversWhenBack) {
    log_in();
    const std::string path = local_file("x.bmp", 1000);
    ASSERT_EQ(ftp.put_bin(path, "a.bmp"), -1);

    server.stop();
    const auto start = Clock::now();
    EXPECT_EQ(ftp.put_bin(path, "b.bmp"), 0);
    EXPECT_LT(Clock::now() - start, silent_server_bound);
    EXPECT_EQ(ftp.last_error(), 7);

    // The next frame goes through again once the server is back: the client logs in anew.
    ASSERT_TRUE(server.restart()) << server.error();
    EXPECT_EQ(ftp.put_bin(path, "c.bmp"), -1) << ftp.last_error();
    EXPECT_EQ(server.files(), (std::vector<std::string>{"homepage/a.bmp", "homepage/c.bmp"}));
}

TEST_F(FtpClientTest, RenameRefusedLeavesNoTemporaryFile) {
    log_in();
    ASSERT_TRUE(std::filesystem::create_directory(server.homepage() / "taken"));
    EXPECT_EQ(ftp.put_bin(local_file("x.bmp", 5000), "taken"), 0);
    EXPECT_EQ(ftp.last_error(), 550);
    EXPECT_TRUE(server.files().empty()) << server.files().front();
}

TEST_F(FtpClientTest, UnreadableLocalFileSendsNothing) {
    log_in();
    EXPECT_EQ(ftp.put_bin(local.filePath("missing.bmp").toStdString(), "x.bmp"), 0);
    EXPECT_EQ(ftp.last_error(), 26);
    EXPECT_EQ(ftp.put_bin(local.path().toStdString(), "x.bmp"), 0) << "a folder is no file";
    EXPECT_EQ(server.count_events("cmd STOR"), 0);
}

TEST_F(FtpClientTest, CallsWithoutAConnectionFail) {
    EXPECT_EQ(ftp.set_cd("/homepage"), 0);
    EXPECT_EQ(ftp.last_error(), 7);
    EXPECT_EQ(ftp.put_bin(local_file("x.bmp", 10), "x.bmp"), 0);
    EXPECT_EQ(ftp.last_error(), 7);
    EXPECT_EQ(ftp.disconnect(), 0);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(FtpClientTest, TlsRequiredNeverSendsThePasswordInClear) {
    // The test server speaks no TLS: the client must give up before USER / PASS.
    EXPECT_EQ(ftp.connect("ftps://" + server.address(), "kx", "secret"), 0);
    EXPECT_NE(ftp.last_error(), 0);
    EXPECT_EQ(server.count_events("cmd PASS"), 0);
    EXPECT_EQ(server.count_events("cmd USER"), 0);
}

// Texts typed by the operator or taken from the settings file: none may smuggle a command or a
// path to the server.
TEST_F(FtpClientTest, RefusesServerTextsThatAreNotAHost) {
    const std::string at = server.address();
    for (const std::string& text : std::vector<std::string>{
             at + "/homepage", "kx:secret@" + at, at + "\r\nDELE x", "ftp://" + at + "/%2Fetc", "",
             "http://" + at, at + " extra", "127.0.0.1:99999", "[::1"}) {
        EXPECT_EQ(ftp.connect(text, "kx", "secret"), 0) << text;
        EXPECT_EQ(ftp.last_error(), 3) << text;
    }
    EXPECT_EQ(server.connections(), 0);
    for (const std::string& text :
         std::vector<std::string>{at, "ftp://" + at, " ftp://" + at + "/ "}) {
        EXPECT_NE(ftp.connect(text, "kx", "secret"), 0) << text << " " << ftp.last_error();
    }
}

TEST_F(FtpClientTest, RefusesCredentialsAndNamesThatCarryCommands) {
    std::ofstream(server.homepage() / "keep.bmp") << "keep";
    EXPECT_EQ(ftp.connect(server.address(), "kx", "secret\r\nDELE homepage/keep.bmp"), 0);
    EXPECT_EQ(ftp.connect(server.address(), "kx\nDELE homepage/keep.bmp", "secret"), 0);
    EXPECT_EQ(ftp.last_error(), 3);

    log_in();
    const std::string path = local_file("x.bmp", 10);
    for (const std::string name : {"../x.bmp", "sub/x.bmp", "/x.bmp", "x.bmp\r\nDELE keep.bmp",
                                   "x.bmp\nDELE keep.bmp", "..", ".", "", "a\\b.bmp"}) {
        EXPECT_EQ(ftp.put_bin(path, name), 0) << name;
        EXPECT_EQ(ftp.last_error(), 3) << name;
    }
    EXPECT_EQ(ftp.set_cd("/homepage\r\nDELE keep.bmp"), 0);
    EXPECT_EQ(server.count_events("cmd DELE"), 0);
    EXPECT_EQ(server.count_events("cmd STOR"), 0);
    EXPECT_EQ(server.files(), std::vector<std::string>{"homepage/keep.bmp"});
}

class FtpClientOverTls : public FtpClientTest {
  protected:
    FtpClientOverTls() : FtpClientTest(test::FtpServerOptions().with_tls()) {}
    void SetUp() override {
        if (!test::FtpServer::tls_available()) GTEST_SKIP() << "python3-openssl is not installed";
        FtpClientTest::SetUp();
    }
};

TEST_F(FtpClientOverTls, RefusesACertificateItCannotVerify) {
    EXPECT_EQ(ftp.connect("ftps://" + server.address(), "kx", "secret"), 0);
    EXPECT_EQ(ftp.last_error(), 60);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ(server.count_events("cmd AUTH"), 1);
    EXPECT_EQ(server.count_events("cmd PASS"), 0);
    EXPECT_EQ(server.logins(), 0);
}

class FtpClientWithoutHomepage : public FtpClientTest {
  protected:
    FtpClientWithoutHomepage() : FtpClientTest(test::FtpServerOptions().without_homepage()) {}
};

TEST_F(FtpClientWithoutHomepage, ChangeToMissingDirectoryGives550) {
    ASSERT_NE(ftp.connect(server.address(), "kx", "secret"), 0);
    EXPECT_EQ(ftp.set_cd("/homepage"), 0);
    EXPECT_EQ(ftp.last_error(), 550);
}

class FtpClientWithoutOverwrite : public FtpClientTest {
  protected:
    FtpClientWithoutOverwrite() : FtpClientTest(test::FtpServerOptions().refusing_overwrite()) {}
};

TEST_F(FtpClientWithoutOverwrite, FixedNameIsReplacedFrameAfterFrame) {
    log_in();
    const std::string first = local_file("first.bmp", 3000, 1);
    const std::string second = local_file("second.bmp", 2000, 2);
    EXPECT_EQ(ftp.put_bin(first, "live.bmp"), -1) << ftp.last_error();
    EXPECT_EQ(ftp.put_bin(second, "live.bmp"), -1) << ftp.last_error();
    EXPECT_TRUE(same_bytes(server.homepage() / "live.bmp", second));
    EXPECT_EQ(server.files(), (std::vector<std::string>{"homepage/live.bmp"}));
    EXPECT_EQ(server.logins(), 1);
}

// A server that falls silent once at one point: the call still ends, with a failure, within the
// bound, leaves nothing behind, and the next call goes through.
class SilentFtpServer : public FtpClientTest, public ::testing::WithParamInterface<const char*> {
  protected:
    SilentFtpServer()
        : FtpClientTest(test::FtpServerOptions().stalling(GetParam(), /*once=*/true)) {}
    CurlFtpClient quick_ftp{short_limits};
};

TEST_P(SilentFtpServer, CallEndsWithinTheBoundAndTheNextOneWorks) {
    const std::string stall = GetParam();
    // Big enough to fill the socket buffers when the server stops reading.
    const std::string path = local_file("x.bmp", stall == "data" ? 32 * 1024 * 1024 : 100000);
    const auto start = Clock::now();
    if (stall == "greeting") {
        EXPECT_EQ(quick_ftp.connect(server.address(), "kx", "secret"), 0);
    } else {
        ASSERT_NE(quick_ftp.connect(server.address(), "kx", "secret"), 0);
        ASSERT_NE(quick_ftp.set_cd("/homepage"), 0);
        EXPECT_EQ(quick_ftp.put_bin(path, "x.bmp"), 0);
    }
    EXPECT_LT(Clock::now() - start, silent_server_bound);
    EXPECT_EQ(quick_ftp.last_error(), 28);
    if (stall == "data" || stall == "complete") {
        EXPECT_EQ(server.count_events("cmd DELE"), 1) << "the partial upload is removed";
    }
    // A half-sent picture is removed again; it never appears under its real name.
    EXPECT_EQ(server.files(), std::vector<std::string>{}) << server.files().front();

    if (stall == "greeting") {
        ASSERT_NE(quick_ftp.connect(server.address(), "kx", "secret"), 0) << quick_ftp.last_error();
        ASSERT_NE(quick_ftp.set_cd("/homepage"), 0);
    }
    EXPECT_EQ(quick_ftp.put_bin(path, "x.bmp"), -1) << quick_ftp.last_error();
    EXPECT_EQ(server.files(), std::vector<std::string>{"homepage/x.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Stalls, SilentFtpServer,
                         ::testing::Values("greeting", "stor", "data", "complete"));

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Servers that refuse part of the rename that makes a replacement atomic. Whatever they refuse,
// every frame ends with the new picture under the public name (never with none), no temporary
// file is left, the client learns it once (the later frames do not try again) and says once that
// the replacement is no longer atomic.
struct RefusalCase {
    const char* name;
    test::FtpServerOptions options;
    bool public_file_before;  // an earlier picture already stands under the public name
    bool public_deleted;      // the public file may be deleted first (rename works otherwise)
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RenameRefused : public FtpClientTest, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    RenameRefused() : FtpClientTest(GetParam().options) {}
};

TEST_P(RenameRefused, EveryFrameEndsWithTheNewPictureAndNoTemporaryFile) {
    const RefusalCase& c = GetParam();
    log_in();
    if (c.public_file_before) std::ofstream(server.homepage() / "live.bmp") << "old picture";
    std::vector<std::string> notices;
    int renames_before_last = 0;
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        const std::string path = local_file("frame.bmp", 100000 + frame, frame);
        renames_before_last = server.count_events("cmd RNFR");
        ASSERT_EQ(ftp.put_bin(path, "live.bmp"), -1) << ftp.last_error();
        EXPECT_TRUE(same_bytes(server.homepage() / "live.bmp", path));
        EXPECT_EQ(server.files(), std::vector<std::string>{"homepage/live.bmp"});
        if (const std::string notice = ftp.take_notice(); !notice.empty())
            notices.push_back(notice);
    }
    EXPECT_EQ(notices.size(), 1u);
    // Learned once: the last frame tries only what is known to work.
    if (c.public_deleted) {
        EXPECT_EQ(server.count_events("cmd RNFR"), renames_before_last + 1);
    } else {
        EXPECT_EQ(server.count_events("cmd RNFR"), renames_before_last);
        EXPECT_EQ(server.count_events("cmd DELE live.bmp"), 0)
            << "the public file is never deleted";
    }
    // A fresh Live session learns afresh and says it again.
    ASSERT_NE(ftp.disconnect(), 0);
    log_in();
    ASSERT_EQ(ftp.put_bin(local_file("again.bmp", 5000, 9), "live.bmp"), -1);
    EXPECT_FALSE(ftp.take_notice().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RenameRefused,
    ::testing::Values(
        RefusalCase{"NoRenameFresh", test::FtpServerOptions().refusing_rename(), false, false},
        RefusalCase{"NoRenameOverOld", test::FtpServerOptions().refusing_rename(), true, false},
        RefusalCase{"NoOverwriteFresh", test::FtpServerOptions().refusing_overwrite(), false, true},
        RefusalCase{"NoOverwriteOverOld", test::FtpServerOptions().refusing_overwrite(), true,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

class FtpClientWithoutDotfiles : public FtpClientTest {
  protected:
    FtpClientWithoutDotfiles() : FtpClientTest(test::FtpServerOptions().refusing_dotfiles()) {}
};

TEST_F(FtpClientWithoutDotfiles, TemporaryNamesAreNotHidden) {
    log_in();
    const std::string path = local_file("x.bmp", 20000);
    EXPECT_EQ(ftp.put_bin(path, "live.bmp"), -1) << ftp.last_error();
    EXPECT_TRUE(same_bytes(server.homepage() / "live.bmp", path));
    EXPECT_TRUE(ftp.take_notice().empty()) << "renaming worked: nothing to say";
}

// A server that does not lock the login into its home folder: "/homepage" is not there, the
// login folder's "homepage" is, and that is where the pictures go.
class FtpClientOutsideAChroot : public FtpClientTest {
  protected:
    FtpClientOutsideAChroot() : FtpClientTest(test::FtpServerOptions().logging_in_at("home/kx")) {}
};

TEST_F(FtpClientOutsideAChroot, MissingRootHomepageFallsBackToTheLoginsOwn) {
    ASSERT_NE(ftp.connect(server.address(), "kx", "secret"), 0);
    ASSERT_NE(ftp.set_cd("/homepage"), 0) << ftp.last_error();
    const std::string path = local_file("x.bmp", 5000);
    EXPECT_EQ(ftp.put_bin(path, "a.bmp"), -1) << ftp.last_error();
    EXPECT_TRUE(same_bytes(server.root() / "home/kx/homepage/a.bmp", path));
    EXPECT_EQ(ftp.set_cd("/elsewhere"), 0) << "a folder missing in both places";
    EXPECT_EQ(ftp.last_error(), 550);
}

// A login the server closes while the capture waits between frames ("421", then hang-up): the
// next frame goes out on a fresh login and arrives.
class FtpClientWithIdleTimeout : public FtpClientTest {
  protected:
    FtpClientWithIdleTimeout()
        : FtpClientTest(test::FtpServerOptions().closing_idle_logins_after(1)) {}
};

TEST_F(FtpClientWithIdleTimeout, FrameAfterTheServerClosedTheLoginArrives) {
    log_in();
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        std::this_thread::sleep_for(2500ms);
        const std::string path = local_file("x.bmp", 30000, frame);
        const std::string name = "f" + std::to_string(frame) + ".bmp";
        EXPECT_EQ(ftp.put_bin(path, name), -1) << ftp.last_error();
        EXPECT_TRUE(same_bytes(server.homepage() / name, path));
    }
    EXPECT_EQ(server.logins(), 4) << testing::PrintToString(server.events());
}

// Two cameras publishing into one folder from two containers: same host name, same pid. Their
// uploads overlap (the server takes data in slowly) and neither gets the other's picture.
class TwoClientsOneFolder : public FtpClientTest {
  protected:
    TwoClientsOneFolder() : FtpClientTest(test::FtpServerOptions().reading_at_most(400000)) {}
};

TEST_F(TwoClientsOneFolder, SamePidNeverMixesThePictures) {
    const std::string east = local_file("east.bmp", 600000, 1);
    const std::string west = local_file("west.bmp", 600000, 2);
    CurlFtpClient other;
    log_in();
    ASSERT_NE(other.connect(server.address(), "kx", "secret"), 0);
    ASSERT_NE(other.set_cd("/homepage"), 0);
    std::int16_t east_result = 0, west_result = 0;
    for (int round = 0; round < 2; ++round) {
        std::thread camera([&] { west_result = other.put_bin(west, "west.bmp"); });
        east_result = ftp.put_bin(east, "east.bmp");
        camera.join();
        EXPECT_EQ(east_result, -1) << ftp.last_error();
        EXPECT_EQ(west_result, -1) << other.last_error();
    }
    EXPECT_TRUE(same_bytes(server.homepage() / "east.bmp", east));
    EXPECT_TRUE(same_bytes(server.homepage() / "west.bmp", west));
    EXPECT_EQ(server.files(), (std::vector<std::string>{"homepage/east.bmp", "homepage/west.bmp"}));
    // Every temporary name was different, and none was hidden.
    std::vector<std::string> stored;
    for (const auto& line : server.events())
        if (line.rfind("cmd STOR ", 0) == 0) stored.push_back(line.substr(9));
    ASSERT_EQ(stored.size(), 4u);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(std::adjacent_find(stored.begin(), stored.end()), stored.end());
    for (const auto& name : stored) EXPECT_EQ(name.rfind("kxlive-", 0), 0u) << name;
}

}  // namespace
}  // namespace kx
