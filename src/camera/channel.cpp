#include "camera/channel.h"

#include <algorithm>
#include <thread>

#include "common/errors.h"
#include "common/number_text.h"

namespace kx {

namespace {

using namespace std::chrono_literals;

// A controller that is there answers within a few register reads; poll this often before
// sleeping so a download never pays for a sleep.
constexpr int spin_polls = 1000;
// Backing off: sleeps grow from the first to the longest, so a 30 s exposure costs no core while
// a reply that comes late is still picked up within a millisecond.
constexpr auto first_sleep = 20us;
constexpr auto longest_sleep = 1000us;
// How often a wait lets the window repaint and asks whether the operator has given it up: well
// inside the second a Stop or a close may take.
constexpr auto keep_alive_interval = 50ms;
// A reply that cannot come before a known moment (the end of an exposure) is waited for in
// sleeps of keep_alive_interval until this long before it, then polled as any other.
constexpr auto wake_before_due = 100ms;
// The reset pulse is as long as this many empty steps; the controller needs only a few µs.
constexpr int reset_delay_count = 1001;

constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t line_feed = 10;

std::string seconds_text(std::chrono::milliseconds limit) {
    return plain_number(static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

Channel::Channel(Port& port, OperatorPanel& panel) : port_(port), panel_(panel) {}

void Channel::require_port() const {
    if (!port_set.chosen()) {
        throw PortNotChosen(" ポートが未設定です（設定でパラレルポートを選んで下さい）");
    }
}

void Channel::put(std::uint16_t address, std::uint8_t value) {
    control_shadow = value;
    port_.write(address, value);
}

bool Channel::ack_is(bool released) {
    return ((port_.read(port_set.status_port) & ack_mask) != 0) == released;
}

void Channel::wait_for_ack(bool released, std::chrono::milliseconds limit, std::string_view what,
                           std::chrono::milliseconds due) {
    for (int poll = 0; poll < spin_polls; ++poll) {
        if (ack_is(released)) return;
    }
    wait_patiently(released, limit, what, due);
}

void Channel::wait_patiently(bool released, std::chrono::milliseconds limit, std::string_view what,
                             std::chrono::milliseconds due) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto quiet_until = start + due - wake_before_due;
    auto last_keep_alive = start;
    auto sleep = std::chrono::microseconds(first_sleep);
    for (;;) {
        if (ack_is(released)) return;
        const auto now = Clock::now();
        if (now - start >= limit) time_out(limit, what);
        if (now - last_keep_alive >= keep_alive_interval) {
            panel_.keep_alive();
            give_up_if_asked(due > 0ms, start, due, limit, what);
            last_keep_alive = now;
        }
        if (now < quiet_until) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(keep_alive_interval, quiet_until - now));
            continue;
        }
        std::this_thread::sleep_for(sleep);
        sleep = std::min<std::chrono::microseconds>(sleep * 2, longest_sleep);
    }
}

void Channel::give_up_if_asked(bool stoppable, std::chrono::steady_clock::time_point started,
                               std::chrono::milliseconds due, std::chrono::milliseconds limit,
                               std::string_view what) {
    const Interrupt asked = panel_.interrupt_requested();
    if (asked == Interrupt::none) return;
    // A controller that has not answered a byte for this long in the middle of an exchange is not
    // answering: a Stop gives it up as the limit would, rather than wait out the limit.
    if (asked == Interrupt::stop_capture && !stoppable) time_out(limit, what);
    go_idle();
    // The controller still finishes its exposure and then offers the reply.
    if (stoppable) owed_ = OwedReply{started + due, started + limit, std::string(what)};
    throw Abandoned(asked == Interrupt::close ? " 終了します" : " 撮影を停止しました");
}

void Channel::settle_owed_reply() {
    if (!owed_) return;
    using namespace std::chrono;
    const OwedReply owed = *owed_;
    owed_.reset();
    const auto now = steady_clock::now();
    const auto left = std::max(handshake_limit, ceil<milliseconds>(owed.deadline - now));
    const auto due = std::max(0ms, ceil<milliseconds>(owed.due - now));
    read_reply(ReplyMode::until_terminator, left, owed.what, due);
}

bool Channel::reply_owed_later() const {
    return owed_ && std::chrono::steady_clock::now() < owed_->due;
}

void Channel::time_out(std::chrono::milliseconds limit, std::string_view what) {
    go_idle();
    throw PortTimeout(" ＫＸ－Ｓが応答しません（" + std::string(what) + "・" + seconds_text(limit) +
                      "秒）");
}

void Channel::go_idle() {
    if (!port_set.chosen()) return;
    control_shadow = control_idle;
    try {
        port_.write(port_set.control_port, control_idle);
    } catch (...) {
        // A port that cannot be written cannot be left idle either; the failure that brought us
        // here is already on its way to the operator.
    }
}

void Channel::pulse_reset() {
    require_port();
    forget_owed_reply();
    put(port_set.control_port, control_idle);
    put(port_set.control_port, control_reset);
    volatile int step = 0;
    while (step < reset_delay_count) {
        const int next = step + 1;
        step = next;
    }
    put(port_set.control_port, control_idle);
}

void Channel::send_command(std::string_view text) {
    require_port();
    const std::string what = std::string(text.empty() ? "CR" : text) + "の送信";
    put(port_set.control_port, control_idle);
    for (char c : text) send_byte(static_cast<std::uint8_t>(c), what);
    send_byte(carriage_return, what);
}

void Channel::send_byte(std::uint8_t byte, std::string_view what) {
    put(port_set.data_port, byte);
    put(port_set.control_port, control_strobe);
    wait_for_ack(false, handshake_limit, what);  // Ack low: the controller took the byte
    put(port_set.control_port, control_idle);
    wait_for_ack(true, handshake_limit, what);
}

std::string Channel::read_reply(ReplyMode mode, std::chrono::milliseconds first_byte_limit,
                                std::string_view what, std::chrono::milliseconds due) {
    require_port();
    std::string text;
    put(port_set.control_port, control_read);
    auto limit = first_byte_limit;
    for (;;) {
        wait_for_ack(false, limit, what, due);
        limit = handshake_limit;
        due = 0ms;
        const std::uint8_t byte = port_.read(port_set.data_port);
        put(port_set.control_port, control_read_ack);
        wait_for_ack(true, handshake_limit, what);
        put(port_set.control_port, control_read);
        if (mode == ReplyMode::until_terminator && byte == reply_terminator) break;
        text.push_back(static_cast<char>(byte));
        if (mode == ReplyMode::single_byte) break;
        if (mode == ReplyMode::until_line_feed && byte == line_feed) break;
        if (text.size() >= longest_reply) {
            go_idle();
            throw PortTimeout(" ＫＸ－Ｓの返事が終わりません（" + std::string(what) + "・" +
                              std::to_string(longest_reply) + "バイト）");
        }
    }
    put(port_set.control_port, control_idle);
    return text;
}

void Channel::send_block_header(std::uint8_t low, std::uint8_t high) {
    require_port();
    static constexpr std::string_view what = "ブロック見出しの送信";
    // The shadow holds 4: the pixel reads before us left the control register at 39 (input),
    // and this turns the data lines back to output.
    put(port_set.control_port, control_shadow);
    send_byte(low, what);
    send_byte(high, what);
}

std::pair<std::uint8_t, std::uint8_t> Channel::read_byte_pair() {
    require_port();
    static constexpr std::string_view what = "画素の受信";
    // Both edges of Ack carry a byte: falling for the first, rising for the second.
    port_.write(port_set.control_port, control_read);
    wait_for_ack(false, handshake_limit, what);
    const std::uint8_t first = port_.read(port_set.data_port);
    port_.write(port_set.control_port, control_read_ack);
    wait_for_ack(true, handshake_limit, what);
    const std::uint8_t second = port_.read(port_set.data_port);
    return {first, second};
}

}  // namespace kx
