#pragma once
// Byte handshakes with the controller over the data, status and control registers.
// Every wait is bounded; on expiry the control register goes back to idle and PortTimeout is
// thrown.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "camera/port.h"
#include "camera/port_set.h"
#include "common/operator_panel.h"

namespace kx {

inline constexpr std::uint8_t control_idle = 4;
inline constexpr std::uint8_t control_strobe = 5;
inline constexpr std::uint8_t control_reset = 0;
inline constexpr std::uint8_t control_read = 38;
inline constexpr std::uint8_t control_read_ack = 39;
inline constexpr std::uint8_t reply_terminator = 219;
inline constexpr std::uint8_t ack_mask = 0x40;

enum class ReplyMode { until_terminator, until_line_feed, single_byte };

// A controller answers a byte in microseconds; two seconds means it is gone.
inline constexpr std::chrono::milliseconds byte_handshake_limit{2000};
// The reply to an exposure command comes after the exposure; this much more is allowed.
inline constexpr std::chrono::milliseconds exposure_reply_margin{5000};
// No reply of the controller comes near this length; a longer one means it is babbling.
inline constexpr std::size_t longest_reply = 4096;

class Channel {
  public:
    Channel(Port& port, OperatorPanel& panel);

    PortSet port_set;
    std::uint8_t control_shadow = control_idle;
    // Tests shorten it; the program keeps the default.
    std::chrono::milliseconds handshake_limit = byte_handshake_limit;

    void pulse_reset();
    void send_command(std::string_view text);
    // `first_byte_limit` bounds the wait for the first byte (the exposure reply needs longer);
    // every later byte has handshake_limit. `what` names the awaited reply in the timeout
    // message, e.g. "Tの返事": " ＫＸ－Ｓが応答しません（Tの返事・2秒）".
    // A reply longer than longest_reply also ends in PortTimeout.
    // `due`: the controller answers no sooner (an exposure's length). Until shortly before it the
    // wait sleeps, and the operator may give it up (Stop, close): Abandoned is thrown, the
    // register goes back to idle and the reply is owed (settle_owed_reply). A close gives up any
    // wait on the controller.
    std::string read_reply(ReplyMode mode, std::chrono::milliseconds first_byte_limit,
                           std::string_view what,
                           std::chrono::milliseconds due = std::chrono::milliseconds::zero());
    std::string read_reply(ReplyMode mode, std::string_view what) {
        return read_reply(mode, handshake_limit, what);
    }
    void send_block_header(std::uint8_t low, std::uint8_t high);
    std::pair<std::uint8_t, std::uint8_t> read_byte_pair();

    // A reply given up by the operator is still coming: the controller sends it when its exposure
    // ends and takes no command before. Read and dropped here before the next exchange, within
    // the limit the abandoned wait had. Nothing to do when none is owed.
    void settle_owed_reply();
    // True while an abandoned reply is not yet due: a query now would only wait for it.
    bool reply_owed_later() const;
    // A reset pulse ends whatever the controller was doing; nothing is owed after it.
    void forget_owed_reply() { owed_.reset(); }

    // Control register back to 4 after a failure (no throw, no wait).
    void go_idle();
    // Throws PortNotChosen while no port is chosen; touches nothing.
    void require_port() const;

    // True while a transaction is under way; the window's timer skips its port query then.
    bool busy() const { return transaction_depth_ > 0; }
    // Marks a transaction (command and reply, or a whole download) that must not be split.
    class Transaction {
      public:
        explicit Transaction(Channel& channel) : channel_(channel) {
            ++channel_.transaction_depth_;
        }
        ~Transaction() { --channel_.transaction_depth_; }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

      private:
        Channel& channel_;
    };

    Port& port() { return port_; }

  private:
    Port& port_;
    OperatorPanel& panel_;
    int transaction_depth_ = 0;
    struct OwedReply {
        std::chrono::steady_clock::time_point due;
        std::chrono::steady_clock::time_point deadline;
        std::string what;
    };
    std::optional<OwedReply> owed_;

    void put(std::uint16_t address, std::uint8_t value);  // a tracked write: control_shadow too
    bool ack_is(bool released);
    void send_byte(std::uint8_t byte, std::string_view what);  // the send handshake
    void wait_for_ack(bool released, std::chrono::milliseconds limit, std::string_view what,
                      std::chrono::milliseconds due = std::chrono::milliseconds::zero());
    void give_up_if_asked(bool stoppable, std::chrono::steady_clock::time_point started,
                          std::chrono::milliseconds due, std::chrono::milliseconds limit,
                          std::string_view what);
    // `due` > 0: the first byte of a long reply, which the operator may give up.
    void wait_patiently(bool released, std::chrono::milliseconds limit, std::string_view what,
                        std::chrono::milliseconds due = std::chrono::milliseconds::zero());
    [[noreturn]] void time_out(std::chrono::milliseconds limit, std::string_view what);
};

}  // namespace kx
