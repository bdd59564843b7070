#include "stated_length.h"

#include <cstring>
#include <string>

namespace tolvane::cli {

namespace {

uint64_t le(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint64_t be(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// A 32-bit size a streaming writer leaves: 0, all ones, or as big as a
// signed size goes (0x7F000000 and up, as sox writes).
bool placeholder32(uint64_t v) {
    return v == 0 || v == 0xFFFFFFFFU || (v >= 0x7F000000U && v <= 0x7FFFFFFFU);
}

// Also as big as a signed size goes, as ffmpeg writes to a pipe.
bool placeholder64(uint64_t v) { return v == 0 || v == ~uint64_t{0} || v == ~uint64_t{0} >> 1; }

// Where a placeholder stands: the audio data starts there, its end is not said.
stated_length unstated_at(uint64_t start) {
    stated_length s;
    s.data_start = start;
    return s;
}

stated_length ends_at(uint64_t start, uint64_t bytes, uint64_t frame_bytes) {
    stated_length s;
    s.stated = true;
    s.data_start = start;
    s.data_end = start + bytes;
    s.frame_bytes = frame_bytes;
    return s;
}

// RIFF (little-endian), RIFX (big-endian) and RF64 WAV.
stated_length riff_length(const header_reader &read, bool big, bool rf64) {
    unsigned char h[28];
    uint64_t ds64_data = 0;
    uint64_t block_align = 0;
    uint16_t tag = 0;
    int64_t fact = -1;
    uint64_t at = 12;
    // Every chunk up to the audio, however many: each step moves on.
    for (;;) {
        if (read(at, h, 8) != 8) return {};
        const uint64_t size = big ? be(h + 4, 4) : le(h + 4, 4);
        if (std::memcmp(h, "ds64", 4) == 0 && read(at + 8, h, 16) == 16) ds64_data = le(h + 8, 8);
        if (std::memcmp(h, "fact", 4) == 0 && size >= 4 && read(at + 8, h, 4) == 4) {
            const uint64_t v = big ? be(h, 4) : le(h, 4);
            fact = placeholder32(v) ? -1 : static_cast<int64_t>(v);
            if (read(at, h, 8) != 8) return {};
        }
        if (std::memcmp(h, "fmt ", 4) == 0 && read(at + 8, h, 16) == 16) {
            tag = static_cast<uint16_t>(big ? be(h, 2) : le(h, 2));
            block_align = big ? be(h + 12, 2) : le(h + 12, 2);
            // fmt comes back for the data chunk
            if (read(at, h, 8) != 8) return {};
        }
        if (std::memcmp(h, "data", 4) == 0) {
            // PCM, float, and the extensible format over either.
            const bool linear = tag == 1 || tag == 3 || tag == 0xFFFE;
            const uint64_t frame = linear ? block_align : 0;
            const bool wide = rf64 && size == 0xFFFFFFFFU;
            stated_length s =
                wide ? (placeholder64(ds64_data) ? unstated_at(at + 8) : ends_at(at + 8, ds64_data, frame))
                     : (placeholder32(size) ? unstated_at(at + 8) : ends_at(at + 8, size, frame));
            // IMA and Microsoft ADPCM
            if (tag == 0x11 || tag == 0x02) s.fact_frames = fact;
            return s;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Sony Wave64: 16-byte chunk GUIDs and 64-bit sizes that count the header.
stated_length w64_length(const header_reader &read) {
    static const unsigned char kGuidTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    unsigned char h[40];
    uint64_t block_align = 0;
    uint16_t tag = 0;
    uint64_t at = 40;
    for (;;) {
        if (read(at, h, 24) != 24) return {};
        const uint64_t size = le(h + 16, 8);
        const bool ours = std::memcmp(h + 4, kGuidTail, sizeof kGuidTail) == 0;
        if (ours && std::memcmp(h, "fmt ", 4) == 0) {
            unsigned char f[16];
            if (read(at + 24, f, 16) != 16) return {};
            tag = static_cast<uint16_t>(le(f, 2));
            block_align = le(f + 12, 2);
        }
        if (ours && std::memcmp(h, "data", 4) == 0) {
            if (placeholder64(size) || size < 24) return unstated_at(at + 24);
            const bool linear = tag == 1 || tag == 3 || tag == 0xFFFE;
            return ends_at(at + 24, size - 24, linear ? block_align : 0);
        }
        if (size < 24) return {};
        at += (size + 7) & ~uint64_t{7};
    }
    return {};
}

// AIFF and AIFC: COMM gives the frame count; the samples start in SSND
// after its offset field.
stated_length aiff_length(const header_reader &read, bool aifc) {
    unsigned char h[26];
    int64_t frames = -1;
    uint64_t frame_bytes = 0;
    bool rate_not_finite = false;
    uint64_t at = 12;
    for (;;) {
        if (read(at, h, 8) != 8) return {};
        const uint64_t size = be(h + 4, 4);
        if (std::memcmp(h, "COMM", 4) == 0) {
            if (read(at + 8, h, 22) < 18) return {};
            const uint64_t channels = be(h, 2);
            frames = static_cast<int64_t>(be(h + 2, 4));
            const uint64_t bits = be(h + 6, 2);
            const bool pcm = !aifc || std::memcmp(h + 18, "NONE", 4) == 0 ||
                             std::memcmp(h + 18, "twos", 4) == 0 || std::memcmp(h + 18, "sowt", 4) == 0;
            frame_bytes = pcm ? channels * ((bits + 7) / 8) : 0;
            // An 80-bit float whose exponent bits are all set.
            rate_not_finite = (be(h + 8, 2) & 0x7FFF) == 0x7FFF;
        }
        if (std::memcmp(h, "SSND", 4) == 0) {
            unsigned char o[4];
            if (placeholder32(size) || size < 8 || read(at + 8, o, 4) != 4) {
                stated_length none = unstated_at(at + 16);
                none.rate_not_finite = rate_not_finite;
                return none;
            }
            const uint64_t start = at + 16 + be(o, 4);
            // COMM's count where the encoding gives a size per frame, the
            // chunk's size for the others.
            stated_length s = frames >= 0 && frame_bytes > 0
                                  ? ends_at(start, static_cast<uint64_t>(frames) * frame_bytes, frame_bytes)
                                  : ends_at(start, size - 8 - be(o, 4), 0);
            s.rate_not_finite = rate_not_finite;
            return s;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Sun/NeXT AU, either byte order.
stated_length au_length(const unsigned char *h, bool big) {
    const auto field = [&](int at) { return big ? be(h + at, 4) : le(h + at, 4); };
    const uint64_t offset = field(4);
    const uint64_t size = field(8);
    const uint64_t encoding = field(12);
    const uint64_t channels = field(20);
    if (size == 0xFFFFFFFFU) return {};  // the format's "unknown"
    static const int kBytes[] = {0, 1, 1, 2, 3, 4, 4, 8};
    const uint64_t sample = encoding < 8 ? static_cast<uint64_t>(kBytes[encoding]) : encoding == 27 ? 1 : 0;
    return ends_at(offset, size, sample * channels);
}

// Core Audio Format: 64-bit chunk sizes; the data chunk starts with a
// 4-byte edit count, and -1 means "up to the end of the file".
stated_length caf_length(const header_reader &read) {
    unsigned char h[32];
    uint64_t frame_bytes = 0;
    uint64_t at = 8;
    for (;;) {
        if (read(at, h, 12) != 12) return {};
        const uint64_t size = be(h + 4, 8);
        if (std::memcmp(h, "desc", 4) == 0 && read(at + 12, h, 32) == 32) {
            const bool lpcm = std::memcmp(h + 8, "lpcm", 4) == 0;
            frame_bytes = lpcm ? be(h + 16, 4) : 0;
            if (read(at, h, 12) != 12) return {};
        }
        if (std::memcmp(h, "data", 4) == 0) {
            if (size == ~uint64_t{0} || size < 4) return unstated_at(at + 16);
            return ends_at(at + 16, size - 4, frame_bytes);
        }
        if (size > (uint64_t{1} << 62)) return {};
        at += 12 + size;
    }
    return {};
}

}  // namespace

int64_t stated_length::frames_in(uint64_t bytes) const {
    if (frame_bytes == 0) return -1;
    const uint64_t end = bytes < data_end ? bytes : data_end;
    return end <= data_start ? 0 : static_cast<int64_t>((end - data_start) / frame_bytes);
}

stated_length read_stated_length(const header_reader &read) {
    unsigned char h[24];
    if (read(0, h, sizeof h) != sizeof h) return {};
    const std::string magic(reinterpret_cast<const char *>(h), 4);
    const bool wave = std::memcmp(h + 8, "WAVE", 4) == 0;
    if (magic == "RIFF" && wave) return riff_length(read, false, false);
    if (magic == "RIFX" && wave) return riff_length(read, true, false);
    if ((magic == "RF64" || magic == "BW64") && wave) return riff_length(read, false, true);
    if (magic == "riff" && std::memcmp(h + 4, "\x2E\x91\xCF\x11", 4) == 0) return w64_length(read);
    if (magic == "FORM" && std::memcmp(h + 8, "AIFF", 4) == 0) return aiff_length(read, false);
    if (magic == "FORM" && std::memcmp(h + 8, "AIFC", 4) == 0) return aiff_length(read, true);
    if (magic == ".snd") return au_length(h, true);
    if (magic == "dns.") return au_length(h, false);
    if (magic == "caff") return caf_length(read);
    return {};
}

}  // namespace tolvane::cli
