// Ogg Vorbis and Opus. libsndfile reads the first link of a chain only,
// and passes over a damaged page or a missing last one in silence; so the
// pages are checked first (ogg_pages.h), and each link is read in turn as a
// file of its own, all of one rate and channel count. That takes seeking:
// a stream is copied to a file of the tool's own first (Ogg is compressed,
// so the copy is small beside the audio it holds).
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "kinds.h"
#include "ogg_pages.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

std::string channels_text(int channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

class ogg_input final : public source {
public:
    ogg_input(input_file &in, ogg_scan scan, const source_request &r)
        : in_(std::move(in)), scan_(std::move(scan)), request_(r), cut_(r.allow_truncated) {}

    bool open(std::string &error);
    [[nodiscard]] const stream_info &info() const override { return info_; }
    long read(int16_t *out, long frames, decoded &as, std::string &error) override;
    source_end finish() override;
    [[nodiscard]] bool is_file(const std::string &path) const override { return in_.is_at(path); }

private:
    bool check_links(std::string &error) const;
    bool next_link(std::string &error);

    input_file in_;
    ogg_scan scan_;
    source_request request_;
    truncation cut_;
    stream_info info_;
    std::unique_ptr<source> link_;  // the link being read
    size_t link_index_ = 0;
    source_end first_end_;  // what the first link gave: its metadata
    std::vector<std::string> notes_;
    std::string link_truncated_;  // why a link was short, when allowed
};

// Every link must decode to the first one's rate and channel count.
bool ogg_input::check_links(std::string &error) const {
    const ogg_link &first = scan_.links.front();
    for (size_t i = 1; i < scan_.links.size(); ++i) {
        const ogg_link &l = scan_.links[i];
        if (l.rate == 0 || first.rate == 0 || (l.rate == first.rate && l.channels == first.channels))
            continue;
        error = in_.name + ": link " + std::to_string(i + 1) + " of the Ogg chain (at byte " +
                std::to_string(l.start) + ") is " + std::to_string(l.rate) + " Hz " +
                channels_text(l.channels) + ", the first " + std::to_string(first.rate) + " Hz " +
                channels_text(first.channels) + "; a stream must keep one format to be equalized";
        return false;
    }
    return true;
}

bool ogg_input::open(std::string &error) {
    info_.name = in_.name;
    if (!check_links(error)) return false;
    if (scan_.before_audio) {
        error = in_.name + ": " + scan_.problem + ", before the audio: nothing of it decodes";
        return false;
    }
    if (!scan_.problem.empty() && !cut_.found(in_.name, scan_.problem, error)) return false;
    const ogg_link &first = scan_.links.front();
    link_ = open_sndfile_part(in_, first.start, first.end, request_, error);
    if (!link_) return false;
    info_ = link_->info();
    info_.name = in_.name;
    if (scan_.links.size() > 1) {
        info_.frames = -1;  // the links' lengths are known as each is opened
        info_.frames_exact = false;
    }
    return true;
}

// The link just read is done: what it noticed is kept, the next opened.
bool ogg_input::next_link(std::string &error) {
    source_end end = link_->finish();
    if (link_index_ == 0) first_end_ = end;
    if (!end.truncated.empty()) link_truncated_ = end.truncated;
    for (std::string &n : end.notes) notes_.push_back(std::move(n));
    link_.reset();
    if (++link_index_ >= scan_.links.size()) return true;
    const ogg_link &l = scan_.links[link_index_];
    link_ = open_sndfile_part(in_, l.start, l.end, request_, error);
    if (!link_) return false;
    if (link_->info().rate != info_.rate || link_->info().channels != info_.channels) {
        error = in_.name + ": link " + std::to_string(link_index_ + 1) + " of the Ogg chain (at byte " +
                std::to_string(l.start) + ") has another rate or channel count than the first";
        return false;
    }
    return true;
}

long ogg_input::read(int16_t *out, long frames, decoded &as, std::string &error) {
    while (link_) {
        const long n = link_->read(out, frames, as, error);
        if (n != 0) return n;
        if (!next_link(error)) return -1;
    }
    as = decoded{};
    return 0;
}

source_end ogg_input::finish() {
    source_end end;
    end.truncated = cut_.found_any() ? cut_.why() : link_truncated_;
    end.notes = notes_;
    end.meta = link_index_ == 0 && link_ ? link_->finish().meta : first_end_.meta;
    return end;
}

// The first page's capture pattern.
bool starts_as_ogg(const unsigned char *p, size_t n) { return n >= 4 && std::memcmp(p, "OggS", 4) == 0; }

std::unique_ptr<source> open_ogg_file(input_file &in, const source_request &request, std::string &error,
                                      bool stream) {
    const int fd = in.fd;
    ogg_scan scan = scan_ogg(
        [fd](uint64_t at, unsigned char *p, size_t n) {
            const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
            return got < 0 ? size_t{0} : static_cast<size_t>(got);
        },
        static_cast<uint64_t>(in.st.st_size), stream);
    if (scan.links.empty()) {
        // Not for the page check to judge: libsndfile says what it is.
        bool retry_as_flac = false;
        return open_sndfile(in, nullptr, request, error, retry_as_flac);
    }
    auto src = std::make_unique<ogg_input>(in, std::move(scan), request);
    if (!src->open(error)) return nullptr;
    return src;
}

// The whole stream from `feed` into a file of no name, `copy`, in blocks.
// The input is read to its end even when the copy fails, so its writer is
// never left waiting.
bool copy_stream(const input_file &in, pipe_feed &feed, input_file &copy, std::string &error) {
    std::string folder;
    io_channel to;
    to.fd = open_scratch_file(folder);
    copy.fd = to.fd;
    if (to.fd < 0) {
        error = in.name + ": cannot make a temporary file in " + folder +
                " to read the Ogg stream from: " + reason(errno);
    }
    std::vector<unsigned char> block(65536);
    while (error.empty()) {
        const ssize_t n = read(feed.fd(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = in.name + ": cannot read: " + reason(errno);
        if (n <= 0) break;
        if (!write_fully(to, block.data(), static_cast<size_t>(n))) {
            error = in.name + ": cannot copy the Ogg stream to a temporary file in " + folder + ": " +
                    reason(to.error);
        }
    }
    feed.finish();
    if (error.empty() && feed.error() != 0) error = in.name + ": cannot read: " + reason(feed.error());
    if (error.empty() && (fstat(copy.fd, &copy.st) != 0 || lseek(copy.fd, 0, SEEK_SET) != 0))
        error = in.name + ": cannot read the temporary file: " + reason(errno);
    copy.name = in.name;
    return error.empty();
}

}  // namespace

bool looks_like_ogg(int fd) {
    unsigned char b[4];
    return pread(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b) && starts_as_ogg(b, sizeof b);
}

bool starts_as_ogg(const std::vector<unsigned char> &head) { return starts_as_ogg(head.data(), head.size()); }

std::unique_ptr<source> open_ogg(input_file &in, const source_request &request, std::string &error) {
    return open_ogg_file(in, request, error, false);
}

std::unique_ptr<source> open_ogg(input_file &in, std::unique_ptr<pipe_feed> feed,
                                 const source_request &request, std::string &error) {
    input_file copy;
    if (!copy_stream(in, *feed, copy, error)) return nullptr;
    feed.reset();
    return open_ogg_file(copy, request, error, true);
}

}  // namespace tolvane::cli
