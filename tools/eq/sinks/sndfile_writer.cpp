/*
 * Owns one libsndfile handle from start() to close() and feeds it 16-bit frames, as doubles where
 * the format is floating. The lost and written lists stay readable after close(), which the file
 * sink needs for its read-back.
 */
#include "sndfile_writer.h"

#include <algorithm>

#include "fd_io.h"

namespace tolvane::cli {

bool sndfile_writer::start(SNDFILE *snd, const SF_INFO &info, const sink_request &r, std::string &error) {
    snd_ = snd;
    channels_ = r.channels;
    // libsndfile stores 16-bit samples in a float file unscaled (16384.0
    // rather than 0.5), so those are written as doubles.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    double level = r.compression;
    // A negative level skips the command. On failure the handle stays in snd_, so close() or the
    // destructor still frees it.
    if (level >= 0 && !sf_command(snd_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level)) {
        error = r.path + ": cannot set the compression level: " + sf_strerror(snd_);
        return false;
    }
    lost_ = write_metadata(snd_, r.meta);
    written_.strings = r.meta.strings;
    return true;
}

bool sndfile_writer::write(const int16_t *data, long frames, const std::string &path, const io_channel &io,
                           std::string &error) {
    sf_count_t n = 0;
    if (floating_) {
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
        doubles_.resize(samples);
        // 16384 becomes 0.5 and -32768 becomes -1.0, while 32767 stays just below 1.0.
        for (size_t i = 0; i < samples; ++i) doubles_[i] = data[i] / 32768.0;
        n = sf_writef_double(snd_, doubles_.data(), frames);
    } else {
        n = sf_writef_short(snd_, data, frames);
    }
    if (n == frames && !io.error) return true;
    error = path + ": cannot write: " + (io.error ? reason(io.error) : std::string(sf_strerror(snd_)));
    return false;
}

int sndfile_writer::close() {
    if (!snd_) return 0;
    const int result = sf_close(snd_);
    // Cleared so that a second close, as when abort() follows commit(), returns 0 instead of
    // closing the handle twice.
    snd_ = nullptr;
    return result;
}

void sndfile_writer::add_lost(const std::string &name) {
    // A name may already be here from write_metadata; each is listed once.
    if (std::find(lost_.begin(), lost_.end(), name) == lost_.end()) lost_.push_back(name);
}

}  // namespace tolvane::cli
