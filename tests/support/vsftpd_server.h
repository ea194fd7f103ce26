#pragma once
// A production FTP server for tests: Debian's vsftpd with a configuration file of its own,
// serving one anonymous login that may upload, rename and delete in the login folder. vsftpd
// runs as the user who starts it, so it needs no account, no PAM and no root.
//
// With TLS, it is required on both connections, and every data connection must resume the
// control connection's session (require_ssl_reuse=YES, vsftpd's default).
//
//     kx::test::VsftpdServer server(kx::test::VsftpdOptions{.tls = true, .idle_timeout = 1});
//     if (!kx::test::VsftpdServer::available()) GTEST_SKIP() <<
//     kx::test::VsftpdServer::missing_text; ASSERT_TRUE(server.start()) << server.error();
//     CurlFtpClient ftp({}, server.ca_file());
//     ftp.connect(server.address(), kx::test::VsftpdServer::user,
//     kx::test::VsftpdServer::password);
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/production_ftp_server.h"

namespace kx::test {

// idle_timeout: vsftpd closes an idle login with "421 Timeout."; its own default is 300 s.
using VsftpdOptions = FtpServerOptions;

class VsftpdServer : public ProductionFtpServer {
  public:
    static constexpr const char* program = "/usr/sbin/vsftpd";
    static constexpr const char* user = "anonymous";
    static constexpr const char* password = "kx@example.org";
    static constexpr const char* missing_text =
        "vsftpd or openssl is not installed (scripts/test installs vsftpd)";

    explicit VsftpdServer(VsftpdOptions options = {}) : ProductionFtpServer(options) {}

    static bool available() {
        return access(program, X_OK) == 0 && access("/usr/bin/openssl", X_OK) == 0;
    }

    bool start() override {
        if (!prepare("vsftpd")) return false;
        std::error_code ec;
        std::filesystem::create_directories(folder_ / "empty", ec);
        write_configuration();
        return run({program, (folder_ / "vsftpd.conf").string()}, "vsftpd");
    }

    std::string login_user() const override { return user; }
    std::string login_password() const override { return password; }

    // The protocol log: one line per command and reply.
    std::string log() const { return file_text(folder_ / "vsftpd.log"); }
    int count_in_log(const std::string& text) const { return occurrences(log(), text); }
    int logins() const override { return count_in_log("OK LOGIN"); }

  private:
    void write_configuration() const {
        const std::string dir = folder_.string();
        std::ofstream conf(folder_ / "vsftpd.conf");
        conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_
             << "\nbackground=NO\n"
             // Runs as whoever starts the test: no account, no PAM, no chroot.
             << "run_as_launching_user=YES\n"
             << "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\n"
             << "anon_root=" << dir << "/root\n"
             << "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
             << "anon_mkdir_write_enable=YES\nanon_umask=022\n"
             << "idle_session_timeout=" << options_.idle_timeout << "\n"
             << "secure_chroot_dir=" << dir << "/empty\n"
             << "seccomp_sandbox=NO\n"
             << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nvsftpd_log_file="
             << dir << "/vsftpd.log\n";
        if (options_.tls) {
            conf << "ssl_enable=YES\nallow_anon_ssl=YES\n"
                 << "force_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                 << "require_ssl_reuse=YES\n"
                 << "rsa_cert_file=" << dir << "/server.pem\n"
                 << "rsa_private_key_file=" << dir << "/server.key\n";
        }
    }
};

}  // namespace kx::test
