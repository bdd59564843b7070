// Audio file formats for tolvane-eq: which libsndfile format an output name
// asks for, a subtype that fits the rate and channel count, and what
// precision an input format carries.
#ifndef TOLVANE_EQ_FORMATS_H
#define TOLVANE_EQ_FORMATS_H

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace tolvane::cli {

// What OUTPUT's extension asks for ("-" is raw 16-bit little-endian).
// Returns false for an extension no format matches (a usage error).
bool output_format_for(const std::string &path, int &format, std::string &error);

// The format a -t TYPE names (the same names as extensions). Returns false
// for a type no format matches (a usage error).
bool format_for_type(const std::string &type, int &format, std::string &error);

// libsndfile's name for the container of `format`, such as "WAV (Microsoft)".
std::string format_name(int format);

// The sample format --bits asks for; `standard` is the format's own choice
// (16-bit PCM where it has it).
enum class sample_format { standard, pcm_16, pcm_24, pcm_32, float_32 };

// Parses "16", "24", "32" or "float".
bool parse_sample_format(const std::string &text, sample_format &out);

// Sets `format`'s subtype to `sf` and `compression` (0..1, or negative for
// none) where the container has them. Returns false, with `error` naming
// `path`, when it has not.
bool choose_encoding(const std::string &path, sample_format sf, double compression, int &format,
                     std::string &error);

// WAV output of input that was WAVE_FORMAT_EXTENSIBLE, or that has a
// channel layout, is written as WAVE_FORMAT_EXTENSIBLE too.
int keep_wav_layout(int output_format, int input_format, bool has_layout);

// Bytes a frame of `format` takes, as far as the encoding says (an
// estimate for compressed ones).
uint64_t frame_bytes(int format, int channels);

// How a WAV OUTPUT is written for input of `frames` frames (-1: unknown;
// `exact` false for an estimate): one that may pass 4 GiB as RF64, which
// libsndfile turns back into plain WAV at the end when it stayed small; RF64
// input as RF64 again. Other formats as they are.
struct long_form {
    int format = 0;
    bool downgrade = false;  // RF64 that becomes plain WAV when it fits
};
long_form fit_length(int format, int input_format, int channels, int64_t frames, bool exact);

// The largest file a container with 32-bit sizes holds, for the formats
// that have no larger form; 0 for the others.
uint64_t size_limit(int format);

// False, with `error` naming `path` and the formats that hold more, when
// `frames` frames of `format` would not fit it.
bool fits_size_limit(const std::string &path, int format, int channels, int64_t frames, std::string &error);

// The compression level (and for MP3 the bitrate mode, or -1) that puts
// lossy `format` near `kbps`, the bitrate of a lossy input, so that a
// 128 kb/s MP3 does not come back at 320. False for other formats.
bool level_near_bitrate(int format, int rate, int channels, int kbps, double &level, int &mode);

// `info` for writing `format` at the rate and channel count, with another
// subtype of the same container when 16-bit PCM does not fit. Returns false
// when nothing fits.
bool fit_output_format(int format, int rate, int channels, SF_INFO &info);

// The samples of a libsndfile format as the decoder delivers them.
struct sample_precision {
    int bits = 16;          // significant bits per sample; 0 when lossy
    bool floating = false;  // read through libsndfile as floating point
};

inline bool operator<(const sample_precision &a, const sample_precision &b) { return a.bits < b.bits; }

sample_precision precision_of(int format);

// "24-bit", "32-bit float", "lossy" and so on, for messages.
std::string precision_text(const sample_precision &p);

}  // namespace tolvane::cli

#endif
