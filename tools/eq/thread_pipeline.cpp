#include "thread_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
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

}  // namespace

bool run_pipeline(const pipeline_stages &stages, long block_frames, int channels) {
    block ring[kRing];
    handoff empty;
    handoff filled;
    handoff done;
    for (block &b : ring) {
        b.samples.resize(static_cast<size_t>(block_frames) * static_cast<size_t>(channels));
        empty.put(&b);
    }
    bool read_failed = false;
    bool write_failed = false;
    const auto stop_all = [&] {
        empty.stop();
        filled.stop();
        done.stop();
    };

    std::thread reader([&] {
        for (block *b; (b = empty.take()) != nullptr;) {
            const long n = stages.read(b->samples.data(), block_frames);
            // A failed read ends the stream like its end would: what was
            // read before it is still equalized and written.
            read_failed = n < 0;
            b->frames = n < 0 ? 0 : n;
            filled.put(b);
            if (n <= 0) return;  // n, not b->frames: b is no longer ours
        }
    });
    std::thread writer([&] {
        for (block *b; (b = done.take()) != nullptr;) {
            if (b->frames == 0) return;
            if (!stages.write(b->samples.data(), b->frames)) {
                write_failed = true;
                stop_all();
                return;
            }
            empty.put(b);
        }
    });
    for (block *b; (b = filled.take()) != nullptr;) {
        // Once handed on, the block may come round again at once.
        const bool end = b->frames == 0;
        if (!end) stages.process(b->samples.data(), b->frames);
        done.put(b);
        if (end) break;
    }
    reader.join();
    writer.join();
    return !read_failed && !write_failed;
}

}  // namespace tolvane::cli
