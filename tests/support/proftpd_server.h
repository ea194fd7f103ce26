#pragma once
// A second production FTP server for tests: Debian's proftpd with a configuration of its own and
// one virtual login (its own password file, no system account, no PAM) that may upload, rename
// and delete in the login folder.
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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/production_ftp_server.h"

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

    explicit ProftpdServer(FtpServerOptions options = {}) : ProductionFtpServer(options) {}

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
        if (!prepare("proftpd")) return false;
        // The served login may be another user than the one running the test; proftpd refuses
        // a scoreboard in a folder others may write to.
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(folder_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        for (const auto& path : {login_folder(), homepage()})
            fs::permissions(path, fs::perms::all, ec);
        if (!write_accounts()) return false;
        write_configuration();
        return run(
            {root() + "/usr/sbin/proftpd", "-n", "-q", "-c", (folder_ / "proftpd.conf").string()},
            "proftpd");
    }

    std::string login_user() const override { return user; }
    std::string login_password() const override { return password; }

    // The command log: one line per command with its reply code.
    std::string log() const { return file_text(folder_ / "commands.log"); }
    int logins() const override { return occurrences(log(), "\"PASS (hidden)\" 230"); }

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

    std::string served_user_, served_group_;
};

}  // namespace kx::test
