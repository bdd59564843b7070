// Many threads equalize their own streams at once, each changing order,
// parameters and rounding mode between blocks; every stream must come out
// exactly as when the same calls run one after another. Run under
// ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support.h"

namespace {

constexpr int kThreads = 12;
constexpr int kBlocks = 400;

// One thread's work: its records, its buffer and the calls it makes.
struct stream {
    tolv3 left;
    tolv3 right;
    std::vector<unsigned char> samples;
    struct call {
        size_t start;  // byte offset into samples
        int32_t frames;
        int32_t channels;
        int32_t order;
        bool shared;  // stereo with left == right
        int32_t lowcoef, highcoef, lowgain;
        int rounding;
    };
    std::vector<call> calls;
};

stream make_stream(uint32_t seed) {
    std::mt19937 rng(seed);
    const auto modes = support::rounding_modes();
    stream s;
    s.left = support::random_record(rng, false);
    s.right = support::random_record(rng, false);
    size_t at = 0;
    for (int b = 0; b < kBlocks; ++b) {
        stream::call c{};
        c.channels = 1 + static_cast<int32_t>(rng() % 2);
        c.frames = static_cast<int32_t>(rng() % 1000);
        c.order = static_cast<int32_t>(rng() % 6);  // 0 and 5 included: ignored calls
        c.shared = rng() % 5 == 0;
        c.lowcoef = support::random_param(rng);
        c.highcoef = support::random_param(rng);
        c.lowgain = support::random_param(rng);
        c.rounding = modes[rng() % modes.size()].mode;
        c.start = at + rng() % 2;  // odd starts too
        at = c.start + static_cast<size_t>(c.frames * c.channels * 2);
        s.calls.push_back(c);
    }
    s.samples = support::random_block(rng, at / 2 + 1);
    return s;
}

void run(stream &s) {
    for (const stream::call &c : s.calls) {
        support::scoped_rounding mode(c.rounding);
        s.left.lowcoef = c.lowcoef;
        s.left.highcoef = c.highcoef;
        s.right.lowgain = c.lowgain;
        tolv3 *right = c.shared ? &s.left : &s.right;
        writebuff(s.samples.data() + c.start, c.frames, c.channels, &s.left, right, c.order);
    }
}

TEST(Threads, ConcurrentStreamsEqualSerialOnes) {
    std::vector<stream> serial;
    std::vector<stream> parallel;
    for (int t = 0; t < kThreads; ++t) serial.push_back(make_stream(1000 + t));
    parallel = serial;
    for (stream &s : serial) run(s);

    // All threads start together so their calls really overlap.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (stream &s : parallel) {
        threads.emplace_back([&s, &ready] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            run(s);
            reset(&s.left, &s.right);
            run(s);
        });
    }
    for (std::thread &t : threads) t.join();

    // The threads ran each stream twice with a reset in between.
    for (stream &s : serial) {
        reset(&s.left, &s.right);
        run(s);
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(parallel[t].samples, serial[t].samples) << "thread " << t;
        EXPECT_TRUE(support::same_bytes(parallel[t].left, serial[t].left)) << "thread " << t;
        EXPECT_TRUE(support::same_bytes(parallel[t].right, serial[t].right)) << "thread " << t;
    }
}

}  // namespace
