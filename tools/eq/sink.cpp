#include "sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "formats.h"

namespace tolvane::cli {

namespace {

// Writes to a pipe for libsndfile, which takes every seek on a pipe as
// done: the FLAC encoder then rewrites its header at the end of the stream
// instead of the start, and readers stop at those stray bytes. Here a seek
// anywhere but the current position fails, and what is written after it,
// until the stream is back at its end, is dropped: the header stays as it
// was first written, with the length unknown, as streams have it.
sf_count_t stream_length(void * /*user*/) { return -1; }
sf_count_t stream_seek(sf_count_t offset, int whence, void *user) {
    auto *out = static_cast<sink *>(user);
    const bool here = (whence == SEEK_SET && offset == out->stream_position) ||
                      ((whence == SEEK_CUR || whence == SEEK_END) && offset == 0);
    out->stream_misplaced = !here;
    return here ? out->stream_position : -1;
}
sf_count_t stream_read(void * /*ptr*/, sf_count_t /*count*/, void * /*user*/) { return 0; }
sf_count_t stream_write(const void *p, sf_count_t n, void *user) {
    auto *out = static_cast<sink *>(user);
    if (out->stream_misplaced) return n;
    if (!write_fully(out->out, static_cast<const unsigned char *>(p), static_cast<size_t>(n))) return 0;
    out->stream_position += n;
    return n;
}
sf_count_t stream_tell(void *user) { return static_cast<sink *>(user)->stream_position; }
SF_VIRTUAL_IO stream_io = {stream_length, stream_seek, stream_read, stream_write, stream_tell};

// Reads the finished file back to see which strings it really holds.
void note_dropped_strings(sink &out) {
    io_channel &io = out.file.io;
    if (lseek(io.fd, 0, SEEK_SET) != 0) return;
    SF_INFO info{};
    SNDFILE *back = sf_open_virtual(&fd_virtual_io, SFM_READ, &info, &io);
    io.error = 0;  // reading back is only a check
    if (!back) return;
    for (auto &name : strings_not_kept(back, out.written)) {
        if (std::find(out.lost.begin(), out.lost.end(), name) == out.lost.end()) out.lost.push_back(name);
    }
    sf_close(back);
}

}  // namespace

bool open_sink(const sink_request &request, sink &out, std::string &error) {
    const std::string &path = request.path;
    const int rate = request.rate;
    const int channels = request.channels;
    out.path = path;
    out.channels = channels;
    const bool to_stdout = path == "-";
    if (to_stdout && (request.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        out.out.fd = STDOUT_FILENO;
        out.lost = metadata_names(request.meta);
        return true;
    }

    SF_INFO info{};
    if (!fit_output_format(request.format, rate, channels, info)) {
        error = path + ": this format cannot hold " + std::to_string(channels) + " channels at " +
                std::to_string(rate) + " Hz";
        return false;
    }
    // libsndfile stores 16-bit samples in a float file unscaled (16384.0
    // rather than 0.5), so those are written as doubles.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    out.floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    if (to_stdout) {
        // libsndfile knows which formats it can write without seeking back
        // (for a pipe) and writes the rest to a redirected file as usual.
        struct stat st {};
        const bool pipe = fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode);
        out.out.fd = STDOUT_FILENO;
        if (pipe && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
            out.snd = sf_open_virtual(&stream_io, SFM_WRITE, &info, &out);
        } else {
            out.snd = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
        }
        if (!out.snd) {
            error = "-: cannot write " + format_name(info.format) + " to stdout: " + sf_strerror(nullptr) +
                    " (au, flac, ogg and raw stream through a pipe)";
            return false;
        }
    } else {
        if (!atomic_begin(path, out.file, error)) return false;
        out.snd = sf_open_virtual(&fd_virtual_io, SFM_WRITE, &info, &out.file.io);
    }
    if (!out.snd) {
        error = path +
                ": cannot write: " + (out.file.io.error ? reason(out.file.io.error) : sf_strerror(nullptr));
        abort_sink(out);
        return false;
    }
    double level = request.compression;
    if (level >= 0 && !sf_command(out.snd, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level)) {
        error = path + ": cannot set the compression level: " + sf_strerror(out.snd);
        abort_sink(out);
        return false;
    }
    out.lost = write_metadata(out.snd, request.meta);
    out.written.strings = request.meta.strings;
    return true;
}

bool write_frames(sink &out, const int16_t *data, long frames, std::string &error) {
    if (!out.snd) {
        // Headerless little-endian samples on stdout.
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(out.channels);
        out.byte_buffer.resize(samples * 2);
        unsigned char *b = out.byte_buffer.data();
        for (size_t i = 0; i < samples; ++i) {
            const auto u = static_cast<uint16_t>(data[i]);
            b[2 * i] = static_cast<unsigned char>(u & 0xFF);
            b[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        if (!write_fully(out.out, b, samples * 2)) {
            error = "-: cannot write to stdout: " + reason(out.out.error);
            return false;
        }
        return true;
    }
    sf_count_t n = 0;
    if (out.floating) {
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(out.channels);
        out.double_buffer.resize(samples);
        for (size_t i = 0; i < samples; ++i) out.double_buffer[i] = data[i] / 32768.0;
        n = sf_writef_double(out.snd, out.double_buffer.data(), frames);
    } else {
        n = sf_writef_short(out.snd, data, frames);
    }
    const int io_error = out.path == "-" ? out.out.error : out.file.io.error;
    if (n != frames || io_error) {
        error =
            out.path + ": cannot write: " + (io_error ? reason(io_error) : std::string(sf_strerror(out.snd)));
        return false;
    }
    return true;
}

bool commit_sink(sink &out, std::string &error) {
    if (!out.snd) return true;  // stdout: nothing to finish
    const int close_result = sf_close(out.snd);
    out.snd = nullptr;
    if (out.path == "-" && out.out.error) {
        error = "-: cannot write to stdout: " + reason(out.out.error);
        return false;
    }
    if (close_result != 0 && !out.file.io.error) {
        error = out.path + ": cannot write: " + sf_error_number(close_result);
        abort_sink(out);
        return false;
    }
    if (out.path == "-") return true;
    if (!out.written.strings.empty() && !out.file.io.error) note_dropped_strings(out);
    return atomic_commit(out.file, error);
}

void abort_sink(sink &out) {
    if (out.snd) sf_close(out.snd);
    out.snd = nullptr;
    atomic_abort(out.file);
}

}  // namespace tolvane::cli
