// indi_kx_ccd: started by indiserver, which speaks to it over stdin and stdout.
#include <memory>

#include "indi/kx_ccd.h"

namespace {
// libindidriver's main() dispatches every client message to the devices that exist when it starts,
// so the driver object is made before main() runs; it is the one object of static storage here.
const std::unique_ptr<kx::indi::KxCcd> driver = std::make_unique<kx::indi::KxCcd>();
}  // namespace
