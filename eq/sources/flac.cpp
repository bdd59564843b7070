// FLAC files, decoded by libFLAC (flac_decoder.h): the stream's format and
// tags, and the checks that need the whole stream.
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "decoding_source.h"
#include "fd_io.h"
#include "flac_decoder.h"
#include "kinds.h"
#include "pipe_feed.h"
#include "tags.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

// FLAC's channel order for 1 to 8 channels, as WAVE_FORMAT_EXTENSIBLE masks.
const uint32_t kFlacOrder[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// The stream's tags, pictures and blocks, and the speakers of its channels:
// a WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag, or FLAC's order for the count.
metadata metadata_of(const flac_decoder &dec) {
    metadata m;
    m.family = meta_family::flac;
    m.pictures = dec.pictures;
    m.flac_blocks = dec.blocks;
    uint32_t mask = dec.channels >= 1 && dec.channels <= 8 ? kFlacOrder[dec.channels] : 0;
    for (const auto &[field, value] : dec.tags) {
        // The speakers are the channel map's, not a tag of their own.
        if (field == "WAVEFORMATEXTENSIBLE_CHANNEL_MASK")
            mask = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else
            m.tags.emplace_back(field, value);
    }
    if (dec.channels > 2) m.channel_map = channel_map_of_mask(mask, dec.channels);
    return m;
}

int sndfile_format_of(int bits) {
    return SF_FORMAT_FLAC | (bits <= 8    ? SF_FORMAT_PCM_S8
                             : bits <= 16 ? SF_FORMAT_PCM_16
                             : bits <= 24 ? SF_FORMAT_PCM_24
                                          : SF_FORMAT_PCM_32);
}

class flac_input final : public decoding_source {
public:
    flac_input(const input_file &in, std::unique_ptr<pipe_feed> feed, const source_request &r)
        : decoding_source(std::move(feed), r) {
        info_.name = in.name;
        fd_ = feed_ ? feed_->fd() : in.fd;
        dec_.stream = feed_ != nullptr;
    }
    // Decodes up to the first frame; false with `error`.
    bool open(std::string &error);
    void own(input_file &in) { in_ = std::move(in); }
    [[nodiscard]] bool found_flac() const { return dec_.frames_decoded > 0 || dec_.has_streaminfo; }

    long read(int16_t *out, long frames, decoded &as, std::string &error) override;

private:
    bool check_stream_end(std::string &error);

    int fd_ = -1;  // the file's, or the feed's: libFLAC needs no seek
    flac_decoder dec_;
    bool ended_ = false;
};

bool flac_input::open(std::string &error) {
    if (!start_flac(fd_, info_.name, dec_, error)) return false;
    info_.rate = dec_.rate;
    info_.channels = dec_.channels;
    info_.precision = sample_precision{dec_.bits, false};
    info_.format = sndfile_format_of(dec_.bits);
    info_.meta = metadata_of(dec_);
    // An ID3v2 tag in front of the stream, which libFLAC skips.
    struct stat st {};
    int read_error = 0;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && !map_id3v2_in_front(fd_, info_.meta, read_error)) {
        error = info_.name + ": cannot read: " + reason(read_error);
        return false;
    }
    // The header's length guides the progress bar; the true one is known
    // once the stream has been decoded.
    info_.frames = dec_.header_frames;
    return true;
}

long flac_input::read(int16_t *out, long frames, decoded &as, std::string &error) {
    if (ended_) return 0;
    const long got = read_flac(dec_, out, frames, as, error);
    if (got != 0) return got;
    if (feed_ && !check_stream_end(error)) return -1;
    if (!dec_.short_because.empty() && !cut_.found(info_.name, dec_.short_because, error)) return -1;
    // What was decoded is the length, whatever the header said.
    info_.frames = dec_.frames_decoded;
    info_.frames_exact = true;
    notes_ = std::move(dec_.notes);
    ended_ = true;
    return 0;
}

// Once decoded: the rest of the stream is read to its end.
bool flac_input::check_stream_end(std::string &error) {
    feed_->finish();
    if (feed_->cancelled() || feed_->error() == 0) return true;
    error = info_.name + ": cannot read: " + reason(feed_->error());
    return false;
}

}  // namespace

std::unique_ptr<source> open_flac(input_file &in, std::unique_ptr<pipe_feed> feed,
                                  const source_request &request, std::string &error, bool &found_flac) {
    auto src = std::make_unique<flac_input>(in, std::move(feed), request);
    const bool opened = src->open(error);
    found_flac = src->found_flac();
    if (!opened) return nullptr;
    src->own(in);
    return src;
}

}  // namespace tolvane::cli
