// What the file and the stream sinks share: libsndfile writing, with the
// compression level, the metadata and the samples (float formats take them
// at full scale +-1.0).
#ifndef TOLVANE_EQ_SINKS_SNDFILE_WRITER_H
#define TOLVANE_EQ_SINKS_SNDFILE_WRITER_H

#include <sndfile.h>

#include <string>
#include <vector>

#include "fd_io.h"
#include "sink.h"

namespace tolvane::cli {

class sndfile_writer {
public:
    sndfile_writer() = default;
    ~sndfile_writer() { (void)close(); }
    sndfile_writer(const sndfile_writer &) = delete;
    sndfile_writer &operator=(const sndfile_writer &) = delete;

    // Takes `snd`, just opened for `info`, and sets it up as `r` asks.
    // False with `error` naming `r.path`.
    bool start(SNDFILE *snd, const SF_INFO &info, const sink_request &r, std::string &error);
    // `io` is the output's descriptor, whose errno gives the reason.
    bool write(const int16_t *data, long frames, const std::string &path, const io_channel &io,
               std::string &error);
    // sf_close's result; 0 when nothing is open.
    int close();

    [[nodiscard]] bool is_open() const { return snd_ != nullptr; }
    [[nodiscard]] const std::vector<std::string> &lost() const { return lost_; }
    [[nodiscard]] const metadata &written() const { return written_; }
    void add_lost(const std::string &name);

private:
    SNDFILE *snd_ = nullptr;
    int channels_ = 0;
    bool floating_ = false;          // float or double samples
    std::vector<std::string> lost_;  // metadata the format could not hold
    metadata written_;               // the strings to look for in the finished file
    std::vector<double> doubles_;
};

}  // namespace tolvane::cli

#endif
