#include "ui/qt_panel.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kx {

namespace {

// How often a station thread held by a message box looks whether the window has closed.
constexpr std::chrono::milliseconds closing_check{50};

}  // namespace

QtPanel::QtPanel(QObject& window, OperatorPanel& shown, std::function<QImage()> picture,
                 std::function<void(const QImage&)> show_picture)
    : window_(window),
      shown_(shown),
      picture_(std::move(picture)),
      show_picture_(std::move(show_picture)) {}

bool QtPanel::on_ui_thread() const { return QThread::currentThread() == window_.thread(); }

void QtPanel::hand_over(std::function<void()> call) {
    if (on_ui_thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(&window_, std::move(call), Qt::QueuedConnection);
}

void QtPanel::wait_for_operator(std::function<void()> call) {
    if (on_ui_thread()) {
        call();
        return;
    }
    if (closing_) return;
    // Shared with the queued call, which may run after this thread has stopped waiting.
    struct Handshake {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
    };
    auto handshake = std::make_shared<Handshake>();
    QMetaObject::invokeMethod(
        &window_,
        [handshake, call = std::move(call)] {
            call();
            std::lock_guard lock(handshake->mutex);
            handshake->done = true;
            handshake->done_signal.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(handshake->mutex);
    while (!handshake->done && !closing_) {
        handshake->done_signal.wait_for(lock, closing_check);
    }
}

void QtPanel::set_status(const std::string& text) {
    hand_over([this, text] { shown_.set_status(text); });
}

void QtPanel::message_box(const std::string& text) {
    wait_for_operator([this, text] { shown_.message_box(text); });
}

std::string QtPanel::input_box(const std::string& prompt, const std::string& title,
                               const std::string& default_text) {
    // Filled on the UI thread; read only once the call has run, or never when the window closed.
    auto answer = std::make_shared<std::string>();
    wait_for_operator([this, answer, prompt, title, default_text] {
        *answer = shown_.input_box(prompt, title, default_text);
    });
    return closing_ ? std::string() : *answer;
}

void QtPanel::set_hourglass(bool on) {
    hand_over([this, on] { shown_.set_hourglass(on); });
}

void QtPanel::beep() {
    hand_over([this] { shown_.beep(); });
}

void QtPanel::refresh_picture() {
    // A shallow copy: the station's next drawing detaches from it, so what the window paints is
    // the picture as it stood at this refresh, never one half drawn.
    QImage copy = picture_();
    hand_over([this, copy] { show_picture_(copy); });
}

void QtPanel::set_range_caption(const std::string& text) {
    hand_over([this, text] { shown_.set_range_caption(text); });
}

void QtPanel::set_background_caption(const std::string& text) {
    hand_over([this, text] { shown_.set_background_caption(text); });
}

void QtPanel::show_progress(long done, long total) {
    hand_over([this, done, total] { shown_.show_progress(done, total); });
}

void QtPanel::hide_progress() {
    hand_over([this] { shown_.hide_progress(); });
}

void QtPanel::show_exposure(std::chrono::milliseconds length) {
    hand_over([this, length] { shown_.show_exposure(length); });
}

void QtPanel::note(const std::string& text) {
    hand_over([this, text] { shown_.note(text); });
}

}  // namespace kx
