// MPEG audio files, decoded by libmpg123 itself rather than through
// libsndfile (which decodes with it too): so the decoder stays quiet (its
// warnings are the tool's messages instead) and a file cut short of the
// frame count its Xing, Info or VBRI header states is found.
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "chunks.h"
#include "fd_io.h"
#include "kinds.h"
#include "mpeg_frames.h"
#include "tags.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

// Any layer other than 1 or 2 becomes Layer III, which matches the default of mpeg_start::layer.
// libsndfile's codes are used although libmpg123 decodes, because precision_of and read_tags take
// a libsndfile format.
int layer_format(int layer) {
    return SF_FORMAT_MPEG | (layer == 1   ? SF_FORMAT_MPEG_LAYER_I
                             : layer == 2 ? SF_FORMAT_MPEG_LAYER_II
                                          : SF_FORMAT_MPEG_LAYER_III);
}

class mpeg_input final : public source {
public:
    // Takes the descriptor over at once, so a failed open closes it with this object and leaves
    // the caller's `in` with fd -1. The name must come from in_, as `in` has been moved from by
    // then.
    mpeg_input(input_file &in, const source_request &r) : in_(std::move(in)), cut_(r.allow_truncated) {
        info_.name = in_.name;
    }
    // The handle goes first: in_ closes its descriptor only after this body has run, so libmpg123
    // never holds a reader on a closed file. mh_ is still null when open failed before creating
    // it.
    ~mpeg_input() override {
        if (mh_) mpg123_delete(mh_);
    }
    // libmpg123 keeps the address of this object for its read and seek callbacks, so the object
    // must stay where it was built.
    mpeg_input(const mpeg_input &) = delete;
    mpeg_input &operator=(const mpeg_input &) = delete;

    bool open(const mpeg_start &start, std::string &error);
    [[nodiscard]] const stream_info &info() const override { return info_; }
    long read(int16_t *out, long frames, decoded &as, std::string &error) override;
    source_end finish() override { return {cut_.why(), {}, info_.meta}; }
    [[nodiscard]] bool is_file(const std::string &path) const override { return in_.is_at(path); }

private:
    // libmpg123 reads through these, at a position of our own (the
    // descriptor's is the tag reader's).
    static ssize_t read_bytes(void *self, void *p, size_t n) {
        // pread leaves the descriptor's own position alone, so position_ advances by hand, and
        // only by what arrived: a request for 4096 bytes that yields 1000 moves it by 1000. The
        // errno is kept in io_error_ for read to report.
        auto *s = static_cast<mpeg_input *>(self);
        for (;;) {
            const ssize_t r = pread(s->in_.fd, p, n, s->position_);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) s->io_error_ = errno;
            if (r > 0) s->position_ += r;
            return r;
        }
    }
    static off_t seek_bytes(void *self, off_t offset, int whence) {
        auto *s = static_cast<mpeg_input *>(self);
        // SEEK_END counts from the size fstat gave at opening, which is meaningful because
        // open_source sends only regular files here. A target before the start is refused and
        // position_ stays as it was.
        const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position_ : s->in_.st.st_size;
        if (base + offset < 0) return -1;
        s->position_ = base + offset;
        return s->position_;
    }
    bool fail(const std::string &why, std::string &error) const {
        error = info_.name + ": " + why;
        return false;
    }

    input_file in_;
    mpg123_handle *mh_ = nullptr;
    off_t position_ = 0;
    int io_error_ = 0;
    int64_t stated_frames_ = -1;  // MPEG frames the header states
    stream_info info_;
    truncation cut_;
    std::vector<float> floats_;
    // Backs the pointer that read hands out in decoded::normalised, so those samples last only
    // until the next read.
    std::vector<double> doubles_;
    bool ended_ = false;
};

bool mpeg_input::open(const mpeg_start &start, std::string &error) {
    int err = MPG123_OK;
    if (mpg123_init() != MPG123_OK || (mh_ = mpg123_new(nullptr, &err)) == nullptr)
        return fail(std::string("cannot decode: ") + mpg123_plain_strerror(err), error);
    // Quiet, and on past the end a Xing or LAME header gives: joined files
    // are read whole, the first one's padding trimmed where the next begins.
    mpg123_param(mh_, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // The reader must be in place before the handle is opened, and getformat then decodes far
    // enough to learn the stream's rate and channel count.
    if (mpg123_replace_reader_handle(mh_, read_bytes, seek_bytes, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh_, this) != MPG123_OK ||
        mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK)
        return fail(std::string("cannot decode: ") + mpg123_strerror(mh_), error);
    // Clears every accepted output format, then allows just the stream's own rate and channels as
    // 32-bit floats, the sample type that read's buffer and byte arithmetic assume.
    mpg123_format_none(mh_);
    if (mpg123_format(mh_, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return fail(std::string("cannot decode: ") + mpg123_strerror(mh_), error);
    stated_frames_ = start.stated_frames;
    info_.rate = static_cast<int>(rate);
    info_.channels = channels;
    // Without a full scan this length may be an estimate, so it is no basis for finding a cut
    // file; read compares MPEG frame counts instead. A negative result means unknown.
    const off_t length = mpg123_length(mh_);
    info_.frames = length >= 0 ? static_cast<int64_t>(length) : -1;
    info_.format = layer_format(start.layer);
    info_.precision = precision_of(info_.format);
    info_.meta.family = meta_family::mpeg;
    (void)read_tags(in_.fd, info_.format, info_.meta, info_.kbps);
    return true;
}

// Leaves `out` untouched: samples come back through `as` as normalised doubles, ready for the
// conversion to 16 bits. Returns sample frames, 0 at the end or -1 with `error` set.
long mpeg_input::read(int16_t * /*out*/, long frames, decoded &as, std::string &error) {
    as = decoded{};
    if (ended_) return 0;
    const auto channels = static_cast<size_t>(info_.channels);
    floats_.resize(static_cast<size_t>(frames) * channels);
    size_t done = 0;
    const int r = mpg123_read(mh_, reinterpret_cast<unsigned char *>(floats_.data()),
                              floats_.size() * sizeof(float), &done);
    std::string why;
    // Checked first because libmpg123 would report only a general read failure, while io_error_
    // holds the system's reason.
    if (io_error_)
        why = "cannot read: " + reason(io_error_);
    else if (r == MPG123_NEW_FORMAT)
        why = "the format changes part way; a stream must keep one format to be equalized";
    else if (r != MPG123_OK && r != MPG123_DONE)
        why = std::string("cannot decode: ") + mpg123_strerror(mh_);
    if (!why.empty()) {
        error = info_.name + ": " + why;
        return -1;
    }
    // `done` counts bytes: 8192 bytes of stereo floats are 8192 / 4 / 2 = 1024 frames. The last
    // samples may arrive together with MPG123_DONE; they are returned now, and the next call gets
    // none and runs the end check.
    const long got = static_cast<long>(done / sizeof(float) / channels);
    if (got > 0) {
        doubles_.assign(floats_.begin(),
                        floats_.begin() + static_cast<long>(static_cast<size_t>(got) * channels));
        as.as = decoded::form::normalised;
        as.normalised = doubles_.data();
        return got;
    }
    ended_ = true;
    const off_t decoded_frames = mpg123_tellframe(mh_);
    // Both counts are MPEG frames, not samples: 1000 stated and 900 decoded is a cut file. A
    // missing or zero count skips the check, and joined files that decode to more than the first
    // header states pass. When cut files are allowed, found records the reason and reading ends
    // normally.
    if (stated_frames_ > 0 && decoded_frames < stated_frames_ &&
        !cut_.found(info_.name,
                    "the file is truncated: its header promises " + std::to_string(stated_frames_) +
                        " MPEG frames but only " + std::to_string(decoded_frames) + " are there",
                    error)) {
        return -1;
    }
    return 0;
}

}  // namespace

bool looks_like_mpeg(int fd) { return read_mpeg_start(fd).found; }

std::unique_ptr<source> open_mpeg(input_file &in, const source_request &request, std::string &error) {
    // Must come before the source is built, since its constructor moves the descriptor out of
    // `in`.
    const mpeg_start start = read_mpeg_start(in.fd);
    auto src = std::make_unique<mpeg_input>(in, request);
    if (!src->open(start, error)) return nullptr;
    return src;
}

}  // namespace tolvane::cli
