/*
 * Carries work from other threads to the loop thread. post queues a function under the mutex and
 * writes a byte to a non-blocking pipe whose read end wakes the loop. run_pending, called on the
 * loop, drains the pipe and runs the queued work there.
 */
#include "indi/mailbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kx::indi {

Mailbox::Mailbox() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "mailbox pipe");
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

Mailbox::~Mailbox() {
    close(read_fd_);
    close(write_fd_);
}

void Mailbox::post(std::function<void()> work) {
    bool was_empty;
    {
        std::lock_guard lock(mutex_);
        was_empty = pending_.empty();
        pending_.push_back(std::move(work));
    }
    // One byte per batch is enough to wake the loop; a full pipe means it is awake already.
    if (was_empty) {
        const char byte = 1;
        // Errors other than EINTR, such as a full pipe, are ignored.
        while (write(write_fd_, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

int Mailbox::run_pending() {
    char drain[64];
    // The pipe is drained before the batch is taken, so a post after the swap writes a fresh byte
    // and wakes the loop again.
    while (read(read_fd_, drain, sizeof drain) > 0) {
    }
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
    }
    // The work runs outside the lock, so it may post more work without deadlocking.
    for (auto& work : batch) work();
    return static_cast<int>(batch.size());
}

}  // namespace kx::indi
