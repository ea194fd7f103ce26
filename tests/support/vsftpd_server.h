#pragma once
// A production FTP server for tests: Debian's vsftpd on a loopback port with a configuration file
// of its own in a fresh temporary folder, serving one anonymous login that may upload, rename and
// delete in "<folder>/root" (the login's folder; vsftpd runs as the user who starts it, so it
// needs no account, no PAM and no root, and locks nobody into that folder: "/homepage" is not
// there, "homepage" of the login folder is).
//
// With TLS, the test makes its own CA and a server certificate for 127.0.0.1 with openssl; the
// client trusts ca_file(). TLS is then required on both connections, and every data connection
// must resume the control connection's session (require_ssl_reuse=YES, vsftpd's default).
//
//     kx::test::VsftpdServer server(kx::test::VsftpdOptions{.tls = true, .idle_timeout = 1});
//     if (!kx::test::VsftpdServer::available()) GTEST_SKIP() <<
//     kx::test::VsftpdServer::missing_text; ASSERT_TRUE(server.start()) << server.error();
//     CurlFtpClient ftp({}, server.ca_file());
//     ftp.connect(server.address(), kx::test::VsftpdServer::user,
//     kx::test::VsftpdServer::password);
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/production_ftp_server.h"
#include "support/server_process.h"

extern char** environ;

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

    explicit VsftpdServer(VsftpdOptions options = {}) : options_(options) {}
    ~VsftpdServer() override {
        stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    static bool available() {
        return access(program, X_OK) == 0 && access("/usr/bin/openssl", X_OK) == 0;
    }

    bool start() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kx-vsftpd-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return fail("cannot make a temporary folder");
        folder_ = pattern;
        std::error_code ec;
        std::filesystem::create_directories(homepage(), ec);
        std::filesystem::create_directories(folder_ / "empty", ec);
        if (ec) return fail("cannot make " + homepage().string());
        if (options_.tls && !make_certificates()) return false;
        port_ = free_loopback_port();
        if (port_ == 0) return fail("no free loopback port");
        write_configuration();

        std::vector<std::string> args{program, (folder_ / "vsftpd.conf").string()};
        const std::string log = (folder_ / "stderr.log").string();
        pid_ = spawn_with_log(args, log);
        if (pid_ < 0) return fail("cannot run " + std::string(program));
        // vsftpd says nothing when it listens: wait until it greets.
        const std::string failure = wait_until_ready(
            pid_, [this] { return greets(); }, "vsftpd", log);
        if (failure.empty()) return true;
        stop();
        return fail(failure);
    }

    void stop() { stop_process(pid_); }

    // The server text for FtpClient::connect.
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

    // The protocol log: one line per command and reply.
    std::string log() const {
        std::ifstream in(folder_ / "vsftpd.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    int count_in_log(const std::string& text) const {
        const std::string all = log();
        int n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    int logins() const override { return count_in_log("OK LOGIN"); }

  private:
    bool make_certificates() {
        const std::string failure = make_test_certificates(folder_.string());
        return failure.empty() || fail(failure);
    }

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

    bool greets() const { return ftp_greets(port_); }

    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    VsftpdOptions options_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace kx::test
