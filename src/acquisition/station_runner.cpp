/*
 * Runs the station's commands one at a time on a worker thread and serves as the station's
 * operator panel, passing its dialogs and error messages to display_. Other threads queue commands
 * through post, post_coalesced or request_stop. run takes them in order, and a command that pauses
 * through let_events_run or wait_for_events runs the commands queued before the pause, nested
 * inside itself. close marks the runner closing, drops the queue and keeps one last command that
 * runs after the loop; from then on each pause, dialog and interrupt check reports closing, so the
 * running command unwinds. mutex_ guards the queue and flags; settled_ wakes waiters when commands
 * end.
 */
#include "acquisition/station_runner.h"

#include <algorithm>

#include "acquisition/capture.h"
#include "common/errors.h"

namespace kx {

namespace {

constexpr const char* closing_message = " 終了します";

}  // namespace

// The station gets this runner as its panel, so its pauses, dialogs and interrupt checks come
// here.
StationRunner::StationRunner(Port& port, OperatorPanel& display, FtpClient& ftp)
    : display_(display), station_(port, *this, ftp) {}

StationRunner::~StationRunner() {
    // Waits without limit, so destruction blocks until the running command has unwound.
    close(std::chrono::milliseconds::max());
    if (thread_.joinable()) thread_.join();
}

void StationRunner::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void StationRunner::post(Command command) { post_coalesced(0, std::move(command)); }

void StationRunner::post_coalesced(int kind, Command command) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        // Kind 0 is never merged. A nonzero kind is dropped while one of that kind still waits, so
        // two posted before the first runs leave one.
        if (kind != 0 && std::any_of(queue_.begin(), queue_.end(),
                                     [kind](const Queued& queued) { return queued.kind == kind; }))
            return;
        queue_.push_back({std::move(command), kind});
    }
    wake_.notify_all();
}

void StationRunner::request_stop() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        stop_pending_ = true;
        // The flag is cleared when the stop command starts, so interrupt_requested reports a stop
        // only while one is still queued.
        queue_.push_back({[this](Station& station) {
                              {
                                  std::lock_guard inner(mutex_);
                                  stop_pending_ = false;
                              }
                              stop_capture(station);
                          },
                          0});
    }
    wake_.notify_all();
}

bool StationRunner::close(std::chrono::milliseconds bound, Command last) {
    std::unique_lock lock(mutex_);
    if (!closing_) {
        closing_ = true;
        last_ = std::move(last);
        // Once closing, queued commands never run, and a later close keeps the first last command.
        queue_.clear();
    }
    wake_.notify_all();
    if (!thread_.joinable()) {
        // Never started: nothing runs, the last command runs here.
        if (!finished_) {
            finished_ = true;
            Command final_command = std::move(last_);
            lock.unlock();
            if (final_command) final_command(station_);
        }
        return true;
    }
    const bool done = bound == std::chrono::milliseconds::max()
                          ? (settled_.wait(lock, [this] { return finished_; }), true)
                          : settled_.wait_for(lock, bound, [this] { return finished_; });
    lock.unlock();
    if (done && thread_.joinable()) thread_.join();
    return done;
}

bool StationRunner::wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, bound,
                             [this] { return finished_ || (queue_.empty() && !running_command_); });
}

void StationRunner::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) break;
        Command command = std::move(queue_.front().command);
        queue_.pop_front();
        running_command_ = true;
        lock.unlock();
        // The lock is released while the command runs, so other threads can post, stop or close in
        // the meantime.
        execute(command, false);
        lock.lock();
        running_command_ = false;
        settled_.notify_all();
    }
    Command last = std::move(last_);
    lock.unlock();
    if (last) {
        try {
            last(station_);
        } catch (...) {
            // The program is ending; there is no one left to tell.
        }
    }
    lock.lock();
    finished_ = true;
    settled_.notify_all();
}

void StationRunner::execute(Command& command, bool nested) {
    try {
        command(station_);
    } catch (const Abandoned& failure) {
        bool closing = false;
        {
            std::lock_guard lock(mutex_);
            closing = closing_;
        }
        if (closing) {
            // Inside a pause, the Abandoned is passed on so the outer command unwinds too. At the
            // top level it ends quietly, since the program is closing.
            if (nested) throw;
            return;
        }
        display_.set_status(failure.what());
    } catch (const std::exception& failure) {
        // The core reports its own failures; anything reaching here is a fault, shown rather
        // than taking the program down with the operator's work.
        display_.set_status(std::string(" エラー: ") + failure.what());
    }
}

void StationRunner::throw_if_closing() {
    std::lock_guard lock(mutex_);
    if (closing_) throw Abandoned(closing_message);
}

void StationRunner::let_events_run() {
    throw_if_closing();
    // What was queued when the pause began runs now; what those commands queue waits for the
    // next pause, as a window's pending events would.
    std::size_t due = 0;
    {
        std::lock_guard lock(mutex_);
        // The count is taken once: with 3 queued, at most 3 run, even if they post more.
        due = queue_.size();
    }
    for (; due > 0; --due) {
        Command command;
        {
            std::lock_guard lock(mutex_);
            if (closing_) throw Abandoned(closing_message);
            if (queue_.empty()) break;
            command = std::move(queue_.front().command);
            queue_.pop_front();
        }
        execute(command, true);
    }
    throw_if_closing();
}

void StationRunner::wait_for_events(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(mutex_);
        // Returns early on a queued command, a stop request or close; then the due commands run.
        wake_.wait_for(lock, limit,
                       [this] { return closing_ || stop_pending_ || !queue_.empty(); });
    }
    let_events_run();
}

void StationRunner::message_box(const std::string& text) {
    throw_if_closing();
    display_.message_box(text);
}

std::string StationRunner::input_box(const std::string& prompt, const std::string& title,
                                     const std::string& default_text) {
    throw_if_closing();
    return display_.input_box(prompt, title, default_text);
}

Interrupt StationRunner::interrupt_requested() {
    std::lock_guard lock(mutex_);
    if (closing_) return Interrupt::close;
    // Read on the station's thread, the one that writes it.
    if (stop_pending_ && station_.grabbing == 1) return Interrupt::stop_capture;
    return Interrupt::none;
}

}  // namespace kx
