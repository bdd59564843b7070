/*
 * Moves audio between files, standard streams or a generated signal and buffers of 16-bit samples,
 * one block of frames at a time. open_source picks the reader and fills in rate, channels and
 * length; read_frames then dispatches on that kind until it returns 0, and close_source releases
 * the handles. On the way out, open_sink creates a temporary file beside the target, write_frames
 * fills it, and commit_sink renames it into place or abort_sink removes it. The libsndfile
 * callbacks leave the first errno in the io_channel, and callers check it before libsndfile's own
 * error text. One global slot holds the temporary path for the signal handler, so one output can
 * be pending at a time.
 */
#include "audio_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace eq {

namespace {

std::string reason(int err) { return std::strerror(err); }

// --- libsndfile virtual I/O over a descriptor, remembering errno ---------

sf_count_t vio_length(void *user) {
    auto *io = static_cast<io_channel *>(user);
    struct stat st {};
    if (fstat(io->fd, &st) != 0) return -1;
    return static_cast<sf_count_t>(st.st_size);
}

sf_count_t vio_seek(sf_count_t offset, int whence, void *user) {
    auto *io = static_cast<io_channel *>(user);
    const off_t r = lseek(io->fd, static_cast<off_t>(offset), whence);
    // Only the first failure is kept, because libsndfile may go on calling after it and a later
    // errno would hide the cause.
    if (r < 0 && io->error == 0) io->error = errno;
    return static_cast<sf_count_t>(r);
}

sf_count_t vio_read(void *ptr, sf_count_t count, void *user) {
    auto *io = static_cast<io_channel *>(user);
    auto *p = static_cast<char *>(ptr);
    sf_count_t done = 0;
    // A pipe can deliver less than asked for, so the loop goes on until the count is met, the
    // input ends or a real error occurs. An interrupted call is simply repeated.
    while (done < count) {
        const ssize_t r = read(io->fd, p + done, static_cast<size_t>(count - done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            if (io->error == 0) io->error = errno;
            break;
        }
        // End of input is not an error: the short count is returned and io->error stays as it was.
        if (r == 0) break;
        done += r;
    }
    return done;
}

sf_count_t vio_write(const void *ptr, sf_count_t count, void *user) {
    auto *io = static_cast<io_channel *>(user);
    const auto *p = static_cast<const char *>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t r = write(io->fd, p + done, static_cast<size_t>(count - done));
        if (r < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is recorded as EIO. That ends the loop and
        // still gives the caller a nonzero error to report.
        if (r <= 0) {
            if (io->error == 0) io->error = r < 0 ? errno : EIO;
            break;
        }
        done += r;
    }
    return done;
}

sf_count_t vio_tell(void *user) {
    auto *io = static_cast<io_channel *>(user);
    return static_cast<sf_count_t>(lseek(io->fd, 0, SEEK_CUR));
}

// The same table serves reading and writing. The user pointer given at open is the io_channel
// inside the source or sink, so that object must stay at its address until sf_close.
SF_VIRTUAL_IO virtual_io = {vio_length, vio_seek, vio_read, vio_write, vio_tell};

// Reads until `want` bytes or the end; returns the count, or -1 on error.
ssize_t read_fully(io_channel &io, unsigned char *p, size_t want) {
    size_t done = 0;
    // A count below `want` therefore means the end was reached, not a slow pipe; the raw reader
    // relies on this to recognise stray bytes.
    while (done < want) {
        const ssize_t r = read(io.fd, p + done, want - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            io.error = errno;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

bool write_fully(io_channel &io, const unsigned char *p, size_t n) {
    // True only when all n bytes went out; on false the reason is in io.error.
    return vio_write(p, static_cast<sf_count_t>(n), &io) == static_cast<sf_count_t>(n);
}

// Selects the subtypes that read_frames fetches as floats and converts with float_to_sample; the
// others are read directly as 16-bit samples. The mask drops the container and byte-order bits
// before comparing.
bool is_float_subtype(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return true;
        default: return false;
    }
}

// Full scale +-1.0 maps to +-32768, rounded and clipped: exact for floats
// that came from 16-bit samples, and the level of the file is kept.
int16_t float_to_sample(float v) {
    const double scaled = static_cast<double>(v) * 32768.0;
    // The test is negated so that NaN lands here too and becomes silence. Both limits are checked
    // before the cast, as an out-of-range value would not fit: 0.5 gives 16384, 1.0 scales to
    // 32768 and is clipped to 32767, and -1.0 gives -32768.
    if (!(scaled > -32768.0)) return scaled != scaled ? 0 : INT16_MIN;
    if (scaled >= 32767.0) return INT16_MAX;
    return static_cast<int16_t>(std::lrint(scaled));
}

// libsndfile reads a WAV or AIFF file whose data chunk is cut short as if it
// were complete, noting "data : N (should be M)" in its log. A size
// larger than the file is a truncation, unless it is one of the huge
// placeholders streaming writers leave when they cannot seek back.
bool log_shows_truncation(SNDFILE *snd) {
    std::vector<char> log(16384);
    sf_command(snd, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    // Guarantees a terminator for the string searches below even if the log fills the buffer.
    log.back() = '\0';
    const char *p = log.data();
    while (*p) {
        const char *line_end = std::strchr(p, '\n');
        const std::string line(p, line_end ? line_end : p + std::strlen(p));
        // Steps past the newline, or onto the terminator when the last line has none, so the loop
        // ends either way.
        p = line_end ? line_end + 1 : p + line.size();
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        if (line.compare(start, 7, "data : ") != 0 && line.compare(start, 7, "SSND : ") != 0) continue;
        unsigned long long said = 0, real = 0;
        // Both numbers must be present. "data : 1000 (should be 600)" counts as truncated, while a
        // stated 4294967295 lies above the bound and is let through.
        if (std::sscanf(line.c_str() + start + 7, "%llu (should be %llu)", &said, &real) == 2 &&
            said > real && said < 0x7F000000ULL) {
            return true;
        }
    }
    return false;
}

// A file libsndfile reads as holding no frames may still not be empty: its
// header may be cut off before the audio data, or give a data size that
// cannot be right. Returns why, or "" for a file that is really empty.
std::string unusable_empty_data(SNDFILE *snd) {
    std::vector<char> log(16384);
    sf_command(snd, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = '\0';
    const std::string text(log.data());
    size_t data = std::string::npos;
    // npos is the largest size_t, so min yields the earlier marker that was found and stays npos
    // when neither was. The leading newline makes the marker match only at the start of a log
    // line.
    for (const char *marker : {"\ndata : ", "\nSSND : "}) data = std::min(data, text.find(marker));
    if (data == std::string::npos) return "";
    // With a position, rfind searches backwards from it, so only a "short count" logged before the
    // data line matters here.
    if (text.rfind("short count", data) != std::string::npos)
        return "the header is cut short before the audio data";
    unsigned long long said = 0;
    // The 8 skips the marker with its newline. The caller has already seen zero frames, so a
    // positive size is less than one frame, such as 3 bytes where a frame takes 4.
    if (std::sscanf(text.c_str() + data + 8, "%llu", &said) == 1 && said > 0)
        return "the header's data size (" + std::to_string(said) + (said == 1 ? " byte" : " bytes") +
               ") holds no whole frame";
    // The search starts after the data line, so an unknown chunk that came before the audio data
    // does not count.
    const size_t end = text.find('\n', data + 1);
    if (end != std::string::npos && text.find("Unknown chunk marker", end) != std::string::npos)
        return "the header's data size is 0 but data follows it";
    return "";
}

std::string lower(std::string s) {
    // Only A to Z change, whatever the locale, which keeps extension matching the same everywhere.
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// --- temporary-file cleanup on signals -----------------------------------

char g_temp_path[PATH_MAX + 64];
// Tells the handler whether g_temp_path names a file to remove; sig_atomic_t can be read and
// written in one step around a signal.
volatile sig_atomic_t g_temp_set = 0;

void remember_temp(const std::string &path) {
    // A path that does not fit with its terminator is left out rather than cut, since a cut path
    // could name another file.
    if (path.size() < sizeof g_temp_path) {
        // The path goes in before the flag, because the handler unlinks what the buffer holds once
        // the flag is set.
        std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
        g_temp_set = 1;
    }
}

void forget_temp() { g_temp_set = 0; }

extern "C" void on_fatal_signal(int sig) {
    // Works from the fixed buffer alone, since a handler may interrupt an allocation and must not
    // start one.
    if (g_temp_set) unlink(g_temp_path);
    // With the default action restored, raising the signal again ends the process by that signal,
    // so its parent sees the true cause of death.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Splits OUTPUT into its folder and name and builds the temporary name
// beside it: the rename must stay within one filesystem.
bool temp_template(const std::string &path, std::string &folder, std::string &templ, std::string &error) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "song.wav" gives ".", "/song.wav" gives "/" and "out/song.wav" gives "out". The root needs
    // its own case, as cutting at slash 0 would leave an empty folder.
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A path ending in a slash has an empty name and is refused here, as there is no file to
    // rename onto.
    if (name.empty() || name == "." || name == "..") {
        error = path + ": not a file name";
        return false;
    }
    // Includes the slash, so "out/song.wav" leads to "out/.song.wav.XXXXXX"; the leading dot hides
    // the file while it is being written.
    const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // Keep within NAME_MAX even for long names.
    templ = prefix + "." + (name.size() > 200 ? std::string("tolvane-eq") : name) + ".XXXXXX";
    return true;
}

// Creates the temporary file with the permissions OUTPUT has (or would get).
int create_temp(const std::string &path, sink &out, std::string &error) {
    std::string folder, templ;
    if (!temp_template(path, folder, templ, error)) return -1;
    // mkostemp replaces the X characters in place, so it needs a writable, terminated copy, from
    // which the real name is then read.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot create a file in " + folder + ": " + reason(errno);
        return -1;
    }
    // Recorded as soon as the file exists, so that abort_sink and the signal handler can both find
    // it from here on.
    out.temp_path = buf.data();
    remember_temp(out.temp_path);

    // mkostemp creates the file readable by its owner alone, and the rename would carry that over
    // to the target, so the intended mode is worked out and set explicitly.
    mode_t mode = 0;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);  // best effort: the data matters more than the mode
    return fd;
}

// Closes a libsndfile handle and the descriptor under it; standard streams
// stay open.
void close_handles(SNDFILE *&snd, io_channel &io) {
    // The handle goes first: closing it may still write through the descriptor. Both fields are
    // then reset, so a second call does nothing.
    if (snd) sf_close(snd);
    snd = nullptr;
    if (io.fd > STDERR_FILENO) close(io.fd);
    io.fd = -1;
}

bool open_flac_source(source &src, std::string &error) {
    src.type = source::kind::flac;
    if (!tolvane::cli::open_flac(src.io.fd, src.name, src.flac, error)) return false;
    src.rate = src.flac.rate;
    src.channels = src.flac.channels;
    // The header's length guides the progress bar; the true one is known
    // once the stream has been decoded.
    src.frames = src.flac.header_frames;
    return true;
}

}  // namespace

void install_cleanup_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_fatal_signal);
    // Past a file-size limit, fail the write (EFBIG) and clean up instead of
    // being killed with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

// --- input ---------------------------------------------------------------

bool open_source(const options &opt, source &src, std::string &error) {
    // A generated signal needs no descriptor, so it returns before the checks on the input file.
    if (opt.test_signal != signal_kind::none) {
        src.type = source::kind::generated;
        src.name = "test signal";
        src.gen = make_generator(opt.test_signal, opt.rate, opt.channels, opt.seconds);
        src.rate = opt.rate;
        src.channels = opt.channels;
        src.frames = src.gen.frames;
        return true;
    }

    src.name = opt.input;
    if (opt.input == "-") {
        src.io.fd = STDIN_FILENO;
    } else {
        // From here the descriptor belongs to src. The failure returns below leave it there, and
        // close_source is what releases it.
        src.io.fd = open(opt.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (src.io.fd < 0) {
            error = opt.input + ": cannot open: " + reason(errno);
            return false;
        }
    }
    struct stat st {};
    if (fstat(src.io.fd, &st) != 0) {
        error = opt.input + ": cannot open: " + reason(errno);
        return false;
    }
    // Opening a folder for reading succeeds, so it has to be caught here rather than at the first
    // read.
    if (S_ISDIR(st.st_mode)) {
        error = opt.input + ": cannot open: " + reason(EISDIR);
        return false;
    }

    if (opt.raw) {
        src.type = source::kind::raw;
        src.rate = opt.rate;
        src.channels = opt.channels;
        // A stereo frame takes 4 bytes, so 176400 bytes make 44100 frames. The division drops a
        // partial frame, which read_frames reports later. A pipe has no size, so src.frames keeps
        // its earlier value. opt.channels must not be 0.
        if (S_ISREG(st.st_mode)) src.frames = st.st_size / (2 * static_cast<int64_t>(opt.channels));
        return true;
    }

    // FLAC goes to libFLAC, which reads every bit depth and counts the
    // frames it decodes; everything else to libsndfile.
    if (S_ISREG(st.st_mode) && tolvane::cli::looks_like_flac(src.io.fd)) return open_flac_source(src, error);

    src.type = source::kind::sndfile;
    // libsndfile expects a zeroed format when it is to detect the type itself.
    SF_INFO info{};
    src.snd = sf_open_virtual(&virtual_io, SFM_READ, &info, &src.io);
    if (!src.snd) {
        // A recorded errno means that reading failed, which is told apart from readable data in an
        // unknown format. No handle exists yet, hence the null passed to sf_strerror.
        error = opt.input + ": " +
                (src.io.error
                     ? "cannot read: " + reason(src.io.error)
                     : std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")");
        // A FLAC stream without its marker, or behind other bytes, is still
        // FLAC if libFLAC finds its frames.
        if (src.io.error == 0 && S_ISREG(st.st_mode) && lseek(src.io.fd, 0, SEEK_SET) == 0) {
            // Kept apart from `error`, so libsndfile's message stands unless libFLAC decoded a
            // frame or found stream information; then the input is FLAC after all and its message
            // says more.
            std::string flac_error;
            if (open_flac_source(src, flac_error)) return true;
            if (src.flac.frames_decoded > 0 || src.flac.has_streaminfo) error = flac_error;
        }
        return false;
    }
    // Later code divides by the frame size and sizes buffers by the channel count, so neither may
    // be zero or negative.
    if (info.channels < 1 || info.samplerate < 1) {
        error = opt.input + ": the file has no channels or no sample rate";
        return false;
    }
    if (log_shows_truncation(src.snd)) {
        error = opt.input + ": the file is truncated: its audio data ends before its header says";
        return false;
    }
    if (info.frames == 0) {
        const std::string why = unusable_empty_data(src.snd);
        if (!why.empty()) {
            error = opt.input + ": " + why;
            return false;
        }
    }
    src.rate = info.samplerate;
    src.channels = info.channels;
    // SF_COUNT_MAX is how libsndfile marks an unknown length; it is stored as -1, like a negative
    // count.
    src.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    // An MP3 without a length header only has an estimate from its size.
    src.frames_exact = src.frames >= 0 && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    src.float_samples = is_float_subtype(info.format);
    return true;
}

long read_frames(source &src, int16_t *out, long frames, std::string &error) {
    // `out` must have room for this many samples. The return value counts frames, with 0 for the
    // end of the input and -1 for an error described in `error`.
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(src.channels);
    // Set by an earlier raw read that ended inside a frame. It is not cleared, so further calls
    // fail the same way without touching the input.
    if (!src.pending_error.empty()) {
        error = src.pending_error;
        return -1;
    }
    long got = 0;
    switch (src.type) {
        case source::kind::generated: got = generate(src.gen, out, frames); break;

        case source::kind::raw: {
            src.byte_buffer.resize(samples * 2);
            const ssize_t n = read_fully(src.io, src.byte_buffer.data(), samples * 2);
            if (n < 0) {
                error = src.name + ": cannot read: " + reason(src.io.error);
                return -1;
            }
            // With two channels a frame is 4 bytes, so a final read of 10 bytes has 2 stray ones
            // and yields 2 frames.
            const size_t frame_bytes = 2 * static_cast<size_t>(src.channels);
            const size_t stray = static_cast<size_t>(n) % frame_bytes;
            if (stray != 0) {
                // Deliver the whole frames first; the next read reports it.
                src.pending_error = src.name + ": the input ends inside a frame (" + std::to_string(stray) +
                                    (stray == 1 ? " stray byte" : " stray bytes") + "): not " +
                                    std::to_string(src.channels) + "-channel 16-bit samples";
            }
            const unsigned char *b = src.byte_buffer.data();
            // This may convert one or more samples of a broken last frame as well. They still fit
            // in `out`, as n is at most samples * 2, and `got` leaves them out.
            for (size_t i = 0; i < static_cast<size_t>(n) / 2; ++i) {
                // Built low byte first, whatever the host's byte order: 0x34 0x12 becomes 0x1234.
                out[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
            }
            got = static_cast<long>(static_cast<size_t>(n) / frame_bytes);
            // Only stray bytes were left: returning 0 would end the input
            // as if it were whole.
            if (got == 0 && stray != 0) {
                error = src.pending_error;
                return -1;
            }
            break;
        }

        case source::kind::flac:
            got = tolvane::cli::read_flac(src.flac, out, frames, error);
            if (got < 0) return -1;
            // At the end of the stream the decoded count replaces the header's guess. The notes
            // are moved rather than copied, so another call at the end does not add them twice.
            if (got == 0) {
                src.frames = src.flac.frames_decoded;
                src.frames_exact = true;
                src.notes.insert(src.notes.end(), src.flac.notes.begin(), src.flac.notes.end());
                src.flac.notes.clear();
            }
            break;

        case source::kind::sndfile: {
            sf_count_t n = 0;
            if (src.float_samples) {
                src.float_buffer.resize(samples);
                n = sf_readf_float(src.snd, src.float_buffer.data(), frames);
                for (size_t i = 0; i < static_cast<size_t>(n) * src.channels; ++i) {
                    out[i] = float_to_sample(src.float_buffer[i]);
                }
            } else {
                n = sf_readf_short(src.snd, out, frames);
            }
            // Tested before the decoder's own state, because libsndfile sees a failed read only as
            // a short one.
            if (src.io.error) {
                error = src.name + ": cannot read: " + reason(src.io.error);
                return -1;
            }
            // A short count by itself is the normal end of the file; it is a failure only together
            // with a decoder error.
            if (n < frames && sf_error(src.snd) != SF_ERR_NO_ERROR) {
                error = src.name + ": cannot decode: " + sf_strerror(src.snd);
                return -1;
            }
            got = static_cast<long>(n);
            break;
        }
    }

    src.frames_read += got;
    // Waits for an empty read, so the frames that do exist are delivered first. Estimated or
    // unknown lengths have frames_exact false and cannot trigger it.
    if (got == 0 && src.type == source::kind::sndfile && src.frames_exact && src.frames_read < src.frames) {
        error = src.name + ": the file is truncated: its header promises " + std::to_string(src.frames) +
                " frames but only " + std::to_string(src.frames_read) + " are there";
        return -1;
    }
    return got;
}

void close_source(source &src) {
    // The FLAC reader was opened on src.io.fd, so it is closed before that descriptor.
    tolvane::cli::close_flac(src.flac);
    close_handles(src.snd, src.io);
}

// --- output --------------------------------------------------------------

bool output_format_for(const std::string &path, int &format, std::string &error) {
    if (path == "-") {
        format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        return true;
    }
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "out.d/song" has no extension, while
    // "out.d/song.WAV" gives "wav".
    const std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? ""
                                : lower(path.substr(dot + 1));

    // Names libsndfile does not list itself.
    static const struct {
        const char *ext;
        int format;
    } aliases[] = {
        {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"m1a", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"pcm", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
        {"raw", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
        {"svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16},
    };
    // Looked up before libsndfile's own list, so ".ogg" gets Vorbis and not the PCM_16 that the
    // search below puts on its matches.
    for (const auto &a : aliases) {
        if (ext == a.ext) {
            format = a.format;
            return true;
        }
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field carries the list index in and the format code out.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
        if (!ext.empty() && info.extension && ext == lower(info.extension)) {
            // 16-bit PCM where the format has it, else its first subtype
            // (open_sink picks one that fits the rate and channels).
            format = info.format | SF_FORMAT_PCM_16;
            return true;
        }
    }
    error = path + ": unknown output format" + (ext.empty() ? "" : " '." + ext + "'") +
            " (use an extension such as .wav, .flac, .aiff, .ogg or .raw)";
    return false;
}

// The format to write: `format` if the rate and channel count fit it,
// otherwise another subtype of the same container that does.
static bool fit_format(int format, int rate, int channels, SF_INFO &info) {
    // On success info describes the accepted format and can go straight to sf_open_virtual.
    info = SF_INFO{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (sf_format_check(&info)) return true;
    // Only the default PCM_16 may be swapped. A subtype chosen on purpose, such as Vorbis or Opus,
    // fails here instead of turning into something else.
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return false;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO sub{};
        sub.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &sub, sizeof sub) != 0) continue;
        // Keeps the container and byte order and changes only the subtype; the first one
        // libsndfile accepts wins, in its own order.
        info.format = (format & (SF_FORMAT_TYPEMASK | SF_FORMAT_ENDMASK)) | sub.format;
        if (sf_format_check(&info)) return true;
    }
    return false;
}

bool open_sink(const std::string &path, int format, int rate, int channels, sink &out, std::string &error) {
    out.path = path;
    out.channels = channels;
    // For stdout out.snd stays null, and write_frames and commit_sink take that as the sign of a
    // headerless stream. The format and rate are not checked on this path.
    if (path == "-") {
        out.io.fd = STDOUT_FILENO;
        return true;
    }

    SF_INFO info{};
    if (!fit_format(format, rate, channels, info)) {
        error = path + ": this format cannot hold " + std::to_string(channels) + " channels at " +
                std::to_string(rate) + " Hz";
        return false;
    }

    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = path + ": " + reason(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Renaming over a device or a pipe would replace the node itself.
            error = path + ": not a regular file";
            return false;
        }
        // Makes commit_sink flush the new file to disk before the rename.
        out.replaces = true;
    }

    out.io.fd = create_temp(path, out, error);
    if (out.io.fd < 0) return false;
    out.snd = sf_open_virtual(&virtual_io, SFM_WRITE, &info, &out.io);
    if (!out.snd) {
        error = path + ": cannot write: " + (out.io.error ? reason(out.io.error) : sf_strerror(nullptr));
        // Removes the temporary file just created, so a failed open leaves nothing beside the
        // target.
        abort_sink(out);
        return false;
    }
    return true;
}

bool write_frames(sink &out, const int16_t *data, long frames, std::string &error) {
    if (!out.snd) {
        // Headerless little-endian samples on stdout.
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(out.channels);
        out.byte_buffer.resize(samples * 2);
        unsigned char *b = out.byte_buffer.data();
        for (size_t i = 0; i < samples; ++i) {
            // The unsigned copy makes the split well defined for negative samples: -2 is 0xFFFE
            // and goes out as FE FF.
            const auto u = static_cast<uint16_t>(data[i]);
            b[2 * i] = static_cast<unsigned char>(u & 0xFF);
            b[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        if (!write_fully(out.io, b, samples * 2)) {
            error = "-: cannot write to stdout: " + reason(out.io.error);
            return false;
        }
        return true;
    }
    const sf_count_t n = sf_writef_short(out.snd, data, frames);
    // The channel's error is checked as well, because a failed seek recorded by vio_seek need not
    // show in the frame count.
    if (n != frames || out.io.error) {
        error = out.path + ": cannot write: " +
                (out.io.error ? reason(out.io.error) : std::string(sf_strerror(out.snd)));
        return false;
    }
    return true;
}

bool commit_sink(sink &out, std::string &error) {
    if (!out.snd) return true;  // stdout: nothing to finish
    // Closing can still write buffered data and the final header through the callbacks, so
    // out.io.error is judged only afterwards. The handle is cleared at once to keep abort_sink
    // from closing it again.
    const int close_result = sf_close(out.snd);
    out.snd = nullptr;
    if (close_result != 0 || out.io.error) {
        error = out.path + ": cannot write: " +
                (out.io.error ? reason(out.io.error) : std::string(sf_error_number(close_result)));
        abort_sink(out);
        return false;
    }
    // When an existing file (perhaps INPUT itself) is replaced, its new
    // contents must be on disk before the old ones go.
    if (out.replaces && fsync(out.io.fd) != 0) {
        error = out.path + ": cannot write: " + reason(errno);
        abort_sink(out);
        return false;
    }
    // Taken out of the sink before closing: even a failed close may have released the number, and
    // abort_sink must not close it a second time.
    const int fd = out.io.fd;
    out.io.fd = -1;
    if (close(fd) != 0) {
        error = out.path + ": cannot write: " + reason(errno);
        abort_sink(out);
        return false;
    }
    // The target changes in this one step; until then every failure leaves the old file under its
    // name.
    if (rename(out.temp_path.c_str(), out.path.c_str()) != 0) {
        error = out.path + ": cannot replace: " + reason(errno);
        abort_sink(out);
        return false;
    }
    // The temporary name no longer exists, so neither the signal handler nor a later abort_sink
    // should try to remove it.
    forget_temp();
    out.temp_path.clear();
    return true;
}

void abort_sink(sink &out) {
    // Nothing more can be written once this returns, so the file is removed after it. A stdout
    // sink has no temp_path and loses only its handle fields.
    close_handles(out.snd, out.io);
    if (!out.temp_path.empty()) {
        unlink(out.temp_path.c_str());
        forget_temp();
        out.temp_path.clear();
    }
}

bool write_text_file(const std::string &path, const std::string &data, std::string &error) {
    // Used only to carry the descriptor and temporary path, with no libsndfile handle, so that
    // abort_sink can clean up here too.
    sink out;
    out.path = path;
    struct stat st {};
    // A path that does not exist passes, since the file is then simply created.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + ": " + (S_ISDIR(st.st_mode) ? reason(EISDIR) : "not a regular file");
        return false;
    }
    out.io.fd = create_temp(path, out, error);
    if (out.io.fd < 0) return false;
    bool ok = write_fully(out.io, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    const int fd = out.io.fd;
    out.io.fd = -1;
    // A close failure counts only if the write succeeded; otherwise the write's own errno, the
    // first cause, is the one reported.
    if (close(fd) != 0 && ok) {
        out.io.error = errno;
        ok = false;
    }
    if (!ok) {
        error = path + ": cannot write: " + reason(out.io.error);
        abort_sink(out);
        return false;
    }
    if (rename(out.temp_path.c_str(), path.c_str()) != 0) {
        error = path + ": cannot replace: " + reason(errno);
        abort_sink(out);
        return false;
    }
    forget_temp();
    return true;
}

}  // namespace eq
