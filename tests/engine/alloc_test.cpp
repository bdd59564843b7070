// reset and writebuff allocate nothing: every allocation entry point of this
// process is counted while they run.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "alloc_counter.h"
#include "tolvane.h"

int main() {
    // 4096 stereo frames of two 16-bit samples take 16384 bytes; the extra byte leaves room for
    // the call that starts at an odd address.
    std::vector<unsigned char> buffer(4 * 4096 + 1);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131);
    tolv3 l{};
    tolv3 r{};
    l.lowcoef = r.lowcoef = 30000;
    l.highcoef = r.highcoef = 70000;
    l.lowgain = l.midgain = l.highgain = r.lowgain = r.midgain = r.highgain = 100000;

    const long before = alloc_counter::count();
    reset(&l, &r);
    // 0 and 5 lie outside the orders 1 to 4 that the design code accepts; they must not allocate
    // either.
    for (int order = 0; order <= 5; ++order) {
        writebuff(buffer.data(), 4096, 2, &l, &r, order);
        writebuff(buffer.data() + 1, 4096, 1, &l, &r, order);
        writebuff(buffer.data(), 1, 2, &l, &l, order);
    }
    reset(&l, &l);
    const long during = alloc_counter::count() - before;

    // Make sure the counter itself works.
    int *volatile probe = new int(1);
    delete probe;
    // The volatile pointer keeps the compiler from dropping the new and delete pair. Both counts
    // are read before printf, which may allocate for itself.
    const bool counter_works = alloc_counter::count() > before + during;

    std::printf("allocations during reset/writebuff: %ld\n", during);
    if (!counter_works) {
        std::printf("allocation counter did not count a test allocation\n");
        return 1;
    }
    return during == 0 ? 0 : 1;
}
