// Audio output for tolvane-eq: files through libsndfile, written through an
// atomic file, or headerless 16-bit samples on stdout.
#ifndef TOLVANE_EQ_SINK_H
#define TOLVANE_EQ_SINK_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "metadata.h"

namespace tolvane::cli {

// What to write.
struct sink_request {
    std::string path;  // OUTPUT, or "-" for stdout
    int format = 0;    // libsndfile format
    int rate = 0;
    int channels = 0;
    double compression = -1;  // libsndfile's 0..1 level, or negative for the default
    metadata meta;            // copied where the format can hold it
};

struct sink {
    std::string path;               // OUTPUT, or "-" for stdout
    atomic_file file;               // for OUTPUT
    io_channel out;                 // stdout
    int64_t stream_position = 0;    // bytes written to a stdout pipe
    bool stream_misplaced = false;  // a seek away from its end was refused
    SNDFILE *snd = nullptr;
    int channels = 0;
    bool floating = false;          // float or double samples, written with full scale +-1.0
    std::vector<std::string> lost;  // metadata the format could not hold
    metadata written;               // the strings to look for in the finished file
    std::vector<unsigned char> byte_buffer;
    std::vector<double> double_buffer;
};

// Checks OUTPUT, creates its temporary file and opens it as `request` says
// (raw stdout when the path is "-").
bool open_sink(const sink_request &request, sink &out, std::string &error);

bool write_frames(sink &out, const int16_t *frames_data, long frames, std::string &error);

// Finishes the file and puts it in OUTPUT's place.
bool commit_sink(sink &out, std::string &error);

// Removes the temporary file; OUTPUT is left as it was.
void abort_sink(sink &out);

}  // namespace tolvane::cli

#endif
