#pragma once
#include <cstdint>

namespace kx {

// Register addresses of the chosen parallel port; all 0 while none is chosen.
struct PortSet {
    std::uint16_t data_port = 0;
    std::uint16_t status_port = 0;
    std::uint16_t control_port = 0;
    bool chosen() const { return data_port != 0; }
};

// 1, 2, 3 -> 0x278, 0x378, 0x3BC (status +1, control +2); any other value leaves the set as it was.
void select_port_set(PortSet& set, int port_choice);

}  // namespace kx
