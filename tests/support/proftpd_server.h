#pragma once
// A second production FTP server for tests: Debian's proftpd on a loopback port with a
// configuration of its own in a fresh temporary folder, one virtual login (its own password
// file, no system account, no PAM) that may upload, rename and delete in "<folder>/root", and
// nobody locked into that folder: "/homepage" is not there, "homepage" of the login folder is.
//
// With TLS, mod_tls runs on its defaults where they matter: TLS required on both connections,
// TLS 1.2 and 1.3 offered, and every data connection must reuse the control connection's TLS
// session (no NoSessionReuseRequired), which is what refused every other frame of a client that
// let TLS 1.3 resume from the previous data connection instead.
//
// As root, proftpd serves the login as "nobody"; as anybody else, as that user. The program is
// the one unpacked under KX_PROFTPD_ROOT (scripts/test puts it there, since Debian's proftpd
// package and vsftpd's exclude each other), else an installed one.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/production_ftp_server.h"
#include "support/server_process.h"

#ifndef KX_PROFTPD_ROOT
#define KX_PROFTPD_ROOT ""
#endif

namespace kx::test {

class ProftpdServer : public ProductionFtpServer {
  public:
    static constexpr const char* unpacked_root = KX_PROFTPD_ROOT;
    static constexpr const char* user = "kx";
    static constexpr const char* password = "kx-test-only";
    static constexpr const char* missing_text =
        "proftpd with its TLS module, or openssl, is missing (scripts/test unpacks proftpd-core "
        "and proftpd-mod-crypto)";

    explicit ProftpdServer(FtpServerOptions options = {}) : options_(options) {}
    ~ProftpdServer() override {
        stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    ProftpdServer(const ProftpdServer&) = delete;
    ProftpdServer& operator=(const ProftpdServer&) = delete;

    static bool available() { return !root().empty() && access("/usr/bin/openssl", X_OK) == 0; }

    // The folder proftpd's usr/ is in: "/" for an installed one; empty when there is none.
    static std::string root() {
        for (std::string candidate : {std::string(unpacked_root), std::string("/")}) {
            if (candidate.empty()) continue;
            if (access((candidate + "/usr/sbin/proftpd").c_str(), X_OK) == 0 &&
                access((candidate + "/usr/lib/proftpd/mod_tls.so").c_str(), R_OK) == 0)
                return candidate;
        }
        return {};
    }

    bool start() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kx-proftpd-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return fail("cannot make a temporary folder");
        folder_ = pattern;
        std::error_code ec;
        std::filesystem::create_directories(homepage(), ec);
        if (ec) return fail("cannot make " + homepage().string());
        // The served login may be another user than the one running the test; proftpd refuses
        // a scoreboard in a folder others may write to.
        namespace fs = std::filesystem;
        fs::permissions(folder_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        for (const auto& path : {login_folder(), homepage()})
            fs::permissions(path, fs::perms::all, ec);
        if (options_.tls) {
            const std::string failure = make_test_certificates(folder_.string());
            if (!failure.empty()) return fail(failure);
        }
        if (!write_accounts()) return false;
        port_ = free_loopback_port();
        if (port_ == 0) return fail("no free loopback port");
        write_configuration();

        const std::string log = (folder_ / "stderr.log").string();
        const std::string program = root() + "/usr/sbin/proftpd";
        pid_ =
            spawn_with_log({program, "-n", "-q", "-c", (folder_ / "proftpd.conf").string()}, log);
        if (pid_ < 0) return fail("cannot run " + program);
        const std::string failure = wait_until_ready(
            pid_, [this] { return ftp_greets(port_); }, "proftpd", log);
        if (failure.empty()) return true;
        stop();
        // The folder goes with the server: say here what proftpd said.
        std::ifstream said(log);
        return fail(
            failure + ":\n" +
            std::string(std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>()));
    }

    void stop() { stop_process(pid_); }

    std::string address() const override {
        return (options_.tls ? "ftps://127.0.0.1:" : "127.0.0.1:") + std::to_string(port_);
    }
    std::string ca_file() const override {
        return options_.tls ? (folder_ / "ca.pem").string() : "";
    }
    std::string login_user() const override { return user; }
    std::string login_password() const override { return password; }
    std::filesystem::path login_folder() const { return folder_ / "root"; }
    std::filesystem::path homepage() const override { return login_folder() / "homepage"; }
    const std::string& error() const override { return error_; }

    // The command log: one line per command with its reply code.
    std::string log() const {
        std::ifstream in(folder_ / "commands.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    int logins() const override {
        const std::string all = log();
        const std::string accepted = "\"PASS (hidden)\" 230";
        int n = 0;
        for (auto at = all.find(accepted); at != std::string::npos; at = all.find(accepted, at + 1))
            ++n;
        return n;
    }

  private:
    // One virtual login in proftpd's own password-file format, with the password as crypt(3)
    // reads it; proftpd refuses a password file others can read.
    bool write_accounts() {
        const bool root = geteuid() == 0;
        const passwd* served = root ? getpwnam("nobody") : getpwuid(geteuid());
        if (!served) return fail("no account to serve the login as");
        served_user_ = served->pw_name;
        const group* served_group = getgrgid(root ? served->pw_gid : getegid());
        if (!served_group) return fail("no group to serve the login as");
        served_group_ = served_group->gr_name;

        const std::string dir = folder_.string();
        const std::string hash_file = dir + "/hash";
        const std::string command = std::string("openssl passwd -6 '") + password + "' > '" +
                                    hash_file + "' 2>>'" + dir + "/openssl.log'";
        if (std::system(command.c_str()) != 0) return fail("openssl passwd failed");
        std::string hash;
        std::getline(std::ifstream(hash_file), hash);
        if (hash.empty()) return fail("openssl passwd gave nothing");

        std::ofstream(folder_ / "passwd")
            << user << ':' << hash << ':' << served->pw_uid << ':' << served->pw_gid
            << "::" << login_folder().string() << ":/bin/sh\n";
        std::ofstream(folder_ / "group") << served_group_ << ":x:" << served->pw_gid << ":\n";
        chmod((folder_ / "passwd").c_str(), 0600);
        chmod((folder_ / "group").c_str(), 0600);
        return true;
    }

    void write_configuration() const {
        const std::string dir = folder_.string();
        std::ofstream conf(folder_ / "proftpd.conf");
        conf << "ModulePath " << root() << "/usr/lib/proftpd\n"
             << "ServerType standalone\nDefaultServer on\nServerName \"kxlive test\"\n"
             << "Port " << port_ << "\nDefaultAddress 127.0.0.1\nSocketBindTight on\n"
             << "UseIPv6 off\nUseReverseDNS off\n"
             << "User " << served_user_ << "\nGroup " << served_group_ << "\n"
             << "PidFile " << dir << "/proftpd.pid\nScoreboardFile " << dir << "/scoreboard\n"
             << "DelayTable none\nWtmpLog off\n"
             << "AuthOrder mod_auth_file.c\nAuthUserFile " << dir << "/passwd\nAuthGroupFile "
             << dir << "/group\nRequireValidShell off\nUseFtpUsers off\n"
             << "AllowOverwrite on\nTimeoutIdle " << options_.idle_timeout << "\n"
             << "SystemLog " << dir << "/system.log\nExtendedLog " << dir << "/commands.log ALL\n";
        if (options_.tls) {
            conf << "LoadModule mod_tls.c\nTLSEngine on\nTLSRequired on\n"
                 << "TLSRSACertificateFile " << dir << "/server.pem\n"
                 << "TLSRSACertificateKeyFile " << dir << "/server.key\n"
                 << "TLSLog " << dir << "/tls.log\n";
        }
    }

    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    FtpServerOptions options_;
    std::filesystem::path folder_;
    std::string served_user_, served_group_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace kx::test
