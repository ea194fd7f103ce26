#include "camera/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/number_text.h"
#include "settings/camera_kinds.h"

namespace kx {

namespace {

// The controller's own word for "cooler off"; it is no set point.
constexpr const char* cooling_off_command = "C 751";

// Reply bytes as a line of the log can hold them: control characters and bytes above 127 as \xNN.
std::string visible_bytes(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

std::string reply_name(std::string_view command) { return std::string(command) + "の返事"; }

// Set point in signed tenths: halves go up (-12.25 -> -122), zero is "+0".
std::string set_point_digits(double celsius) {
    const double tenths = std::floor(celsius * 10.0 + 0.5);
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", std::fabs(tenths));
    return std::string(tenths < 0 ? "-" : "+") + digits;
}

}  // namespace

Camera::Camera(Channel& channel, const Settings& settings, OperatorPanel& panel)
    : channel_(channel), settings_(settings), panel_(panel) {}

void Camera::report_failure(const std::exception& failure, bool unlink) {
    panel_.set_status(failure.what());
    if (unlink) state.linked = 0;
    channel_.go_idle();
}

void Camera::exchange(std::string_view text, ReplyMode mode,
                      std::chrono::milliseconds first_byte_limit, std::chrono::milliseconds due) {
    Channel::Transaction transaction(channel_);
    // The controller takes no command before it has sent a reply that was given up on.
    channel_.settle_owed_reply();
    state.command_text = std::string(text);
    channel_.send_command(text);
    state.command_text.push_back('\r');
    state.reply_text.clear();
    state.reply_text = channel_.read_reply(mode, first_byte_limit, reply_name(text), due);
}

void Camera::run_command(std::string_view text, ReplyMode mode) {
    exchange(text, mode, channel_.handshake_limit);
}

std::string Camera::head_command() const {
    if (holds(settings_.head_type, HeadType::kx_s)) return "I 768 512";
    if (holds(settings_.head_type, HeadType::kx_l)) return "I 1536 1024";
    return {};
}

bool Camera::refuse_unknown_head() {
    if (!head_command().empty()) return false;
    panel_.set_status(" ヘッド種類が不明なので接続しません（" + plain_number(settings_.head_type) +
                      "・設定で4か16を選んで下さい）");
    return true;
}

void Camera::link_new() {
    if (refuse_unknown_head()) return;
    guarded([this] {
        Channel::Transaction transaction(channel_);
        channel_.pulse_reset();
        state.reply_text.clear();
        state.reply_text = channel_.read_reply(ReplyMode::until_terminator, "リセット後の挨拶");
        panel_.set_status(state.reply_text);
        state.linked = 1;
        run_command(head_command(), ReplyMode::until_terminator);
    });
}

void Camera::link_declare() {
    if (refuse_unknown_head()) return;
    guarded([this] {
        // Without a port there is nothing to declare linked.
        channel_.require_port();
        state.linked = 1;
        panel_.set_status(" ＫＸ－Ｓ接続済みとしました");
        run_command(head_command(), ReplyMode::until_terminator);
    });
}

void Camera::cooling_start() {
    if (state.linked == 0) {
        panel_.set_status(not_linked_message);
        return;
    }
    panel_.set_status(" 冷却開始しました  設定温度" + shown_number(settings_.cooling_setpoint) +
                      "にします");
    const std::string digits = set_point_digits(settings_.cooling_setpoint);
    if (guarded([&] { run_command("C " + digits, ReplyMode::until_terminator); })) {
        cooling_set_point = read_number(digits) / 10.0;
    }
}

void Camera::cooling_stop() {
    if (state.linked == 0) {
        panel_.set_status(not_linked_message);
        return;
    }
    panel_.set_status(" 冷却停止しました");
    if (guarded([this] { run_command(cooling_off_command, ReplyMode::until_terminator); })) {
        cooling_set_point.reset();
    }
    panel_.let_events_run();
}

void Camera::send_exposure_time() {
    // The shown text without its leading blank: the plain digits.
    run_command("S" + shown_number(settings_.exposure_ms).substr(1), ReplyMode::until_terminator);
    state.sent_exposure_ms = settings_.exposure_ms;
}

void Camera::send_binning() {
    run_command(settings_.binning == 1 ? "N 1 1" : "N 2 2", ReplyMode::until_terminator);
    state.sent_binning = settings_.binning == 1 ? 1 : 2;
}

void Camera::send_head_type() {
    if (refuse_unknown_head()) return;
    run_command(head_command(), ReplyMode::until_terminator);
}

void Camera::expose(std::string_view command) {
    panel_.set_status(" 露出中");
    // The controller answers when the exposure is over.
    const auto exposure = std::chrono::milliseconds(std::max<int>(0, settings_.exposure_ms));
    panel_.show_exposure(exposure);
    try {
        exchange(command, ReplyMode::until_terminator, exposure + exposure_margin, exposure);
    } catch (...) {
        panel_.hide_progress();
        throw;
    }
    panel_.hide_progress();
}

void Camera::expose_light() { expose("V"); }

void Camera::expose_dark() { expose("D"); }

double Camera::query_temperature() {
    run_command("T", ReplyMode::until_terminator);
    const double celsius = read_number(state.reply_text) / 10.0;
    const bool number = has_leading_number(state.reply_text);
    // Said once when the replies turn bad, not three times a second while they stay so.
    if (!number && temperature_reply_is_number_) {
        panel_.note("温度の返事が数値ではありません: \"" + visible_bytes(state.reply_text) + "\"");
    }
    temperature_reply_is_number_ = number;
    // A reply without a number is no reading: the last one (a FITS header's) stands.
    if (number) {
        state.last_celsius = celsius;
        temperatures.add(panel_.now(), celsius, cooling_set_point);
    }
    return celsius;
}

}  // namespace kx
