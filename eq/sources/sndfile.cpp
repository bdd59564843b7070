// Files and streams libsndfile reads (every format but FLAC, which goes to
// libFLAC), with the length checks its reader leaves to its caller.
#include <sndfile.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "chunks.h"
#include "decoding_source.h"
#include "fd_io.h"
#include "kinds.h"
#include "pipe_feed.h"
#include "stated_length.h"
#include "tags.h"
#include "truncation.h"

namespace tolvane::cli {

namespace {

std::string sndfile_log(SNDFILE *snd) {
    std::vector<char> log(16384);
    sf_command(snd, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = '\0';
    return log.data();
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

const char *const kStrayBytesText =
    "bytes after the audio data are not part of the format; they were not read";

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

// Why input that stops at `bytes` holds less than its header states.
std::string short_text(const stated_length &stated, uint64_t bytes, bool stream) {
    const int64_t promised = stated.frames_in(stated.data_end);
    if (promised < 0) {
        return stream ? "the stream is cut short: it ends before the audio data its header gives"
                      : "the file is truncated: its audio data ends before its header says";
    }
    const std::string there = std::to_string(stated.frames_in(bytes));
    return stream ? "the stream is cut short: its header promises " + std::to_string(promised) +
                        " frames but only " + there + " came"
                  : promised_text(promised, stated.frames_in(bytes));
}

// The length a header states, read from its bytes as they came.
stated_length stated_in(const std::vector<unsigned char> &head) {
    return read_stated_length(
        [&head](uint64_t at, unsigned char *p, size_t n) { return copy_from(head, at, p, n); });
}

// Whether a chunk's id (four printable characters) is at `at` of `head`,
// rather than audio or other bytes.
bool chunk_id_at(const std::vector<unsigned char> &head, uint64_t at) {
    if (at + 8 > head.size()) return false;
    const auto from = head.begin() + static_cast<long>(at);
    return std::all_of(from, from + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// A stream libsndfile read no frames of, whose header gives the data size
// as 0 (a placeholder it reads nothing after), and after whose header more
// came than another chunk: audio it left unread.
bool audio_after_empty_data(const stated_length &stated, const std::vector<unsigned char> &head,
                            uint64_t bytes) {
    return !stated.stated && stated.data_start > 0 && bytes > stated.data_start &&
           !chunk_id_at(head, stated.data_start);
}

// libsndfile reads one link of an Ogg chain as a file of its own: these
// callbacks give it the bytes from `start` to `end`.
struct byte_range {
    io_channel *io = nullptr;
    uint64_t start = 0, end = 0, pos = 0;
};

sf_count_t range_length(void *user) {
    const auto *r = static_cast<byte_range *>(user);
    return static_cast<sf_count_t>(r->end - r->start);
}

sf_count_t range_seek(sf_count_t offset, int whence, void *user) {
    auto *r = static_cast<byte_range *>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<sf_count_t>(r->pos)
                                                 : range_length(user);
    if (base + offset < 0) return -1;
    r->pos = static_cast<uint64_t>(base + offset);
    return base + offset;
}

sf_count_t range_read(void *ptr, sf_count_t count, void *user) {
    auto *r = static_cast<byte_range *>(user);
    const uint64_t length = r->end - r->start;
    auto want = static_cast<uint64_t>(count);
    if (r->pos >= length) return 0;
    want = std::min(want, length - r->pos);
    auto *p = static_cast<unsigned char *>(ptr);
    uint64_t done = 0;
    while (done < want) {
        const ssize_t n =
            pread(r->io->fd, p + done, want - done, static_cast<off_t>(r->start + r->pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && r->io->error == 0) r->io->error = errno;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    r->pos += done;
    return static_cast<sf_count_t>(done);
}

sf_count_t range_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t range_tell(void *user) { return static_cast<sf_count_t>(static_cast<byte_range *>(user)->pos); }

SF_VIRTUAL_IO range_virtual_io = {range_length, range_seek, range_read, range_write, range_tell};

class sndfile_input final : public decoding_source {
public:
    // Reads `in`, which it owns only once open (see own).
    sndfile_input(const input_file &in, std::unique_ptr<pipe_feed> feed, const source_request &r)
        : decoding_source(std::move(feed), r), st_(in.st) {
        io_.fd = in.fd;
        info_.name = in.name;
    }
    ~sndfile_input() override {
        if (snd_) sf_close(snd_);
    }
    sndfile_input(const sndfile_input &) = delete;
    sndfile_input &operator=(const sndfile_input &) = delete;

    // Reads bytes `start` to `end` of the file only: a link of a chain.
    void read_part(uint64_t start, uint64_t end) {
        part_ = true;
        range_.io = &io_;
        range_.start = start;
        range_.end = end;
    }
    // false with `error`; `retry_as_flac` when libsndfile did not know it.
    bool open(std::string &error, bool &retry_as_flac);
    void own(input_file &in) { in_ = std::move(in); }
    long read(int16_t *out, long frames, decoded &as, std::string &error) override;

private:
    bool check_length(const SF_INFO &sf, std::string &error);
    bool check_stream_end(std::string &error);
    void note_stream_chunks(const stated_length &stated);
    long read_samples(int16_t *out, long frames, decoded &as);
    void keep_to_fact(const stated_length &stated, const SF_INFO &sf);

    struct stat st_;
    io_channel io_;
    byte_range range_;
    bool part_ = false;
    SNDFILE *snd_ = nullptr;
    bool pipe_ = false;
    std::vector<double> doubles_;
    int64_t frames_read_ = 0;
    int64_t last_frame_ = -1;  // where the audio ends short of the last block, or -1
    bool ended_ = false;       // a damaged file: nothing more is read
};

bool sndfile_input::open(std::string &error, bool &retry_as_flac) {
    SF_INFO sf{};
    // A pipe goes to libsndfile as a descriptor: it then knows it cannot
    // seek and reads the formats it can stream.
    pipe_ = feed_ != nullptr;
    if (pipe_) {
        snd_ = sf_open_fd(feed_->fd(), SFM_READ, &sf, SF_FALSE);
        if (!snd_) {
            error = info_.name + ": cannot read this stream (libsndfile: " + sf_strerror(nullptr) +
                    "); WAV, W64, AU, AIFF, FLAC, MP3, Ogg and raw can come through a pipe";
            return false;
        }
    } else if (part_) {
        snd_ = sf_open_virtual(&range_virtual_io, SFM_READ, &sf, &range_);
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
    // Its reader seeks to the audio, which a pipe cannot.
    if (pipe_ && (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF) {
        error = info_.name + ": libsndfile reads no audio from a " + format_name(sf.format) +
                " stream; it reads the same data from a file";
        return false;
    }
    if (sf.channels < 1 || sf.samplerate < 1) {
        error = info_.name + ": the file has no channels or no sample rate";
        return false;
    }
    if (!check_length(sf, error)) return false;
    info_.rate = sf.samplerate;
    info_.channels = sf.channels;
    info_.frames = last_frame_ >= 0                             ? last_frame_
                   : sf.frames >= 0 && sf.frames < SF_COUNT_MAX ? sf.frames
                                                                : -1;
    // An MP3 without a length header only has an estimate from its size.
    // A stream's header may hold a placeholder length.
    info_.frames_exact = info_.frames >= 0 && !pipe_ && (sf.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    if (pipe_ && info_.frames > INT32_MAX) info_.frames = -1;
    info_.format = sf.format;
    // Opus decodes at 48 kHz; its header keeps the rate it was made from.
    if ((sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
        (void)sf_command(snd_, SFC_GET_ORIGINAL_SAMPLERATE, &info_.original_rate, sizeof info_.original_rate);
    int read_error = 0;
    info_.meta = read_metadata(snd_, sf.format, sf.channels, io_.fd, !pipe_, read_error);
    if (read_error != 0) {
        error = info_.name + ": cannot read: " + reason(read_error);
        return false;
    }
    // libsndfile reads a few strings of these; the tag library all of it.
    const meta_family family = family_of(sf.format);
    if (!pipe_ && range_.start == 0 && (family == meta_family::mpeg || family == meta_family::xiph)) {
        const off_t at = lseek(io_.fd, 0, SEEK_CUR);  // shared with the tag library's copy
        (void)read_tags(io_.fd, sf.format, info_.meta, info_.kbps);
        (void)lseek(io_.fd, at, SEEK_SET);
    }
    info_.precision = precision_of(sf.format);
    return true;
}

// What the header states against what the file holds, and what
// libsndfile's log tells: more frames than the header gives, bytes it did
// not read.
bool sndfile_input::check_length(const SF_INFO &sf, std::string &error) {
    // The data size is a placeholder: the audio data goes on to the end.
    bool to_the_end = false;
    if (!pipe_ && !part_) {
        const int fd = io_.fd;
        int read_error = 0;
        const stated_length stated =
            read_stated_length([fd, &read_error](uint64_t at, unsigned char *p, size_t n) {
                ssize_t got = -1;
                do {
                    got = pread(fd, p, n, static_cast<off_t>(at));
                } while (got < 0 && errno == EINTR);
                if (got < 0 && read_error == 0) read_error = errno;
                return got < 0 ? size_t{0} : static_cast<size_t>(got);
            });
        if (read_error != 0) {
            error = info_.name + ": cannot read: " + reason(read_error);
            return false;
        }
        if (stated.rate_not_finite) {
            error = info_.name + ": the header's sample rate is infinite or not a number";
            return false;
        }
        const auto size = static_cast<uint64_t>(st_.st_size);
        if (stated.stated && stated.data_end > size &&
            !cut_.found(info_.name, short_text(stated, size, false), error)) {
            return false;
        }
        keep_to_fact(stated, sf);
        to_the_end = !stated.stated && stated.data_start > 0;
    } else if (pipe_) {
        // libsndfile has read the header through the feed.
        keep_to_fact(stated_in(feed_->head_so_far()), sf);
    }
    const std::string log = sndfile_log(snd_);
    long long promised = 0;
    long long held = 0;
    if (aiff_frame_counts(log, promised, held) && promised < held && held == sf.frames) {
        notes_.push_back(info_.name + ": the sound data holds " + std::to_string(held) +
                         " frames, more than the " + std::to_string(promised) +
                         " its header gives; all of them were read");
    }
    if (sf.frames > 0 && !to_the_end && wav_data_followed_by_junk(log)) {
        notes_.push_back(info_.name + ": " + kStrayBytesText);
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

// libsndfile reads an ADPCM WAV's last block whole; the fact chunk says
// how much of it is audio.
void sndfile_input::keep_to_fact(const stated_length &stated, const SF_INFO &sf) {
    if (stated.fact_frames >= 0 && stated.fact_frames < sf.frames) last_frame_ = stated.fact_frames;
}

// A stream that ends: whatever came is all there is, so the header's
// length is checked against the bytes that came.
bool sndfile_input::check_stream_end(std::string &error) {
    feed_->finish();
    if (feed_->cancelled()) return true;
    if (feed_->error() != 0) {
        error = info_.name + ": cannot read: " + reason(feed_->error());
        return false;
    }
    const stated_length stated = stated_in(feed_->head());
    // A stream's header is known once it has come: the output is not
    // finished yet.
    if (stated.rate_not_finite) {
        error = info_.name + ": the header's sample rate is infinite or not a number";
        return false;
    }
    if (stated.stated && stated.data_end > feed_->bytes())
        return cut_.found(info_.name, short_text(stated, feed_->bytes(), true), error);
    if (frames_read_ == 0 && audio_after_empty_data(stated, feed_->head(), feed_->bytes())) {
        error = info_.name + ": the header's data size is 0 but data follows it";
        return false;
    }
    note_stream_chunks(stated);
    return true;
}

// A stream is read once, before OUTPUT is finished: its chunks cannot be
// copied, and are named instead (those before the audio, and whether more
// came after it).
void sndfile_input::note_stream_chunks(const stated_length &stated) {
    const std::vector<unsigned char> &head = feed_->head();
    const byte_reader from_head = [&head](uint64_t at, void *p, size_t n) {
        return copy_from(head, at, p, n);
    };
    metadata seen;
    seen.chunks = read_chunks(from_head, head.size(), family_of(info_.format));
    std::string names;
    const auto name = [&names](const std::string &n) { names += (names.empty() ? "" : ", ") + n; };
    for (const std::string &n : family_names(seen)) name(n);
    // libsndfile read the strings and the bext chunk itself, but a stream's
    // only from before the audio.
    const uint64_t audio_at = stated.stated ? stated.data_start : head.size();
    const byte_reader before_audio = [&from_head, audio_at](uint64_t at, void *p, size_t n) {
        return at >= audio_at ? size_t{0} : from_head(at, p, std::min<uint64_t>(n, audio_at - at));
    };
    const std::vector<file_chunk> read = read_chunks(before_audio, audio_at, family_of(info_.format));
    for (const file_chunk &c : seen.chunks) {
        const bool strings = c.id == "bext" || (c.id == "LIST" && c.body.compare(0, 4, "INFO") == 0);
        const bool read_before = std::any_of(
            read.begin(), read.end(), [&c](const file_chunk &r) { return r.id == c.id && r.body == c.body; });
        if (strings && !read_before) name(chunk_name(c));
    }
    // As for a file: chunks after the audio are named, other bytes said to
    // be no part of the format.
    const uint64_t after = stated.data_end + (stated.data_end & 1);
    bool stray = false;
    if (stated.stated && feed_->bytes() > after) {
        stray = after + 8 <= head.size() && !chunk_id_at(head, after);
        if (!stray && head.size() < feed_->bytes()) name("what follows the audio");
    }
    if (!names.empty())
        notes_.push_back(info_.name + ": a stream is read once, so its chunks were not copied: " + names);
    if (stray) notes_.push_back(info_.name + ": " + kStrayBytesText);
    // The tag library reads an MP3's tags from a file only.
    static const unsigned char kId3[] = {'I', 'D', '3'};
    if (family_of(info_.format) == meta_family::mpeg && head.size() >= sizeof kId3 &&
        std::equal(std::begin(kId3), std::end(kId3), head.begin()))
        notes_.push_back(info_.name + ": a stream is read once, so its ID3v2 tag was not read");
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
    if (last_frame_ >= 0) frames = static_cast<long>(std::min<int64_t>(frames, last_frame_ - frames_read_));
    const long n = frames > 0 ? read_samples(out, frames, as) : 0;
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
    if (n == 0 && pipe_ && !cut_.found_any() && !check_stream_end(error)) return -1;
    if (n == 0 && info_.frames_exact && frames_read_ < info_.frames && !cut_.found_any() &&
        !cut_.found(info_.name, promised_text(info_.frames, frames_read_), error)) {
        return -1;
    }
    return n;
}

}  // namespace

std::unique_ptr<source> open_sndfile(input_file &in, std::unique_ptr<pipe_feed> feed,
                                     const source_request &request, std::string &error, bool &retry_as_flac) {
    auto src = std::make_unique<sndfile_input>(in, std::move(feed), request);
    if (!src->open(error, retry_as_flac)) return nullptr;
    src->own(in);
    return src;
}

std::unique_ptr<source> open_sndfile_part(const input_file &in, uint64_t start, uint64_t end,
                                          const source_request &request, std::string &error) {
    auto src = std::make_unique<sndfile_input>(in, nullptr, request);
    src->read_part(start, end);
    bool retry_as_flac = false;
    if (!src->open(error, retry_as_flac)) return nullptr;
    return src;
}

}  // namespace tolvane::cli
