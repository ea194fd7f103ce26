/*
 * Runs indiserver and its command-line tools for tests, and records what a client sees from it.
 * run_tool spawns a program with stdout on a pipe and stderr discarded, collects output until end
 * of file, and kills the program if the time limit passes first. IndiServer spawns indiserver on a
 * kernel-chosen loopback port with HOME pointed at its folder and stderr appended to a log, then
 * polls until the port accepts connections; its destructor stops the server and removes a folder
 * it created. Client copies each property, message and BLOB it receives into maps and vectors
 * under one mutex, and notifies a condition variable that wait_until blocks on.
 */
#include "support/indi_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kx::test {

namespace {

using namespace std::chrono_literals;

int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is left zero by the value-initialisation, so bind lets the kernel choose a port and
    // getsockname reads back which one. The socket is closed before returning, so the port is only
    // free, not held, when the caller binds it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// A successful TCP connect counts as listening; the constructor uses this as its readiness probe.
bool listens(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The pointers borrow from the strings, so `arguments` must outlive the returned vector; the
// trailing null is the terminator that spawn expects.
std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The process id plus a per-process counter keeps names apart, e.g. kx-indi-4242-1 and
// kx-indi-4242-2 for two servers in one test process.
std::filesystem::path scratch_folder() {
    static std::atomic<int> count{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("kx-indi-" + std::to_string(getpid()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace

std::optional<ToolResult> run_tool(const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds limit) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec; dup2 onto descriptor 1 gives the child a copy without that
    // flag, so only stdout survives into the program.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto argv = argv_of(arguments);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so read sees end of file once the child, and anything that
    // inherited its stdout, closes it.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    ToolResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline the child is killed and its output is discarded; it is still reaped
        // below before nullopt is returned.
        if (left <= 0ms) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd ready{out[0], POLLIN, 0};
        // A poll timeout or interruption loops back, so the deadline check runs again with the
        // remaining time.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        // Zero is end of file; a read error also ends collection.
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (killed) return std::nullopt;
    // A child ended by a signal reports -1 rather than an exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

IndiServer::IndiServer(const std::vector<std::string>& drivers, std::filesystem::path home)
    : home_(std::move(home)) {
    // Only a folder made here is removed by the destructor; a caller's home is left with its
    // driver configuration.
    if (home_.empty()) {
        home_ = scratch_folder();
        own_home_ = true;
    }
    port_ = free_loopback_port();
    // The local socket is per server too, or two servers of a parallel run would share it.
    std::vector<std::string> arguments{"indiserver", "-p", std::to_string(port_),      "-r",
                                       "0",          "-u", (home_ / "socket").string()};
    arguments.insert(arguments.end(), drivers.begin(), drivers.end());

    // The new HOME goes first, and every inherited HOME= entry is dropped, so the child sees
    // exactly one.
    std::vector<std::string> environment{"HOME=" + home_.string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string_view(*variable).rfind("HOME=", 0) != 0) environment.emplace_back(*variable);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log_path = (home_ / "indiserver.log").string();
    // O_APPEND keeps earlier servers' output when a home is reused, so log() may show more than
    // this server's run.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    auto argv = argv_of(arguments);
    auto envp = argv_of(environment);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "indiserver", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("indiserver could not be started");
    pid_ = pid;
    // Polls every 20 ms for up to 10 s; a server that never listens makes the constructor throw.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!listens(port_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("indiserver does not listen on port " + std::to_string(port_));
        }
        std::this_thread::sleep_for(20ms);
    }
}

IndiServer::~IndiServer() {
    // indiserver closes its drivers' pipes on the way out, and they end with them.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (own_home_) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

std::string IndiServer::log() const {
    std::ifstream in(home_ / "indiserver.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IndiServer::set(const std::string& spec) const {
    // "Accepted" means indi_setprop exited with status 0 within 5 s.
    const auto result = run_tool({"indi_setprop", "-p", std::to_string(port_), spec}, 5s);
    return result && result->status == 0;
}

std::optional<std::string> IndiServer::get(const std::string& spec,
                                           std::chrono::milliseconds limit) const {
    // indi_getprop's -t takes whole seconds, at least one: 3000 ms gives "3", 500 ms gives "1".
    // run_tool gets two more seconds, so the tool's own timeout normally ends it first.
    const auto seconds = std::to_string(std::max<long long>(1, limit.count() / 1000));
    const auto result =
        run_tool({"indi_getprop", "-p", std::to_string(port_), "-t", seconds, spec}, limit + 2s);
    if (!result || result->status != 0) return std::nullopt;
    return result->output;
}

Client::Client(int port) {
    setServer("127.0.0.1", static_cast<unsigned int>(port));
    if (!connectServer()) throw std::runtime_error("the client cannot reach indiserver");
}

Client::~Client() { disconnectServer(); }

void Client::newDevice(INDI::BaseDevice device) {
    // Asked once per new device, so BLOBs of every device arrive alongside its other properties.
    setBLOBMode(B_ALSO, device.getDeviceName(), nullptr);
}

void Client::newProperty(INDI::Property property) { record(property); }

void Client::updateProperty(INDI::Property property) { record(property); }

void Client::newMessage(INDI::BaseDevice device, int id) {
    std::lock_guard lock(mutex_);
    messages_.push_back({device.getDeviceName(), device.messageQueue(id), Clock::now()});
    changed_.notify_all();
}

void Client::record(INDI::Property property) {
    std::lock_guard lock(mutex_);
    // Definitions and updates share one entry keyed "device.name". Elements merge by name, so an
    // element, once seen, stays in the copy.
    const std::string key = std::string(property.getDeviceName()) + "." + property.getName();
    Property& copy = properties_[key];
    copy.state = property.getState();
    copy.at = Clock::now();
    ++copy.updates;
    switch (property.getType()) {
        case INDI_NUMBER:
            for (auto& element : *property.getNumber()) {
                copy.numbers[element.getName()] = element.getValue();
            }
            break;
        case INDI_SWITCH:
            for (auto& element : *property.getSwitch()) {
                copy.switches[element.getName()] = element.getState() == ISS_ON;
            }
            break;
        case INDI_TEXT:
            for (auto& element : *property.getText()) {
                // A null text element is stored as an empty string.
                copy.texts[element.getName()] = element.getText() ? element.getText() : "";
            }
            break;
        case INDI_BLOB:
            for (auto& element : *property.getBLOB()) {
                // BLOBs go to one shared list in arrival order, not into the property copy; empty
                // or null ones are skipped.
                if (element.bloblen <= 0 || element.blob == nullptr) continue;
                const char* bytes = static_cast<const char*>(element.blob);
                blobs_.push_back({property.getDeviceName(), element.format,
                                  std::vector<char>(bytes, bytes + element.bloblen), Clock::now()});
            }
            break;
        default:
            break;
    }
    // Every recorded property wakes every wait_until, which rechecks its predicate.
    changed_.notify_all();
}

bool Client::wait_until(const std::function<bool(const Client&)>& ready,
                        std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate runs under the lock before the first wait and after each wakeup; the result is
    // false if the limit passes while it is still false.
    return changed_.wait_for(lock, limit, [&] { return ready(*this); });
}

// Takes no lock of its own; callers hold mutex_, as property() does here and wait_until's
// predicates do.
const Client::Property* Client::find(const std::string& device, const std::string& name) const {
    const auto found = properties_.find(device + "." + name);
    return found == properties_.end() ? nullptr : &found->second;
}

std::optional<Client::Property> Client::property(const std::string& device,
                                                 const std::string& name) {
    std::lock_guard lock(mutex_);
    const Property* found = find(device, name);
    if (found == nullptr) return std::nullopt;
    return *found;
}

std::set<std::string> Client::property_names(const std::string& device) {
    std::lock_guard lock(mutex_);
    std::set<std::string> names;
    for (const auto& [key, value] : properties_) {
        // Matching on the device name plus a dot keeps "Cam" from matching "Camera.X"; the prefix
        // is then cut off to leave the property name.
        if (key.rfind(device + ".", 0) == 0) names.insert(key.substr(device.size() + 1));
    }
    return names;
}

std::vector<Client::Blob> Client::blobs() {
    std::lock_guard lock(mutex_);
    return blobs_;
}

std::vector<Client::Message> Client::messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

void Client::set_number(const std::string& device, const std::string& property,
                        const std::string& element, double value) {
    // Only sends the new value; properties_ changes only when the server's reply arrives through
    // updateProperty, which wait_until can wait for.
    sendNewNumber(device.c_str(), property.c_str(), element.c_str(), value);
}

void Client::set_switch(const std::string& device, const std::string& property,
                        const std::string& element) {
    sendNewSwitch(device.c_str(), property.c_str(), element.c_str());
}

}  // namespace kx::test
