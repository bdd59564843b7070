// Formats on stdout. A pipe takes the formats that can be written without
// seeking back; a redirected stdout is a file and takes any, and gets the
// input's chunks as a named OUTPUT does. FLAC goes through libFLAC, which
// leaves the header as first written when it cannot seek back, with the
// length unknown, as streams have it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chunks.h"
#include "fd_io.h"
#include "flac_writer.h"
#include "formats.h"
#include "kinds.h"
#include "sndfile_writer.h"

namespace tolvane::cli {

namespace {

class stream_sink final : public sink {
public:
    stream_sink() { out_.fd = STDOUT_FILENO; }
    bool open(const sink_request &r, const SF_INFO &info, std::string &error);
    bool write(const int16_t *data, long frames, std::string &error) override {
        return encoder_->write(data, frames, error);
    }
    bool commit(std::string &error) override {
        if (!encoder_->finish(error)) {
            if (out_.error) error = "-: cannot write to stdout: " + reason(out_.error);
            return false;
        }
        std::string why;
        // stdout may be open for writing only: the container is plain RIFF
        // or AIFF, never RF64 (see open).
        if (!chunks_.empty() && !append_chunks(STDOUT_FILENO, family_, chunks_, why, 0)) {
            error = "-: cannot write to stdout: " + why;
            return false;
        }
        return true;
    }
    void abort() override {
        if (sndfile_) sndfile_->close();
        sndfile_ = nullptr;  // encoder_, about to go
        encoder_.reset();
    }
    [[nodiscard]] std::vector<std::string> not_kept() const override { return encoder_->lost(); }

private:
    io_channel out_;
    std::unique_ptr<encoder> encoder_;
    sndfile_writer *sndfile_ = nullptr;
    meta_family family_ = meta_family::none;
    std::vector<file_chunk> chunks_;  // the input's, appended at the end
};

// stdout redirected to a file of its own from its start (not appended to)
// is written as a named OUTPUT is.
bool whole_file(const struct stat &st) {
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    return S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND) && lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0;
}

bool stream_sink::open(const sink_request &r, const SF_INFO &info, std::string &error) {
    struct stat st {};
    const bool pipe = fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        encoder_ = open_flac_writer("-", out_, !pipe, info, r, error);
        return encoder_ != nullptr;
    }
    const meta_family family = family_of(info.format);
    const bool chunks = !pipe && whole_file(st) && family == r.meta.family &&
                        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RF64 && !r.rf64_downgrade &&
                        (family == meta_family::riff || family == meta_family::aiff);
    SF_INFO wanted = info;
    SNDFILE *snd = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &wanted, SF_FALSE);
    if (!snd) {
        error = "-: cannot write " + format_name(info.format) + " to stdout: " + sf_strerror(nullptr) +
                " (au, flac, ogg and raw stream through a pipe)";
        return false;
    }
    if (chunks) {
        family_ = family;
        chunks_ = r.meta.chunks;
    }
    auto w = std::make_unique<sndfile_writer>("-", out_);
    if (!w->start(snd, wanted, r, chunks ? sndfile_meta::chunks : sndfile_meta::strings, error)) return false;
    sndfile_ = w.get();
    encoder_ = std::move(w);
    return true;
}

}  // namespace

std::unique_ptr<sink> open_stream_sink(const sink_request &request, const SF_INFO &info, std::string &error) {
    auto out = std::make_unique<stream_sink>();
    if (!out->open(request, info, error)) return nullptr;
    return out;
}

}  // namespace tolvane::cli
