#pragma once
// The sixteen persisted values, in the order of the lines of KXHOSTPC.INI.
#include <cstdint>
#include <string>

namespace kx {

struct Settings {
    std::int16_t dark_subtract_in_grab = 0;  // 1 = continuous capture shows frames dark-subtracted
    std::int16_t port_choice = 0;            // 1, 2, 3 = 0x278, 0x378, 0x3BC; 0 = not chosen yet
    std::int16_t head_type = 4;              // 4 = KX-S, 16 = KX-L
    std::int16_t cpu_unit_type = 4;          // 4 = PB-S, 16 = PB-L
    std::int16_t binning = 1;                // 1 = none, 2 = 2x2
    double cooling_setpoint = -10;           // degrees Celsius
    std::int16_t exposure_ms = 10;           // at least 8
    std::int16_t wait_seconds = 0;           // pause between frames of a continuous capture
    std::string save_file_name = "kx-s_file.bmp";
    std::string save_folder = "./";   // written in front of the name, with its separator
    std::int16_t naming_mode = 0;     // 0 fixed, 1 sequence number, 2 time of day
    std::int16_t ftp_fixed_name = 0;  // 1 = upload under save_file_name
    std::string screen_caption = "Tokyo";
    std::string ftp_server = "ftp.example.net";
    std::string ftp_account = "account";
    std::string ftp_password = "password";

    bool operator==(const Settings&) const = default;
};

}  // namespace kx
