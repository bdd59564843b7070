// Blocks whose byte offsets pass 2^31. The first 2 GiB of the buffer are
// one small file mapped again and again (so the test needs little memory),
// followed by a private tail whose samples are checked, and inaccessible
// space on both sides: an offset that wraps in 32 bits lands in the
// reserved space below the buffer and faults instead of corrupting memory.
#include <gtest/gtest.h>

#include <cstdint>

#include "support.h"

#if defined(__linux__) && UINTPTR_MAX > 0xFFFFFFFFU
#  include <sys/mman.h>
#  include <unistd.h>
#  define HAVE_LARGE_MAPPINGS 1
#endif

namespace {

#ifdef HAVE_LARGE_MAPPINGS

constexpr size_t kTwoGiB = size_t{1} << 31;
constexpr size_t kChunk = size_t{4} << 20;   // the file mapped over the first 2 GiB
constexpr size_t kTail = size_t{64} * 1024;  // checked samples past 2^31

class large_buffer {
public:
    large_buffer() {
        const size_t total = kTwoGiB + kTwoGiB + kTail + kTwoGiB;
        void *p = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<unsigned char *>(p);
        total_ = total;
        unsigned char *start = base_ + kTwoGiB;
        fd_ = memfd_create("tolvane-large", 0);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(kChunk)) != 0) return;
        for (size_t at = 0; at < kTwoGiB; at += kChunk) {
            if (mmap(start + at, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0) ==
                MAP_FAILED) {
                return;
            }
        }
        if (mmap(start + kTwoGiB, kTail, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) == MAP_FAILED) {
            return;
        }
        data_ = start;
    }
    ~large_buffer() {
        if (base_ != nullptr) munmap(base_, total_);
        if (fd_ >= 0) close(fd_);
    }
    large_buffer(const large_buffer &) = delete;
    large_buffer &operator=(const large_buffer &) = delete;
    [[nodiscard]] unsigned char *data() const { return data_; }  // null if the machine refused

private:
    unsigned char *base_ = nullptr;
    size_t total_ = 0;
    int fd_ = -1;
    unsigned char *data_ = nullptr;
};

// With lowcoef 1.0, lowgain 0.5 and the other gains 0, order 1 maps every
// sample to itself halved and truncated toward zero, whatever came before.
tolv3 halving_record() { return support::make_record(100000, 0, 50000, 0, 0); }

int16_t halved(int16_t v) { return static_cast<int16_t>(v / 2); }

void check_past_two_gib(int32_t channels) {
#  ifndef NDEBUG
    // A billion samples take minutes unoptimized; the optimized and
    // sanitizer builds run this.
    GTEST_SKIP() << "too slow in an unoptimized build";
#  endif
    large_buffer big;
    if (big.data() == nullptr) GTEST_SKIP() << "cannot map 6 GiB of address space here";
    const size_t stride = static_cast<size_t>(channels) * 2;
    const auto frames = static_cast<int32_t>((kTwoGiB + kTail) / stride);
    ASSERT_GT(static_cast<int64_t>(frames) * static_cast<int64_t>(stride), INT64_C(1) << 31);

    std::mt19937 rng(71);
    unsigned char *tail = big.data() + kTwoGiB;
    const auto block = support::random_block(rng, kTail / 2);
    std::memcpy(tail, block.data(), kTail);
    std::memset(big.data(), 0x55, kChunk);

    tolv3 l = halving_record();
    tolv3 r = halving_record();
    support::guarded_buffer nowhere(0);
    tolv3 *right = channels == 1 ? static_cast<tolv3 *>(nowhere.fault_address()) : &r;
    ASSERT_EQ(writebuff(big.data(), frames, channels, &l, right, 1), 0);

    for (size_t i = 0; i < kTail; i += 2) {
        int16_t in = 0;
        int16_t out = 0;
        std::memcpy(&in, block.data() + i, 2);
        std::memcpy(&out, tail + i, 2);
        ASSERT_EQ(out, halved(in)) << "byte " << kTwoGiB + i << " past the start";
    }
    // Each sample of the shared file was halved hundreds of times.
    for (size_t i = 0; i < kChunk; ++i) ASSERT_EQ(big.data()[i], 0) << "byte " << i;
}

TEST(LargeCounts, MonoPastTwoGiB) { check_past_two_gib(1); }
TEST(LargeCounts, StereoPastTwoGiB) { check_past_two_gib(2); }

#else
TEST(LargeCounts, NeedsSixtyFourBitLinux) { GTEST_SKIP() << "needs 64-bit Linux mappings"; }
#endif

}  // namespace
