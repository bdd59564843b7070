// The reader-equalizer-writer pipeline of tolvane-eq: every block passes
// every stage once, in order, and a failing stage ends it without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eq/thread_pipeline.h"

namespace cli = tolvane::cli;

namespace {

constexpr long kBlock = 64;
constexpr int kChannels = 2;

// A stream of `blocks` reads of varying length whose samples count up, so
// a lost, repeated or reordered block shows in the written samples.
struct counting_stream {
    long blocks;
    long fail_read_at = -1;   // the read that fails, or -1
    long fail_write_at = -1;  // the write that fails, or -1
    std::atomic<long> reads{0};
    long writes = 0;
    int16_t next = 0;
    std::vector<int16_t> written;
    std::mt19937 jitter{42};  // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed keeps the test repeatable

    cli::pipeline_stages stages() {
        cli::pipeline_stages s;
        s.read = [this](int16_t *p, long frames) -> long {
            const long r = reads++;
            if (r == fail_read_at) return -1;
            if (r >= blocks) return 0;
            const long n = 1 + (r * 37) % frames;
            for (long i = 0; i < n * kChannels; ++i) p[i] = next++;
            return n;
        };
        s.process = [](int16_t *p, long frames) {
            for (long i = 0; i < frames * kChannels; ++i) p[i] = static_cast<int16_t>(p[i] * 2);
        };
        s.write = [this](const int16_t *p, long frames) {
            if (writes++ == fail_write_at) return false;
            if (jitter() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            written.insert(written.end(), p, p + frames * kChannels);
            return true;
        };
        return s;
    }
    // What the writer should have seen from the first `n` reads.
    [[nodiscard]] std::vector<int16_t> expected(long n) const {
        std::vector<int16_t> e;
        int16_t v = 0;
        for (long r = 0; r < n; ++r) {
            const long frames = 1 + (r * 37) % kBlock;
            for (long i = 0; i < frames * kChannels; ++i) e.push_back(static_cast<int16_t>(v++ * 2));
        }
        return e;
    }
};

TEST(EqPipeline, EveryBlockInOrder) {
    for (long blocks : {0L, 1L, 3L, 4L, 5L, 500L}) {
        counting_stream s{blocks};
        EXPECT_TRUE(cli::run_pipeline(s.stages(), kBlock, kChannels)) << blocks;
        EXPECT_EQ(s.written, s.expected(blocks)) << blocks;
    }
}

// What came before a failed read is still written (the tool reports, for
// example, the whole frames before a cut-off one).
TEST(EqPipeline, FailedReadKeepsWhatCameBefore) {
    for (long at : {0L, 1L, 7L, 200L}) {
        counting_stream s{1000};
        s.fail_read_at = at;
        EXPECT_FALSE(cli::run_pipeline(s.stages(), kBlock, kChannels)) << at;
        EXPECT_EQ(s.written, s.expected(at)) << at;
        EXPECT_EQ(s.reads.load(), at + 1);
    }
}

// A failed write stops the reader soon after, with nothing left waiting.
TEST(EqPipeline, FailedWriteStopsTheStream) {
    for (long at : {0L, 2L, 300L}) {
        counting_stream s{100000};
        s.fail_write_at = at;
        EXPECT_FALSE(cli::run_pipeline(s.stages(), kBlock, kChannels)) << at;
        EXPECT_EQ(s.written, s.expected(at)) << at;
        EXPECT_LE(s.reads.load(), at + 1 + 4) << at;  // at most the ring ahead
    }
}

// A stage that throws (memory running out on the reader or the writer
// thread) ends the run, and the exception reaches the caller's thread
// instead of ending the process.
TEST(EqPipeline, AThrowingStageEndsTheRunOnTheCallersThread) {
    for (const char *stage : {"read", "process", "write"}) {
        counting_stream s{100};
        cli::pipeline_stages st = s.stages();
        const std::string which = stage;
        auto thrower = [](auto inner) {
            return [inner, n = 0](auto... a) mutable {
                if (++n == 3) throw std::bad_alloc();
                return inner(a...);
            };
        };
        if (which == "read") st.read = thrower(st.read);
        if (which == "process") st.process = thrower(st.process);
        if (which == "write") st.write = thrower(st.write);
        bool cancelled = false;
        st.cancel_read = [&] { cancelled = true; };
        EXPECT_THROW(cli::run_pipeline(st, kBlock, kChannels), std::bad_alloc) << stage;
        EXPECT_LE(s.reads.load(), 3 + 4) << stage;
        EXPECT_TRUE(cancelled) << stage;  // a reader waiting for its input is let go
    }
}

}  // namespace
