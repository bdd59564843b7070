// FLAC files, decoded by libFLAC (flac_decoder.h): the stream's format and
// tags, and the checks that need the whole stream.
#include <sndfile.h>

#include <utility>
#include <vector>

#include "flac_decoder.h"
#include "kinds.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

// The Vorbis comments libsndfile maps to its strings, under the same names,
// so tags carry over from FLAC as from every other format.
metadata metadata_of_comments(const std::vector<std::pair<std::string, std::string>> &tags) {
    static const struct {
        const char *field;
        int id;
    } kFields[] = {
        {"TITLE", SF_STR_TITLE},   {"COPYRIGHT", SF_STR_COPYRIGHT}, {"SOFTWARE", SF_STR_SOFTWARE},
        {"ARTIST", SF_STR_ARTIST}, {"COMMENT", SF_STR_COMMENT},     {"DATE", SF_STR_DATE},
        {"ALBUM", SF_STR_ALBUM},   {"LICENSE", SF_STR_LICENSE},     {"TRACKNUMBER", SF_STR_TRACKNUMBER},
        {"GENRE", SF_STR_GENRE},
    };
    metadata m;
    for (const auto &f : kFields) {
        for (const auto &[field, value] : tags) {
            if (field == f.field && !value.empty()) {
                m.strings.emplace_back(f.id, value);
                break;  // one string per kind, the first
            }
        }
    }
    return m;
}

int sndfile_format_of(int bits) {
    return SF_FORMAT_FLAC | (bits <= 8    ? SF_FORMAT_PCM_S8
                             : bits <= 16 ? SF_FORMAT_PCM_16
                             : bits <= 24 ? SF_FORMAT_PCM_24
                                          : SF_FORMAT_PCM_32);
}

class flac_input final : public source {
public:
    flac_input(const input_file &in, const source_request &r) : cut_(r.allow_truncated) {
        info_.name = in.name;
        fd_ = in.fd;
    }
    // Decodes up to the first frame; false with `error`.
    bool open(std::string &error);
    void own(input_file &in) { in_ = std::move(in); }
    [[nodiscard]] bool found_flac() const { return dec_.frames_decoded > 0 || dec_.has_streaminfo; }

    [[nodiscard]] const stream_info &info() const override { return info_; }
    long read(int16_t *out, long frames, decoded &as, std::string &error) override;
    source_end finish() override { return {cut_.why(), notes_, info_.meta}; }
    [[nodiscard]] bool is_file(const std::string &path) const override { return in_.is_at(path); }

private:
    input_file in_;
    int fd_ = -1;
    flac_decoder dec_;
    stream_info info_;
    truncation cut_;
    std::vector<std::string> notes_;
    bool ended_ = false;
};

bool flac_input::open(std::string &error) {
    if (!open_flac(fd_, info_.name, dec_, error)) return false;
    info_.rate = dec_.rate;
    info_.channels = dec_.channels;
    info_.precision = sample_precision{dec_.bits, false};
    info_.format = sndfile_format_of(dec_.bits);
    info_.meta = metadata_of_comments(dec_.tags);
    // The header's length guides the progress bar; the true one is known
    // once the stream has been decoded.
    info_.frames = dec_.header_frames;
    return true;
}

long flac_input::read(int16_t *out, long frames, decoded &as, std::string &error) {
    if (ended_) return 0;
    const long got = read_flac(dec_, out, frames, as, error);
    if (got != 0) return got;
    if (!dec_.short_because.empty() && !cut_.found(info_.name, dec_.short_because, error)) return -1;
    // What was decoded is the length, whatever the header said.
    info_.frames = dec_.frames_decoded;
    info_.frames_exact = true;
    notes_ = std::move(dec_.notes);
    ended_ = true;
    return 0;
}

}  // namespace

std::unique_ptr<source> open_flac(input_file &in, const source_request &request, std::string &error,
                                  bool &found_flac) {
    auto src = std::make_unique<flac_input>(in, request);
    const bool opened = src->open(error);
    found_flac = src->found_flac();
    if (!opened) return nullptr;
    src->own(in);
    return src;
}

}  // namespace tolvane::cli
