#include "sink.h"

#include <unistd.h>

#include "formats.h"

namespace tolvane::cli {

bool open_sink(const sink_spec &spec, sink &out, std::string &error) {
    const std::string &path = spec.path;
    const int rate = spec.rate, channels = spec.channels;
    out.path = path;
    out.channels = channels;
    if (path == "-") {
        out.out.fd = STDOUT_FILENO;
        return true;
    }

    SF_INFO info{};
    if (!fit_output_format(spec.format, rate, channels, info)) {
        error = path + ": this format cannot hold " + std::to_string(channels) + " channels at " +
                std::to_string(rate) + " Hz";
        return false;
    }
    // libsndfile stores 16-bit samples in a float file unscaled (16384.0
    // rather than 0.5), so those are written as doubles.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    out.floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    if (!atomic_begin(path, out.file, error)) return false;
    out.snd = sf_open_virtual(&fd_virtual_io, SFM_WRITE, &info, &out.file.io);
    if (!out.snd) {
        error = path +
                ": cannot write: " + (out.file.io.error ? reason(out.file.io.error) : sf_strerror(nullptr));
        abort_sink(out);
        return false;
    }
    double level = spec.compression;
    if (level >= 0 && !sf_command(out.snd, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level)) {
        error = path + ": cannot set the compression level: " + sf_strerror(out.snd);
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
    if (n != frames || out.file.io.error) {
        error = out.path + ": cannot write: " +
                (out.file.io.error ? reason(out.file.io.error) : std::string(sf_strerror(out.snd)));
        return false;
    }
    return true;
}

bool commit_sink(sink &out, std::string &error) {
    if (!out.snd) return true;  // stdout: nothing to finish
    const int close_result = sf_close(out.snd);
    out.snd = nullptr;
    if (close_result != 0 && !out.file.io.error) {
        error = out.path + ": cannot write: " + sf_error_number(close_result);
        abort_sink(out);
        return false;
    }
    return atomic_commit(out.file, error);
}

void abort_sink(sink &out) {
    if (out.snd) sf_close(out.snd);
    out.snd = nullptr;
    atomic_abort(out.file);
}

}  // namespace tolvane::cli
