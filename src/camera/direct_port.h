#pragma once
// The port registers by direct I/O instructions (ioperm, inb, outb): root only, x86 only. The
// permission for a port's three registers is asked on the first access to them.
#include <cstdint>
#include <memory>
#include <set>

#include "camera/port.h"

namespace kx {

// The privileged calls; tests put a fake here.
class DirectIo {
  public:
    virtual ~DirectIo() = default;
    // As ioperm(2): 0, or -1 with errno set.
    virtual int grant(unsigned long from, unsigned long count) = 0;
    virtual void out_byte(std::uint16_t address, std::uint8_t value) = 0;
    virtual std::uint8_t in_byte(std::uint16_t address) = 0;
    // Whether the program runs as root: a refusal then comes from the kernel's lockdown (Secure
    // Boot), not from missing rights.
    virtual bool running_as_root() const = 0;
};

// ioperm/outb/inb of this machine; on other processors every grant fails with ENOSYS.
std::unique_ptr<DirectIo> make_real_direct_io();

class DirectPort : public Port {
  public:
    explicit DirectPort(std::unique_ptr<DirectIo> io = make_real_direct_io());

    // Throw PortUnavailable when the system refuses access to the port.
    void write(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t read(std::uint16_t address) override;

  private:
    void require_access(std::uint16_t address);
    std::unique_ptr<DirectIo> io_;
    std::set<std::uint16_t> granted_bases_;
};

}  // namespace kx
