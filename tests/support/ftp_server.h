#pragma once
// A loopback FTP server for tests and benchmarks: Debian's pyftpdlib run by /usr/bin/python3 with
// the script next to this header, one account ("kx" / "secret") whose home is a fresh temporary
// folder holding "homepage".
//
//     kx::test::FtpServer server;
//     if (!kx::test::FtpServer::available()) GTEST_SKIP() << kx::test::FtpServer::missing_text;
//     ASSERT_TRUE(server.start()) << server.error();
//     ftp.connect(server.address(), "kx", "secret");   // "127.0.0.1:<port>"
//     ... server.homepage() / "name.bmp" is what arrived ...
//
// server.stop() / server.restart() take it away and bring it back on the same port; the options
// make it leave out "homepage", fall silent at one point (time-out tests) or offer TLS. Its
// events() tell what the client sent. The server is stopped (by its process id) and its folder
// removed when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kx::test {

// FtpServer server(FtpServerOptions().without_homepage());
// FtpServer server(FtpServerOptions().stalling("stor", /*once=*/true));
// FtpServer server(FtpServerOptions().reading_at_most(1 << 20));
struct FtpServerOptions {
    bool with_homepage = true;
    // "" = a well-behaved server; "greeting", "stor", "data" or "complete": fall silent there
    // (see the script).
    std::string stall;
    // Fall silent only the first time, then behave.
    bool stall_once = false;
    // Offer explicit TLS with a self-signed certificate (see tls_available()).
    bool tls = false;
    // Take uploads in at no more than this many bytes a second; 0 = as fast as they come.
    long read_limit = 0;
    // Refuse a rename onto a file that exists.
    bool no_overwrite = false;
    // Refuse every rename.
    bool no_rename = false;
    // Refuse names that begin with ".".
    bool no_dotfiles = false;
    // Where the login lands, relative to the root ("" = the root, where "homepage" then is).
    std::string login_folder;
    // Close a login idle this many seconds ("421"); 0 = pyftpdlib's own 300 s.
    int idle_timeout = 0;

    FtpServerOptions& without_homepage() {
        with_homepage = false;
        return *this;
    }
    FtpServerOptions& stalling(std::string point, bool once = false) {
        stall = std::move(point);
        stall_once = once;
        return *this;
    }
    FtpServerOptions& with_tls() {
        tls = true;
        return *this;
    }
    FtpServerOptions& reading_at_most(long bytes_per_second) {
        read_limit = bytes_per_second;
        return *this;
    }
    FtpServerOptions& refusing_overwrite() {
        no_overwrite = true;
        return *this;
    }
    FtpServerOptions& refusing_rename() {
        no_rename = true;
        return *this;
    }
    FtpServerOptions& refusing_dotfiles() {
        no_dotfiles = true;
        return *this;
    }
    FtpServerOptions& logging_in_at(std::string folder) {
        login_folder = std::move(folder);
        return *this;
    }
    FtpServerOptions& closing_idle_logins_after(int seconds) {
        idle_timeout = seconds;
        return *this;
    }
};

class FtpServer {
  public:
    static constexpr const char* user = "kx";
    static constexpr const char* password = "secret";
    static constexpr const char* missing_text =
        "python3-pyftpdlib is not installed for /usr/bin/python3 (scripts/test installs it)";

    explicit FtpServer(FtpServerOptions options = {}) : options_(std::move(options)) {}
    ~FtpServer() {
        stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // True when /usr/bin/python3 can import pyftpdlib.
    static bool available() {
        return std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") == 0;
    }

    // True when the TLS mode can run (python3-openssl).
    static bool tls_available() {
        return std::system("/usr/bin/python3 -c 'import OpenSSL' >/dev/null 2>&1") == 0;
    }

    // Starts on a free port (or, after a stop, on the same port again). False with error() set.
    // The port is free for anybody while the server is down: another test's passive data
    // connection may hold it for a moment, so a restart tries again for a few seconds.
    bool start() {
        if (pid_ > 0) return true;
        const bool again = port_ != 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!start_once() && again && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return pid_ > 0;
    }

  private:
    bool start_once() {
        if (folder_.empty() && !make_folder()) return false;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return fail("pipe failed");
        const std::string script = script_path();
        const std::string log = (folder_ / "server.log").string();
        std::vector<std::string> args{"/usr/bin/python3", script,
                                      "--root",           root().string(),
                                      "--events",         events_path().string(),
                                      "--port",           std::to_string(port_)};
        if (!options_.with_homepage) args.push_back("--no-homepage");
        if (!options_.stall.empty()) {
            args.push_back("--stall");
            args.push_back(options_.stall);
            if (options_.stall_once) args.push_back("--once");
        }
        if (options_.read_limit > 0) {
            args.push_back("--read-limit");
            args.push_back(std::to_string(options_.read_limit));
        }
        if (options_.no_overwrite) args.push_back("--no-overwrite");
        if (options_.no_rename) args.push_back("--no-rename");
        if (options_.no_dotfiles) args.push_back("--no-dotfiles");
        if (!options_.login_folder.empty()) {
            args.push_back("--login-folder");
            args.push_back(options_.login_folder);
        }
        if (options_.idle_timeout > 0) {
            args.push_back("--idle-timeout");
            args.push_back(std::to_string(options_.idle_timeout));
        }
        if (options_.tls) {
            args.push_back("--tls");
            args.push_back((folder_ / "server.pem").string());
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            return fail("cannot run /usr/bin/python3");
        }
        pid_ = pid;
        std::string line = read_line(out[0], std::chrono::seconds(20));
        close(out[0]);
        if (line.rfind("PORT ", 0) != 0) {
            stop();
            return fail("the server did not start; see " + log);
        }
        port_ = std::stoi(line.substr(5));
        return true;
    }

  public:
    // Kills the server process; the folder and the port number stay for a restart.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Freezes the server process (SIGSTOP), as a hung host would be: the kernel still accepts
    // connections and takes data into its buffers, but nothing is answered until thaw().
    void freeze() {
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    void thaw() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }

    // Stops and starts again on the same port (the listening socket is bound with SO_REUSEADDR).
    bool restart() {
        stop();
        return start();
    }

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // The server text for FtpClient::connect.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The account's home, "/" as the client sees it.
    std::filesystem::path root() const { return folder_ / "root"; }
    std::filesystem::path homepage() const { return root() / options_.login_folder / "homepage"; }
    const std::string& error() const { return error_; }

    // Lines the server wrote so far: "connect", "login kx", "cmd STOR x", "received x", ...
    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        std::ifstream in(events_path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    int count_events(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : events())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    int logins() const { return count_events("login "); }
    int connections() const { return count_events("connect"); }

    // Every file name under the root, relative to it, sorted ("homepage/a.bmp", ...).
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root()))
            if (entry.is_regular_file())
                names.push_back(std::filesystem::relative(entry.path(), root()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    static std::string script_path() {
        if (const char* dir = std::getenv("KX_TEST_DATA_DIR"))
            return (std::filesystem::path(dir) / "support" / "ftp_server.py").string();
#ifdef KX_TEST_DATA_DIR
        // __FILE__ may be relative to the build (ccache's base folder rewrites it).
        return (std::filesystem::path(KX_TEST_DATA_DIR) / "support" / "ftp_server.py").string();
#endif
        return (std::filesystem::path(__FILE__).parent_path() / "ftp_server.py").string();
    }
    std::filesystem::path events_path() const { return folder_ / "events.log"; }

    bool make_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-ftp-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return fail("cannot make a temporary folder");
        folder_ = pattern;
        std::error_code ec;
        std::filesystem::create_directories(root(), ec);
        return ec ? fail("cannot make " + root().string()) : true;
    }

    static std::string read_line(int fd, std::chrono::milliseconds limit) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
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
