#pragma once
// A slow uplink for tests and benchmarks: moves the calling thread (and every process it starts
// from then on) into a network namespace of its own whose loopback is shaped by tc to a given
// rate, with a modem-sized queue. Needs root (CI runs as root); where the machine cannot make the
// namespace or the shaping, enter() says why and the caller skips.
//
//     kx::test::ShapedLink link;
//     if (const std::string why = link.enter(64); !why.empty()) GTEST_SKIP() << why;
//     ... start a loopback server, upload: everything crosses a 64 kbit/s link ...
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kx::test {

class ShapedLink {
  public:
    // kbit 0 = the namespace's loopback unshaped. Returns "" on success, else the reason.
    std::string enter(int kbit) {
        if (geteuid() != 0) return "shaping a link needs root (CI runs the tests as root)";
        if (!entered_) {
            if (unshare(CLONE_NEWNET) != 0)
                return std::string("cannot make a network namespace: ") + std::strerror(errno);
            entered_ = true;
            // An Ethernet-sized MTU: the loopback's 64 kB packets would make the queue coarse.
            if (std::string why = run("/usr/sbin/ip link set lo mtu 1500 up"); !why.empty())
                return why;
        }
        return shape(kbit);
    }

    // Changes the rate of the link already entered.
    std::string shape(int kbit) {
        run("/usr/sbin/tc qdisc del dev lo root");
        if (kbit <= 0) return "";
        // A token bucket (in every kernel that has tc; netem often is not). On the loopback it
        // carries both directions, so the server's acknowledgements queue behind the data: a
        // queue too short to drop them keeps TCP at the rate, as the separate return path of a
        // real uplink would. The deep queue is the bloated modem buffer of a slow line.
        return run("/usr/sbin/tc qdisc add dev lo root tbf rate " + std::to_string(kbit) +
                   "kbit burst 3000 limit 4000000");
    }

  private:
    static std::string run(const std::string& command) {
        std::string output;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe) return "cannot run " + command;
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        const int status = pclose(pipe);
        if (status == 0) return "";
        return "\"" + command + "\" failed: " + output;
    }

    bool entered_ = false;
};

}  // namespace kx::test
