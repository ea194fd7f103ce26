#pragma once
// A window that shows nothing and an FTP client that sends nothing, for the benchmarks (which time
// the core alone) and the fuzz targets (which only need to know how a command ended). The last
// status text is kept, and whether a download reported completion since it was last cleared.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/operator_panel.h"
#include "output/ftp_client.h"

namespace kx::support {

class QuietPanel : public OperatorPanel {
  public:
    // Without a time the real clock runs; a fixed one keeps a fuzz run's stamp repeatable.
    explicit QuietPanel(std::optional<LocalTime> fixed_time = std::nullopt)
        : fixed_time_(fixed_time) {}

    std::string last_status;
    bool download_completed = false;

    void set_status(const std::string& text) override {
        last_status = text;
        if (text == " ダウンロード完了") download_completed = true;
    }
    void let_events_run() override {}
    void wait_for_events(std::chrono::milliseconds) override {}
    void keep_alive() override {}
    void message_box(const std::string&) override {}
    std::string input_box(const std::string&, const std::string&, const std::string&) override {
        return {};
    }
    void set_hourglass(bool) override {}
    void beep() override {}
    void refresh_picture() override {}
    void set_range_caption(const std::string&) override {}
    void set_background_caption(const std::string&) override {}
    void show_progress(long, long) override {}
    void hide_progress() override {}
    LocalTime now() override { return fixed_time_ ? *fixed_time_ : local_time_now(); }

  private:
    std::optional<LocalTime> fixed_time_;
};

// Answers every call as a server that accepts everything would.
class NoFtp : public FtpClient {
  public:
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return -1; }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return 0; }
};

}  // namespace kx::support
