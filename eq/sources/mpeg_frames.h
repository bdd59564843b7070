// MPEG audio frames, read from the bytes: whether a file starts with MPEG
// audio (after an ID3v2 tag), the frame count its Xing, Info or VBRI
// header states, which a cut file falls short of, and the tags that may
// sit between the frames of joined files.
#ifndef TOLVANE_EQ_SOURCES_MPEG_FRAMES_H
#define TOLVANE_EQ_SOURCES_MPEG_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolvane::cli {

struct mpeg_start {
    bool found = false;          // two valid frame headers in a row
    bool tagged = false;         // behind an ID3v2 tag
    int layer = 3;               // 1, 2 or 3
    int64_t stated_frames = -1;  // from a Xing, Info or VBRI header, or -1
};

// Up to `n` bytes at `at` into `p`; how many there were.
using mpeg_bytes = std::function<size_t(uint64_t at, unsigned char *p, size_t n)>;

// Looks at the first bytes of a file or stream.
mpeg_start read_mpeg_start(const mpeg_bytes &read);
// Looks at the file on `fd` (with pread).
mpeg_start read_mpeg_start(int fd);

// The length of the ID3v2 or ID3v1 tag that starts `n` bytes at `p` (a
// tag's start is enough), or 0 when none does.
size_t tag_length(const unsigned char *p, size_t n);

}  // namespace tolvane::cli

#endif
