#pragma once
// The window and the FTP server as a fuzz run needs them: nothing to show, nothing to upload, the
// last status text kept so a run can tell how a command ended.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/operator_panel.h"
#include "output/ftp_client.h"

namespace kx::fuzz {

class QuietPanel : public OperatorPanel {
  public:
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
    LocalTime now() override { return LocalTime{2026, 7, 4, 21, 5, 9, 0}; }
};

class NoFtp : public FtpClient {
  public:
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
    std::int16_t set_cd(const std::string&) override { return 0; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return 0; }
    std::int16_t disconnect() override { return 0; }
    std::int32_t last_error() override { return 0; }
};

}  // namespace kx::fuzz
