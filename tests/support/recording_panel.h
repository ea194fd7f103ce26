/*
 * A test inspects the public fields afterwards instead of stubbing each call, since every override
 * only appends to or sets one of them. let_events_run and wait_for_events both count into
 * events_runs, move the clock by their own tick, and only then call on_events, so a nested command
 * already sees the later time. now() returns the settable clock, and a message box is recorded
 * before on_message sees it.
 */
#pragma once
// An operator panel for tests: records every status text, message box and caption, answers input
// boxes from a queue, and keeps a settable clock that a wait moves on.
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/operator_panel.h"

namespace kx::test {

class RecordingPanel : public OperatorPanel {
  public:
    std::vector<std::string> statuses;
    std::vector<std::string> messages;
    std::vector<std::string> notes;
    std::deque<std::string> input_answers;
    std::vector<std::string> input_titles;
    std::vector<std::string> input_defaults;
    std::string range_caption, background_caption;
    int events_runs = 0;
    int keep_alive_calls = 0;
    int refreshes = 0;
    int beeps = 0;
    bool hourglass = false;
    int hourglass_on_count = 0;
    long progress_done = -1, progress_total = -1;
    bool progress_visible = false;
    // A fixed start keeps time stamps repeatable; advance changes only its hour, minute, second
    // and millisecond.
    LocalTime clock{2026, 7, 4, 21, 5, 9, 0};
    // How far the clock moves on at each let_events_run / wait_for_events.
    std::chrono::milliseconds tick_per_events{0};
    // wait_for_events ignores the duration it is given and always moves the clock by this amount.
    std::chrono::milliseconds tick_per_wait{250};
    // Runs inside let_events_run / wait_for_events: the place a test issues nested commands.
    std::function<void()> on_events;
    std::function<void(const std::string&)> on_message;

    // Returns a static empty string when nothing has been set, so a test can compare without
    // checking for emptiness first.
    const std::string& status() const {
        static const std::string none;
        return statuses.empty() ? none : statuses.back();
    }

    void set_status(const std::string& text) override { statuses.push_back(text); }
    void let_events_run() override {
        ++events_runs;
        advance(tick_per_events);
        if (on_events) on_events();
    }
    void wait_for_events(std::chrono::milliseconds) override {
        ++events_runs;
        advance(tick_per_wait);
        if (on_events) on_events();
    }
    void keep_alive() override { ++keep_alive_calls; }
    void note(const std::string& text) override { notes.push_back(text); }
    void message_box(const std::string& text) override {
        messages.push_back(text);
        if (on_message) on_message(text);
    }
    std::string input_box(const std::string&, const std::string& title,
                          const std::string& default_text) override {
        input_titles.push_back(title);
        input_defaults.push_back(default_text);
        // Once the queue runs out, every further input box answers with an empty string.
        if (input_answers.empty()) return {};
        std::string answer = input_answers.front();
        input_answers.pop_front();
        return answer;
    }
    void set_hourglass(bool on) override {
        hourglass = on;
        // Counts only switch-ons, so turning the hourglass off leaves the count unchanged.
        if (on) ++hourglass_on_count;
    }
    void beep() override { ++beeps; }
    void refresh_picture() override { ++refreshes; }
    void set_range_caption(const std::string& text) override { range_caption = text; }
    void set_background_caption(const std::string& text) override { background_caption = text; }
    void show_progress(long done, long total) override {
        progress_done = done;
        progress_total = total;
        progress_visible = true;
    }
    void hide_progress() override { progress_visible = false; }
    LocalTime now() override { return clock; }

    // Moves the clock on, carrying into seconds, minutes and hours (the date stays).
    void advance(std::chrono::milliseconds by) {
        // Each unit keeps the remainder and carries the quotient upward; hours wrap modulo 24. For
        // example, 23:59:59.900 plus 250 ms gives 00:00:00.150 on the same date.
        long total = clock.millisecond + by.count();
        clock.millisecond = static_cast<int>(total % 1000);
        long seconds = clock.second + total / 1000;
        clock.second = static_cast<int>(seconds % 60);
        long minutes = clock.minute + seconds / 60;
        clock.minute = static_cast<int>(minutes % 60);
        clock.hour = static_cast<int>((clock.hour + minutes / 60) % 24);
    }
};

}  // namespace kx::test
