#pragma once
// The port registers through the Linux ppdev driver (/dev/parportN), which needs no root: a user
// in the `lp` group may claim the port. The device whose base address equals the data address is
// opened and claimed on the first register access.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "camera/port.h"

namespace kx {

// The system calls the backend makes; tests put a fake device layer here.
class PpdevSystem {
  public:
    virtual ~PpdevSystem() = default;
    // As open(2), ioctl(2), close(2): -1 with errno set on failure.
    virtual int open_device(const std::string& path) = 0;
    virtual int io_control(int fd, unsigned long request, void* argument) = 0;
    virtual int close_device(int fd) = 0;
    // Where the kernel lists the ports: <root>/<name>/base-addr, the device is /dev/<name>.
    virtual std::string proc_root() const { return "/proc/sys/dev/parport"; }
    virtual std::string device_path(const std::string& name) const { return "/dev/" + name; }
};

// open/ioctl/close of the running system. A claim waits at most about a second for a port
// another program holds, then fails with EINTR.
std::unique_ptr<PpdevSystem> make_real_ppdev_system();

// Runs a blocking system call that a signal can interrupt, and interrupts it (EINTR) when it
// has not returned within `limit`. Returns what the call returned, errno as it left it.
int interruptible_within(std::chrono::milliseconds limit, const std::function<int()>& call);

// The port name (e.g. "parport0") whose first base address equals `data_port`, if the kernel
// lists one.
std::optional<std::string> find_parport_named_by_base(const PpdevSystem& system,
                                                      std::uint16_t data_port);

class PpdevPort : public Port {
  public:
    // With a device path, every port address reaches that device (a card at another address
    // than the classic three); without, the device is found by the address.
    explicit PpdevPort(std::unique_ptr<PpdevSystem> system = make_real_ppdev_system(),
                       std::string fixed_device = {});
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    // Throw PortUnavailable when no port sits at the address, or it cannot be opened or claimed.
    void write(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t read(std::uint16_t address) override;

  private:
    struct Device {
        int fd = -1;
        std::string path;
        int data_reversed = -1;  // as last told to the driver; -1 before the first control write
    };
    // The open device and the register offset (0 data, 1 status, 2 control) for an address.
    std::pair<Device*, int> reach(std::uint16_t address);
    void control(Device& device, unsigned long request, void* argument, const char* action);

    // Opens, checks and claims the device of `path` (kernel name `name`) for `key`.
    Device& open_device(std::uint16_t key, const std::string& name, const std::string& path);

    std::unique_ptr<PpdevSystem> system_;
    std::string fixed_device_;
    std::map<std::uint16_t, Device> devices_;  // by base address; the fixed device under 0
};

}  // namespace kx
