#pragma once
// The station on its own thread as tests and benchmarks drive it: a controller behind a slow
// bus, and a window side that records under a lock and lets the caller wait for a status text.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "camera/port.h"
#include "common/operator_panel.h"

namespace kx::test {

using namespace std::chrono_literals;

// A controller behind a slow bus: every status read costs `status_delay`, as on a controller
// that answers late but answers.
class SlowPort : public Port {
  public:
    explicit SlowPort(Port& inner) : inner_(inner) {}
    std::atomic<std::chrono::microseconds> status_delay{0us};

    void write(std::uint16_t address, std::uint8_t value) override { inner_.write(address, value); }
    std::uint8_t read(std::uint16_t address) override {
        const auto delay = status_delay.load();
        if (delay > 0us && address == 0x379) {
            const auto until = std::chrono::steady_clock::now() + delay;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        return inner_.read(address);
    }

  private:
    Port& inner_;
};

// The window's side, called from the station's thread: records under a lock, and lets the test
// wait for a status text.
class SyncPanel : public OperatorPanel {
  public:
    void set_status(const std::string& text) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(text);
        changed_.notify_all();
    }
    void let_events_run() override {}
    void wait_for_events(std::chrono::milliseconds) override {}
    void keep_alive() override {}
    void message_box(const std::string& text) override { set_status("[box] " + text); }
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

    // Waits until a status text begins with `prefix`; false after `bound`.
    bool wait_for_status(const std::string& prefix, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            return std::any_of(statuses_.begin(), statuses_.end(),
                               [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
        });
    }
    std::string last() {
        std::lock_guard lock(mutex_);
        return statuses_.empty() ? std::string() : statuses_.back();
    }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> statuses_;
};

}  // namespace kx::test
