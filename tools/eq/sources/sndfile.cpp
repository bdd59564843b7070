// Files and streams libsndfile reads (every format but FLAC, which goes to
// libFLAC), with the length checks its reader leaves to its caller.
#include <sndfile.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fd_io.h"
#include "kinds.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

std::string sndfile_log(SNDFILE *snd) {
    std::vector<char> log(16384);
    sf_command(snd, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = '\0';
    return log.data();
}

// "N (should be M)".
bool sizes_said_and_real(const char *text, unsigned long long &said, unsigned long long &real) {
    char *end = nullptr;
    said = std::strtoull(text, &end, 10);
    if (end == text) return false;
    while (*end == ' ') ++end;
    constexpr const char *kShould = "(should be ";
    if (std::strncmp(end, kShould, std::strlen(kShould)) != 0) return false;
    const char *number = end + std::strlen(kShould);
    real = std::strtoull(number, &end, 10);
    return end != number;
}

// libsndfile reads a WAV or AIFF file whose data chunk is cut short as if it
// were complete, noting "data : N (should be M)" in its log. A size
// larger than the file is a truncation, unless it is one of the huge
// placeholders streaming writers leave when they cannot seek back.
bool log_shows_truncation(const std::string &log) {
    for (size_t at = 0; at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        if (line.compare(start, 7, "data : ") != 0 && line.compare(start, 7, "SSND : ") != 0) continue;
        unsigned long long said = 0;
        unsigned long long real = 0;
        if (sizes_said_and_real(line.c_str() + start + 7, said, real) && said > real && said < 0x7F000000ULL)
            return true;
    }
    return false;
}

// A file libsndfile reads as holding no frames may still not be empty: its
// header may be cut off before the audio data, or give a data size that
// cannot be right. Returns why, or "" for a file that is really empty.
std::string unusable_empty_data(const std::string &log) {
    // The WAV data chunk's line; AIFF files are judged by their frame count.
    const size_t data = log.find("\ndata : ");
    if (data == std::string::npos) return "";
    if (log.rfind("short count", data) != std::string::npos)
        return "the header is cut short before the audio data";
    const unsigned long long said = std::strtoull(log.c_str() + data + 8, nullptr, 10);
    if (said > 0)
        return "the header's data size (" + std::to_string(said) + (said == 1 ? " byte" : " bytes") +
               ") holds no whole frame";
    const size_t end = log.find('\n', data + 1);
    if (end != std::string::npos && log.find("Unknown chunk marker", end) != std::string::npos)
        return "the header's data size is 0 but data follows it";
    return "";
}

// AIFF gives its frame count in COMM; libsndfile reads what SSND holds and
// notes the difference. Returns false when the two agree.
bool aiff_frame_counts(const std::string &log, long long &promised, long long &held) {
    const std::string comm = "Frame count read from 'COMM' chunk (";
    const std::string ssnd = "length of 'SSND' chunk (";
    const size_t at = log.find(comm);
    const size_t from = at == std::string::npos ? at : log.find(ssnd, at);
    if (from == std::string::npos) return false;
    promised = std::strtoll(log.c_str() + at + comm.size(), nullptr, 10);
    held = std::strtoll(log.c_str() + from + ssnd.size(), nullptr, 10);
    return promised != held;
}

// Bytes after a WAV data chunk that are no chunk at all: perhaps audio the
// data size leaves out, which libsndfile does not read.
bool wav_data_followed_by_junk(const std::string &log) {
    const size_t data = log.find("\ndata : ");
    return data != std::string::npos && log.find("Unknown chunk marker", data) != std::string::npos;
}

std::string promised_text(long long promised, long long there) {
    return "the file is truncated: its header promises " + std::to_string(promised) + " frames but only " +
           std::to_string(there) + " are there";
}

class sndfile_input final : public source {
public:
    // Reads `in`, which it owns only once open (see own).
    sndfile_input(const input_file &in, const source_request &r) : st_(in.st), cut_(r.allow_truncated) {
        io_.fd = in.fd;
        info_.name = in.name;
    }
    ~sndfile_input() override {
        if (snd_) sf_close(snd_);
    }
    sndfile_input(const sndfile_input &) = delete;
    sndfile_input &operator=(const sndfile_input &) = delete;

    // false with `error`; `retry_as_flac` when libsndfile did not know it.
    bool open(std::string &error, bool &retry_as_flac);
    void own(input_file &in) { in_ = std::move(in); }
    [[nodiscard]] const stream_info &info() const override { return info_; }
    long read(int16_t *out, long frames, decoded &as, std::string &error) override;
    source_end finish() override { return {cut_.why(), notes_, info_.meta}; }
    [[nodiscard]] bool is_file(const std::string &path) const override { return in_.is_at(path); }

private:
    bool check_length(const SF_INFO &sf, std::string &error);
    long read_samples(int16_t *out, long frames, decoded &as);

    input_file in_;
    struct stat st_;
    io_channel io_;
    SNDFILE *snd_ = nullptr;
    bool pipe_ = false;
    stream_info info_;
    truncation cut_;
    std::vector<std::string> notes_;
    std::vector<double> doubles_;
    int64_t frames_read_ = 0;
    bool ended_ = false;  // a damaged file: nothing more is read
};

bool sndfile_input::open(std::string &error, bool &retry_as_flac) {
    SF_INFO sf{};
    // A pipe goes to libsndfile as a descriptor: it then knows it cannot
    // seek and reads the formats it can stream.
    pipe_ = !S_ISREG(st_.st_mode) && !S_ISBLK(st_.st_mode);
    if (pipe_) {
        snd_ = sf_open_fd(io_.fd, SFM_READ, &sf, SF_FALSE);
        if (!snd_) {
            error = info_.name + ": cannot read this stream (libsndfile: " + sf_strerror(nullptr) +
                    "); WAV, AU, AIFF, Ogg and raw can come through a pipe, FLAC needs a file";
            return false;
        }
    } else {
        snd_ = sf_open_virtual(&fd_virtual_io, SFM_READ, &sf, &io_);
    }
    if (!snd_) {
        error =
            info_.name + ": " +
            (io_.error ? "cannot read: " + reason(io_.error)
                       : std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")");
        retry_as_flac = io_.error == 0 && S_ISREG(st_.st_mode);
        return false;
    }
    if (sf.channels < 1 || sf.samplerate < 1) {
        error = info_.name + ": the file has no channels or no sample rate";
        return false;
    }
    if (!check_length(sf, error)) return false;
    info_.rate = sf.samplerate;
    info_.channels = sf.channels;
    info_.frames = sf.frames >= 0 && sf.frames < SF_COUNT_MAX ? sf.frames : -1;
    // An MP3 without a length header only has an estimate from its size.
    // A stream's header may hold a placeholder length.
    info_.frames_exact = info_.frames >= 0 && !pipe_ && (sf.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    if (pipe_ && info_.frames > INT32_MAX) info_.frames = -1;
    info_.format = sf.format;
    info_.meta = read_metadata(snd_, sf.format, sf.channels, io_.fd);
    info_.precision = precision_of(sf.format);
    return true;
}

// What libsndfile's log tells about the length: a cut file, more frames
// than the header gives, bytes it did not read.
bool sndfile_input::check_length(const SF_INFO &sf, std::string &error) {
    const std::string log = sndfile_log(snd_);
    if (!pipe_ && log_shows_truncation(log) &&
        !cut_.found(info_.name, "the file is truncated: its audio data ends before its header says", error)) {
        return false;
    }
    long long promised = 0;
    long long held = 0;
    if (aiff_frame_counts(log, promised, held) && promised > sf.frames) {
        if (!cut_.found(info_.name, promised_text(promised, sf.frames), error)) return false;
    } else if (promised < held && held == sf.frames) {
        notes_.push_back(info_.name + ": the sound data holds " + std::to_string(held) +
                         " frames, more than the " + std::to_string(promised) +
                         " its header gives; all of them were read");
    }
    if (sf.frames > 0 && wav_data_followed_by_junk(log)) {
        notes_.push_back(info_.name +
                         ": bytes after the audio data are not part of the format; they were not read");
    }
    if (sf.frames == 0) {
        const std::string why = unusable_empty_data(log);
        if (!why.empty()) {
            error = info_.name + ": " + why;
            return false;
        }
    }
    return true;
}

long sndfile_input::read_samples(int16_t *out, long frames, decoded &as) {
    if (!has_more_than_16_bits(info_)) {
        as = decoded{};
        return static_cast<long>(sf_readf_short(snd_, out, frames));
    }
    // Doubles hold every integer width and float exactly.
    doubles_.resize(static_cast<size_t>(frames) * static_cast<size_t>(info_.channels));
    as = decoded{};
    as.as = decoded::form::normalised;
    as.normalised = doubles_.data();
    return static_cast<long>(sf_readf_double(snd_, doubles_.data(), frames));
}

long sndfile_input::read(int16_t *out, long frames, decoded &as, std::string &error) {
    if (ended_) return 0;
    const long n = read_samples(out, frames, as);
    if (io_.error) {
        error = info_.name + ": cannot read: " + reason(io_.error);
        return -1;
    }
    if (n < frames && sf_error(snd_) != SF_ERR_NO_ERROR) {
        std::string why = std::string("cannot decode: ") + sf_strerror(snd_);
        while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
        if (!cut_.found(info_.name, why, error)) return -1;
        ended_ = true;  // keep what was decoded and stop there
    }
    frames_read_ += n;
    if (n == 0 && info_.frames_exact && frames_read_ < info_.frames && !cut_.found_any() &&
        !cut_.found(info_.name, promised_text(info_.frames, frames_read_), error)) {
        return -1;
    }
    return n;
}

}  // namespace

std::unique_ptr<source> open_sndfile(input_file &in, const source_request &request, std::string &error,
                                     bool &retry_as_flac) {
    auto src = std::make_unique<sndfile_input>(in, request);
    if (!src->open(error, retry_as_flac)) return nullptr;
    src->own(in);
    return src;
}

}  // namespace tolvane::cli
