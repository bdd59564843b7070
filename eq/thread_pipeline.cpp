#include "thread_pipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane::cli {

namespace {

struct block {
    std::vector<int16_t> samples;
    long frames = 0;  // 0: the end of the stream
};

// A queue of blocks between two threads; `stop` wakes every waiter and
// makes every later take return nullptr.
class handoff {
public:
    void put(block *b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(b);
        }
        ready_.notify_one();
    }
    block *take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return nullptr;
        block *b = queue_.front();
        queue_.pop_front();
        return b;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<block *> queue_;
    bool stopped_ = false;
};

// Four blocks: one being read, one equalized, one written, one spare to
// take up the jitter between them.
constexpr int kRing = 4;

// The three stages in turn on one thread, for a system that cannot start
// more.
bool run_in_turn(const pipeline_stages &stages, block &b, long block_frames) {
    for (;;) {
        const long n = stages.read(b.samples.data(), block_frames);
        if (n <= 0) return n == 0;
        stages.process(b.samples.data(), n);
        if (!stages.write(b.samples.data(), n)) return false;
    }
}

class threaded_run {
public:
    threaded_run(const pipeline_stages &stages, long block_frames, int channels)
        : stages_(stages),
          block_frames_(block_frames),
          block_samples_(static_cast<size_t>(block_frames) * static_cast<size_t>(channels)) {}

    // False, with nothing read, when the blocks or the threads cannot be
    // had (memory or threads running out).
    bool start() {
        try {
            for (block &b : ring_) {
                b.samples.resize(block_samples_);
                empty_.put(&b);
            }
        } catch (const std::bad_alloc &) {
            return false;
        }
        if (!start_thread(writer_, [this] { write_blocks(); })) return false;
        if (!start_thread(reader_, [this] { read_blocks(); })) {
            done_.stop();
            writer_.join();
            return false;
        }
        return true;
    }

    // The one block the stages share when they take turns instead.
    block &first() {
        ring_[0].samples.resize(block_samples_);
        return ring_[0];
    }

    bool finish() {
        guarded([this] { process_blocks(); });
        reader_.join();
        writer_.join();
        if (thrown_) std::rethrow_exception(thrown_);
        return !read_failed_ && !write_failed_;
    }

private:
    template <class F>
    bool start_thread(std::thread &t, F work) {
        try {
            t = std::thread([this, work] { guarded(work); });
        } catch (const std::system_error &) {
            return false;
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    void stop_all() {
        empty_.stop();
        filled_.stop();
        done_.stop();
    }

    template <class F>
    void guarded(F work) {
        try {
            work();
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(thrown_mutex_);
                if (!thrown_) thrown_ = std::current_exception();
            }
            stop_all();
            if (stages_.cancel_read) stages_.cancel_read();
        }
    }

    void read_blocks() {
        for (block *b; (b = empty_.take()) != nullptr;) {
            const long n = stages_.read(b->samples.data(), block_frames_);
            // A failed read ends the stream like its end would: what was
            // read before it is still equalized and written.
            read_failed_ = n < 0;
            b->frames = n < 0 ? 0 : n;
            filled_.put(b);
            if (n <= 0) return;  // n, not b->frames: b is no longer ours
        }
    }

    void write_blocks() {
        for (block *b; (b = done_.take()) != nullptr;) {
            if (b->frames == 0) return;
            if (!stages_.write(b->samples.data(), b->frames)) {
                write_failed_ = true;
                stop_all();
                if (stages_.cancel_read) stages_.cancel_read();
                return;
            }
            empty_.put(b);
        }
    }

    void process_blocks() {
        for (block *b; (b = filled_.take()) != nullptr;) {
            // Once handed on, the block may come round again at once.
            const bool end = b->frames == 0;
            if (!end) stages_.process(b->samples.data(), b->frames);
            done_.put(b);
            if (end) break;
        }
    }

    const pipeline_stages &stages_;
    long block_frames_;
    size_t block_samples_;
    block ring_[kRing];
    handoff empty_, filled_, done_;
    std::thread reader_, writer_;
    bool read_failed_ = false;
    bool write_failed_ = false;
    std::mutex thrown_mutex_;
    std::exception_ptr thrown_;
};

}  // namespace

bool run_pipeline(const pipeline_stages &stages, long block_frames, int channels) {
    threaded_run run(stages, block_frames, channels);
    if (!run.start()) return run_in_turn(stages, run.first(), block_frames);
    return run.finish();
}

}  // namespace tolvane::cli
