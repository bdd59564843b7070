// Output through libsndfile, for the file and the stream sinks: the
// compression level, the metadata libsndfile writes and the samples (float
// formats and MP3 take them at full scale +-1.0).
#ifndef TOLVANE_EQ_SINKS_SNDFILE_WRITER_H
#define TOLVANE_EQ_SINKS_SNDFILE_WRITER_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "encoder.h"
#include "fd_io.h"
#include "sink.h"

namespace tolvane::cli {

// What libsndfile itself writes of the request's metadata.
enum class sndfile_meta {
    strings,     // its strings, the bext chunk and the channel map
    chunks,      // the channel map: the input's chunks are copied after the audio
    tags_after,  // the channel map: a tag library writes the tags once the audio is in
};

class sndfile_writer final : public encoder {
public:
    // `io` is the output's descriptor, whose errno gives the reason.
    sndfile_writer(std::string path, const io_channel &io) : path_(std::move(path)), io_(io) {}
    ~sndfile_writer() override { close(); }
    sndfile_writer(const sndfile_writer &) = delete;
    sndfile_writer &operator=(const sndfile_writer &) = delete;

    // Takes `snd`, just opened for `info`, and sets it up as `r` asks.
    // False with `error` naming the output.
    bool start(SNDFILE *snd, const SF_INFO &info, const sink_request &r, sndfile_meta meta,
               std::string &error);
    bool write(const int16_t *data, long frames, std::string &error) override;
    bool finish(std::string &error) override;
    // Gives the stream up.
    void close();

    [[nodiscard]] std::vector<std::string> lost() const override { return lost_; }
    [[nodiscard]] int64_t frames() const override { return frames_; }
    // The strings to look for in the finished file.
    [[nodiscard]] const std::vector<std::pair<int, std::string>> &strings() const { return strings_; }

private:
    std::string path_;
    const io_channel &io_;
    SNDFILE *snd_ = nullptr;
    int channels_ = 0;
    bool as_doubles_ = false;  // float or double samples, or MP3
    uint64_t size_limit_ = 0;  // of a format with 32-bit sizes, or 0
    uint64_t frame_bytes_ = 0;
    uint64_t data_bytes_ = 0;  // of samples written so far
    int64_t frames_ = 0;
    std::string format_name_;
    std::vector<std::string> lost_;  // metadata the format could not hold
    std::vector<std::pair<int, std::string>> strings_;
    std::vector<double> doubles_;
};

}  // namespace tolvane::cli

#endif
