#pragma once
// The operator panel: everything the core may ask of the window. The Qt main window implements it;
// tests use a recording panel with a settable clock. All calls come from the station's thread;
// the window's side of it turns them into queued calls on the UI thread.
#include <chrono>
#include <string>

#include "common/local_time.h"

namespace kx {

// What the operator has asked for from outside the station's thread, as seen by a long wait.
enum class Interrupt {
    none,
    stop_capture,  // Stop chosen while a continuous capture runs
    close,         // the window is closing: the program ends
};

// A Stop that comes this close to the end of a download or an upload lets it finish (the frame
// kept, the picture published); a longer one gives it up, so a Stop always acts within a second.
inline constexpr std::chrono::milliseconds finish_after_stop_within{700};

// Whether work that has done `done` of `total` in `elapsed` ends within that, at its rate so far.
inline bool ends_soon(std::chrono::steady_clock::duration elapsed, long long done,
                      long long total) {
    return done > 0 && elapsed * (total - done) / done <= finish_after_stop_within;
}

class OperatorPanel {
  public:
    virtual ~OperatorPanel() = default;

    // Replace the whole text of the status line (Text7 of the main window).
    virtual void set_status(const std::string& text) = 0;

    // Let pending window events run once: timer ticks and menu commands that are due run whole,
    // nested inside the caller, which then goes on.
    virtual void let_events_run() = 0;

    // Wait until a window event arrives or `limit` has passed, then let pending events run once.
    // Used by the countdown between frames so a pause costs no processor.
    virtual void wait_for_events(std::chrono::milliseconds limit) = 0;

    // Called now and then while one port exchange waits for a slow reply. The window may repaint,
    // but no handler may run: no menu command, no timer's port query, no close.
    virtual void keep_alive() = 0;

    // Modal message box with one OK button; returns when the operator closed it.
    virtual void message_box(const std::string& text) = 0;

    // Modal input box; an empty result for Cancel or an empty answer.
    virtual std::string input_box(const std::string& prompt, const std::string& title,
                                  const std::string& default_text) = 0;

    virtual void set_hourglass(bool on) = 0;
    virtual void beep() = 0;

    // Show Picture1's persistent image as it now stands.
    virtual void refresh_picture() = 0;

    // The captions of the two manual-level menu entries.
    virtual void set_range_caption(const std::string& text) = 0;
    virtual void set_background_caption(const std::string& text) = 0;

    // Progress of a download's pixel phase; repainted at once, runs no handler.
    virtual void show_progress(long done, long total) = 0;
    virtual void hide_progress() = 0;

    // The exposure under way and how long it lasts: the window counts it down on the progress
    // bar until show_progress or hide_progress replaces it.
    virtual void show_exposure(std::chrono::milliseconds /*length*/) {}

    // Asked by long waits (an exposure, a download, an upload, the countdown) whether to give up.
    virtual Interrupt interrupt_requested() { return Interrupt::none; }

    // Local date and time.
    virtual LocalTime now() = 0;

    // A line for the message log alone, beside the status texts: what happened behind a terse
    // message (the reason for an error number, a file saved). The status line does not change;
    // a panel without a log ignores it.
    virtual void note(const std::string& text) { (void)text; }
};

}  // namespace kx
