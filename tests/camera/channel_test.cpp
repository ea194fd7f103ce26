// Register traffic of the channel, access by access, against a scripted controller.
#include "camera/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "support/recording_panel.h"
#include "support/recording_port.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::PortAccess;
using test::R;
using test::W;

// Data, status and control registers of port set 2; status and control lie at data + 1 and data +
// 2.
constexpr std::uint16_t D = 0x378, S = 0x379, C = 0x37A;
constexpr std::uint8_t low = 0x00, high = 0x40;  // status as the controller drives Ack

// Status reads of a controller that takes one sent byte at once.
void script_takes_byte(std::deque<std::uint8_t>& script) {
    // The controller lowers status (Ack) when it has the byte, then raises it again.
    script.insert(script.end(), {low, high});
}
// Reads of a controller that hands over one reply byte at once: status, data, status.
void script_gives_byte(std::deque<std::uint8_t>& script, std::uint8_t byte) {
    script.insert(script.end(), {low, byte, high});
}

// The traffic of the send handshake for one byte.
void expect_send(std::vector<PortAccess>& traffic, std::uint8_t byte) {
    // Data first. Control 5 raises strobe, the status read waits for Ack low, control 4 drops
    // strobe, and the last read waits for Ack high.
    traffic.insert(traffic.end(), {W(D, byte), W(C, 5), R(S, low), W(C, 4), R(S, high)});
}
// The traffic of the receive handshake for one byte.
void expect_receive(std::vector<PortAccess>& traffic, std::uint8_t byte) {
    // Wait for status low, read the byte, acknowledge with control 39, wait for status high, and
    // return to 38. 38 and 39 are 6 and 7 with the 0x20 direction bit, as the ppdev test shows.
    traffic.insert(traffic.end(), {R(S, low), R(D, byte), W(C, 39), R(S, high), W(C, 38)});
}

struct ChannelTest : ::testing::Test {
    ChannelTest() {
        select_port_set(channel.port_set, 2);
        channel.handshake_limit = 50ms;
    }
    test::RecordingPort port;
    test::RecordingPanel panel;
    Channel channel{port, panel};
};

TEST_F(ChannelTest, ResetPulseIsFourZeroFourOnControlWithNoDataWrite) {
    // A shadow of 99 shows that the pulse writes its three values regardless of the shadow;
    // afterwards the shadow holds 4.
    channel.control_shadow = 99;
    channel.pulse_reset();
    EXPECT_EQ(port.accesses, (std::vector<PortAccess>{W(C, 4), W(C, 0), W(C, 4)}));
    EXPECT_EQ(channel.control_shadow, 4);
}

TEST_F(ChannelTest, SendCommandHandshakesEveryByteThenCarriageReturn) {
    struct Case {
        std::string text;
    };
    for (const Case& c : {Case{"T"}, Case{"N 2 2"}, Case{""}}) {
        SCOPED_TRACE("command '" + c.text + "'");
        port.accesses.clear();
        // Each command starts with one write of control 4, then handshakes every byte and the
        // carriage return. An empty command still sends the CR.
        std::vector<PortAccess> expected{W(C, 4)};
        for (char ch : c.text + "\r") {
            script_takes_byte(port.script);
            expect_send(expected, static_cast<std::uint8_t>(ch));
        }
        channel.send_command(c.text);
        EXPECT_EQ(port.accesses, expected);
        EXPECT_EQ(channel.control_shadow, 4);
    }
}

TEST_F(ChannelTest, ReplyModesEndWhereTheyShouldAndKeepTheRightBytes) {
    struct Case {
        const char* name;
        ReplyMode mode;
        std::vector<std::uint8_t> sent;  // what the controller has to say
        std::string text;                // what the reply text must be
        std::size_t bytes_read;          // how many of the sent bytes are taken
    };
    // until_terminator keeps the bytes before 219 and drops the 219. until_line_feed keeps
    // everything through the line feed, CR included, and treats 219 as data. single_byte takes
    // exactly one byte, whatever it is.
    const std::vector<Case> cases = {
        {"digits then terminator",
         ReplyMode::until_terminator,
         {'-', '1', '0', '2', 219},
         "-102",
         5},
        {"terminator first gives empty", ReplyMode::until_terminator, {219, 'x'}, "", 1},
        {"line feed kept, CR before it too",
         ReplyMode::until_line_feed,
         {'7', '6', '8', ' ', '5', '1', '2', '\r', '\n', 'x'},
         "768 512\r\n",
         9},
        {"219 does not end a line", ReplyMode::until_line_feed, {219, '\n'}, "\xDB\n", 2},
        {"single byte 219", ReplyMode::single_byte, {219, 'K'}, "\xDB", 1},
        {"single byte LF", ReplyMode::single_byte, {'\n', 'K'}, "\n", 1},
        {"single byte K", ReplyMode::single_byte, {'K', 219}, "K", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.accesses.clear();
        port.script.clear();
        for (std::uint8_t byte : c.sent) script_gives_byte(port.script, byte);
        // A reply begins by switching control to read mode, 38, and ends back on 4.
        std::vector<PortAccess> expected{W(C, 38)};
        for (std::size_t i = 0; i < c.bytes_read; ++i) expect_receive(expected, c.sent[i]);
        expected.push_back(W(C, 4));

        // The label only names the exchange in a timeout message.
        EXPECT_EQ(channel.read_reply(c.mode, "Tの返事"), c.text);
        EXPECT_EQ(port.accesses, expected);
        // Each unread byte leaves its three scripted reads behind, so this count proves the read
        // stopped where the mode says.
        EXPECT_EQ(port.script.size(), 3 * (c.sent.size() - c.bytes_read)) << "read too far";
        EXPECT_EQ(channel.control_shadow, 4);
    }
}

TEST_F(ChannelTest, BytePairCostsSixAccessesAndLeavesShadowAlone) {
    // Status low, first byte, status high, second byte: one handshake cycle carries both bytes,
    // the first on Ack low and the second on Ack high.
    port.script = {low, 0x34, high, 0x12};
    channel.control_shadow = 4;
    const auto pair = channel.read_byte_pair();
    EXPECT_EQ(pair.first, 0x34);
    EXPECT_EQ(pair.second, 0x12);
    EXPECT_EQ(port.accesses, (std::vector<PortAccess>{W(C, 38), R(S, low), R(D, 0x34), W(C, 39),
                                                      R(S, high), R(D, 0x12)}));
    // The byte pair ends with control at 39, yet the shadow still says 4.
    EXPECT_EQ(channel.control_shadow, 4);
}

TEST_F(ChannelTest, BlockHeaderAfterPixelsTurnsTheLinesBackToOutputFirst) {
    port.script = {low, 0xAA, high, 0xBB};
    // After the pixels the control register is left at 39, so the header starts with a write of 4
    // before sending, even though the shadow already reads 4.
    channel.read_byte_pair();
    const std::size_t start = port.accesses.size();
    script_takes_byte(port.script);
    script_takes_byte(port.script);
    channel.send_block_header(0x00, 0x78);

    std::vector<PortAccess> expected{W(C, 4)};
    expect_send(expected, 0x00);
    expect_send(expected, 0x78);
    // port.since(start) returns the accesses recorded from index start on.
    EXPECT_EQ(port.since(start), expected);
}

TEST(SelectPortSet, ChoosesTheRowOrKeepsThePreviousSet) {
    struct Case {
        int choice;
        std::uint16_t data;  // expected after choosing 2 (0x378) first, then `choice`
    };
    // Choices 1, 2 and 3 give 0x278, 0x378 and 0x3BC; 0, 4 and -1 leave the earlier 0x378 in
    // place.
    for (const Case& c : {Case{1, 0x278}, Case{2, 0x378}, Case{3, 0x3BC}, Case{0, 0x378},
                          Case{4, 0x378}, Case{-1, 0x378}}) {
        SCOPED_TRACE(c.choice);
        PortSet set;
        select_port_set(set, 2);
        select_port_set(set, c.choice);
        EXPECT_EQ(set.data_port, c.data);
        EXPECT_EQ(set.status_port, c.data + 1);
        EXPECT_EQ(set.control_port, c.data + 2);
    }
    // Given 0, a fresh set stays unchosen.
    PortSet unset;
    select_port_set(unset, 0);
    EXPECT_FALSE(unset.chosen());
}

TEST_F(ChannelTest, WithoutAChosenPortNoRegisterIsTouched) {
    channel.port_set = PortSet{};
    // Every operation that would touch a register throws PortNotChosen with the choose-a-port
    // message.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"pulse_reset", [&] { channel.pulse_reset(); }},
        {"send_command", [&] { channel.send_command("T"); }},
        {"read_reply", [&] { channel.read_reply(ReplyMode::until_terminator, "Tの返事"); }},
        {"send_block_header", [&] { channel.send_block_header(0, 0); }},
        {"read_byte_pair", [&] { channel.read_byte_pair(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        try {
            operation();
            ADD_FAILURE() << "no PortNotChosen";
        } catch (const PortNotChosen& failure) {
            EXPECT_STREQ(failure.what(),
                         " ポートが未設定です（設定でパラレルポートを選んで下さい）");
        }
    }
    // go_idle alone does not throw without a port, and no operation touched the port.
    channel.go_idle();
    EXPECT_TRUE(port.accesses.empty());
}

// Every wait of every handshake gives up, leaves the control register idle and says which
// exchange did not answer and how long it was given.
TEST_F(ChannelTest, EveryWaitGivesUpWithIdleControlAndAClearMessage) {
    // A stuck status of high means the controller never takes the byte; low means it took the byte
    // but never released Ack.
    struct Case {
        const char* name;
        std::deque<std::uint8_t> script;
        std::uint8_t stuck_status;  // what the status reads forever after the script
        std::function<void(Channel&)> operation;
        const char* message;
    };
    // In "reply stops half way" the 400 ms applies only to the first byte. Once '1' has arrived,
    // the next wait gets the 50 ms handshake limit, so the message says .05.
    const std::vector<Case> cases = {
        {"command byte never taken",
         {},
         high,
         [](Channel& ch) { ch.send_command("T"); },
         " ＫＸ－Ｓが応答しません（Tの送信・.05秒）"},
        {"Ack never released after a byte",
         {},
         low,
         [](Channel& ch) { ch.send_command("T"); },
         " ＫＸ－Ｓが応答しません（Tの送信・.05秒）"},
        {"empty command's CR never taken",
         {},
         high,
         [](Channel& ch) { ch.send_command(""); },
         " ＫＸ－Ｓが応答しません（CRの送信・.05秒）"},
        {"no first reply byte",
         {},
         high,
         [](Channel& ch) { ch.read_reply(ReplyMode::until_terminator, "Tの返事"); },
         " ＫＸ－Ｓが応答しません（Tの返事・.05秒）"},
        {"reply stops half way",
         {low, '1', high},
         high,
         [](Channel& ch) { ch.read_reply(ReplyMode::until_terminator, 400ms, "Vの返事"); },
         " ＫＸ－Ｓが応答しません（Vの返事・.05秒）"},
        {"reply byte never released",
         {low, '1'},
         low,
         [](Channel& ch) { ch.read_reply(ReplyMode::until_terminator, "Tの返事"); },
         " ＫＸ－Ｓが応答しません（Tの返事・.05秒）"},
        {"block header not taken",
         {},
         high,
         [](Channel& ch) { ch.send_block_header(0, 0x78); },
         " ＫＸ－Ｓが応答しません（ブロック見出しの送信・.05秒）"},
        {"no first pixel byte",
         {},
         high,
         [](Channel& ch) { ch.read_byte_pair(); },
         " ＫＸ－Ｓが応答しません（画素の受信・.05秒）"},
        {"no second pixel byte",
         {low, 1},
         low,
         [](Channel& ch) { ch.read_byte_pair(); },
         " ＫＸ－Ｓが応答しません（画素の受信・.05秒）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.accesses.clear();
        port.script = c.script;
        // Once the script runs out, every read returns script_end.
        port.script_end = c.stuck_status;
        const auto start = std::chrono::steady_clock::now();
        try {
            c.operation(channel);
            ADD_FAILURE() << "no PortTimeout";
        } catch (const PortTimeout& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
        // Each failure waits at least the handshake limit before giving up.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "gave up too early";
        ASSERT_FALSE(port.accesses.empty());
        // Whichever wait failed, the last access writes control 4, and the shadow agrees.
        EXPECT_EQ(port.accesses.back(), W(C, 4));
        EXPECT_EQ(channel.control_shadow, 4);
    }
}

TEST_F(ChannelTest, FirstReplyByteGetsItsOwnLimitAndTheWindowStaysAlive) {
    // With status stuck high and nothing scripted, no reply byte ever arrives.
    port.script_end = high;
    const auto start = std::chrono::steady_clock::now();
    try {
        channel.read_reply(ReplyMode::until_terminator, 180ms, "Vの返事");
        ADD_FAILURE() << "no PortTimeout";
    } catch (const PortTimeout& failure) {
        EXPECT_STREQ(failure.what(), " ＫＸ－Ｓが応答しません（Vの返事・.18秒）");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms);
    // The window is kept alive at least twice during the 180 ms wait, while no event handler runs.
    EXPECT_GE(panel.keep_alive_calls, 2);
    EXPECT_EQ(panel.events_runs, 0) << "no handler may run inside an exchange";
}

TEST_F(ChannelTest, EndlessReplyIsCutOff) {
    // One byte more than longest_reply, none of them a line feed, so the reply never ends by
    // itself.
    for (std::size_t i = 0; i <= longest_reply; ++i) script_gives_byte(port.script, 'x');
    try {
        channel.read_reply(ReplyMode::until_line_feed, "Uの返事");
        ADD_FAILURE() << "no PortTimeout";
    } catch (const PortTimeout& failure) {
        EXPECT_STREQ(failure.what(), " ＫＸ－Ｓの返事が終わりません（Uの返事・4096バイト）");
    }
    // Even the cut-off leaves the control register idle.
    EXPECT_EQ(port.accesses.back(), W(C, 4));
}

}  // namespace
}  // namespace kx
