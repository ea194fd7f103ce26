// The few options kxlive takes: how the port is reached, help and version.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(CommandLineTest, PicksTheBackendAndRefusesWhatItDoesNotKnow) {
    // One row per argument list: the expected backend, ppdev device and flags, with error true
    // when a message must explain a refusal.
    struct Case {
        std::vector<std::string> arguments;
        const char* backend;
        const char* device;
        bool help, version, error;
    };
    // With no backend option the default is ppdev. "--ppdev=" with an empty path is refused, and
    // so is the unknown "--port=378", while the backend stays ppdev.
    const Case cases[] = {
        {{}, "ppdev", "", false, false, false},
        {{"--simulate"}, "simulate", "", false, false, false},
        {{"--direct"}, "direct", "", false, false, false},
        {{"--ppdev=/dev/parport1"}, "ppdev", "/dev/parport1", false, false, false},
        {{"--ppdev="}, "ppdev", "", false, false, true},
        {{"--simulate", "--help"}, "simulate", "", true, false, false},
        {{"-h"}, "ppdev", "", true, false, false},
        {{"--version"}, "ppdev", "", false, true, false},
        {{"--port=378"}, "ppdev", "", false, false, true},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.arguments);
        // The trace shows only the first argument, which is enough to tell these rows apart.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(line.backend, c.backend) << shown;
        EXPECT_EQ(line.ppdev_device, c.device) << shown;
        EXPECT_EQ(line.help, c.help) << shown;
        EXPECT_EQ(line.version, c.version) << shown;
        // error is a message string, and a non-empty one means refused.
        EXPECT_EQ(!line.error.empty(), c.error) << shown;
        // None of the rows above passes "--desktop", so the flag must stay off for all of them.
        EXPECT_FALSE(line.desktop) << shown;
    }
    // The desktop entries' flag, with either backend.
    EXPECT_TRUE(parse_command_line({"--desktop"}).desktop);
    const CommandLine simulated = parse_command_line({"--desktop", "--simulate"});
    EXPECT_TRUE(simulated.desktop);
    EXPECT_EQ(simulated.backend, "simulate");
    EXPECT_TRUE(simulated.error.empty());
}

}  // namespace
}  // namespace kx
