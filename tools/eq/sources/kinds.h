// The kinds of source, each in a file of its own; open.cpp picks one.
#ifndef TOLVANE_EQ_SOURCES_KINDS_H
#define TOLVANE_EQ_SOURCES_KINDS_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "source.h"

namespace tolvane::cli {

// An input's descriptor, closed with it (the standard streams stay open).
struct input_file {
    std::string name;
    int fd = -1;
    struct stat st {};
    // A stream's first bytes, read to tell its format: its source takes
    // them before the rest.
    std::vector<unsigned char> read_ahead;

    input_file() = default;
    ~input_file();
    input_file(input_file &&other) noexcept;
    input_file &operator=(input_file &&other) noexcept;
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;

    // Whether `path` names this very file.
    [[nodiscard]] bool is_at(const std::string &path) const;
};

std::unique_ptr<source> open_test_signal(const source_request &request);

// Headerless signed 16-bit little-endian samples.
std::unique_ptr<source> open_raw(input_file &in, const source_request &request, std::string &error);

// libsndfile. On failure `retry_as_flac` says whether libFLAC may still
// find a stream there (a regular file that libsndfile did not recognise).
std::unique_ptr<source> open_sndfile(input_file &in, const source_request &request, std::string &error,
                                     bool &retry_as_flac);

// libFLAC, from the descriptor's position (a stream after its read_ahead).
// On failure `found_flac` says
// whether there was a FLAC stream at all (its header or a frame).
std::unique_ptr<source> open_flac(input_file &in, const source_request &request, std::string &error,
                                  bool &found_flac);

// MPEG audio (MP3), through libmpg123, from a file.
std::unique_ptr<source> open_mpeg(input_file &in, const source_request &request, std::string &error);

// The file on the descriptor starts with MPEG audio frames, possibly behind
// an ID3v2 tag (read with pread).
bool looks_like_mpeg(int fd);

// The descriptor's first bytes (read with pread) are a FLAC stream marker,
// possibly behind an ID3v2 tag.
bool looks_like_flac(int fd);

// A stream's first bytes are a FLAC stream marker.
bool starts_as_flac(const std::vector<unsigned char> &head);

// Input that is not a file: read through a pipe_feed.
inline bool is_stream(const struct stat &st) { return !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode); }

}  // namespace tolvane::cli

#endif
