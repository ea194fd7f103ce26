/*
 * Reaches the port registers with x86 in/out instructions, asking the kernel for access to a
 * port's three registers the first time any of them is touched. RealDirectIo wraps ioperm, outb
 * and inb; on other processors it refuses every grant with ENOSYS, writes nothing and reads 0xFF.
 * DirectPort masks each address down to its base, asks for access once per base and remembers it,
 * then passes the access through. A refusal becomes PortUnavailable with a reason.
 */
#include "camera/direct_port.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include "common/errors.h"

namespace kx {

namespace {

// A parallel port's data, status and control registers sit at a base aligned to 4.
constexpr std::uint16_t base_mask = 0xFFFC;
// Data, status and control, counted from the base.
constexpr unsigned long register_count = 3;

class RealDirectIo : public DirectIo {
  public:
#if defined(__x86_64__) || defined(__i386__)
    int grant(unsigned long from, unsigned long count) override { return ::ioperm(from, count, 1); }
    void out_byte(std::uint16_t address, std::uint8_t value) override { ::outb(value, address); }
    std::uint8_t in_byte(std::uint16_t address) override { return ::inb(address); }
#else
    int grant(unsigned long, unsigned long) override {
        errno = ENOSYS;
        return -1;
    }
    void out_byte(std::uint16_t, std::uint8_t) override {}
    std::uint8_t in_byte(std::uint16_t) override { return 0xFF; }
#endif
    bool running_as_root() const override { return ::geteuid() == 0; }
};

}  // namespace

std::unique_ptr<DirectIo> make_real_direct_io() { return std::make_unique<RealDirectIo>(); }

DirectPort::DirectPort(std::unique_ptr<DirectIo> io) : io_(std::move(io)) {}

void DirectPort::require_access(std::uint16_t address) {
    // Masking joins a port's registers under one grant: 0x37A & 0xFFFC = 0x378, the same base as
    // 0x378 and 0x379.
    const auto base = static_cast<std::uint16_t>(address & base_mask);
    if (granted_bases_.count(base) != 0) return;
    if (io_->grant(base, register_count) != 0) {
        const int error = errno;
        char where[16];
        std::snprintf(where, sizeof where, "0x%X", base);
        if (error == ENOSYS) {
            throw PortUnavailable(
                std::string(" ポート") + where +
                "を直接使えません（この計算機では直接入出力ができません・ppdevを使って下さい）");
        }
        std::string reason = std::strerror(error);
        // EPERM as root cannot be missing rights, so it is put down to lockdown; otherwise root is
        // what is lacking.
        if (error == EPERM) {
            reason = io_->running_as_root() ? "カーネルのロックダウン（セキュアブート）で禁じられて"
                                              "います・ppdevを使って下さい"
                                            : "root権限が要ります・ppdevならlpグループで使えます";
        }
        throw PortUnavailable(std::string(" ポート") + where + "を直接使えません（" + reason +
                              "）");
    }
    // Recorded only after a successful grant, so a refused base is asked for again on its next
    // access.
    granted_bases_.insert(base);
}

void DirectPort::write(std::uint16_t address, std::uint8_t value) {
    require_access(address);
    io_->out_byte(address, value);
}

std::uint8_t DirectPort::read(std::uint16_t address) {
    require_access(address);
    return io_->in_byte(address);
}

}  // namespace kx
