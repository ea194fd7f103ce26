// Failures that say what happened: a full disk, a missing folder and a login that FTP cannot
// carry are named, beside the texts the operator already knows.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "common/errors.h"
#include "output/live.h"
#include "output/login_text.h"
#include "output/snapshot.h"
#include "output/write_failure.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

// A snapshot saved onto a file system with no room: the message names the full disk, where
// the library only says "Unknown error". Needs a small tmpfs (root, as in CI); skipped without.
TEST(FailureReasons, FullDiskIsNamed) {
    QTemporaryDir folder;
    const std::string mount_point = folder.path().toStdString();
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{mount_point};

    Settings settings;
    settings.save_folder = mount_point + "/";
    settings.save_file_name = "kx-s_file.bmp";
    SnapshotState state;
    make_snapshot_name(state, settings, LocalTime{});
    Picture picture;  // the large layout: over a megabyte as BMP
    try {
        save_snapshot(state, settings, picture);
        ADD_FAILURE() << "saved onto a full disk";
    } catch (const FileWriteError& failure) {
        const std::string text = failure.what();
        EXPECT_EQ(text.rfind(" 保存できません: " + mount_point + "/kx-s_file.bmp (", 0), 0u)
            << text;
        EXPECT_NE(text.find("ディスクがいっぱいです"), std::string::npos) << text;
    }
    EXPECT_TRUE(std::filesystem::is_empty(mount_point)) << "nothing half-written is left";
}

TEST(FailureReasons, WriteFailureNamesItsCause) {
    QTemporaryDir folder;
    const std::filesystem::path base = folder.path().toStdString();
    EXPECT_EQ(write_failure_reason(base / "missing" / "a.bmp", 100, "No such file"),
              "フォルダがありません: " + (base / "missing").string());
    const std::string full = write_failure_reason(base / "a.bmp", std::uintmax_t{1} << 62, "x");
    EXPECT_EQ(full.rfind("ディスクがいっぱいです（空き ", 0), 0u) << full;
    EXPECT_EQ(write_failure_reason(base / "a.bmp", 100, "Unknown error"), "Unknown error")
        << "nothing known found: the library's own text";
}

class RefusingFtp : public FtpClient {
  public:
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
    std::int16_t set_cd(const std::string&) override { return 0; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return 0; }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return 3; }
};

TEST(FailureReasons, LoginThatCannotBeSentSaysWhyBesideTheErrorNumber) {
    struct Case {
        const char* account;
        const char* password;
        const char* status;  // empty: nothing in the texts to blame
    };
    const Case cases[] = {
        {"user", "pass\n",
         " パスワードに改行などの制御文字があり、FTPでは送れません（入力し直して下さい）"},
        {"us\ter", "pass",
         " アカウントに改行などの制御文字があり、FTPでは送れません（入力し直して下さい）"},
        {"u\r", "p\x7f",
         " アカウントとパスワードに改行などの制御文字があり、FTPでは送れません（入力し直して下さい"
         "）"},
        {"user", "パスワード", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        test::RecordingPanel panel;
        RefusingFtp ftp;
        LiveState live;
        start_live(live, ftp, panel, "ftp.example.org", c.account, c.password);
        // The message boxes stay as they always were.
        EXPECT_EQ(panel.messages,
                  (std::vector<std::string>{"Live start", "FTP open NG:3", "Set CD NG:3"}));
        EXPECT_EQ(panel.statuses, std::string(c.status).empty()
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.status});
        for (const std::string& status : panel.statuses) {
            EXPECT_EQ(status.find(c.password), std::string::npos) << "the password is not shown";
        }
    }
    EXPECT_EQ(login_refusal_reason("user", "pw"), "");
}

}  // namespace
}  // namespace kx
