// Which sanitizer a test is built with, as GCC and clang each say it:
// TOLVANE_ADDRESS_SANITIZED for AddressSanitizer, TOLVANE_SANITIZED for it
// or ThreadSanitizer. The tools the tests run are built the same way.
#ifndef TOLVANE_TESTS_SANITIZERS_H
#define TOLVANE_TESTS_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#  define TOLVANE_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define TOLVANE_ADDRESS_SANITIZED 1
#  endif
#endif

#if defined(TOLVANE_ADDRESS_SANITIZED) || defined(__SANITIZE_THREAD__)
#  define TOLVANE_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define TOLVANE_SANITIZED 1
#  endif
#endif

// Why the tools of this build cannot be run under the address-space limits
// the tests set (ulimit -v), or nullptr when they can: a sanitizer reserves
// more than the limit, and an unoptimized build maps other amounts than the
// limits are set for.
inline const char *memory_limits_unfit() {
#if defined(TOLVANE_SANITIZED)
    return "a sanitizer reserves more address space than the limit";
#elif !defined(__OPTIMIZE__)
    return "an unoptimized build maps other amounts than the limits are set for";
#else
    return nullptr;
#endif
}

#endif
