#pragma once
// What the live-publishing tests need of a production FTP server they start for themselves
// (vsftpd_server.h, proftpd_server.h), and what both have in common: a fresh temporary folder
// whose "root" is the login's folder with "homepage" in it ("/homepage" does not exist: nobody
// is locked into the login folder), a test CA with a certificate for 127.0.0.1 when TLS is
// asked for (the client trusts ca_file()), a free loopback port, and the program started with
// its output kept until it greets.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/server_process.h"

namespace kx::test {

struct FtpServerOptions {
    bool tls = false;
    // Seconds a login may stay idle before the server closes it; both servers' own default is
    // 300 or more.
    int idle_timeout = 300;
};

class ProductionFtpServer {
  public:
    explicit ProductionFtpServer(FtpServerOptions options) : options_(options) {}
    virtual ~ProductionFtpServer() {
        stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    ProductionFtpServer(const ProductionFtpServer&) = delete;
    ProductionFtpServer& operator=(const ProductionFtpServer&) = delete;

    virtual bool start() = 0;
    virtual std::string login_user() const = 0;
    virtual std::string login_password() const = 0;
    // Successful logins so far, from the server's own log.
    virtual int logins() const = 0;

    void stop() { stop_process(pid_); }
    // The server text for FtpClient::connect, "ftps://" first with TLS.
    std::string address() const {
        return (options_.tls ? "ftps://127.0.0.1:" : "127.0.0.1:") + std::to_string(port_);
    }
    std::string ca_file() const { return options_.tls ? (folder_ / "ca.pem").string() : ""; }
    std::filesystem::path login_folder() const { return folder_ / "root"; }
    std::filesystem::path homepage() const { return login_folder() / "homepage"; }
    const std::string& error() const { return error_; }

  protected:
    // The folder with the login's homepage, the certificates with TLS, and a free port.
    bool prepare(const std::string& name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("kx-" + name + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) return fail("cannot make a temporary folder");
        folder_ = pattern;
        std::error_code ec;
        std::filesystem::create_directories(homepage(), ec);
        if (ec) return fail("cannot make " + homepage().string());
        if (options_.tls) {
            const std::string failure = make_test_certificates(folder_.string());
            if (!failure.empty()) return fail(failure);
        }
        port_ = free_loopback_port();
        return port_ != 0 || fail("no free loopback port");
    }

    // Runs args[0] and waits until it greets on the port (neither server says when it
    // listens). The folder goes with the server: a failure says what the program said.
    bool run(std::vector<std::string> args, const std::string& name) {
        const std::string log = (folder_ / "stderr.log").string();
        pid_ = spawn_with_log(args, log);
        if (pid_ < 0) return fail("cannot run " + args[0]);
        const std::string failure = wait_until_ready(
            pid_, [this] { return ftp_greets(port_); }, name, log);
        if (failure.empty()) return true;
        stop();
        return fail(failure + ":\n" + file_text(log));
    }

    static std::string file_text(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static int occurrences(const std::string& all, const std::string& text) {
        int n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    FtpServerOptions options_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace kx::test
