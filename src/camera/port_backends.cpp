/*
 * Maps a backend name to a new Port: the simulated controller, ppdev with the real system calls,
 * or direct I/O. An unknown name yields nullptr for the caller to reject.
 */
#include "camera/port_backends.h"

#include "camera/direct_port.h"
#include "camera/ppdev_port.h"

namespace kx {

std::unique_ptr<Port> make_port_backend(std::string_view name, SimulatorOptions sim,
                                        std::string ppdev_device) {
    if (name == "simulate") return std::make_unique<SimulatedController>(std::move(sim));
    if (name == "ppdev") {
        return std::make_unique<PpdevPort>(make_real_ppdev_system(), std::move(ppdev_device));
    }
    if (name == "direct") return std::make_unique<DirectPort>();
    return nullptr;
}

}  // namespace kx
