#pragma once
// A port for tests that records every register access in order. It forwards to an inner port
// (usually the simulated controller), or, without one, answers reads from a script.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <ostream>
#include <vector>

#include "camera/port.h"

namespace kx::test {

struct PortAccess {
    enum Kind { write, read };
    Kind kind;
    std::uint16_t address;
    std::uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

// Short forms for traffic tables: W(0x37A, 4), R(0x379, 0x40).
inline PortAccess W(std::uint16_t address, std::uint8_t value) {
    return {PortAccess::write, address, value};
}
inline PortAccess R(std::uint16_t address, std::uint8_t value) {
    return {PortAccess::read, address, value};
}

inline std::ostream& operator<<(std::ostream& out, const PortAccess& access) {
    return out << (access.kind == PortAccess::write ? "W(0x" : "R(0x") << std::hex << access.address
               << ", " << std::dec << int(access.value) << ")";
}

class RecordingPort : public Port {
  public:
    explicit RecordingPort(Port* inner = nullptr) : inner_(inner) {}

    std::vector<PortAccess> accesses;
    // Without an inner port: read answers, in order, whatever the address; then `script_end`.
    std::deque<std::uint8_t> script;
    std::uint8_t script_end = 0x40;  // Ack released: a controller that says nothing more
    bool recording = true;

    void write(std::uint16_t address, std::uint8_t value) override {
        if (recording) accesses.push_back({PortAccess::write, address, value});
        if (inner_) inner_->write(address, value);
    }

    std::uint8_t read(std::uint16_t address) override {
        std::uint8_t value = script_end;
        if (inner_) {
            value = inner_->read(address);
        } else if (!script.empty()) {
            value = script.front();
            script.pop_front();
        }
        if (recording) accesses.push_back({PortAccess::read, address, value});
        return value;
    }

    // Accesses recorded since the given count (e.g. after a setup step).
    std::vector<PortAccess> since(std::size_t start) const {
        return {accesses.begin() + static_cast<long>(std::min(start, accesses.size())),
                accesses.end()};
    }

  private:
    Port* inner_;
};

}  // namespace kx::test
