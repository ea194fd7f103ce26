#pragma once
// The station on a thread of its own. Commands from the window are queued and run there one at a
// time, each to its end; a command that pauses (let_events_run, wait_for_events) runs the
// commands queued meanwhile, nested, as a window's event loop would, so port exchanges stay whole
// and messages keep their order. The runner is the station's operator panel: what the station
// shows goes on to `display` (the window's side, which hands it to the UI thread); its pauses and
// waits are the runner's own, and a Stop or a close reaches the long waits through it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/station.h"
#include "common/operator_panel.h"

namespace kx {

class StationRunner : public OperatorPanel {
  public:
    using Command = std::function<void(Station&)>;

    StationRunner(Port& port, OperatorPanel& display, FtpClient& ftp);
    // Closes without a bound and waits for the thread.
    ~StationRunner() override;
    StationRunner(const StationRunner&) = delete;
    StationRunner& operator=(const StationRunner&) = delete;

    // From outside only before start(), or once wait_idle() has returned.
    Station& station() { return station_; }

    void start();

    // From any thread. Runs whole, after what was queued before it: at the station's next pause
    // or as soon as it is idle.
    void post(Command command);
    // As post, unless a command of this kind still waits: a timer tick that falls due while the
    // last one waits behind a long command is dropped, not piled up.
    void post_coalesced(int kind, Command command);
    // From any thread: stop_capture, queued as a command; until it has run, the long waits of a
    // running capture give up (the exposure wait, a download that would not end within the
    // second, an upload, the countdown).
    void request_stop();
    // From any thread: every wait gives up, the command under way unwinds, `last` runs on the
    // station's thread (the FTP disconnect), the thread ends. True when all that was done within
    // `bound`; false when the thread is still held (by a call into the network that will not
    // return): the caller then ends the process without it.
    bool close(std::chrono::milliseconds bound, Command last = {});
    // Tests and benchmarks: true once nothing is queued and no command runs.
    bool wait_idle(std::chrono::milliseconds bound);

    // OperatorPanel, on the station's thread.
    void set_status(const std::string& text) override { display_.set_status(text); }
    void let_events_run() override;
    void wait_for_events(std::chrono::milliseconds limit) override;
    void keep_alive() override {}
    void message_box(const std::string& text) override;
    std::string input_box(const std::string& prompt, const std::string& title,
                          const std::string& default_text) override;
    void set_hourglass(bool on) override { display_.set_hourglass(on); }
    void beep() override { display_.beep(); }
    void refresh_picture() override { display_.refresh_picture(); }
    void set_range_caption(const std::string& text) override { display_.set_range_caption(text); }
    void set_background_caption(const std::string& text) override {
        display_.set_background_caption(text);
    }
    void show_progress(long done, long total) override { display_.show_progress(done, total); }
    void hide_progress() override { display_.hide_progress(); }
    void show_exposure(std::chrono::milliseconds length) override {
        display_.show_exposure(length);
    }
    void note(const std::string& text) override { display_.note(text); }
    Interrupt interrupt_requested() override;
    LocalTime now() override { return display_.now(); }

  private:
    struct Queued {
        Command command;
        int kind;  // 0: no kind
    };
    void run();
    // Runs one command; a close unwinds through it when `nested`.
    void execute(Command& command, bool nested);
    void throw_if_closing();

    OperatorPanel& display_;
    Station station_;

    std::mutex mutex_;
    std::condition_variable wake_;     // a command queued, a stop, a close
    std::condition_variable settled_;  // idle, or the thread done
    std::deque<Queued> queue_;
    bool running_command_ = false;
    bool stop_pending_ = false;
    bool closing_ = false;
    bool finished_ = false;
    Command last_;
    std::thread thread_;
};

}  // namespace kx
