#pragma once
// An SFTP server for tests: Debian's OpenSSH sshd on a loopback port with a configuration, a host
// key and a user key of its own in a fresh temporary folder. The user who runs the test logs in
// with that key (the folder's "ssh" holds it with a known_hosts naming the server: give it to
// CurlFtpClient as its SSH folder). Files land in "<folder>/root/homepage".
//
// Password logins need a real account: as root, password_user() creates (once) a system account
// with a password of the test's own and a "site" folder it may write in; elsewhere it is empty.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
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

#include "support/server_process.h"

extern char** environ;

namespace kx::test {

class SshdServer {
  public:
    static constexpr const char* program = "/usr/sbin/sshd";
    static constexpr const char* keygen = "/usr/bin/ssh-keygen";
    static constexpr const char* missing_text =
        "openssh-server is not installed (scripts/test installs it)";
    static constexpr const char* account = "kxsftptest";
    static constexpr const char* account_password = "kx-Sftp-test-7q";

    SshdServer() = default;
    ~SshdServer() {
        stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    static bool available() { return access(program, X_OK) == 0 && access(keygen, X_OK) == 0; }

    bool start() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-sshd-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return fail("cannot make a temporary folder");
        folder_ = pattern;
        std::error_code ec;
        std::filesystem::create_directories(homepage(), ec);
        std::filesystem::create_directories(ssh_folder(), ec);
        if (ec) return fail("cannot make " + homepage().string());
        // sshd checks nothing here (StrictModes no), but a password account must reach its site.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
        if (!make_key(folder_ / "host_key") || !make_key(ssh_folder() / "id_ed25519")) return false;
        std::filesystem::copy_file(ssh_folder() / "id_ed25519.pub", folder_ / "authorized_keys",
                                   ec);
        port_ = free_loopback_port();
        if (port_ == 0) return fail("no free loopback port");
        if (!write_known_hosts(ssh_folder() / "known_hosts", folder_ / "host_key.pub"))
            return false;
        write_configuration();
        // sshd refuses to start without its privilege separation folder.
        if (geteuid() == 0) std::filesystem::create_directories("/run/sshd", ec);

        const std::string config = (folder_ / "sshd_config").string();
        std::vector<std::string> args{program, "-D", "-e", "-f", config};
        const std::string log = (folder_ / "sshd.log").string();
        pid_ = spawn_with_log(args, log);
        if (pid_ < 0) return fail("cannot run " + std::string(program));
        const std::string failure = wait_until_ready(
            pid_, [this] { return listens(); }, "sshd", log);
        if (failure.empty()) return true;
        stop();
        return fail(failure);
    }

    void stop() { stop_process(pid_); }

    // Ends every open login (the per-connection processes this server started), as a server
    // closing idle logins or a NAT forgetting them would; the server itself keeps listening.
    void drop_logins() {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                               "/children");
        pid_t child = 0;
        while (children >> child) kill(child, SIGKILL);
    }

    // The server text for FtpClient::connect, with an optional folder ("/site/").
    std::string address(const std::string& folder = {}) const {
        return "sftp://127.0.0.1:" + std::to_string(port_) + folder;
    }
    int port() const { return port_; }
    std::string user() const {
        const passwd* entry = getpwuid(geteuid());
        return entry ? entry->pw_name : "";
    }
    std::filesystem::path folder() const { return folder_; }
    std::filesystem::path ssh_folder() const { return folder_ / "ssh"; }
    std::filesystem::path homepage() const { return folder_ / "root" / "homepage"; }
    const std::string& error() const { return error_; }

    // Names `host_key_file`'s key as this server's in `known_hosts` (an empty name: no entry).
    bool write_known_hosts(const std::filesystem::path& known_hosts,
                           const std::filesystem::path& host_key_file) {
        std::ofstream out(known_hosts, std::ios::trunc);
        if (host_key_file.empty()) return true;
        std::ifstream in(host_key_file);
        std::string type, key;
        if (!(in >> type >> key)) return fail("cannot read " + host_key_file.string());
        out << "[127.0.0.1]:" << port_ << " " << type << " " << key << "\n";
        return static_cast<bool>(out);
    }

    bool make_key(const std::filesystem::path& file) {
        const std::string command = std::string(keygen) + " -q -t ed25519 -N '' -f '" +
                                    file.string() + "' >>'" + (folder_ / "keygen.log").string() +
                                    "' 2>&1 </dev/null";
        if (std::system(command.c_str()) != 0) return fail("ssh-keygen failed");
        return true;
    }

    // An account that logs in with account_password and owns "<folder>/site"; empty where this
    // test may not create accounts (not root).
    std::string password_user() {
        if (geteuid() != 0) return {};
        if (!getpwnam(account)) {
            const std::string add = std::string(
                                        "useradd --system --no-create-home --shell "
                                        "/bin/sh ") +
                                    account + " >/dev/null 2>&1";
            if (std::system(add.c_str()) != 0 && !getpwnam(account)) return {};
        }
        const std::string password = std::string("echo '") + account + ":" + account_password +
                                     "' | chpasswd >/dev/null 2>&1";
        if (std::system(password.c_str()) != 0) return {};
        std::error_code ec;
        std::filesystem::create_directories(folder_ / "site", ec);
        const passwd* entry = getpwnam(account);
        if (ec || !entry || chown((folder_ / "site").c_str(), entry->pw_uid, entry->pw_gid) != 0)
            return {};
        return account;
    }

  private:
    void write_configuration() const {
        const std::string dir = folder_.string();
        std::ofstream conf(folder_ / "sshd_config");
        conf << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
             << "HostKey " << dir << "/host_key\n"
             << "PidFile none\nUsePAM no\nStrictModes no\n"
             << "AuthorizedKeysFile " << dir << "/authorized_keys\n"
             << "PubkeyAuthentication yes\nPasswordAuthentication yes\n"
             << "KbdInteractiveAuthentication no\n"
             << "PermitRootLogin yes\nMaxStartups 50\n"
             << "Subsystem sftp internal-sftp\n";
    }

    bool listens() const {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        return ok;
    }

    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace kx::test
