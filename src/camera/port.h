#pragma once
// The port seam: one call per register access, exactly what the controller sees on the wire.
#include <cstdint>

namespace kx {

class Port {
  public:
    virtual ~Port() = default;
    virtual void write(std::uint16_t address, std::uint8_t value) = 0;
    virtual std::uint8_t read(std::uint16_t address) = 0;
};

}  // namespace kx
