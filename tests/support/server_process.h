#pragma once
// A server a test starts for itself (vsftpd, proftpd, sshd): a free loopback port, the program
// with its output kept in a log file, a wait until it answers or plainly will not, and a test CA
// with a certificate for 127.0.0.1 for the TLS servers.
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
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kx::test {

// A loopback port nobody listens on just now; 0 when none could be had.
inline int free_loopback_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// Starts args[0] with its standard output and error appended to `log`; -1 when it cannot run.
inline pid_t spawn_with_log(std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits up to 10 s until `ready` says the server answers. Empty when it does; otherwise why not,
// and `pid` is -1 once the process has ended.
inline std::string wait_until_ready(pid_t& pid, const std::function<bool()>& ready,
                                    const std::string& name, const std::string& log) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        if (ready()) return {};
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return name + " ended at once; see " + log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return name + " did not start; see " + log;
}

// Makes "<dir>/ca.pem" (a CA the client is to trust) and "<dir>/server.pem" with
// "<dir>/server.key" (signed by it, for 127.0.0.1) with openssl. Empty when done, else why not.
inline std::string make_test_certificates(const std::string& dir) {
    const std::string quiet = " >>'" + dir + "/openssl.log' 2>&1";
    const std::vector<std::string> steps = {
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=kxlive test CA' -keyout '" +
            dir + "/ca.key' -out '" + dir + "/ca.pem'",
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout '" + dir +
            "/server.key' -out '" + dir + "/server.csr'",
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > '" + dir +
            "/server.ext'",
        "openssl x509 -req -days 2 -in '" + dir + "/server.csr' -CA '" + dir + "/ca.pem' -CAkey '" +
            dir + "/ca.key' -CAcreateserial -extfile '" + dir + "/server.ext' -out '" + dir +
            "/server.pem'",
    };
    for (const auto& step : steps)
        if (std::system((step + quiet).c_str()) != 0)
            return "openssl failed; see " + dir + "/openssl.log";
    return {};
}

// Whether an FTP server on this loopback port greets a new connection ("220").
inline bool ftp_greets(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char reply[4] = {};
        timeval limit{2, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ok = recv(s, reply, 3, MSG_WAITALL) == 3 && std::string(reply, 3) == "220";
    }
    ::close(s);
    return ok;
}

// Ends a server started by spawn_with_log and waits for it.
inline void stop_process(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace kx::test
