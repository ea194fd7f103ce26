#pragma once
// Choosing how the port registers are reached: the simulated controller, a Linux ppdev device
// (/dev/parportN) or direct port I/O (root only, x86).
#include <memory>
#include <string>
#include <string_view>

#include "camera/port.h"
#include "camera/simulated_controller.h"

namespace kx {

// "simulate", "ppdev" or "direct"; any other name gives nullptr. `sim` is used by "simulate"
// only, `ppdev_device` (a fixed /dev/parportN for every address; empty: found by address) by
// "ppdev" only. No device is opened here: the hardware backends open the port on their first
// register access.
std::unique_ptr<Port> make_port_backend(std::string_view name, SimulatorOptions sim = {},
                                        std::string ppdev_device = {});

}  // namespace kx
