#pragma once
// A port that can be cut from another thread. After `cut`, every read throws PortUnavailable, so
// an exchange waiting for the controller (an exposure reply may be half a minute away) ends at its
// next status poll instead of holding the driver's shutdown. Writes still go through: the failing
// exchange puts the control register back to idle on its way out.
#include <atomic>
#include <cstdint>

#include "camera/port.h"
#include "common/errors.h"

namespace kx::indi {

class InterruptiblePort : public Port {
  public:
    explicit InterruptiblePort(Port& inner) : inner_(inner) {}

    void cut() { cut_.store(true); }

    void write(std::uint16_t address, std::uint8_t value) override { inner_.write(address, value); }
    std::uint8_t read(std::uint16_t address) override {
        if (cut_.load(std::memory_order_relaxed)) {
            throw PortUnavailable(" the driver is closing the port");
        }
        return inner_.read(address);
    }

  private:
    Port& inner_;
    std::atomic<bool> cut_{false};
};

}  // namespace kx::indi
