/*
 * Provides memory that faults when a test runs off its edge, and a level meter for sine waves. The
 * buffer reserves an inaccessible range, opens only its middle pages and places the data against
 * one of the guards. The meter is a plain function with no state.
 */
#include "support.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace support {

namespace {
size_t page_size() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}
}  // namespace

guarded_buffer::guarded_buffer(size_t bytes, placement where) : size_(bytes) {
    const size_t page = page_size();
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages give a body of 8192 and a total of
    // 16384.
    const size_t body = (bytes + page - 1) / page * page;
    total_ = body + 2 * page;
#ifdef _WIN32
    base_ = static_cast<unsigned char *>(VirtualAlloc(nullptr, total_, MEM_RESERVE, PAGE_NOACCESS));
    if (base_ == nullptr ||
        (body != 0 && VirtualAlloc(base_ + page, body, MEM_COMMIT, PAGE_READWRITE) == nullptr)) {
        throw std::runtime_error("VirtualAlloc failed");
    }
#else
    void *p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char *>(p);
    if (body != 0 && mprotect(base_ + page, body, PROT_READ | PROT_WRITE) != 0) {
        throw std::runtime_error("mprotect failed");
    }
#endif
    // Ending at the guard puts the slack in front, so 5000 bytes start 3192 into the body. Zero
    // bytes leave no body, and data_ then points at the trailing guard.
    data_ = where == end_at_guard ? base_ + page + body - bytes : base_ + page;
}

guarded_buffer::~guarded_buffer() {
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, total_);
#endif
}

double sine_amplitude(const int16_t *x, size_t n, double w) {
    double cc = 0;
    double ss = 0;
    double cs = 0;
    double xc = 0;
    double xs = 0;
    for (size_t i = 0; i < n; ++i) {
        const double c = std::cos(w * static_cast<double>(i));
        const double s = std::sin(w * static_cast<double>(i));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    // Solves the 2x2 normal equations by Cramer's rule; this needs at least two samples and w away
    // from multiples of pi.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    return std::sqrt(a * a + b * b);
}

}  // namespace support
