/*
 * Counts the process's allocations by replacing the global operator new and, under a sanitizer or
 * glibc, by watching the C allocator too. Every route adds to one atomic total, which is never
 * reset, so a caller compares two readings. One new may add more than one, because the operator
 * calls malloc, which can be counted itself; a difference of zero is therefore exact, a larger one
 * is not a number of requests.
 */
#include "alloc_counter.h"
#include "sanitizers.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
}

void *operator new(std::size_t n) {
    ++g_allocations;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    ++g_allocations;
    // Failure reaches the caller as null instead of an exception, and the attempt is still
    // counted.
    return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

#if defined(TOLVANE_SANITIZED)
// A sanitizer owns the C allocator; it reports every allocation to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                                         void (*)(const volatile void *));
namespace {
void count_malloc(const volatile void *, std::size_t) { ++g_allocations; }
void ignore_free(const volatile void *) {}
[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
}  // namespace
#elif defined(__GLIBC__)
// glibc lets a program interpose the C allocator as well.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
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
    // Counted even when the block is resized in place.
    return __libc_realloc(p, n);
}
#endif

long alloc_counter::count() { return g_allocations.load(); }
