// Audio output for tolvane-eq: what a sink is, whatever it writes (a file
// replaced atomically, a stream or headerless samples on stdout, nothing).
// Which kind serves a request is decided in one place, sinks/open.cpp.
#ifndef TOLVANE_EQ_SINK_H
#define TOLVANE_EQ_SINK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metadata.h"

namespace tolvane::cli {

// What to write.
struct sink_request {
    std::string path;      // OUTPUT, or "-" for stdout
    bool discard = false;  // --null: equalize, write nothing
    int format = 0;        // libsndfile format
    int rate = 0;
    int channels = 0;
    double compression = -1;      // libsndfile's 0..1 level, or negative for the default
    bool rf64_downgrade = false;  // RF64 that libsndfile makes plain WAV when it stays small
    int bitrate_mode = -1;        // SF_BITRATE_MODE_*, or negative for the default
    int64_t frames = -1;          // the input's length as far as known (for a seek table)
    int original_rate = 0;        // what an Opus header gives as the rate it was made from, or 0
    metadata meta;                // copied where the format can hold it
};

class sink {
public:
    sink() = default;
    virtual ~sink() = default;
    sink(const sink &) = delete;
    sink &operator=(const sink &) = delete;

    // Writes `frames` interleaved frames; false with `error` ("NAME: reason").
    virtual bool write(const int16_t *frames_data, long frames, std::string &error) = 0;
    // Finishes the output (a file is put in OUTPUT's place); false with `error`.
    virtual bool commit(std::string &error) = 0;
    // Gives the output up: OUTPUT is left as it was.
    virtual void abort() = 0;
    // The names of the metadata the output could not hold ("album", "bext
    // chunk", "channel map"), once committed.
    [[nodiscard]] virtual std::vector<std::string> not_kept() const = 0;
    // One-line notes ("OUTPUT: ...") on what the output could not keep of
    // the file it replaced, once committed.
    [[nodiscard]] virtual std::vector<std::string> notes() const { return {}; }
};

// Opens what `request` names. On failure `error` is "NAME: reason".
std::unique_ptr<sink> open_sink(const sink_request &request, std::string &error);

}  // namespace tolvane::cli

#endif
