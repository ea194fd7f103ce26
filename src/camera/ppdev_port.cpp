#include "camera/ppdev_port.h"

// The request numbers of linux/ppdev.h are built with the _IO macros of sys/ioctl.h.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace kx {

namespace {

// Control register bits as the ppdev driver takes them: the four output lines through
// PPWCONTROL, the data direction (bit 5) only through PPDATADIR.
constexpr std::uint8_t control_lines = 0x0F;
constexpr std::uint8_t direction_bit = 0x20;

// How long a claim may wait for a port another program holds.
constexpr std::chrono::milliseconds claim_limit{1000};

class RealPpdevSystem : public PpdevSystem {
  public:
    int open_device(const std::string& path) override {
        return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    int io_control(int fd, unsigned long request, void* argument) override {
        // The kernel's claim sleeps until the port is free, and meanwhile holds a lock that every
        // ppdev call on the machine waits for, ours included: unbounded, two programs on one
        // port would freeze each other.
        if (request == PPCLAIM) {
            return interruptible_within(claim_limit,
                                        [&] { return ::ioctl(fd, request, argument); });
        }
        return ::ioctl(fd, request, argument);
    }
    int close_device(int fd) override { return ::close(fd); }
};

std::string hex_address(std::uint16_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", address);
    return text;
}

std::string claim_failure_text(const std::string& path, int error) {
    if (error == EINTR) {
        return " " + path + "は他のプログラムが使用中です（" +
               std::to_string(claim_limit.count() / 1000) + "秒待っても空きません）";
    }
    if (error == ENXIO) {
        return " " + path + "は他のプログラムが使用中です（排他的に登録されています）";
    }
    return " " + path + "を確保できません（" + std::strerror(error) + "）";
}

// The name of the device holding the port ("lp", "ppdev1", ...), if any: the kernel keeps it in
// <root>/<port>/devices/active, "none" when the port is free.
std::optional<std::string> port_holder(const PpdevSystem& system, const std::string& name) {
    std::ifstream file(std::filesystem::path(system.proc_root()) / name / "devices" / "active");
    std::string holder;
    if (!file || !std::getline(file, holder)) return std::nullopt;
    while (!holder.empty() && std::isspace(static_cast<unsigned char>(holder.back()))) {
        holder.pop_back();
    }
    if (holder.empty() || holder == "none") return std::nullopt;
    return holder;
}

// `named` when the operator gave the path (--ppdev=): a missing file there is a wrong path, where
// for a port the kernel lists it means the ppdev driver has made no device files.
std::string open_failure_text(const std::string& path, int error, bool named) {
    if (named && error == ENOENT) {
        return " " + path +
               "を開けません（そのファイルはありません・--ppdev=のパスを確かめて下さい）";
    }
    if (error == EACCES || error == EPERM) {
        return " " + path + "を開けません（権限がありません・利用者をlpグループに加えて下さい）";
    }
    if (error == ENOENT || error == ENODEV || error == ENXIO) {
        return " " + path + "を開けません（ppdevドライバが読み込まれていません）";
    }
    return " " + path + "を開けません（" + std::strerror(error) + "）";
}

void ignore_signal(int) {}

}  // namespace

int interruptible_within(std::chrono::milliseconds limit, const std::function<int()>& call) {
    // A one-shot timer signal aimed at this thread alone (the window system's threads must not
    // take it), with a handler installed without SA_RESTART so the sleeping call returns EINTR.
    // The handler stays installed: a signal that comes just after the call returned is harmless.
    const int signal_number = SIGRTMIN + 3;
    static const bool handler_installed = [signal_number] {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(signal_number, &action, nullptr) == 0;
    }();
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal_number;
    event._sigev_un._tid = ::gettid();
    timer_t timer{};
    if (!handler_installed || ::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return call();
    sigset_t only_ours;
    sigemptyset(&only_ours);
    sigaddset(&only_ours, signal_number);
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &only_ours, &before);
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    due.it_value.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
    ::timer_settime(timer, 0, &due, nullptr);
    const int result = call();
    const int error = errno;
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return result;
}

std::unique_ptr<PpdevSystem> make_real_ppdev_system() {
    return std::make_unique<RealPpdevSystem>();
}

std::optional<std::string> find_parport_named_by_base(const PpdevSystem& system,
                                                      std::uint16_t data_port) {
    std::error_code error;
    std::filesystem::directory_iterator entries(system.proc_root(), error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    // Ports can come and go while the list is read (a USB adapter): stop quietly, never throw.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) break;
        names.push_back(entries->path().filename().string());
    }
    std::sort(names.begin(), names.end());  // the same port wins every time
    for (const std::string& name : names) {
        // "888\t1912\n": the base address, then the base of the extended registers.
        std::ifstream file(std::filesystem::path(system.proc_root()) / name / "base-addr");
        if (!file) continue;
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        char* end = nullptr;
        const long base = std::strtol(text.c_str(), &end, 10);
        if (end != text.c_str() && base == data_port) return name;
    }
    return std::nullopt;
}

PpdevPort::PpdevPort(std::unique_ptr<PpdevSystem> system, std::string fixed_device)
    : system_(std::move(system)), fixed_device_(std::move(fixed_device)) {}

PpdevPort::~PpdevPort() {
    for (auto& [base, device] : devices_) {
        system_->io_control(device.fd, PPRELEASE, nullptr);
        system_->close_device(device.fd);
    }
}

PpdevPort::Device& PpdevPort::open_device(std::uint16_t key, const std::string& name,
                                          const std::string& path) {
    Device device;
    device.path = path;
    if (const auto holder = port_holder(*system_, name)) {
        throw PortUnavailable(" " + device.path + "は他のプログラムが使用中です（" + *holder +
                              "）");
    }
    device.fd = system_->open_device(device.path);
    if (device.fd < 0) {
        throw PortUnavailable(open_failure_text(device.path, errno, !fixed_device_.empty()));
    }
    if (system_->io_control(device.fd, PPCLAIM, nullptr) < 0) {
        const int error = errno;
        system_->close_device(device.fd);
        throw PortUnavailable(claim_failure_text(device.path, error));
    }
    return devices_.emplace(key, std::move(device)).first->second;
}

std::pair<PpdevPort::Device*, int> PpdevPort::reach(std::uint16_t address) {
    if (!fixed_device_.empty()) {
        // The registers sit at base, base + 1, base + 2 of whichever classic base was chosen.
        const int offset = address & 0x3;
        const auto found = devices_.find(0);
        if (found != devices_.end()) return {&found->second, offset};
        const std::string name = std::filesystem::path(fixed_device_).filename().string();
        return {&open_device(0, name, fixed_device_), offset};
    }
    for (int offset = 0; offset <= 2 && offset <= address; ++offset) {
        const auto found = devices_.find(static_cast<std::uint16_t>(address - offset));
        if (found != devices_.end()) return {&found->second, offset};
    }
    for (int offset = 0; offset <= 2 && offset <= address; ++offset) {
        const auto base = static_cast<std::uint16_t>(address - offset);
        const auto name = find_parport_named_by_base(*system_, base);
        if (!name) continue;
        return {&open_device(base, *name, system_->device_path(*name)), offset};
    }
    // Named by its base (the data address the settings chose), whichever register was asked for.
    throw PortUnavailable(" パラレルポート" + hex_address(address & 0xFFFC) +
                          "が見つかりません（ppdevにこのアドレスのポートがありません・"
                          "--ppdev=/dev/parportNで指定できます）");
}

void PpdevPort::control(Device& device, unsigned long request, void* argument, const char* action) {
    if (system_->io_control(device.fd, request, argument) < 0) {
        const std::string failure =
            " " + device.path + "を操作できません（" + action + "・" + std::strerror(errno) + "）";
        // An adapter that was unplugged and plugged in again is a new device: forget this one so
        // the next access (after a new link) opens and claims it afresh.
        for (auto known = devices_.begin(); known != devices_.end(); ++known) {
            if (&known->second != &device) continue;
            system_->io_control(device.fd, PPRELEASE, nullptr);
            system_->close_device(device.fd);
            devices_.erase(known);
            break;
        }
        throw PortUnavailable(failure);
    }
}

void PpdevPort::write(std::uint16_t address, std::uint8_t value) {
    auto [device, offset] = reach(address);
    if (offset == 0) {
        unsigned char data = value;
        control(*device, PPWDATA, &data, "PPWDATA");
    } else if (offset == 2) {
        const int reversed = (value & direction_bit) != 0 ? 1 : 0;
        unsigned char lines = value & control_lines;
        // The PC drives the data lines only while the controller does not: turn our drivers off
        // before the lines tell the controller to talk, and on only after they told it to stop.
        int direction = reversed;
        const bool direction_changes = reversed != device->data_reversed;
        if (direction_changes && reversed) control(*device, PPDATADIR, &direction, "PPDATADIR");
        control(*device, PPWCONTROL, &lines, "PPWCONTROL");
        if (direction_changes && !reversed) control(*device, PPDATADIR, &direction, "PPDATADIR");
        device->data_reversed = reversed;
    }
    // The status register takes no writes.
}

std::uint8_t PpdevPort::read(std::uint16_t address) {
    auto [device, offset] = reach(address);
    unsigned char value = 0;
    if (offset == 0) {
        control(*device, PPRDATA, &value, "PPRDATA");
    } else if (offset == 1) {
        control(*device, PPRSTATUS, &value, "PPRSTATUS");
    } else {
        control(*device, PPRCONTROL, &value, "PPRCONTROL");
        if (device->data_reversed == 1) value |= direction_bit;
    }
    return value;
}

}  // namespace kx
