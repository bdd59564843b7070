#include "source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvane::cli {

namespace {

constexpr const char *kRecoverHint = " (--allow-truncated equalizes the frames that are there)";

// libsndfile reads a WAV or AIFF file whose data chunk is cut short as if it
// were complete, noting "data : N (should be M)" in its log. A size
// larger than the file is a truncation, unless it is one of the huge
// placeholders streaming writers leave when they cannot seek back.
bool log_shows_truncation(SNDFILE *snd) {
    std::vector<char> log(16384);
    sf_command(snd, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = '\0';
    const char *p = log.data();
    while (*p) {
        const char *line_end = std::strchr(p, '\n');
        const std::string line(p, line_end ? line_end : p + std::strlen(p));
        p = line_end ? line_end + 1 : p + line.size();
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        if (line.compare(start, 7, "data : ") != 0 && line.compare(start, 7, "SSND : ") != 0) continue;
        unsigned long long said = 0;
        unsigned long long real = 0;
        if (std::sscanf(line.c_str() + start + 7, "%llu (should be %llu)", &said, &real) == 2 &&
            said > real && said < 0x7F000000ULL) {
            return true;
        }
    }
    return false;
}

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

// Bytes after a WAV data chunk that are no chunk at all: perhaps audio the
// data size leaves out, which libsndfile does not read.
bool wav_data_followed_by_junk(const std::string &log) {
    const size_t data = log.find("\ndata : ");
    return data != std::string::npos && log.find("Unknown chunk marker", data) != std::string::npos;
}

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

bool open_flac_source(source &src, std::string &error) {
    src.type = source::kind::flac;
    if (!open_flac(src.io.fd, src.name, src.conv, src.flac, error)) return false;
    src.rate = src.flac.rate;
    src.channels = src.flac.channels;
    src.precision = sample_precision{src.flac.bits, false};
    const int bits = src.flac.bits;
    src.format = SF_FORMAT_FLAC | (bits <= 8    ? SF_FORMAT_PCM_S8
                                   : bits <= 16 ? SF_FORMAT_PCM_16
                                   : bits <= 24 ? SF_FORMAT_PCM_24
                                                : SF_FORMAT_PCM_32);
    src.meta = metadata_of_comments(src.flac.tags);
    // The header's length guides the progress bar; the true one is known
    // once the stream has been decoded.
    src.frames = src.flac.header_frames;
    return true;
}

}  // namespace

bool open_source(const source_request &request, source &src, std::string &error) {
    src.conv = make_conversion(request.gain_db, request.dither, request.dither_seed);
    src.allow_truncated = request.allow_truncated;
    if (request.generate != signal_kind::none) {
        src.type = source::kind::generated;
        src.name = "test signal";
        src.gen = make_generator(request.generate, request.rate, request.channels, request.seconds);
        src.rate = request.rate;
        src.channels = request.channels;
        src.frames = src.gen.frames;
        return true;
    }

    src.name = request.path;
    src.allow_truncated = request.allow_truncated;
    if (request.path == "-") {
        src.io.fd = STDIN_FILENO;
    } else {
        src.io.fd = open(request.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (src.io.fd < 0) {
            error = request.path + ": cannot open: " + reason(errno);
            return false;
        }
    }
    struct stat st {};
    if (fstat(src.io.fd, &st) != 0) {
        error = request.path + ": cannot open: " + reason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = request.path + ": cannot open: " + reason(EISDIR);
        return false;
    }

    if (request.raw) {
        src.type = source::kind::raw;
        src.rate = request.rate;
        src.channels = request.channels;
        if (S_ISREG(st.st_mode)) src.frames = st.st_size / (2 * static_cast<int64_t>(request.channels));
        return true;
    }

    // FLAC goes to libFLAC, which reads every bit depth and counts the
    // frames it decodes; everything else to libsndfile.
    if (S_ISREG(st.st_mode) && looks_like_flac(src.io.fd)) return open_flac_source(src, error);

    src.type = source::kind::sndfile;
    SF_INFO info{};
    // A pipe goes to libsndfile as a descriptor: it then knows it cannot
    // seek and reads the formats it can stream.
    const bool pipe = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    if (pipe) {
        src.snd = sf_open_fd(src.io.fd, SFM_READ, &info, SF_FALSE);
        if (!src.snd) {
            error = request.path + ": cannot read this stream (libsndfile: " + sf_strerror(nullptr) +
                    "); WAV, AU, AIFF, Ogg and raw can come through a pipe, FLAC needs a file";
            return false;
        }
    } else {
        src.snd = sf_open_virtual(&fd_virtual_io, SFM_READ, &info, &src.io);
    }
    if (!src.snd) {
        error = request.path + ": " +
                (src.io.error
                     ? "cannot read: " + reason(src.io.error)
                     : std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")");
        // A FLAC stream without its marker, or behind other bytes, is still
        // FLAC if libFLAC finds its frames.
        if (src.io.error == 0 && S_ISREG(st.st_mode) && lseek(src.io.fd, 0, SEEK_SET) == 0) {
            std::string flac_error;
            if (open_flac_source(src, flac_error)) return true;
            if (src.flac.frames_decoded > 0 || src.flac.has_streaminfo) error = flac_error;
        }
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        error = request.path + ": the file has no channels or no sample rate";
        return false;
    }
    if (!pipe && log_shows_truncation(src.snd)) {
        const std::string why = "the file is truncated: its audio data ends before its header says";
        if (!request.allow_truncated) {
            error = request.path + ": " + why + kRecoverHint;
            return false;
        }
        src.truncated = why;
    }
    const std::string log = sndfile_log(src.snd);
    long long promised = 0;
    long long held = 0;
    if (aiff_frame_counts(log, promised, held) && promised > info.frames) {
        const std::string why = "the file is truncated: its header promises " + std::to_string(promised) +
                                " frames but only " + std::to_string(info.frames) + " are there";
        if (!request.allow_truncated) {
            error = request.path + ": " + why + kRecoverHint;
            return false;
        }
        src.truncated = why;
    } else if (promised < held && held == info.frames) {
        src.notes.push_back(request.path + ": the sound data holds " + std::to_string(held) +
                            " frames, more than the " + std::to_string(promised) +
                            " its header gives; all of them were read");
    }
    if (info.frames > 0 && wav_data_followed_by_junk(log)) {
        src.notes.push_back(request.path +
                            ": bytes after the audio data are not part of the format; they were not read");
    }
    if (info.frames == 0) {
        const std::string why = unusable_empty_data(log);
        if (!why.empty()) {
            error = request.path + ": " + why;
            return false;
        }
    }
    src.rate = info.samplerate;
    src.channels = info.channels;
    src.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    // An MP3 without a length header only has an estimate from its size.
    // A stream's header may hold a placeholder length.
    src.frames_exact = src.frames >= 0 && !pipe && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    if (pipe && src.frames > INT32_MAX) src.frames = -1;
    src.format = info.format;
    src.meta = read_metadata(src.snd, info.format, info.channels, src.io.fd);
    src.precision = precision_of(info.format);
    return true;
}

long read_frames(source &src, int16_t *out, long frames, std::string &error) {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(src.channels);
    if (!src.pending_error.empty()) {
        error = src.pending_error;
        return -1;
    }
    if (src.ended) return 0;
    long got = 0;
    switch (src.type) {
        case source::kind::generated:
            got = generate(src.gen, out, frames);
            if (changes_16_bit_samples(src.conv)) {
                convert_16_bit(src.conv, out, static_cast<size_t>(got) * src.channels);
            }
            break;

        case source::kind::raw: {
            src.byte_buffer.resize(samples * 2);
            const ssize_t n = read_fully(src.io, src.byte_buffer.data(), samples * 2);
            if (n < 0) {
                error = src.name + ": cannot read: " + reason(src.io.error);
                return -1;
            }
            const size_t frame_bytes = 2 * static_cast<size_t>(src.channels);
            const size_t stray = static_cast<size_t>(n) % frame_bytes;
            if (stray != 0) {
                const std::string why = "the input ends inside a frame (" + std::to_string(stray) +
                                        (stray == 1 ? " stray byte" : " stray bytes") + ")";
                if (src.allow_truncated) {
                    // A cut recording: keep the whole frames, drop the rest.
                    src.truncated = why;
                    src.ended = true;
                } else {
                    // Deliver the whole frames first; the next read reports it.
                    src.pending_error = src.name + ": " + why + ": not " + std::to_string(src.channels) +
                                        "-channel 16-bit samples" + kRecoverHint;
                }
            }
            const unsigned char *b = src.byte_buffer.data();
            for (size_t i = 0; i < static_cast<size_t>(n) / 2; ++i) {
                out[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
            }
            got = static_cast<long>(static_cast<size_t>(n) / frame_bytes);
            if (changes_16_bit_samples(src.conv)) {
                convert_16_bit(src.conv, out, static_cast<size_t>(got) * src.channels);
            }
            // Only stray bytes were left: returning 0 would end the input
            // as if it were whole.
            if (got == 0 && stray != 0 && !src.allow_truncated) {
                error = src.pending_error;
                return -1;
            }
            break;
        }

        case source::kind::flac:
            got = read_flac(src.flac, out, frames, error);
            if (got < 0) return -1;
            if (got == 0) {
                if (!src.flac.short_because.empty()) {
                    if (!src.allow_truncated) {
                        error = src.name + ": " + src.flac.short_because + kRecoverHint;
                        return -1;
                    }
                    src.truncated = src.flac.short_because;
                }
                // What was decoded is the length, whatever the header said.
                src.frames = src.flac.frames_decoded;
                src.frames_exact = true;
                src.notes.insert(src.notes.end(), src.flac.notes.begin(), src.flac.notes.end());
                src.flac.notes.clear();
                src.ended = true;
            }
            break;

        case source::kind::sndfile: {
            sf_count_t n = 0;
            if (has_more_than_16_bits(src)) {
                // Doubles hold every integer width and float exactly.
                src.double_buffer.resize(samples);
                n = sf_readf_double(src.snd, src.double_buffer.data(), frames);
                convert_normalised(src.conv, src.double_buffer.data(), static_cast<size_t>(n) * src.channels,
                                   out);
            } else {
                n = sf_readf_short(src.snd, out, frames);
                if (changes_16_bit_samples(src.conv)) {
                    convert_16_bit(src.conv, out, static_cast<size_t>(n) * src.channels);
                }
            }
            if (src.io.error) {
                error = src.name + ": cannot read: " + reason(src.io.error);
                return -1;
            }
            if (n < frames && sf_error(src.snd) != SF_ERR_NO_ERROR) {
                std::string why = std::string("cannot decode: ") + sf_strerror(src.snd);
                while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
                if (!src.allow_truncated) {
                    error = src.name + ": " + why + kRecoverHint;
                    return -1;
                }
                // Keep what was decoded and stop there.
                src.truncated = why;
                src.ended = true;
            }
            got = static_cast<long>(n);
            break;
        }
    }

    src.frames_read += got;
    if (got == 0 && src.type == source::kind::sndfile && src.frames_exact && src.frames_read < src.frames) {
        const std::string why = "the file is truncated: its header promises " + std::to_string(src.frames) +
                                " frames but only " + std::to_string(src.frames_read) + " are there";
        if (!src.allow_truncated) {
            error = src.name + ": " + why + kRecoverHint;
            return -1;
        }
        if (src.truncated.empty()) src.truncated = why;
    }
    return got;
}

void close_source(source &src) {
    close_flac(src.flac);
    if (src.snd) sf_close(src.snd);
    src.snd = nullptr;
    // Standard streams stay open.
    if (src.io.fd > STDERR_FILENO) close(src.io.fd);
    src.io.fd = -1;
}

}  // namespace tolvane::cli
