// OUTPUT as a file: its encoder writes a temporary file, the metadata the
// encoder does not write goes in once the audio is there, and the file
// replaces OUTPUT only once everything is written (atomic_file.h).
#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "atomic_file.h"
#include "chunks.h"
#include "flac_writer.h"
#include "kinds.h"
#include "sndfile_writer.h"
#include "tags.h"

namespace tolvane::cli {

namespace {

// libsndfile leaves an MP3 of no frames without a byte, and writes an Opus
// stream of none that no reader takes: what such a file must hold, or "".
std::string least_content(int format) {
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return "an MP3 file holds at least one frame";
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) return "an Opus file holds at least one packet";
    return "";
}

class file_sink final : public sink {
public:
    explicit file_sink(sink_request r) : request_(std::move(r)) {}
    ~file_sink() override { abort(); }
    file_sink(const file_sink &) = delete;
    file_sink &operator=(const file_sink &) = delete;

    bool open(const SF_INFO &info, std::string &error);
    bool write(const int16_t *data, long frames, std::string &error) override {
        return encoder_->write(data, frames, error);
    }
    bool commit(std::string &error) override;
    void abort() override {
        if (sndfile_) sndfile_->close();
        sndfile_ = nullptr;  // encoder_, about to go
        encoder_.reset();
        atomic_abort(file_);
    }
    [[nodiscard]] std::vector<std::string> not_kept() const override { return lost_; }
    [[nodiscard]] std::vector<std::string> notes() const override {
        std::vector<std::string> out;
        for (const std::string &n : file_.notes) out.push_back("warning: " + n);
        return out;
    }

private:
    bool open_sndfile(const SF_INFO &info, std::string &error);
    bool add_metadata(std::string &error);
    void note_dropped_strings();
    // Once per name, in the order met: an input may have 100,000 tags.
    void lose(const std::string &name) {
        if (lost_seen_.insert(name).second) lost_.push_back(name);
    }

    sink_request request_;
    atomic_file file_;
    std::unique_ptr<encoder> encoder_;
    sndfile_writer *sndfile_ = nullptr;  // encoder_, when libsndfile writes
    sndfile_meta meta_ = sndfile_meta::strings;
    std::vector<std::string> lost_;
    std::unordered_set<std::string> lost_seen_;
};

bool file_sink::open_sndfile(const SF_INFO &info, std::string &error) {
    SF_INFO wanted = info;
    SNDFILE *snd = sf_open_virtual(&fd_virtual_io, SFM_WRITE, &wanted, &file_.io);
    if (!snd) {
        error = request_.path +
                ": cannot write: " + (file_.io.error ? reason(file_.io.error) : sf_strerror(nullptr));
        return false;
    }
    const meta_family out = family_of(info.format);
    meta_ = out == meta_family::mpeg || out == meta_family::xiph      ? sndfile_meta::tags_after
            : out != meta_family::none && out == request_.meta.family ? sndfile_meta::chunks
                                                                      : sndfile_meta::strings;
    auto w = std::make_unique<sndfile_writer>(request_.path, file_.io);
    if (!w->start(snd, wanted, request_, meta_, error)) return false;
    sndfile_ = w.get();
    encoder_ = std::move(w);
    return true;
}

bool file_sink::open(const SF_INFO &info, std::string &error) {
    if (!atomic_begin(request_.path, file_, error)) return false;
    const bool ok =
        (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC
            ? (encoder_ = open_flac_writer(request_.path, file_.io, true, info, request_, error)) != nullptr
            : open_sndfile(info, error);
    if (!ok) abort();
    return ok;
}

// Reads the finished file back to see which strings it really holds:
// libsndfile accepts some that a format then drops.
void file_sink::note_dropped_strings() {
    io_channel &io = file_.io;
    if (sndfile_->strings().empty() || lseek(io.fd, 0, SEEK_SET) != 0) return;
    SF_INFO info{};
    SNDFILE *back = sf_open_virtual(&fd_virtual_io, SFM_READ, &info, &io);
    io.error = 0;  // reading back is only a check
    if (!back) return;
    for (auto &name : strings_not_kept(back, sndfile_->strings())) lose(name);
    sf_close(back);
}

// What goes in after the audio: the input's chunks, or the tags.
bool file_sink::add_metadata(std::string &error) {
    std::string why;
    const meta_family family = request_.meta.family;
    if (meta_ == sndfile_meta::chunks && !append_chunks(file_.io.fd, family, request_.meta.chunks, why)) {
        error = request_.path + ": cannot write: " + why;
        return false;
    }
    if (meta_ == sndfile_meta::tags_after) {
        std::vector<std::string> lost;
        if (!write_tags(file_.io.fd, request_.format, request_.meta, lost, why)) {
            error = request_.path + ": cannot write the tags: " + why;
            return false;
        }
        for (const std::string &n : lost) lose(n);
    }
    return true;
}

bool file_sink::commit(std::string &error) {
    for (const std::string &n : encoder_->lost()) lose(n);
    if (encoder_->frames() == 0 && !least_content(request_.format).empty()) {
        error = request_.path + ": the input holds no audio, and " + least_content(request_.format);
        abort();
        return false;
    }
    if (!encoder_->finish(error) || !add_metadata(error)) {
        abort();
        return false;
    }
    if (sndfile_ && meta_ == sndfile_meta::strings && !file_.io.error) note_dropped_strings();
    return atomic_commit(file_, error);
}

}  // namespace

std::unique_ptr<sink> open_file_sink(const sink_request &request, const SF_INFO &info, std::string &error) {
    auto out = std::make_unique<file_sink>(request);
    if (!out->open(info, error)) return nullptr;
    return out;
}

}  // namespace tolvane::cli
