// The kinds of source, each in a file of its own; open.cpp picks one.
#ifndef TOLVANE_EQ_SOURCES_KINDS_H
#define TOLVANE_EQ_SOURCES_KINDS_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "mpeg_frames.h"
#include "pipe_feed.h"
#include "source.h"

namespace tolvane::cli {

// An input's descriptor, closed with it (the standard streams stay open).
struct input_file {
    std::string name;
    int fd = -1;
    struct stat st {};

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
// A stream's bytes come through `feed`, started on `in` (null for a file).
std::unique_ptr<source> open_sndfile(input_file &in, std::unique_ptr<pipe_feed> feed,
                                     const source_request &request, std::string &error, bool &retry_as_flac);

// libFLAC, from the descriptor's position, or a stream's bytes through
// `feed` (null for a file).
// On failure `found_flac` says
// whether there was a FLAC stream at all (its header or a frame).
std::unique_ptr<source> open_flac(input_file &in, std::unique_ptr<pipe_feed> feed,
                                  const source_request &request, std::string &error, bool &found_flac);

// Bytes `start` to `end` of the file `in` (which stays the caller's)
// through libsndfile, as a file of their own: one link of an Ogg chain.
std::unique_ptr<source> open_sndfile_part(const input_file &in, uint64_t start, uint64_t end,
                                          const source_request &request, std::string &error);

// An Ogg file: each link of its chain in turn, through libsndfile, once
// its pages were checked.
std::unique_ptr<source> open_ogg(input_file &in, const source_request &request, std::string &error);
// The same from a stream, its bytes coming through `feed` (started on
// `in`): copied whole to a temporary file of no name first.
std::unique_ptr<source> open_ogg(input_file &in, std::unique_ptr<pipe_feed> feed,
                                 const source_request &request, std::string &error);

// MPEG audio (MP3), through libmpg123, from a file.
std::unique_ptr<source> open_mpeg(input_file &in, const source_request &request, std::string &error);
// The same from a stream, its bytes coming through `feed` (started on
// `in`), which `start` was read from.
std::unique_ptr<source> open_mpeg(input_file &in, std::unique_ptr<pipe_feed> feed, const mpeg_start &start,
                                  const source_request &request, std::string &error);

// The file on the descriptor starts with MPEG audio frames, possibly behind
// an ID3v2 tag (read with pread).
bool looks_like_mpeg(int fd);

// The file on the descriptor starts with an Ogg page (read with pread).
bool looks_like_ogg(int fd);
// A stream's first bytes are an Ogg page's.
bool starts_as_ogg(const std::vector<unsigned char> &head);

// The descriptor's first bytes (read with pread) are a FLAC stream marker,
// possibly behind an ID3v2 tag. A read that fails sets `read_error` (its
// errno): whether it is FLAC is then not known.
bool looks_like_flac(int fd, int &read_error);

// A stream's first bytes are a FLAC stream marker.
bool starts_as_flac(const std::vector<unsigned char> &head);

// Input that is not a file: read through a pipe_feed.
inline bool is_stream(const struct stat &st) { return !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode); }

}  // namespace tolvane::cli

#endif
