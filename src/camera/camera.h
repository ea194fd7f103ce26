#pragma once
// The controller's text commands, and the camera menu commands built on them.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "camera/channel.h"
#include "camera/temperature_history.h"
#include "common/operator_panel.h"
#include "settings/settings.h"

namespace kx {

inline constexpr const char* not_linked_message = " ＫＸ－Ｓの接続をして下さい";

struct CameraState {
    std::int16_t linked = 0;
    std::string command_text;
    std::string reply_text;
    std::optional<double> last_celsius;  // the sensor's last temperature reading, if any
    // What the controller was last told; a capture keeps them while the settings may change.
    std::optional<std::int16_t> sent_exposure_ms;
    std::optional<std::int16_t> sent_binning;
};

class Camera {
  public:
    Camera(Channel& channel, const Settings& settings, OperatorPanel& panel);

    CameraState state;
    // Added to the exposure time to bound the wait for an exposure's reply; tests shorten it.
    std::chrono::milliseconds exposure_margin = exposure_reply_margin;

    // Inner operations: throw PortTimeout / PortNotChosen to the command that called them.
    void run_command(std::string_view text, ReplyMode mode);
    void send_exposure_time();
    void send_binning();
    // The head's geometry command ("I 768 512" / "I 1536 1024"), as the link sends it.
    void send_head_type();
    void expose_light();
    void expose_dark();
    // The reply's leading number / 10; a reply with none gives 0, as the controller's protocol
    // reads it. Whether it had one: temperature_reply_is_number().
    double query_temperature();
    bool temperature_reply_is_number() const { return temperature_reply_is_number_; }

    // Every reading that was a number, with the set point the controller was last given.
    TemperatureHistory temperatures;
    std::optional<double> cooling_set_point;  // as sent with "C"; empty after "C 751"

    // Menu commands: they report every failure on the status line themselves and never throw.
    void link_new();
    void link_declare();
    void cooling_start();
    void cooling_stop();

    // Runs `operation`; a port failure is reported on the status line, `linked` cleared and the
    // control register returned to idle. Returns false when the operation failed.
    template <typename Operation>
    bool guarded(Operation&& operation);

    Channel& channel() { return channel_; }

  private:
    void report_failure(const std::exception& failure, bool unlink);
    // One command and its reply, the first reply byte allowed `first_byte_limit`.
    // `due`: the reply cannot come sooner (Channel::read_reply).
    void exchange(std::string_view text, ReplyMode mode, std::chrono::milliseconds first_byte_limit,
                  std::chrono::milliseconds due = std::chrono::milliseconds::zero());
    void expose(std::string_view command);
    // The link commands: "I 768 512" / "I 1536 1024" for the head, empty for an unknown head.
    std::string head_command() const;
    bool refuse_unknown_head();
    bool temperature_reply_is_number_ = true;
    Channel& channel_;
    const Settings& settings_;
    OperatorPanel& panel_;
};

}  // namespace kx

#include "camera/camera_guard.h"
