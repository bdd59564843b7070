#include "source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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
        unsigned long long said = 0, real = 0;
        if (std::sscanf(line.c_str() + start + 7, "%llu (should be %llu)", &said, &real) == 2 &&
            said > real && said < 0x7F000000ULL) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool open_source(const source_spec &spec, source &src, std::string &error) {
    src.conv = make_conversion(spec.gain_db, spec.dither, spec.dither_seed);
    src.allow_truncated = spec.allow_truncated;
    if (spec.generate != signal_kind::none) {
        src.type = source::kind::generated;
        src.name = "test signal";
        src.gen = make_generator(spec.generate, spec.rate, spec.channels, spec.seconds);
        src.rate = spec.rate;
        src.channels = spec.channels;
        src.frames = src.gen.frames;
        return true;
    }

    src.name = spec.path;
    if (spec.path == "-") {
        src.io.fd = STDIN_FILENO;
    } else {
        src.io.fd = open(spec.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (src.io.fd < 0) {
            error = spec.path + ": cannot open: " + reason(errno);
            return false;
        }
    }
    struct stat st {};
    if (fstat(src.io.fd, &st) != 0) {
        error = spec.path + ": cannot open: " + reason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = spec.path + ": cannot open: " + reason(EISDIR);
        return false;
    }

    if (spec.raw) {
        src.type = source::kind::raw;
        src.rate = spec.rate;
        src.channels = spec.channels;
        if (S_ISREG(st.st_mode)) src.frames = st.st_size / (2 * static_cast<int64_t>(spec.channels));
        return true;
    }

    src.type = source::kind::sndfile;
    SF_INFO info{};
    // A pipe goes to libsndfile as a descriptor: it then knows it cannot
    // seek and reads the formats it can stream.
    const bool pipe = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    if (pipe) {
        src.snd = sf_open_fd(src.io.fd, SFM_READ, &info, SF_FALSE);
        if (!src.snd) {
            error = spec.path + ": cannot read this stream (libsndfile: " + sf_strerror(nullptr) +
                    "); WAV, AU, AIFF, Ogg and raw can come through a pipe, FLAC needs a file";
            return false;
        }
    } else {
        src.snd = sf_open_virtual(&fd_virtual_io, SFM_READ, &info, &src.io);
    }
    if (!src.snd) {
        error = spec.path + ": " +
                (src.io.error
                     ? "cannot read: " + reason(src.io.error)
                     : std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")");
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        error = spec.path + ": the file has no channels or no sample rate";
        return false;
    }
    if (!pipe && log_shows_truncation(src.snd)) {
        const std::string why = "the file is truncated: its audio data ends before its header says";
        if (!spec.allow_truncated) {
            error = spec.path + ": " + why + kRecoverHint;
            return false;
        }
        src.truncated = why;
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
    if (src.snd) sf_close(src.snd);
    src.snd = nullptr;
    // Standard streams stay open.
    if (src.io.fd > STDERR_FILENO) close(src.io.fd);
    src.io.fd = -1;
}

}  // namespace tolvane::cli
