// The page structure of an Ogg file, read from its bytes: where each link
// of a chain starts and ends (`cat a.ogg b.ogg`), the format each link's
// first packet gives, and the first page that is damaged (no capture
// pattern, a checksum that does not match) or missing (a stream that ends
// without its last page), which a decoder would pass over in silence.
#ifndef TOLVANE_EQ_SOURCES_OGG_PAGES_H
#define TOLVANE_EQ_SOURCES_OGG_PAGES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::cli {

struct ogg_link {
    uint64_t start = 0, end = 0;  // bytes
    int rate = 0;                 // as decoded (Opus: 48000), 0 when unknown
    int channels = 0;
};

struct ogg_scan {
    std::vector<ogg_link> links;  // empty when the input does not start with a page
    std::string problem;          // the first damage or cut, or ""
    bool before_audio = false;    // that problem leaves a stream without its headers
};

// Up to `n` bytes at `at` into `p`; how many there were.
using ogg_bytes = std::function<size_t(uint64_t at, unsigned char *p, size_t n)>;

// `stream`: the bytes came through a pipe, and a cut is named as a
// stream's.
ogg_scan scan_ogg(const ogg_bytes &read, uint64_t size, bool stream);

// The checksum of an Ogg page (its own field taken as zero).
uint32_t ogg_crc(const unsigned char *page, size_t n);

}  // namespace tolvane::cli

#endif
