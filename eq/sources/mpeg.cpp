// MPEG audio, decoded by libmpg123 itself rather than through libsndfile
// (which decodes with it too), from a file or a stream alike: the bytes
// are fed to it, a frame is decoded at a time. So the decoder stays quiet
// (its warnings are the tool's messages instead), a file cut short of the
// frame count its Xing, Info or VBRI header states is found, and so are
// bytes between frames that are no audio.
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "chunks.h"
#include "decoding_source.h"
#include "fd_io.h"
#include "kinds.h"
#include "mpeg_frames.h"
#include "pipe_feed.h"
#include "tags.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

int layer_format(int layer) {
    return SF_FORMAT_MPEG | (layer == 1   ? SF_FORMAT_MPEG_LAYER_I
                             : layer == 2 ? SF_FORMAT_MPEG_LAYER_II
                                          : SF_FORMAT_MPEG_LAYER_III);
}

constexpr size_t kChunk = 65536;
// Bytes kept from the end of the last frame on, to tell a tag between
// frames from junk.
constexpr size_t kKeptBytes = size_t{1} << 20;

class mpeg_input final : public decoding_source {
public:
    mpeg_input(input_file &in, std::unique_ptr<pipe_feed> feed, const source_request &r)
        : decoding_source(std::move(feed), r) {
        in_ = std::move(in);
        info_.name = in_.name;
    }
    ~mpeg_input() override {
        if (mh_) mpg123_delete(mh_);
    }
    mpeg_input(const mpeg_input &) = delete;
    mpeg_input &operator=(const mpeg_input &) = delete;

    bool open(const mpeg_start &start, std::string &error);
    long read(int16_t *out, long frames, decoded &as, std::string &error) override;

private:
    // The frame's outcome: audio, the end, or a failure (`error` set).
    enum class step { audio, end, failed };
    step next_frame(std::string &error);
    bool feed_more(bool &more, std::string &error);
    bool check_gap(off_t at, std::string &error);
    bool at_end(std::string &error);
    bool fail(const std::string &why, std::string &error) const {
        error = info_.name + ": " + why;
        return false;
    }

    mpg123_handle *mh_ = nullptr;
    uint64_t fed_ = 0;                 // bytes given to the decoder
    std::vector<unsigned char> kept_;  // the bytes from kept_at_ to fed_
    uint64_t kept_at_ = 0;
    off_t frame_end_ = -1;  // where the last frame ended, once there was one
    off_t last_frame_ = -1;
    int64_t stated_frames_ = -1;      // MPEG frames the header states
    const float *pending_ = nullptr;  // the decoded frame's samples not yet read
    size_t pending_samples_ = 0;
    std::vector<double> doubles_;
    std::vector<unsigned char> chunk_;
    bool ended_ = false;
};

// Hands the decoder the next bytes; `more` false at the end of the input.
bool mpeg_input::feed_more(bool &more, std::string &error) {
    chunk_.resize(kChunk);
    ssize_t n = 0;
    for (;;) {
        n = feed_ ? ::read(feed_->fd(), chunk_.data(), chunk_.size())
                  : pread(in_.fd, chunk_.data(), chunk_.size(), static_cast<off_t>(fed_));
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (n < 0) return fail("cannot read: " + reason(errno), error);
    more = n > 0;
    if (!more) return true;
    // Only what follows the last frame may be asked for.
    const uint64_t keep_from = frame_end_ < 0 ? 0 : static_cast<uint64_t>(frame_end_);
    if (keep_from > kept_at_) {
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(std::min<uint64_t>(keep_from - kept_at_,
                                                                                        kept_.size())));
        kept_at_ = std::min(keep_from, fed_);
    }
    kept_.insert(kept_.end(), chunk_.begin(), chunk_.begin() + n);
    if (kept_.size() > kKeptBytes) {
        const size_t drop = kept_.size() - kKeptBytes;
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(drop));
        kept_at_ += drop;
    }
    fed_ += static_cast<uint64_t>(n);
    if (mpg123_feed(mh_, chunk_.data(), static_cast<size_t>(n)) != MPG123_OK)
        return fail(std::string("cannot decode: ") + mpg123_strerror(mh_), error);
    return true;
}

namespace {

// "44100 Hz stereo", as the messages name a part's format.
std::string format_text(int rate, int channels) {
    return std::to_string(rate) + " Hz " +
           (channels == 1   ? "mono"
            : channels == 2 ? "stereo"
                            : std::to_string(channels) + " channels");
}

}  // namespace

bool mpeg_input::open(const mpeg_start &start, std::string &error) {
    int err = MPG123_OK;
    if (mpg123_init() != MPG123_OK || (mh_ = mpg123_new(nullptr, &err)) == nullptr)
        return fail(std::string("cannot decode: ") + mpg123_plain_strerror(err), error);
    // Quiet, and on past the end a Xing or LAME header gives: joined files
    // are read whole, the first one's padding trimmed where the next begins.
    // It resyncs past any junk; the frames' positions say where there was.
    mpg123_param(mh_, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    mpg123_param(mh_, MPG123_RESYNC_LIMIT, -1, 0.0);
    if (mpg123_open_feed(mh_) != MPG123_OK)
        return fail(std::string("cannot decode: ") + mpg123_strerror(mh_), error);
    if (!feed_) (void)mpg123_set_filesize(mh_, in_.st.st_size);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    for (;;) {
        off_t num = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(mh_, &num, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) break;
        bool more = true;
        if (r == MPG123_NEED_MORE && !feed_more(more, error)) return false;
        if (r == MPG123_NEED_MORE && more) continue;
        return fail(r == MPG123_NEED_MORE ? "cannot decode: no MPEG audio frame"
                                          : std::string("cannot decode: ") + mpg123_strerror(mh_),
                    error);
    }
    if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK)
        return fail(std::string("cannot decode: ") + mpg123_strerror(mh_), error);
    // Floats at any rate: a later part at another rate is then a new
    // format the reader can name, not a decoding error.
    mpg123_format_none(mh_);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) {
        if (mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return fail(std::string("cannot decode: ") + mpg123_strerror(mh_), error);
    }
    stated_frames_ = start.stated_frames;
    info_.rate = static_cast<int>(rate);
    info_.channels = channels;
    const off_t length = mpg123_length(mh_);
    info_.frames = length >= 0 ? static_cast<int64_t>(length) : -1;
    info_.format = layer_format(start.layer);
    info_.precision = precision_of(info_.format);
    info_.meta.family = meta_family::mpeg;
    if (!feed_) {
        (void)read_tags(in_.fd, info_.format, info_.meta, info_.kbps);
    } else if (start.tagged) {
        notes_.push_back(info_.name + ": a stream is read once, so its ID3v2 tag was not read");
    }
    return true;
}

// Bytes between the last frame and the one at `at` are junk, unless they
// are tags (files joined with theirs).
bool mpeg_input::check_gap(off_t at, std::string &error) {
    if (frame_end_ < 0 || at <= frame_end_) return true;
    auto from = static_cast<uint64_t>(frame_end_);
    const auto to = static_cast<uint64_t>(at);
    while (from < to && from >= kept_at_ && from - kept_at_ < kept_.size()) {
        const size_t off = static_cast<size_t>(from - kept_at_);
        const size_t tag = tag_length(kept_.data() + off, kept_.size() - off);
        if (tag == 0) break;
        from += tag;
    }
    if (from >= to) return true;
    // A tag too large to keep: libmpg123 read it.
    if (from < kept_at_ && (mpg123_meta_check(mh_) & MPG123_NEW_ID3)) return true;
    const uint64_t gap = to - from;
    return cut_.found(info_.name,
                      std::to_string(gap) + (gap == 1 ? " byte" : " bytes") + " between frames at byte " +
                          std::to_string(from) + (gap == 1 ? " is" : " are") + " no MPEG audio",
                      error);
}

mpeg_input::step mpeg_input::next_frame(std::string &error) {
    for (;;) {
        off_t num = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(mh_, &num, &audio, &bytes);
        if (r == MPG123_NEED_MORE) {
            bool more = true;
            if (!feed_more(more, error)) return step::failed;
            if (!more) return step::end;
            continue;
        }
        if (r == MPG123_DONE) return step::end;
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            if (mpg123_getformat(mh_, &rate, &channels, &encoding) == MPG123_OK && rate == info_.rate &&
                channels == info_.channels)
                continue;
            fail("the format changes at byte " + std::to_string(mpg123_framepos(mh_)) + " from " +
                     format_text(info_.rate, info_.channels) + " to " +
                     format_text(static_cast<int>(rate), channels) +
                     "; a stream must keep one format to be equalized",
                 error);
            return step::failed;
        }
        if (r != MPG123_OK) {
            fail(std::string("cannot decode: ") + mpg123_strerror(mh_), error);
            return step::failed;
        }
        if (num != last_frame_) {
            mpg123_frameinfo fi{};
            const off_t at = mpg123_framepos(mh_);
            if (!check_gap(at, error)) return step::failed;
            if (mpg123_info(mh_, &fi) == MPG123_OK) frame_end_ = at + fi.framesize;
            last_frame_ = num;
        }
        if (bytes == 0) continue;  // the delay at the start, trimmed
        pending_ = reinterpret_cast<const float *>(audio);
        pending_samples_ = bytes / sizeof(float);
        return step::audio;
    }
}

// The input ended: a stream's read is checked, and the frame count a
// header states.
bool mpeg_input::at_end(std::string &error) {
    if (feed_) {
        feed_->finish();
        if (feed_->cancelled()) return true;
        if (feed_->error() != 0) return fail("cannot read: " + reason(feed_->error()), error);
    }
    const off_t decoded_frames = mpg123_tellframe(mh_);
    if (stated_frames_ > 0 && decoded_frames < stated_frames_) {
        const std::string what = feed_ ? "the stream is cut short: its header promises "
                                       : "the file is truncated: its header promises ";
        return cut_.found(info_.name,
                          what + std::to_string(stated_frames_) + " MPEG frames but only " +
                              std::to_string(decoded_frames) + (feed_ ? " came" : " are there"),
                          error);
    }
    return true;
}

long mpeg_input::read(int16_t * /*out*/, long frames, decoded &as, std::string &error) {
    as = decoded{};
    const auto channels = static_cast<size_t>(info_.channels);
    const size_t want = static_cast<size_t>(frames) * channels;
    doubles_.resize(want);
    size_t got = 0;
    while (got < want && !ended_) {
        if (pending_samples_ == 0) {
            const step s = next_frame(error);
            if (s == step::failed) return -1;
            if (s == step::end) {
                ended_ = true;
                if (!at_end(error)) return -1;
                break;
            }
        }
        const size_t n = std::min(pending_samples_, want - got);
        std::copy(pending_, pending_ + n, doubles_.begin() + static_cast<long>(got));
        pending_ += n;
        pending_samples_ -= n;
        got += n;
    }
    if (got == 0) return 0;
    as.as = decoded::form::normalised;
    as.normalised = doubles_.data();
    return static_cast<long>(got / channels);
}

}  // namespace

bool looks_like_mpeg(int fd) { return read_mpeg_start(fd).found; }

std::unique_ptr<source> open_mpeg(input_file &in, std::unique_ptr<pipe_feed> feed, const mpeg_start &start,
                                  const source_request &request, std::string &error) {
    auto src = std::make_unique<mpeg_input>(in, std::move(feed), request);
    if (!src->open(start, error)) return nullptr;
    return src;
}

std::unique_ptr<source> open_mpeg(input_file &in, const source_request &request, std::string &error) {
    const mpeg_start start = read_mpeg_start(in.fd);
    return open_mpeg(in, nullptr, start, request, error);
}

}  // namespace tolvane::cli
