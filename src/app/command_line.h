#pragma once
// The program has no configuration beyond its settings file; the command line only picks how the
// port is reached.
#include <string>
#include <vector>

namespace kx {

struct CommandLine {
    std::string backend = "ppdev";  // "simulate", "ppdev" or "direct"
    // With ppdev: the device every port address reaches (--ppdev=/dev/parportN), for a card at
    // an address other than the three classic ones. Empty: found by the chosen address.
    std::string ppdev_device;
    // Started from the desktop menu: work in ~/kxlive (~/kxlive/simulated with --simulate),
    // so the settings file and the snapshots do not land in whatever folder the launcher used.
    bool desktop = false;
    bool help = false;
    bool version = false;
    std::string error;  // non-empty when the arguments could not be understood
};

CommandLine parse_command_line(const std::vector<std::string>& arguments);
std::string usage_text();
std::string version_text();

}  // namespace kx
