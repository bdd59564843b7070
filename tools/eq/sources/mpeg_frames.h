// MPEG audio frames, read from the bytes: whether a file starts with MPEG
// audio (after an ID3v2 tag), and the frame count its Xing, Info or VBRI
// header states, which a cut file falls short of.
#ifndef TOLVANE_EQ_SOURCES_MPEG_FRAMES_H
#define TOLVANE_EQ_SOURCES_MPEG_FRAMES_H

#include <cstdint>

namespace tolvane::cli {

struct mpeg_start {
    bool found = false;          // two valid frame headers in a row
    int layer = 3;               // 1, 2 or 3
    int64_t stated_frames = -1;  // from a Xing, Info or VBRI header, or -1
};

// Looks at the file on `fd` (with pread).
mpeg_start read_mpeg_start(int fd);

}  // namespace tolvane::cli

#endif
