#pragma once
// Hands work from other threads to the thread that owns an event loop. libindi's loop runs on one
// thread and its properties may only be touched there; the camera's worker posts its results
// here, and the loop, woken through a pipe it watches, runs them in the order they were posted.
#include <deque>
#include <functional>
#include <mutex>

namespace kx::indi {

class Mailbox {
  public:
    Mailbox();  // throws std::system_error when no pipe can be made
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Readable whenever something has been posted and not yet run.
    int wake_fd() const { return read_fd_; }

    // Any thread.
    void post(std::function<void()> work);

    // The owner's thread: runs everything posted so far, in order. Returns how many ran.
    int run_pending();

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

}  // namespace kx::indi
