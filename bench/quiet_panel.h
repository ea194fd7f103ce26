/*
 * Two subclasses give empty bodies to the overridden panel and FTP calls, so the code they are
 * handed runs with no screen, dialogs, progress or network, while the clock and the fixed return
 * codes still reach it.
 */
#pragma once
// A panel that shows nothing and an FTP client that sends nothing: benchmarks time the core alone.
#include <string>

#include "common/operator_panel.h"
#include "output/ftp_client.h"

namespace kx::bench {

class QuietPanel : public OperatorPanel {
  public:
    void set_status(const std::string&) override {}
    void let_events_run() override {}
    void wait_for_events(std::chrono::milliseconds) override {}
    void keep_alive() override {}
    void message_box(const std::string&) override {}
    // Returns an empty string whatever the prompt and default text.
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
    // Still reads the real local clock, so time stamps taken through this panel stay current.
    LocalTime now() override { return local_time_now(); }
};

class NoFtp : public FtpClient {
  public:
    // connect, set_cd and disconnect return 1 and put_bin returns -1, so callers that branch on
    // these codes take the same branch on every run.
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string&) override { return -1; }
    std::int16_t disconnect() override { return 1; }
    // Reports 0 whatever call came before.
    std::int32_t last_error() override { return 0; }
};

}  // namespace kx::bench
