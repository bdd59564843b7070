// reset and writebuff allocate nothing: every allocation entry point of this
// process is counted while they run.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "tolvane.h"

namespace {
// Constant-initialized, so allocations made by static constructors before main already find a
// valid counter.
std::atomic<long> g_allocations{0};
}

void *operator new(std::size_t n) {
    ++g_allocations;
    // malloc(0) may return null, which would look like a failure here, so a zero-byte request asks
    // for one byte.
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards without counting; the scalar form adds the one.
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
// Every delete form ends in free because every new form above takes its memory from malloc.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_SANITIZED 1
#endif
#endif

#if defined(TOLVANE_SANITIZED)
// A sanitizer owns the C allocator; it reports every allocation to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                                         void (*)(const volatile void *));
namespace {
void count_malloc(const volatile void *, std::size_t) { ++g_allocations; }
void ignore_free(const volatile void *) {}
// Exists for its initializer, which installs the hooks during static initialization, before main
// runs.
[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
}  // namespace
#elif defined(__GLIBC__)
// glibc lets a program interpose the C allocator as well.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
// Calling std::malloc here would recurse into this function, so the request goes to glibc's own
// entry point.
extern "C" void *malloc(std::size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
extern "C" void *calloc(std::size_t n, std::size_t m) {
    ++g_allocations;
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, std::size_t n) {
    ++g_allocations;
    return __libc_realloc(p, n);
}
#endif

int main() {
    // 4096 stereo frames of 16-bit samples fill 4 * 4096 = 16384 bytes; the extra byte goes with
    // the mono run that starts at offset 1.
    std::vector<unsigned char> buffer(4 * 4096 + 1);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131);
    tolv3 l{};
    tolv3 r{};
    l.lowcoef = r.lowcoef = 30000;
    l.highcoef = r.highcoef = 70000;
    l.lowgain = l.midgain = l.highgain = r.lowgain = r.midgain = r.highgain = 100000;

    // Read after the buffer exists, so its allocation stays out of the difference.
    const long before = g_allocations.load();
    reset(&l, &r);
    for (int order = 0; order <= 5; ++order) {
        // Each order gets a long stereo block, a mono block at an odd address, and a single frame
        // whose two channels share one record.
        writebuff(buffer.data(), 4096, 2, &l, &r, order);
        writebuff(buffer.data() + 1, 4096, 1, &l, &r, order);
        writebuff(buffer.data(), 1, 2, &l, &l, order);
    }
    reset(&l, &l);
    // Taken before the probe and printf, since both may allocate.
    const long during = g_allocations.load() - before;

    // Make sure the counter itself works.
    int *volatile probe = new int(1);
    delete probe;
    // Tests for growth, not for exactly one more: where malloc is interposed, a single new counts
    // in operator new and again in malloc.
    const bool counter_works = g_allocations.load() > before + during;

    std::printf("allocations during reset/writebuff: %ld\n", during);
    // A dead counter would also show zero, so this failure is decided before the result.
    if (!counter_works) {
        std::printf("allocation counter did not count a test allocation\n");
        return 1;
    }
    return during == 0 ? 0 : 1;
}
