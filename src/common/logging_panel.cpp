/*
 * Forwards every panel call to the window's panel, except that status texts, message boxes and
 * notes first pass through record, which stamps them with the window panel's clock and masks the
 * current password before adding them to the message log. The log entry is written before the
 * window acts, so a status change or modal box is logged even while the window is still busy with
 * it. The password callback is read again on each record, so a changed password is masked from
 * then on.
 */
#include "common/logging_panel.h"

namespace kx {

LoggingPanel::LoggingPanel(OperatorPanel& window_panel, MessageLog& log)
    : window_panel_(window_panel), log_(log) {}

void LoggingPanel::record(LogKind kind, const std::string& text) {
    // An unset password callback passes an empty secret, which without_secret treats as nothing to
    // hide.
    log_.add(window_panel_.now(), kind, without_secret(text, password ? password() : ""));
}

void LoggingPanel::set_status(const std::string& text) {
    record(LogKind::status, text);
    window_panel_.set_status(text);
}

void LoggingPanel::message_box(const std::string& text) {
    // Recorded when it opens: a box nobody closes overnight still shows its time in the morning.
    record(LogKind::message_box, text);
    window_panel_.message_box(text);
}

void LoggingPanel::note(const std::string& text) {
    record(LogKind::note, text);
    window_panel_.note(text);
}

void LoggingPanel::let_events_run() { window_panel_.let_events_run(); }
void LoggingPanel::wait_for_events(std::chrono::milliseconds limit) {
    window_panel_.wait_for_events(limit);
}
void LoggingPanel::keep_alive() { window_panel_.keep_alive(); }
std::string LoggingPanel::input_box(const std::string& prompt, const std::string& title,
                                    const std::string& default_text) {
    return window_panel_.input_box(prompt, title, default_text);
}
void LoggingPanel::set_hourglass(bool on) { window_panel_.set_hourglass(on); }
void LoggingPanel::beep() { window_panel_.beep(); }
void LoggingPanel::refresh_picture() { window_panel_.refresh_picture(); }
void LoggingPanel::set_range_caption(const std::string& text) {
    window_panel_.set_range_caption(text);
}
void LoggingPanel::set_background_caption(const std::string& text) {
    window_panel_.set_background_caption(text);
}
void LoggingPanel::show_progress(long done, long total) {
    window_panel_.show_progress(done, total);
}
void LoggingPanel::hide_progress() { window_panel_.hide_progress(); }
LocalTime LoggingPanel::now() { return window_panel_.now(); }

}  // namespace kx
