/*
 * A thread copies an input descriptor into a pipe that the decoder reads, keeping a byte count and
 * the first bytes as it goes. Callers steer it by setting a flag under the mutex and then writing
 * a byte to a second pipe, which the thread polls beside whatever else it waits for. The count and
 * the read error are read without the lock, so they are settled only once finish() has joined the
 * thread.
 */
#include "pipe_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace tolvane::cli {

namespace {

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

pipe_feed::~pipe_feed() {
    // The thread must be gone before its descriptors are closed, and cancel() gets it out of a
    // poll that might otherwise never return.
    cancel();
    if (thread_.joinable()) thread_.join();
    for (int *fd : {&out_read_, &out_write_, &wake_read_, &wake_write_}) close_fd(*fd);
}

bool pipe_feed::start(int input) {
    input_ = input;
    int out[2];
    int wake[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    // Held by the object from here on, so a later failure can just return false and leave the
    // closing to the destructor.
    out_read_ = out[0];
    out_write_ = out[1];
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    // A write that waited for room could not be woken to drain.
    if (fcntl(out_write_, F_SETFL, O_NONBLOCK) != 0) return false;
    try {
        // Allocated here, where running out of memory can still be told.
        buf_.resize(65536);
        head_.reserve(kHeadBytes);
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        errno = e.code().value();
        return false;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

void pipe_feed::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Negative when start() made no pipes; a repeated cancel sends no second byte.
        if (cancelled_ || wake_write_ < 0) return;
        cancelled_ = true;
    }
    const unsigned char b = 1;
    (void)!write(wake_write_, &b, 1);
}

bool pipe_feed::cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

std::vector<unsigned char> pipe_feed::peek(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // waited_ is never reset: once the pipe has filled, head_ may not grow until the decoder
    // reads, so waiting for n bytes could hang.
    more_.wait(lock, [this, n] { return ended_ || waited_ || head_.size() >= n; });
    return {head_.begin(), head_.begin() + static_cast<long>(std::min(n, head_.size()))};
}

std::vector<unsigned char> pipe_feed::head_so_far() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return head_;
}

void pipe_feed::finish() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = true;
    }
    const unsigned char b = 1;
    (void)!write(wake_write_, &b, 1);
    thread_.join();
}

// What a wake-up asks for (cancel outweighs drain).
pipe_feed::wanted pipe_feed::woken() {
    unsigned char b[16];
    // The read end is non-blocking, so this stops once empty. The bytes carry no meaning; the
    // flags, set before each byte is sent, do.
    while (read(wake_read_, b, sizeof b) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_ ? wanted::stop : draining_ ? wanted::drain : wanted::pass_on;
}

// Counts what came and keeps the first of it.
void pipe_feed::take(const unsigned char *p, size_t n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With 1,000,000 bytes kept and 65,536 arriving, 48,576 still fit under the 1,048,576
        // limit; the rest are only counted.
        const size_t keep = std::min(n, kHeadBytes - std::min(kHeadBytes, head_.size()));
        head_.insert(head_.end(), p, p + keep);
        bytes_ += n;
    }
    more_.notify_all();
}

// Writes to the decoder's pipe, unless a wake-up comes first.
pipe_feed::wanted pipe_feed::pass_on(const unsigned char *p, size_t n) {
    // A write may accept only part of the block. On drain or stop the remainder is dropped, though
    // take() has already counted it.
    while (n > 0) {
        const ssize_t w = write(out_write_, p, n);  // never blocks
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return wanted::stop;  // the decoder closed its end
        // The pipe is full: nothing more comes in until the decoder reads.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waited_ = true;
        }
        more_.notify_all();
        pollfd fds[2] = {{out_write_, POLLOUT, 0}, {wake_read_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return wanted::stop;
        }
        if (fds[1].revents != 0) {
            const wanted woke = woken();
            if (woke != wanted::pass_on) return woke;
        }
    }
    return wanted::pass_on;
}

void pipe_feed::run() {
    wanted mode = wanted::pass_on;
    while (mode != wanted::stop) {
        pollfd fds[2] = {{input_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        // Looked at before the input, so a cancel wins over data that is ready.
        if (fds[1].revents != 0) {
            mode = woken();
            continue;
        }
        const ssize_t n = read(input_, buf_.data(), buf_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) error_ = errno;
        if (n <= 0) break;
        // Recorded before being passed on, so whatever the decoder has read is already in
        // head_so_far(), up to the limit.
        take(buf_.data(), static_cast<size_t>(n));
        if (mode == wanted::pass_on) mode = pass_on(buf_.data(), static_cast<size_t>(n));
    }
    {
        // Reached however the loop ended, so a waiting peek() is released after a cancel or a
        // failed read too.
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    more_.notify_all();
    // The decoder sees the end of what came.
    close_fd(out_write_);
}

}  // namespace tolvane::cli
