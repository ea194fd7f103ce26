// The libcurl client over SFTP against a real OpenSSH server on the loopback interface.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "output/curl_ftp_client.h"
#include "output/server_text.h"
#include "support/file_bytes.h"
#include "support/sshd_server.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::file_bytes;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SftpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body, so machines without sshd report skipped tests
        // rather than failures. Every test body may assume a valid local folder and a started
        // server.
        if (!test::SshdServer::available()) GTEST_SKIP() << test::SshdServer::missing_text;
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(server.start()) << server.error();
    }

    // A local file of `size` bytes that are not all alike.
    std::string local_file(const std::string& name, std::size_t size, unsigned seed = 1) {
        // The same name always maps to the same path in the temporary folder, so the frame loop
        // overwrites frame.jpg each time rather than piling up files.
        const std::string path = local.filePath(QString::fromStdString(name)).toStdString();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned and uploaded.
        std::ofstream(path, std::ios::binary) << test::varied_bytes(size, seed);
        return path;
    }

    // An SSH folder holding only a known_hosts (no key): the login must use the password.
    std::string folder_without_key(const fs::path& host_key) {
        // The folder name is fixed, and create_directories does not fail if the folder already
        // exists, so a second call in one test reuses it.
        const fs::path folder = local.filePath("nokey").toStdString();
        fs::create_directories(folder);
        // EXPECT rather than ASSERT, because an ASSERT cannot stop a helper that returns a value.
        // On failure the test goes on with a folder lacking known_hosts, and the login is then
        // expected to fail as well.
        EXPECT_TRUE(server.write_known_hosts(folder / "known_hosts", host_key)) << server.error();
        return folder.string();
    }

    test::SshdServer server;
    QTemporaryDir local;
};

TEST_F(SftpClientTest, PictureArrivesUnderItsPublicNameAndReplacesTheOldOne) {
    // The two empty arguments are left at their defaults. The third is the server's ssh folder,
    // which holds id_ed25519 (the host-key test copies it from there). With an empty password, the
    // login has to succeed through that key.
    CurlFtpClient sftp({}, {}, server.ssh_folder().string());
    // connect reports success as nonzero and failure as 0. On failure, the sshd log is printed
    // beside the client's error.
    ASSERT_NE(sftp.connect(server.address(), server.user(), ""), 0)
        << sftp.last_error() << " " << file_bytes(server.folder() / "sshd.log");
    ASSERT_NE(sftp.set_cd(server.homepage().string()), 0) << sftp.last_error();

    // Three frames under one fixed name: the first has no picture to replace, the later ones
    // do (OpenSSH's rename will not replace one). A large one crosses many SFTP writes.
    for (unsigned frame = 1; frame <= 3; ++frame) {
        // The sizes work out to 50001, 3000000 and 50003 bytes, each with its own seed. A frame
        // that failed to replace the previous one would therefore show up as a byte mismatch.
        const std::size_t size = frame == 2 ? 3'000'000 : 50'000 + frame;
        const std::string path = local_file("frame.jpg", size, frame);
        // put_bin reports success as -1, unlike connect and set_cd, which use nonzero.
        ASSERT_EQ(sftp.put_bin(path, "live.jpg"), -1)
            << "frame " << frame << ": " << sftp.last_error();
        EXPECT_EQ(file_bytes(server.homepage() / "live.jpg"), file_bytes(path))
            << "frame " << frame;
        // Only live.jpg may remain after each frame: no temporary upload name survives the rename.
        EXPECT_EQ(names_in(server.homepage()), std::vector<std::string>{"live.jpg"});
    }
    // A name with a blank and a quote goes through the quoted rename intact.
    const std::string odd = local_file("odd.bmp", 1234, 9);
    // The blank and double quotes must survive into the remote name byte for byte.
    ASSERT_EQ(sftp.put_bin(odd, "night \"sky\" 1.bmp"), -1) << sftp.last_error();
    EXPECT_EQ(file_bytes(server.homepage() / "night \"sky\" 1.bmp"), file_bytes(odd));
    EXPECT_NE(sftp.disconnect(), 0);
}

TEST_F(SftpClientTest, FolderInTheServerTextIsWhereThePictureGoes) {
    CurlFtpClient sftp({}, {}, server.ssh_folder().string());
    // The server text carries a folder path after the address. The folder is created before
    // connect so that set_cd can enter it.
    const std::string typed = server.address(server.folder().string() + "/root/site/");
    fs::create_directories(server.folder() / "root" / "site");
    ASSERT_NE(sftp.connect(typed, server.user(), ""), 0) << sftp.last_error();
    // set_cd receives whatever folder part folder_in_server_text extracts from the typed text.
    ASSERT_NE(sftp.set_cd(folder_in_server_text(typed)), 0) << sftp.last_error();
    const std::string path = local_file("a.png", 777);
    ASSERT_EQ(sftp.put_bin(path, "a.png"), -1) << sftp.last_error();
    EXPECT_EQ(file_bytes(server.folder() / "root" / "site" / "a.png"), file_bytes(path));
    // The homepage staying empty shows the picture went only to the typed folder.
    EXPECT_TRUE(names_in(server.homepage()).empty());

    // A folder that does not exist is refused and the current one stays.
    EXPECT_EQ(sftp.set_cd("/no/such/folder"), 0);
    EXPECT_EQ(sftp.last_error(), 78);
    ASSERT_EQ(sftp.put_bin(path, "b.png"), -1) << sftp.last_error();
    EXPECT_TRUE(fs::exists(server.folder() / "root" / "site" / "b.png"));
}

// The key in known_hosts decides: nothing else is taken, and the password is never sent.
struct HostKeyCase {
    const char* what;
    bool other_key;  // known_hosts names another key for this host and port
    bool no_file;    // there is no known_hosts at all
    const char* text;
};

// Lets gtest print the case label instead of the struct's raw bytes in failure messages.
void PrintTo(const HostKeyCase& c, std::ostream* out) { *out << c.what; }

class SftpHostKey : public SftpClientTest, public ::testing::WithParamInterface<HostKeyCase> {};

TEST_P(SftpHostKey, IsRefusedWithAClearReason) {
    // Each case gets its own ssh folder holding a copy of the client key, while known_hosts is
    // shaped per case.
    const fs::path folder = local.filePath("ssh").toStdString();
    fs::create_directories(folder);
    fs::copy_file(server.ssh_folder() / "id_ed25519", folder / "id_ed25519");
    // A freshly made key is written as the host's entry, so the server's real key cannot match it.
    if (GetParam().other_key) {
        ASSERT_TRUE(server.make_key(folder / "other_host_key"));
        ASSERT_TRUE(
            server.write_known_hosts(folder / "known_hosts", folder / "other_host_key.pub"));
    } else if (!GetParam().no_file) {
        ASSERT_TRUE(server.write_known_hosts(folder / "known_hosts", {}));
    }
    CurlFtpClient sftp({}, {}, folder.string());
    EXPECT_EQ(sftp.connect(server.address(), server.user(), "secret"), 0);
    // Every case fails with the same error number; only the text tells an unknown key from a
    // changed one.
    EXPECT_EQ(sftp.last_error(), 60);
    EXPECT_EQ(sftp.last_error_text(), GetParam().text);
    // No "Accepted" line in the sshd log means the server never completed any login for this
    // attempt.
    EXPECT_EQ(file_bytes(server.folder() / "sshd.log").find("Accepted"), std::string::npos);
    // After the refused connect, put_bin fails with 0 and nothing reaches the homepage.
    EXPECT_EQ(sftp.put_bin(local_file("x.bmp", 10), "x.bmp"), 0);
    EXPECT_TRUE(names_in(server.homepage()).empty());
}

// Shared by two cases: a known_hosts without this host and no known_hosts at all must produce the
// same text.
constexpr const char* unknown_key = "サーバーの鍵が known_hosts にありません（接続しません）";
INSTANTIATE_TEST_SUITE_P(
    Keys, SftpHostKey,
    ::testing::Values(HostKeyCase{"unknown", false, false, unknown_key},
                      HostKeyCase{"no_known_hosts", false, true, unknown_key},
                      HostKeyCase{"changed", true, false,
                                  "サーバーの鍵が known_hosts の鍵と違います（接続しません）"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SftpClientTest, WrongPasswordIsRefusedAtConnect) {
    // password_user is empty when no account could be added (see the skip below). The fixture user
    // is used then, and its key is absent from the folder given to the client.
    std::string user = server.password_user();
    if (user.empty()) user = server.user();
    // known_hosts holds the real host key, so the host check passes and the refusal can only come
    // from the password.
    CurlFtpClient sftp({}, {}, folder_without_key(server.folder() / "host_key.pub"));
    EXPECT_EQ(sftp.connect(server.address(), user, "not the password"), 0);
    EXPECT_EQ(sftp.last_error(), 67);
    // After a failed connect, set_cd also fails and records its own error number instead of trying
    // to work.
    EXPECT_EQ(sftp.set_cd(server.homepage().string()), 0);
    EXPECT_EQ(sftp.last_error(), 7);
}

TEST_F(SftpClientTest, PasswordFromTheSettingsLogsIn) {
    const std::string user = server.password_user();
    if (user.empty()) GTEST_SKIP() << "a password login needs an account; only root may add one";
    CurlFtpClient sftp({}, {}, folder_without_key(server.folder() / "host_key.pub"));
    ASSERT_NE(sftp.connect(server.address(), user, test::SshdServer::account_password), 0)
        << sftp.last_error() << " " << file_bytes(server.folder() / "sshd.log");
    // The target is the site folder under the server's folder, and the upload is compared with the
    // local file byte for byte.
    ASSERT_NE(sftp.set_cd((server.folder() / "site").string()), 0) << sftp.last_error();
    const std::string path = local_file("p.jpg", 4096);
    ASSERT_EQ(sftp.put_bin(path, "p.jpg"), -1) << sftp.last_error();
    EXPECT_EQ(file_bytes(server.folder() / "site" / "p.jpg"), file_bytes(path));
}

// A Stop or the window closing gives the upload up; nothing is left under any name.
TEST_F(SftpClientTest, UploadGivenUpLeavesNoTemporaryFile) {
    CurlFtpClient sftp({}, {}, server.ssh_folder().string());
    ASSERT_NE(sftp.connect(server.address(), server.user(), ""), 0) << sftp.last_error();
    ASSERT_NE(sftp.set_cd(server.homepage().string()), 0) << sftp.last_error();
    int asked = 0;
    // The watcher is called with two progress numbers and returns true to give up. Here it gives
    // up on its third call, well before 8000000 bytes can finish.
    sftp.watch_uploads([&](std::int64_t, std::int64_t) { return ++asked >= 3; });
    EXPECT_EQ(sftp.put_bin(local_file("big.jpg", 8'000'000), "live.jpg"), 0);
    EXPECT_EQ(sftp.last_error(), upload_abandoned_error);
    // nullptr removes the watcher, so the next upload runs to the end.
    sftp.watch_uploads(nullptr);
    EXPECT_TRUE(names_in(server.homepage()).empty());
    // The login is still good for the next frame.
    const std::string path = local_file("small.jpg", 1000);
    // The same client, without a new connect, must still upload after the abandoned transfer.
    ASSERT_EQ(sftp.put_bin(path, "live.jpg"), -1) << sftp.last_error();
    EXPECT_EQ(names_in(server.homepage()), std::vector<std::string>{"live.jpg"});
}

TEST_F(SftpClientTest, FrameAfterTheServerDroppedTheLoginArrives) {
    CurlFtpClient sftp({}, {}, server.ssh_folder().string());
    ASSERT_NE(sftp.connect(server.address(), server.user(), ""), 0) << sftp.last_error();
    ASSERT_NE(sftp.set_cd(server.homepage().string()), 0) << sftp.last_error();
    const std::string path = local_file("f.jpg", 20000);
    ASSERT_EQ(sftp.put_bin(path, "f1.jpg"), -1) << sftp.last_error();
    // The server ends the session; the pause gives it time to close. The second put_bin must still
    // succeed without the test calling connect again.
    server.drop_logins();
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(sftp.put_bin(path, "f2.jpg"), -1) << sftp.last_error();
    EXPECT_EQ(names_in(server.homepage()), (std::vector<std::string>{"f1.jpg", "f2.jpg"}));
}

// A host that takes the connection and never speaks SSH: connect ends within its bound.
TEST(SftpSilentServer, ConnectEndsWithinTheBound) {
    // A plain POSIX listener that never accepts or writes. The kernel still completes the TCP
    // handshake into the backlog, so the client connects but never receives an SSH greeting.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the zero-initialisation, so bind picks a free port, and getsockname
    // reads it back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    QTemporaryDir ssh;
    // Short limits in FtpLimits: the connect must give up on its own, with eight seconds as the
    // outer bound checked below.
    CurlFtpClient sftp(FtpLimits{1000ms, 1000ms, 1000ms, 60000ms}, {}, ssh.path().toStdString());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        sftp.connect("sftp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "kx", "secret"),
        0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // The failure must carry this particular error number, not merely any refusal.
    EXPECT_EQ(sftp.last_error(), 28);
    close(listener);
}

}  // namespace
}  // namespace kx
