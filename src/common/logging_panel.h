#pragma once
// The operator panel the station talks to: every call goes on to the window's own panel, and what
// the operator is told (status texts, message boxes, notes) is recorded in the message log first.
// It holds no window and no thread of its own, so it logs the same whichever thread the window's
// panel hands the calls to.
#include <functional>
#include <string>

#include "common/message_log.h"
#include "common/operator_panel.h"

namespace kx {

class LoggingPanel : public OperatorPanel {
  public:
    LoggingPanel(OperatorPanel& window_panel, MessageLog& log);

    // The FTP password as it stands now: never written to the log, wherever a text quotes it.
    std::function<std::string()> password;

    void set_status(const std::string& text) override;
    void let_events_run() override;
    void wait_for_events(std::chrono::milliseconds limit) override;
    void keep_alive() override;
    void message_box(const std::string& text) override;
    std::string input_box(const std::string& prompt, const std::string& title,
                          const std::string& default_text) override;
    void set_hourglass(bool on) override;
    void beep() override;
    void refresh_picture() override;
    void set_range_caption(const std::string& text) override;
    void set_background_caption(const std::string& text) override;
    void show_progress(long done, long total) override;
    void hide_progress() override;
    LocalTime now() override;
    void note(const std::string& text) override;
    void show_exposure(std::chrono::milliseconds length) override {
        window_panel_.show_exposure(length);
    }

  private:
    void record(LogKind kind, const std::string& text);
    OperatorPanel& window_panel_;
    MessageLog& log_;
};

}  // namespace kx
