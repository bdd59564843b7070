/*
 * Walks an Ogg file page by page, checking checksums and page numbers, and records where the links
 * of a chain lie and the first problem met. The run loop reads a page into a shared buffer and
 * passes a good one to the page handler, which keeps the list of open streams; after a damaged one
 * it searches for the next capture pattern. Pages have to be handled in file order, as the page
 * number a stream expects and the header packets it still lacks carry over from one page to the
 * next.
 */
#include "ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvane::cli {

namespace {

constexpr size_t kHeader = 27;                  // up to the segment count
constexpr unsigned char kFirst = 2, kLast = 4;  // header type flags

const std::array<uint32_t, 256> &crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            // Each entry is its index byte pushed through eight shifts, top bit first: for 1 the
            // bit reaches the top after seven, and the eighth leaves the polynomial itself,
            // 0x04C11DB7.
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000U) ? (r << 1) ^ 0x04C11DB7U : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The rate and channel count a stream's first packet gives, and how many
// header packets come before its audio.
int read_format(const unsigned char *p, size_t n, ogg_link &link) {
    // Sixteen bytes reach to the end of the rate field. The packet counts returned include this
    // first packet, which on_page() then counts off with the rest.
    if (n >= 16 && p[0] == 1 && std::memcmp(p + 1, "vorbis", 6) == 0) {
        link.channels = p[11];
        link.rate = static_cast<int>(le32(p + 12));
        return 3;
    }
    if (n >= 19 && std::memcmp(p, "OpusHead", 8) == 0) {
        link.channels = p[9];
        link.rate = 48000;  // what Opus decodes at, whatever it was made from
        return 2;
    }
    // For an unknown format no headers are awaited, so a later problem does not count as before
    // the audio on its account.
    return 0;
}

struct stream_state {
    uint32_t serial = 0;
    uint32_t next_page = 0;  // its pages are numbered
    int headers_left = 0;    // header packets still to come
};

std::string at(uint64_t byte) { return "byte " + std::to_string(byte); }

// Reads the pages one after another.
class scanner {
public:
    scanner(const ogg_bytes &read, uint64_t size, bool stream) : read_(read), size_(size), stream_(stream) {}
    ogg_scan run();

private:
    // `cut` is a page that starts properly but runs past the last byte; `none` means no bytes at
    // that position.
    enum class page { ok, damaged, cut, none };
    page read_page(uint64_t pos, uint64_t &next);
    uint64_t find_capture(uint64_t from);
    // The first problem is the one named; one before a stream's headers
    // are complete leaves nothing of it to decode.
    void problem(const std::string &why) {
        if (!out_.problem.empty()) return;
        out_.problem = why;
        out_.before_audio =
            std::any_of(open_.begin(), open_.end(), [](const stream_state &s) { return s.headers_left > 0; });
    }
    void on_page(uint64_t pos);
    [[nodiscard]] std::string cut() const {
        return stream_ ? "the stream is cut short" : "the file is truncated";
    }
    void begin_link(uint64_t pos);

    // Held by reference: the callback must outlive the scanner.
    const ogg_bytes &read_;
    uint64_t size_;
    bool stream_;
    ogg_scan out_;
    std::vector<unsigned char> page_;
    std::vector<stream_state> open_;  // the streams begun and not yet ended
    bool data_seen_ = false;          // a page after the link's first pages
};

// Takes two reads: the header with the largest possible segment table, then the body. `next` is
// set only when the whole page was there, and `page_` keeps the bytes for on_page().
scanner::page scanner::read_page(uint64_t pos, uint64_t &next) {
    page_.resize(kHeader + 255);
    const size_t got = read_(pos, page_.data(), page_.size());
    if (got < 4 || std::memcmp(page_.data(), "OggS", 4) != 0) return got == 0 ? page::none : page::damaged;
    if (got < kHeader || got < kHeader + page_[26]) return page::cut;
    size_t body = 0;
    // The segment sizes add up to the body: 255, 255 and 10 make 520 bytes.
    for (size_t i = 0; i < page_[26]; ++i) body += page_[kHeader + i];
    const size_t head = kHeader + page_[26];
    page_.resize(head + body);
    if (read_(pos + head, page_.data() + head, body) < body) return page::cut;
    next = pos + head + body;
    return page_[4] == 0 && le32(page_.data() + 22) == ogg_crc(page_.data(), page_.size()) ? page::ok
                                                                                           : page::damaged;
}

uint64_t scanner::find_capture(uint64_t from) {
    // Blocks overlap by three bytes, so a pattern that begins on the last byte of one 65536-byte
    // step is still found.
    std::vector<unsigned char> b(65536 + 3);
    for (uint64_t pos = from; pos < size_; pos += 65536) {
        const size_t got = read_(pos, b.data(), b.size());
        for (size_t i = 0; i + 4 <= got; ++i) {
            if (std::memcmp(b.data() + i, "OggS", 4) == 0) return pos + i;
        }
        if (got < b.size()) break;
    }
    return size_;
}

void scanner::begin_link(uint64_t pos) {
    // A link ends where the next begins; run() sets the end of the last one.
    if (!out_.links.empty()) out_.links.back().end = pos;
    out_.links.emplace_back();
    out_.links.back().start = pos;
    data_seen_ = false;
}

void scanner::on_page(uint64_t pos) {
    const unsigned char flags = page_[5];
    const uint32_t serial = le32(page_.data() + 14);
    const size_t head = kHeader + page_[26];
    auto open = std::find_if(open_.begin(), open_.end(),
                             [serial](const stream_state &s) { return s.serial == serial; });
    if (flags & kFirst) {
        // Streams that play side by side put their first pages together, ahead of other pages, and
        // so share a link. A first page after those, with a stream still open, means that the
        // earlier link lost its end.
        if (!open_.empty() && data_seen_) {
            problem("the Ogg stream before " + at(pos) +
                    ", where another begins, ends without its last page");
            // Cleared only after problem(), which looks through the open streams for missing
            // headers.
            open_.clear();
        }
        if (open_.empty()) begin_link(pos);
        stream_state s;
        s.serial = serial;
        ogg_link format;
        s.headers_left = read_format(page_.data() + head, page_.size() - head, format);
        // The first stream of a known format gives the link its rate and channels.
        if (out_.links.back().rate == 0) {
            out_.links.back().rate = format.rate;
            out_.links.back().channels = format.channels;
        }
        open_.push_back(s);
        // push_back() may move the elements, so the iterator is taken anew.
        open = open_.end() - 1;
    } else if (open == open_.end()) {
        problem("the Ogg page at " + at(pos) + " belongs to no stream that is open there");
        return;
    } else {
        data_seen_ = true;
    }
    if (le32(page_.data() + 18) != open->next_page)
        problem("the Ogg stream is damaged before " + at(pos) + ": a page is missing");
    open->next_page = le32(page_.data() + 18) + 1;
    for (size_t i = 0; i < page_[26] && open->headers_left > 0; ++i) {
        // A segment of 255 bytes means the packet goes on, perhaps into the next page; a shorter
        // one ends it. Sizes 255, 40, 30 finish two packets.
        if (page_[kHeader + i] < 255) --open->headers_left;  // a packet ends
    }
    if (flags & kLast) open_.erase(open);
}

ogg_scan scanner::run() {
    uint64_t pos = 0;
    uint64_t last = 0;
    while (pos < size_) {
        uint64_t next = pos;
        const page p = read_page(pos, next);
        if (p == page::none) break;
        if (pos == 0 && p != page::ok) {
            // Its first page damaged: nothing decodes.
            begin_link(0);
            // Set directly, as problem() would find no open stream here and leave `before_audio`
            // false.
            out_.problem = "the Ogg page at byte 0 is damaged";
            out_.before_audio = true;
            return out_;
        }
        if (p == page::cut) {
            problem(cut() + ": its last Ogg page (at " + at(pos) +
                    (stream_ ? ") is not whole" : ") is cut short"));
            break;
        }
        if (p == page::damaged) {
            // The search starts one byte on, or it would find the same damaged page for ever. The
            // page's stated length is not used, since that may be what is damaged.
            const uint64_t found = find_capture(pos + 1);
            // Bytes after the last stream has ended are no audio.
            if (found == size_ && open_.empty()) break;
            problem(std::memcmp(page_.data(), "OggS", 4) == 0
                        ? "the Ogg page at " + at(pos) + " is damaged: its checksum does not match"
                        : "the Ogg stream is damaged at " + at(pos) + ": no page starts there");
            pos = found;
            continue;
        }
        last = pos;
        on_page(pos);
        pos = next;
    }
    if (!out_.links.empty()) out_.links.back().end = size_;
    // A stream leaves the list with its last page, so one left over here never ended. This adds
    // nothing when an earlier problem is already named.
    if (!open_.empty()) problem(cut() + ": its last Ogg page (at " + at(last) + ") does not end the stream");
    return out_;
}

}  // namespace

uint32_t ogg_crc(const unsigned char *page, size_t n) {
    const std::array<uint32_t, 256> &t = crc_table();
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = i >= 22 && i < 26 ? 0 : page[i];
        // The register starts at 0 and is not inverted at the end, unlike the CRC-32 of zip files,
        // so a zlib routine would give other values.
        crc = (crc << 8) ^ t[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

ogg_scan scan_ogg(const ogg_bytes &read, uint64_t size, bool stream) {
    return scanner(read, size, stream).run();
}

}  // namespace tolvane::cli
