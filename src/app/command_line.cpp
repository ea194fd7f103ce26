/*
 * Turns the program's arguments into a CommandLine by checking each one in turn against the known
 * options, so a later backend option replaces an earlier one. An unknown option or an empty
 * --ppdev= device sets the error text, and parsing goes on: the last faulty argument's text is the
 * one kept. usage_text and version_text return fixed texts for the caller to print.
 */
#include "app/command_line.h"

namespace kx {

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
        if (argument == "--simulate") {
            line.backend = "simulate";
        } else if (argument == "--ppdev") {
            line.backend = "ppdev";
        } else if (argument.rfind("--ppdev=", 0) == 0) {
            line.backend = "ppdev";
            line.ppdev_device = argument.substr(std::string("--ppdev=").size());
            // "--ppdev=" alone still switches the backend to ppdev but records an error.
            if (line.ppdev_device.empty())
                line.error = "--ppdev= needs a device, such as /dev/parport1";
        } else if (argument == "--direct") {
            line.backend = "direct";
        } else if (argument == "--desktop") {
            line.desktop = true;
        } else if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--version") {
            line.version = true;
        } else {
            // Options must match exactly, so "--simulate=1" or "-hx" end here.
            line.error = "unknown option: " + argument;
        }
    }
    return line;
}

std::string usage_text() {
    return "Usage: kxlive [--simulate | --ppdev[=DEVICE] | --direct] [--desktop] [--help] "
           "[--version]\n"
           "\n"
           "Controls a KX-S / KX-L cooled CCD camera on the parallel port.\n"
           "Settings are read from and written to KXHOSTPC.INI in the current directory.\n"
           "\n"
           "  --simulate  talk to a simulated controller (no camera needed)\n"
           "  --ppdev     reach the port through /dev/parportN (default; needs the lp group)\n"
           "  --ppdev=DEVICE\n"
           "              use DEVICE (e.g. /dev/parport1) whatever port address is chosen,\n"
           "              for a card at another address than 278, 378 or 3BC\n"
           "  --direct    reach the port registers directly (root only, x86)\n"
           "  --desktop   work in ~/kxlive (created when missing; with --simulate in\n"
           "              ~/kxlive/simulated): the settings file and the snapshots are kept\n"
           "              there. The desktop menu entries start kxlive so.\n"
           "  --help      show this text\n"
           "  --version   show the version\n";
}

std::string version_text() { return "kxlive 1.10.0\n"; }

}  // namespace kx
