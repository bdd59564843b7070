// Audio input and output for tolvane-eq: files through libsndfile, headerless
// 16-bit samples on files or pipes, and generated signals. Output files are
// written to a temporary file beside OUTPUT and renamed over it only when
// everything has been written.
#ifndef TOLVANE_EQ_AUDIO_IO_H
#define TOLVANE_EQ_AUDIO_IO_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flac_source.h"
#include "options.h"
#include "signal.h"

namespace eq {

// File descriptor plus the first error a libsndfile callback saw on it, so
// messages can give the system's reason (a full disk, an I/O error).
struct io_channel {
    int fd = -1;
    int error = 0;
};

struct source {
    std::string name;  // for messages: the path, or "-"
    int rate = 0;
    int channels = 0;
    int64_t frames = -1;  // total, or -1 when unknown (a pipe)
    int64_t frames_read = 0;
    bool frames_exact = false;  // `frames` comes from the header, not an estimate

    enum class kind { sndfile, flac, raw, generated } type = kind::generated;
    io_channel io;
    SNDFILE *snd = nullptr;
    bool float_samples = false;  // read as float and scaled to 16 bits here
    std::vector<float> float_buffer;
    std::vector<unsigned char> byte_buffer;
    std::string pending_error;  // reported by the next read
    generator gen;
    tolvane::cli::flac_source flac;
    // One-line notes ("NAME: ...") on what was unusual about the input,
    // complete once the input has been read to its end.
    std::vector<std::string> notes;
};

// Opens INPUT (or sets up the generator) as the options say. On failure
// `error` is "NAME: reason".
bool open_source(const options &opt, source &src, std::string &error);

// Reads up to `frames` interleaved frames into `out`; returns the number
// read, 0 at the end, -1 on failure (with `error` set). A file that ends
// before its header says, or raw input that ends inside a frame, fails.
long read_frames(source &src, int16_t *out, long frames, std::string &error);

void close_source(source &src);

// What OUTPUT's extension asks for. Returns false for an extension no
// format matches (a usage error).
bool output_format_for(const std::string &path, int &format, std::string &error);

struct sink {
    std::string path;       // OUTPUT, or "-" for stdout
    std::string temp_path;  // the temporary file, while it exists
    bool replaces = false;  // OUTPUT existed before
    io_channel io;
    SNDFILE *snd = nullptr;
    int channels = 0;
    std::vector<unsigned char> byte_buffer;
};

// Checks OUTPUT, creates its temporary file and opens it for `format` at the
// given rate and channel count (raw stdout when the path is "-").
bool open_sink(const std::string &path, int format, int rate, int channels, sink &out, std::string &error);

bool write_frames(sink &out, const int16_t *frames_data, long frames, std::string &error);

// Finishes the file and renames it over OUTPUT.
bool commit_sink(sink &out, std::string &error);

// Removes the temporary file; OUTPUT is left as it was.
void abort_sink(sink &out);

// Removes the temporary file on SIGINT, SIGTERM and SIGHUP.
void install_cleanup_handlers();

// Writes `data` to `path` through a temporary file and a rename, like the
// audio output (used for charts).
bool write_text_file(const std::string &path, const std::string &data, std::string &error);

}  // namespace eq

#endif
