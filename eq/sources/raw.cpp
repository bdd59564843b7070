// Headerless signed 16-bit little-endian samples, from a file or a pipe.
#include <cerrno>
#include <vector>

#include "pipe_feed.h"

#include "fd_io.h"
#include "kinds.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

class raw_input final : public source {
public:
    raw_input(input_file &in, const source_request &r) : in_(std::move(in)), cut_(r.allow_truncated) {
        io_.fd = in_.fd;
        info_.name = in_.name;
        info_.rate = r.rate;
        info_.channels = r.channels;
        if (S_ISREG(in_.st.st_mode)) info_.frames = in_.st.st_size / (2 * static_cast<int64_t>(r.channels));
    }
    [[nodiscard]] const stream_info &info() const override { return info_; }
    long read(int16_t *out, long frames, decoded &as, std::string &error) override;
    source_end finish() override { return {cut_.why(), {}, info_.meta}; }
    [[nodiscard]] bool is_file(const std::string & /*path*/) const override { return false; }
    void cancel() override { feed_.cancel(); }

    // A pipe is read through a feed, so that a read waiting for it can be
    // let go; false with errno set.
    bool feed_pipe() {
        if (S_ISREG(in_.st.st_mode) || S_ISBLK(in_.st.st_mode)) return true;
        if (!feed_.start(in_.fd)) return false;
        io_.fd = feed_.fd();
        return true;
    }

private:
    input_file in_;
    pipe_feed feed_;
    io_channel io_;
    stream_info info_;
    truncation cut_;
    std::vector<unsigned char> bytes_;
    std::string pending_error_;  // reported by the next read
    bool ended_ = false;         // stray bytes were dropped: nothing more is read
};

long raw_input::read(int16_t *out, long frames, decoded &as, std::string &error) {
    as = decoded{};
    if (!pending_error_.empty()) {
        error = pending_error_;
        return -1;
    }
    if (ended_) return 0;
    const size_t frame_bytes = 2 * static_cast<size_t>(info_.channels);
    bytes_.resize(static_cast<size_t>(frames) * frame_bytes);
    const ssize_t n = read_fully(io_, bytes_.data(), bytes_.size());
    if (n < 0) {
        error = info_.name + ": cannot read: " + reason(io_.error);
        return -1;
    }
    if (static_cast<size_t>(n) < bytes_.size() && io_.fd == feed_.fd()) {
        // The end of a pipe: it may have come from a failed read.
        feed_.finish();
        if (feed_.cancelled()) return 0;
        if (feed_.error() != 0) {
            error = info_.name + ": cannot read: " + reason(feed_.error());
            return -1;
        }
    }
    const size_t stray = static_cast<size_t>(n) % frame_bytes;
    const auto got = static_cast<long>(static_cast<size_t>(n) / frame_bytes);
    if (stray != 0) {
        const std::string why = "the input ends inside a frame (" + std::to_string(stray) +
                                (stray == 1 ? " stray byte" : " stray bytes") + ")";
        const std::string detail = ": not " + std::to_string(info_.channels) + "-channel 16-bit samples";
        if (cut_.found(info_.name, why, pending_error_, detail)) {
            ended_ = true;  // a cut recording: keep the whole frames, drop the rest
        } else if (got == 0) {
            // Only stray bytes were left: returning 0 would end the input
            // as if it were whole.
            error = pending_error_;
            return -1;
        }
        // Otherwise the whole frames come first; the next read reports it.
    }
    const unsigned char *b = bytes_.data();
    for (size_t i = 0; i < static_cast<size_t>(got) * info_.channels; ++i) {
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    }
    return got;
}

}  // namespace

std::unique_ptr<source> open_raw(input_file &in, const source_request &request, std::string &error) {
    const std::string name = in.name;
    auto src = std::make_unique<raw_input>(in, request);
    if (!src->feed_pipe()) {
        error = name + ": cannot read: " + reason(errno);
        return nullptr;
    }
    return src;
}

}  // namespace tolvane::cli
