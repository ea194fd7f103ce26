#pragma once
// The window's side of the operator panel as the station's thread sees it. Every call is handed
// to the UI thread as a queued call, in the order made; the two that wait for the operator (a
// message box, an input box) hold only the station's thread, never the window. A call made on
// the UI thread itself goes straight through.
#include <QImage>
#include <QObject>
#include <atomic>
#include <functional>
#include <string>

#include "common/operator_panel.h"

namespace kx {

class QtPanel : public OperatorPanel {
  public:
    // `shown`: the window's own panel, called on the UI thread only. `picture`: the station's
    // picture as it now stands, taken on the station's thread at each refresh; `show_picture`
    // puts such a copy on screen, on the UI thread.
    QtPanel(QObject& window, OperatorPanel& shown, std::function<QImage()> picture,
            std::function<void(const QImage&)> show_picture);

    // From the UI thread once the window closes: a message box or input box still to come is
    // answered at once (OK, empty), so the station's thread can wind down.
    void set_closing() { closing_ = true; }

    void set_status(const std::string& text) override;
    void let_events_run() override {}
    void wait_for_events(std::chrono::milliseconds) override {}
    void keep_alive() override {}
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
    void show_exposure(std::chrono::milliseconds length) override;
    void note(const std::string& text) override;
    LocalTime now() override { return shown_.now(); }

  private:
    bool on_ui_thread() const;
    // Runs `call` on the UI thread after what was handed over before it.
    void hand_over(std::function<void()> call);
    // Runs `call` on the UI thread and waits for it, or until the window closes.
    void wait_for_operator(std::function<void()> call);

    QObject& window_;
    OperatorPanel& shown_;
    std::function<QImage()> picture_;
    std::function<void(const QImage&)> show_picture_;
    std::atomic<bool> closing_{false};
};

}  // namespace kx
