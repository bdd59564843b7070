#include "sndfile_writer.h"

#include <algorithm>

#include "fd_io.h"
#include "formats.h"

namespace tolvane::cli {

namespace {

// LAME's highest VBR quality is just under 10, which libsndfile's level 1
// would ask for.
constexpr double kTopMpegLevel = 0.9999;

bool set_compression(SNDFILE *snd, int format, double level) {
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) level = std::min(level, kTopMpegLevel);
    return sf_command(snd, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
}

}  // namespace

bool sndfile_writer::start(SNDFILE *snd, const SF_INFO &info, const sink_request &r, sndfile_meta meta,
                           std::string &error) {
    snd_ = snd;
    channels_ = r.channels;
    // libsndfile stores 16-bit samples in a float file unscaled (16384.0
    // rather than 0.5), so those are written as doubles; its MP3 encoder
    // takes 16-bit stereo samples wrongly, doubles rightly.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    as_doubles_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ||
                  (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    if (r.rf64_downgrade) (void)sf_command(snd_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    size_limit_ = size_limit(info.format);
    frame_bytes_ = frame_bytes(info.format, info.channels);
    format_name_ = format_name(info.format);
    if (r.bitrate_mode >= 0) {
        int mode = r.bitrate_mode;
        (void)sf_command(snd_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && r.original_rate > 0) {
        int rate = r.original_rate;
        (void)sf_command(snd_, SFC_SET_ORIGINAL_SAMPLERATE, &rate, sizeof rate);
    }
    if (r.compression >= 0 && !set_compression(snd_, info.format, r.compression)) {
        error = r.path + ": cannot set the compression level: " + sf_strerror(snd_);
        return false;
    }
    metadata written = r.meta;
    if (meta != sndfile_meta::strings) {
        // Only the channel map goes through libsndfile.
        written = metadata{};
        written.channel_map = r.meta.channel_map;
        written.extensible = r.meta.extensible;
    }
    lost_ = write_metadata(snd_, written, meta == sndfile_meta::chunks);
    if (meta == sndfile_meta::strings) {
        strings_ = sndfile_strings(r.meta);
        for (const std::string &n : beyond_strings(r.meta, false)) lost_.push_back(n);
    }
    return true;
}

bool sndfile_writer::write(const int16_t *data, long frames, std::string &error) {
    // Past its 32-bit sizes a header would wrap and say the file is short:
    // the write fails instead (the header and the metadata need room too).
    data_bytes_ += static_cast<uint64_t>(frames) * frame_bytes_;
    if (size_limit_ != 0 && data_bytes_ + (uint64_t{1} << 20) > size_limit_) {
        error = path_ + ": cannot write: " + format_name_ +
                " cannot hold more than 4 GiB; write .w64, .rf64 or .caf";
        return false;
    }
    sf_count_t n = 0;
    if (as_doubles_) {
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
        doubles_.resize(samples);
        for (size_t i = 0; i < samples; ++i) doubles_[i] = data[i] / 32768.0;
        n = sf_writef_double(snd_, doubles_.data(), frames);
    } else {
        n = sf_writef_short(snd_, data, frames);
    }
    if (n == frames && !io_.error) {
        frames_ += frames;
        return true;
    }
    error = path_ + ": cannot write: " + (io_.error ? reason(io_.error) : std::string(sf_strerror(snd_)));
    return false;
}

bool sndfile_writer::finish(std::string &error) {
    if (!snd_) return true;
    const int result = sf_close(snd_);
    snd_ = nullptr;
    if (io_.error) {
        error = path_ + ": cannot write: " + reason(io_.error);
        return false;
    }
    if (result != 0) {
        error = path_ + ": cannot write: " + sf_error_number(result);
        return false;
    }
    return true;
}

void sndfile_writer::close() {
    if (snd_) (void)sf_close(snd_);
    snd_ = nullptr;
}

}  // namespace tolvane::cli
