/*
 * Decides from a file's opening bytes whether MPEG audio begins there and what frame count its
 * first frame states. A tag at the start is measured and skipped, then up to 8192 bytes from
 * behind it are read into one buffer that the later checks share. Free format is tried first,
 * because the header parser turns down its bitrate index of 0; otherwise two headers must stand
 * exactly as far apart as the first one's computed length.
 */
#include "mpeg_frames.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace tolvane::cli {

namespace {

struct frame_header {
    int version = 0;  // 1, 2, or 25 for MPEG 2.5
    int layer = 0;
    bool crc = false;
    bool mono = false;
    long length = 0;  // bytes, header included
};

// The 4-byte header at `p`, or a length of 0 when it is none.
frame_header parse(const unsigned char *p) {
    frame_header h;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return h;
    const int version_bits = (p[1] >> 3) & 3;
    const int layer_bits = (p[1] >> 1) & 3;
    const int bitrate_index = p[2] >> 4;
    const int rate_index = (p[2] >> 2) & 3;
    // Reserved values and free format (bitrate index 0) stop here, which also keeps the table
    // indexes below in range.
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return h;
    h.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
    h.layer = 4 - layer_bits;
    h.crc = (p[1] & 1) == 0;
    h.mono = (p[3] >> 6) == 3;
    static const int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    const int rate = kRates[rate_index] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    const long kbps = kBitrates[h.version == 1 ? 0 : 1][h.layer - 1][bitrate_index];
    const int padding = (p[2] >> 1) & 1;
    if (h.layer == 1) {
        h.length = (12000 * kbps / rate + padding) * 4;
    } else {
        // MPEG 2 and 2.5 layer 3 frames hold 576 samples, not 1152, hence half the factor. MPEG 1
        // layer 3 at 128 kbps and 44100 Hz gives 144000 * 128 / 44100 = 417 bytes, 418 with
        // padding.
        const long per = h.layer == 3 && h.version != 1 ? 72000 : 144000;
        h.length = per * kbps / rate + padding;
    }
    return h;
}

// The frame count of a Xing or Info header in the first frame, or of a
// VBRI header; -1 when there is none.
int64_t stated_frames(const unsigned char *frame, size_t n, const frame_header &h) {
    const auto be32 = [](const unsigned char *p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    // The Xing header follows the side information, whose size depends on version and channels: 4
    // + 32 = 36 for MPEG 1 stereo without a CRC.
    const size_t side = h.version == 1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    const size_t xing = 4 + (h.crc ? 2 : 0) + side;
    if (h.layer == 3 && xing + 12 <= n &&
        (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        // Flag bit 0 says whether the frame count field is there at all.
        return (be32(frame + xing + 4) & 1) ? static_cast<int64_t>(be32(frame + xing + 8)) : -1;
    }
    if (36 + 18 <= n && std::memcmp(frame + 36, "VBRI", 4) == 0) return be32(frame + 36 + 14);
    return -1;
}

// A free-format stream (its frames' length in no header): the next frame
// has the same header, but for the padding bit.
bool free_format(const unsigned char *p, size_t n, mpeg_start &s) {
    // With the bitrate index forced to 1, parse() can vet the other fields; the length it computes
    // means nothing here.
    unsigned char h[4] = {p[0], p[1], static_cast<unsigned char>(p[2] | 0x10), p[3]};  // any bitrate
    if ((p[2] >> 4) != 0 || parse(h).length == 0) return false;
    for (size_t i = 4; i + 4 <= n; ++i) {
        if (p[i] == p[0] && p[i + 1] == p[1] && (p[i + 2] & 0xFD) == (p[2] & 0xFD) && p[i + 3] == p[3]) {
            s.found = true;
            s.layer = parse(h).layer;
            return true;
        }
    }
    return false;
}

}  // namespace

size_t tag_length(const unsigned char *p, size_t n) {
    if (n >= 10 && std::memcmp(p, "ID3", 3) == 0 && p[3] != 0xFF && p[4] != 0xFF &&
        ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0) {
        // Seven bits count in each size byte: 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the tag takes
        // 267 bytes, or 277 with a footer.
        const size_t body = size_t{p[6]} << 21 | size_t{p[7]} << 14 | size_t{p[8]} << 7 | p[9];
        return 10 + body + ((p[5] & 0x10) ? 10 : 0);
    }
    if (n >= 3 && std::memcmp(p, "TAG", 3) == 0) return 128;
    return 0;
}

mpeg_start read_mpeg_start(const mpeg_bytes &read) {
    mpeg_start s;
    unsigned char id3[10];
    const uint64_t at = read(0, id3, sizeof id3) == sizeof id3 ? tag_length(id3, sizeof id3) : 0;
    // `at` is tested first, so after a short read the unset bytes of `id3` are not looked at.
    s.tagged = at > 0 && id3[0] == 'I';
    std::vector<unsigned char> b(8192);
    const size_t n = read(at, b.data(), b.size());
    if (n < 4) return s;
    if (free_format(b.data(), n, s)) return s;
    const frame_header first = parse(b.data());
    // The second header must lie whole in the buffer, since parse() reads four bytes without a
    // bound of its own.
    if (first.length == 0 || static_cast<size_t>(first.length) + 4 > n) return s;
    const frame_header second = parse(b.data() + first.length);
    if (second.length == 0 || second.version != first.version || second.layer != first.layer) return s;
    s.found = true;
    s.layer = first.layer;
    s.stated_frames = stated_frames(b.data(), static_cast<size_t>(first.length), first);
    return s;
}

mpeg_start read_mpeg_start(int fd) {
    return read_mpeg_start([fd](uint64_t at, unsigned char *p, size_t n) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
        // A failed read counts as no bytes, which ends as "not found".
        return got < 0 ? size_t{0} : static_cast<size_t>(got);
    });
}

}  // namespace tolvane::cli
