/*
 * Carries the chunks of a RIFF or AIFF file that do not describe the audio itself over to another
 * file. walk_chunks steps from header to header, keeps the bodies worth copying in memory and
 * notes those it had to leave out. append_chunks writes such a list behind the end of a finished
 * file and then corrects the size in its header. Both formats share this code and differ in byte
 * order and in the ids that are skipped.
 */
#include "chunks.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "fd_io.h"

namespace tolvane::cli {

namespace {

// What a copy reads of one file at most; a header with more is not one we
// copy whole.
constexpr uint64_t kMaxChunkBytes = uint64_t{256} << 20;

// False at the end of the file (errno 0) or on an error (errno says which).
bool read_at(int fd, uint64_t at, void *p, size_t n) {
    // pread leaves the file offset alone, so others using the descriptor keep their place. It may
    // return less than asked for, hence the loop.
    auto *b = static_cast<unsigned char *>(p);
    for (size_t done = 0; done < n;) {
        const ssize_t r = pread(fd, b + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = 0;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool write_at(int fd, uint64_t at, const void *p, size_t n) {
    // The descriptor must not be in append mode, as Linux then ignores the offset given to pwrite
    // and the header could not be corrected in place. With n at 0, as for an empty body, nothing
    // is written and the result is true.
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t done = 0; done < n;) {
        const ssize_t w = pwrite(fd, b + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

uint32_t le32(const unsigned char *p) {
    // The bytes are widened before the shift, since as plain ints a high top byte would reach the
    // sign bit. The bytes 1, 2, 0, 0 give 513.
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint32_t be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put_size(unsigned char *p, uint64_t v, int bytes, bool big) {
    // 513 in four bytes becomes 1, 2, 0, 0, or with `big` 0, 0, 2, 1. Bits that do not fit are
    // dropped, so the caller checks the range.
    for (int i = 0; i < bytes; ++i)
        p[big ? bytes - 1 - i : i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// The audio, its format, and what only describes the old audio or fills
// space: a copy writes its own.
bool is_fourcc(const std::string &id) {
    // Spaces count as printable, so "fmt " passes. Bytes from 0x80 up fail whether char is signed
    // or not.
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool is_structural(const std::string &id, meta_family family) {
    // The comparison is exact, which is why both spellings of JUNK are listed. An id that is not
    // listed is copied, known or not.
    static const char *const kRiff[] = {"fmt ", "data", "fact", "ds64", "JUNK",
                                        "junk", "PAD ", "FLLR", "PEAK"};
    static const char *const kAiff[] = {"COMM", "SSND", "FVER", "PEAK"};
    const auto listed = [&id](const auto &ids) {
        return std::any_of(std::begin(ids), std::end(ids), [&id](const char *s) { return id == s; });
    };
    return family == meta_family::riff ? listed(kRiff) : listed(kAiff);
}

}  // namespace

meta_family family_of(int format) {
    // The mask removes the sample encoding and byte order, leaving the container. The three WAV
    // kinds share one chunk layout.
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return meta_family::riff;
        case SF_FORMAT_AIFF: return meta_family::aiff;
        case SF_FORMAT_FLAC: return meta_family::flac;
        case SF_FORMAT_MPEG: return meta_family::mpeg;
        case SF_FORMAT_OGG: return meta_family::xiph;
        default: return meta_family::none;
    }
}

chunk_walk walk_chunks(const byte_reader &read, uint64_t size, meta_family family) {
    chunk_walk walk;
    if (family != meta_family::riff && family != meta_family::aiff) return walk;
    const bool big = family == meta_family::aiff;
    const auto read_all = [&read](uint64_t at, void *p, size_t n) { return read(at, p, n) == n; };
    uint64_t total = 0;
    uint64_t data_size = 0;  // RF64's, from ds64
    // The first chunk follows the 12 bytes of container id, size and form type. The loop goes by
    // the real size of the file, not by the size in that header.
    for (uint64_t at = 12; at + 8 <= size;) {
        unsigned char h[8];
        if (!read_all(at, h, sizeof h)) break;
        file_chunk c;
        c.id.assign(reinterpret_cast<const char *>(h), 4);
        uint64_t length = big ? be32(h + 4) : le32(h + 4);
        // The size of the audio is the second 64-bit field, after the RIFF size. It has to come
        // before the data chunk, whose own size field may then hold only 0xFFFFFFFF.
        if (c.id == "ds64") {
            unsigned char d[16];
            if (read_all(at + 8, d, sizeof d)) data_size = le32(d + 8) | (uint64_t{le32(d + 12)} << 32);
        }
        const bool audio = c.id == "data" || c.id == "SSND";
        const bool rf64_data = c.id == "data" && length == 0xFFFFFFFFU && data_size != 0;
        // Past an id that is no four-character code, or an audio chunk
        // whose size is a streaming writer's placeholder, nothing is a
        // chunk any more.
        if (!is_fourcc(c.id) || (audio && length >= 0x7F000000U && !rf64_data)) break;
        if (rf64_data) length = data_size;
        const bool copied = !is_structural(c.id, family);
        if (at + 8 + length > size) {
            // Cut short: what is there of the audio is audio; anything else
            // cannot be copied whole.
            if (copied) walk.not_copied.push_back("the " + chunk_name(c) + " runs past the end of the file");
            break;
        }
        // Tested before the body is allocated. A chunk over the limit is stepped past, so a
        // smaller one after it can still be copied.
        if (copied && total + length > kMaxChunkBytes) {
            walk.not_copied.push_back("the " + chunk_name(c) + " (" + std::to_string(length) +
                                      " bytes) is past the 256 MiB of chunks a file copies");
        } else if (copied) {
            c.body.resize(length);
            if (!read_all(at + 8, c.body.data(), length)) break;
            total += length;
            walk.chunks.push_back(std::move(c));
        }
        // Chunks start at even offsets: one with 5 bytes of body takes 8 + 5 + 1 = 14. The pad
        // byte is not part of its length.
        at += 8 + length + (length & 1);
    }
    return walk;
}

std::vector<file_chunk> read_chunks(const byte_reader &read, uint64_t size, meta_family family) {
    return walk_chunks(read, size, family).chunks;
}

chunk_walk walk_chunks(int fd, meta_family family) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        chunk_walk failed;
        failed.error = errno;
        return failed;
    }
    // Keeps the first real read error. At the end of the file read_at sets errno to 0, so a file
    // that is merely short is not reported as one. Chunks found before an error stay in the
    // result.
    int error = 0;
    const byte_reader read = [fd, &error](uint64_t at, void *p, size_t n) {
        if (read_at(fd, at, p, n)) return n;
        if (error == 0) error = errno;
        return size_t{0};
    };
    chunk_walk walk = walk_chunks(read, static_cast<uint64_t>(st.st_size), family);
    walk.error = error;
    return walk;
}

bool append_chunks(int fd, meta_family family, const std::vector<file_chunk> &chunks, std::string &error,
                   int rf64) {
    // With nothing to add the file is not touched. After a failure further down, it may already
    // have grown.
    if (chunks.empty()) return true;
    const bool big = family == meta_family::aiff;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = reason(errno);
        return false;
    }
    auto end = static_cast<uint64_t>(st.st_size);
    const unsigned char zero = 0;
    // The last chunk's pad byte, when its writer left it out.
    if ((end & 1) && !write_at(fd, end++, &zero, 1)) {
        error = reason(errno);
        return false;
    }
    // The size in the file header is changed only after this loop, so until then it still
    // describes the file without the new chunks.
    for (const file_chunk &c : chunks) {
        unsigned char h[8];
        std::memcpy(h, c.id.data(), 4);
        put_size(h + 4, c.body.size(), 4, big);
        if (!write_at(fd, end, h, sizeof h) || !write_at(fd, end + 8, c.body.data(), c.body.size()) ||
            ((c.body.size() & 1) && !write_at(fd, end + 8 + c.body.size(), &zero, 1))) {
            error = reason(errno);
            return false;
        }
        end += 8 + c.body.size() + (c.body.size() & 1);
    }
    unsigned char magic[4];
    // The file is looked at only when rf64 is negative; otherwise the caller has said which kind
    // it is and the descriptor need not be readable. A file too short for the magic leaves errno
    // at 0, reported as EIO.
    if (rf64 < 0 && !read_at(fd, 0, magic, sizeof magic)) {
        error = reason(errno ? errno : EIO);
        return false;
    }
    unsigned char size[8];
    if (rf64 > 0 || (rf64 < 0 && std::memcmp(magic, "RF64", 4) == 0)) {
        // The RIFF size is in ds64, right after the RF64 header.
        put_size(size, end - 8, 8, false);
        if (!write_at(fd, 20, size, 8)) {
            error = reason(errno);
            return false;
        }
        return true;
    }
    if (end - 8 > 0xFFFFFFFFU) {
        error = "the chunks would take the file past 4 GiB";
        return false;
    }
    put_size(size, end - 8, 4, big);
    if (!write_at(fd, 4, size, 4)) {
        error = reason(errno);
        return false;
    }
    return true;
}

std::string chunk_name(const file_chunk &c) {
    // "ID3 " becomes "ID3 chunk", and a LIST whose body starts with INFO becomes "LIST INFO
    // chunk". A chunk that was not copied has no body here, so it is named by its id alone.
    std::string id = c.id;
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id == "LIST" && c.body.size() >= 4) return "LIST " + c.body.substr(0, 4) + " chunk";
    return id + " chunk";
}

}  // namespace tolvane::cli
