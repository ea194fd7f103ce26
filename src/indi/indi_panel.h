#pragma once
// The operator panel of the INDI driver: there is no window and no operator at the camera, so
// status texts go to the driver's log (through `report`, which must be safe to call from the
// worker thread) and the last one is kept for the message of a command that failed. Questions get
// the empty answer, as a cancelled input box would give.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/operator_panel.h"

namespace kx::indi {

class IndiPanel : public OperatorPanel {
  public:
    explicit IndiPanel(std::function<void(const std::string&)> report)
        : report_(std::move(report)) {}

    // The text most recently put on the status line; a failing command leaves its reason here.
    const std::string& last_status() const { return last_status_; }

    void set_status(const std::string& text) override {
        last_status_ = text;
        report_(text);
    }
    void let_events_run() override {}
    void wait_for_events(std::chrono::milliseconds limit) override {
        std::this_thread::sleep_for(limit);
    }
    void keep_alive() override {}
    void message_box(const std::string& text) override { set_status(text); }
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
    LocalTime now() override { return local_time_now(); }

  private:
    std::function<void(const std::string&)> report_;
    std::string last_status_;
};

}  // namespace kx::indi
