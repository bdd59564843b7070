// Reads a fuzz input front to back; past its end every read gives zeros, so
// a target can ask for as many values as it likes whatever the input size.
#ifndef TOLVANE_FUZZ_BYTE_READER_H
#define TOLVANE_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvane::fuzz {

struct byte_reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t half() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t word() { return half() | (static_cast<uint32_t>(half()) << 16); }
    // Any bit pattern: NaNs with payloads, infinities, denormals.
    float any_float() {
        const uint32_t w = word();
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
};

}  // namespace tolvane::fuzz

#endif
