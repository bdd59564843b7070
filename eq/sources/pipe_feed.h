// Input that is not a file (a pipe, a FIFO, a terminal) is read on a thread
// of its own and handed on through a pipe of the tool's own, which the
// decoder reads. So the bytes that came are counted (a stream whose header
// states its length is held to it), its first bytes are kept (that header),
// a decoder waiting for more can be let go at once when the output has
// failed, and what follows the audio is read to the end of the input (and
// counted) however little of it the decoder wanted.
#ifndef TOLVANE_EQ_SOURCES_PIPE_FEED_H
#define TOLVANE_EQ_SOURCES_PIPE_FEED_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::cli {

class pipe_feed {
public:
    pipe_feed() = default;
    ~pipe_feed();
    pipe_feed(const pipe_feed &) = delete;
    pipe_feed &operator=(const pipe_feed &) = delete;

    // Starts reading `input` (not owned). False with errno set when the
    // pipe or the thread cannot be made.
    bool start(int input);
    // What the decoder reads.
    [[nodiscard]] int fd() const { return out_read_; }
    // Up to the input's first `n` bytes, to tell its format before a
    // decoder reads it: fewer when the input ends first, or when the
    // thread must wait for the decoder to pass more on.
    std::vector<unsigned char> peek(size_t n);
    // Stops passing bytes on: the decoder sees the end at once. Safe from
    // any thread.
    void cancel();
    // Once the decoder has seen the end: the rest of the input is read to
    // its end and counted but passed on no more (a decoder that stopped
    // reading would hold the thread up for ever), then the thread is waited
    // for. `error` is the errno of a failed read of the input, or 0.
    void finish();
    [[nodiscard]] uint64_t bytes() const { return bytes_; }
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] bool cancelled() const;
    // The first bytes of the input, up to kHeadBytes (after finish, or
    // from the feeding thread's side under its lock).
    [[nodiscard]] const std::vector<unsigned char> &head() const { return head_; }
    // A copy of the first bytes so far, while the thread runs.
    [[nodiscard]] std::vector<unsigned char> head_so_far() const;

    static constexpr size_t kHeadBytes = size_t{1} << 20;

private:
    enum class wanted { pass_on, drain, stop };

    void run();
    void take(const unsigned char *p, size_t n);
    wanted woken();
    wanted pass_on(const unsigned char *p, size_t n);

    int input_ = -1;
    int out_read_ = -1;
    int out_write_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable more_;  // head_ grew, or the input ended
    bool ended_ = false;
    bool waited_ = false;  // has waited for the decoder to read
    bool cancelled_ = false;
    bool draining_ = false;
    uint64_t bytes_ = 0;
    int error_ = 0;
    std::vector<unsigned char> head_;
    std::vector<unsigned char> buf_;
};

}  // namespace tolvane::cli

#endif
