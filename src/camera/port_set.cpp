/*
 * Sets the three register addresses from a configured choice. Status and control always follow
 * data at +1 and +2; for example, choice 2 gives 0x378, 0x379 and 0x37A.
 */
#include "camera/port_set.h"

namespace kx {

void select_port_set(PortSet& set, int port_choice) {
    std::uint16_t data_port = 0;
    switch (port_choice) {
        case 1:
            data_port = 0x278;
            break;
        case 2:
            data_port = 0x378;
            break;
        case 3:
            data_port = 0x3BC;
            break;
        default:
            return;  // not configured (or nonsense): keep what was chosen before
    }
    set.data_port = data_port;
    set.status_port = static_cast<std::uint16_t>(data_port + 1);
    set.control_port = static_cast<std::uint16_t>(data_port + 2);
}

}  // namespace kx
