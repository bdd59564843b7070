// What writes the samples of one output in its format, whichever library
// does it (libsndfile, or libFLAC for FLAC): the file and stream sinks
// hand it the samples and finish it.
#ifndef TOLVANE_EQ_SINKS_ENCODER_H
#define TOLVANE_EQ_SINKS_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::cli {

class encoder {
public:
    encoder() = default;
    virtual ~encoder() = default;
    encoder(const encoder &) = delete;
    encoder &operator=(const encoder &) = delete;

    // Writes `frames` interleaved 16-bit frames; false with `error`
    // ("NAME: reason").
    virtual bool write(const int16_t *data, long frames, std::string &error) = 0;
    // Finishes the stream (headers, trailers); false with `error`.
    virtual bool finish(std::string &error) = 0;
    // The names of the metadata the stream could not hold.
    [[nodiscard]] virtual std::vector<std::string> lost() const = 0;
    [[nodiscard]] virtual int64_t frames() const = 0;
};

}  // namespace tolvane::cli

#endif
