/*
 * Decides which libsndfile format, sample type and compression level an output gets, and puts into
 * words why a request cannot be met. A path or type name gives a starting format in
 * output_format_for, and other functions refine that integer by swapping its type, subtype or
 * endian bits through libsndfile's masks: choose_encoding for the sample type, keep_wav_layout and
 * fit_length for the container, fit_output_format for the rate and channels. Size checks work from
 * a frame count and frame_bytes. The functions share only constants and fixed tables.
 */
#include "formats.h"

#include <vorbis/vorbisenc.h>

namespace tolvane::cli {

namespace {

// The nominal bitrate libvorbis gives quality `q` (0..1) at this rate and
// channel count, or -1.
long vorbis_nominal(int rate, int channels, double q) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    // The bitrate is copied out before vorbis_info_clear, which has to run whether or not the
    // setup succeeded.
    const long n =
        vorbis_encode_init_vbr(&vi, channels, rate, static_cast<float>(q)) == 0 ? vi.bitrate_nominal : -1;
    vorbis_info_clear(&vi);
    return n;
}

// The lowest quality whose nominal bitrate reaches `bps`: the encoder's
// own table, read backwards, so a file made at some quality is written at
// that quality again.
double vorbis_quality(int rate, int channels, long bps) {
    // Bisection that relies on the nominal bitrate not falling as quality rises. At each step high
    // either reaches bps or is still 1.0, so a bitrate beyond the encoder's range returns 1.0. The
    // first try is 0.5; if that reaches bps the search goes on in 0..0.5. After 24 halvings the
    // interval is 2^-24 wide, fine enough for the float the encoder takes.
    double low = 0.0;
    double high = 1.0;
    if (vorbis_nominal(rate, channels, high) < 0) return 0.5;
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2;
        (vorbis_nominal(rate, channels, mid) >= bps ? high : low) = mid;
    }
    return high;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

}  // namespace

// These are significant bits, not storage: a 32-bit float has a 24-bit significand and a double
// one of 53. Zero marks the lossy codecs, which is_lossy and precision_text test for. Subtypes not
// listed, such as A-law, count as 16-bit.
sample_precision precision_of(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return {8, false};
        case SF_FORMAT_PCM_24: return {24, false};
        case SF_FORMAT_PCM_32: return {32, false};
        case SF_FORMAT_FLOAT: return {24, true};
        case SF_FORMAT_DOUBLE: return {53, true};
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return {0, true};
        default: return {16, false};
    }
}

std::string precision_text(const sample_precision &p) {
    if (p.bits == 0) return "lossy";
    if (p.floating) return p.bits > 24 ? "64-bit float" : "32-bit float";
    return std::to_string(p.bits) + "-bit";
}

bool output_format_for(const std::string &path, int &format, std::string &error) {
    if (path == "-") {
        format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        return true;
    }
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "takes.v2/song" has no extension, while
    // "a/Song.WAV" gives "wav".
    const std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? ""
                                : lower(path.substr(dot + 1));

    // Names libsndfile does not list itself.
    static const struct {
        const char *ext;
        int format;
    } aliases[] = {
        {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        // libsndfile writes AIFC for PCM when it is little-endian (sowt).
        {"aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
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
    if (ext == "sd2") {
        // libsndfile writes SD2's header to a resource fork beside the
        // file, which a temporary file has not: the file would be unreadable.
        error = path + ": the tool cannot write SD2 (its header is in a resource fork); use .aiff or .wav";
        return false;
    }
    // The aliases are searched before libsndfile's own list, so their choice wins where both know
    // an extension.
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
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
        // An empty extension matches nothing here, so a path without one ends at the error below.
        if (!ext.empty() && info.extension && ext == lower(info.extension)) {
            // 16-bit PCM where the format has it, else its first subtype
            // (fit_output_format picks one that fits the rate and channels).
            format = info.format | SF_FORMAT_PCM_16;
            return true;
        }
    }
    error = path + ": unknown output format" + (ext.empty() ? "" : " '." + ext + "'") +
            " (use an extension such as .wav, .flac, .aiff, .ogg or .raw)";
    return false;
}

bool parse_sample_format(const std::string &text, sample_format &out) {
    static const struct {
        const char *text;
        sample_format format;
    } names[] = {{"16", sample_format::pcm_16},
                 {"24", sample_format::pcm_24},
                 {"32", sample_format::pcm_32},
                 {"float", sample_format::float_32}};
    for (const auto &n : names) {
        if (text == n.text) {
            out = n.format;
            return true;
        }
    }
    return false;
}

bool is_lossy(int format) { return precision_of(format).bits == 0; }

// A sample type that is refused leaves format as it was. The compression check comes last because
// it looks at the final format; a negative compression skips it.
bool choose_encoding(const std::string &path, sample_format sf, double compression, int &format,
                     std::string &error) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (sf != sample_format::standard) {
        if (is_lossy(format) || major == SF_FORMAT_RAW) {
            error = path + ": --bits applies only to formats that store PCM samples (.raw is always 16-bit)";
            return false;
        }
        const int subtype = sf == sample_format::pcm_16   ? SF_FORMAT_PCM_16
                            : sf == sample_format::pcm_24 ? SF_FORMAT_PCM_24
                            : sf == sample_format::pcm_32 ? SF_FORMAT_PCM_32
                                                          : SF_FORMAT_FLOAT;
        // The probe asks at 44100 Hz mono, so a pass speaks for the container and subtype only.
        // The real rate and channel count are tested by fit_output_format.
        SF_INFO probe{};
        probe.samplerate = 44100;
        probe.channels = 1;
        probe.format = major | subtype;
        if (!sf_format_check(&probe)) {
            error = path + ": this format cannot hold " +
                    std::string(sf == sample_format::float_32 ? "float"
                                : sf == sample_format::pcm_16 ? "16-bit"
                                : sf == sample_format::pcm_24 ? "24-bit"
                                                              : "32-bit") +
                    " samples";
            return false;
        }
        format = (format & ~SF_FORMAT_SUBMASK) | subtype;
        // Little-endian AIFC is standard for 16 bits only ('sowt'); wider
        // samples go big-endian, as AIFF (float as AIFC 'fl32').
        if (major == SF_FORMAT_AIFF && subtype != SF_FORMAT_PCM_16) format &= ~SF_FORMAT_ENDMASK;
    }
    if (compression >= 0 && !is_lossy(format) && major != SF_FORMAT_FLAC) {
        error = path + ": --compression applies only to FLAC, Ogg Vorbis, Opus and MP3 output";
        return false;
    }
    return true;
}

bool format_for_type(const std::string &type, int &format, std::string &error) {
    std::string unused;
    // The type is passed as the extension of a nameless path: "wav" becomes ".wav". The dot also
    // keeps a type of "-" from matching the special path "-". The message that comes back speaks
    // of a path, so it is dropped for one about -t.
    if (output_format_for("." + type, format, unused)) return true;
    error = "unknown type '" + type + "' for -t (use a type such as wav, flac, au, ogg or raw)";
    return false;
}

std::string format_name(int format) {
    SF_FORMAT_INFO info{};
    // With the subtype and endian bits masked off, libsndfile looks up the container's name.
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
        return "an unknown format";
    return info.name;
}

// Only a plain WAV output is switched to WAVEX; an AIFF or FLAC output comes back unchanged even
// when the input is WAVEX. The subtype and endian bits are kept.
int keep_wav_layout(int output_format, int input_format, bool has_layout) {
    const bool extensible = (input_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX || has_layout;
    if ((output_format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || !extensible) return output_format;
    return (output_format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;
}

// 24-bit stereo gives 3 * 2 = 6. Subtypes not listed count as 2 bytes a sample, so for compressed
// ones this is the size of the decoded 16-bit audio. A channel count below 1 is taken as 1.
uint64_t frame_bytes(int format, int channels) {
    uint64_t sample = 2;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: sample = 1; break;
        case SF_FORMAT_PCM_24: sample = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: sample = 4; break;
        case SF_FORMAT_DOUBLE: sample = 8; break;
        default: break;
    }
    return sample * static_cast<uint64_t>(channels > 0 ? channels : 1);
}

namespace {

// The largest value a 32-bit size field can hold, one byte short of 4 GiB.
constexpr uint64_t k4GiB = 0xFFFFFFFFULL;
// Room left for the header and the metadata around the samples.
constexpr uint64_t kHeaderRoom = uint64_t{64} << 20;

// A negative frame count means the length is unknown and counts as long. If the count is not
// exact, a quarter is added as margin: 16-bit stereo passes from 1056964608 frames when exact, but
// from 845571687 when not.
bool may_pass_4gib(int format, int channels, int64_t frames, bool exact) {
    if (frames < 0) return true;
    const uint64_t bytes = static_cast<uint64_t>(frames) * frame_bytes(format, channels);
    return (exact ? bytes : bytes + bytes / 4) + kHeaderRoom > k4GiB;
}

}  // namespace

// An RF64 input settles the choice first, whatever its length, so the flag is true only when the
// length, or not knowing it, led to RF64. Containers other than WAV and WAVEX come back as they
// are.
long_form fit_length(int format, int input_format, int channels, int64_t frames, bool exact) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return {format, false};
    const int rf64 = (format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    if ((input_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) return {rf64, false};
    if (may_pass_4gib(format, channels, frames, exact)) return {rf64, true};
    return {format, false};
}

// A level of 0 is the highest bitrate and 1 the lowest. At 44100 Hz, MP3 at 128 kb/s gives (320 -
// 128) / (320 - 32), about 0.667. Opus at 128 kb/s in stereo is 64 kb/s a channel, so 1 - 58000 /
// 250000 = 0.768. On success mode is -1 except for MPEG; when the result is false, level is
// untouched.
bool level_near_bitrate(int format, int rate, int channels, int kbps, double &level, int &mode) {
    const auto clamp01 = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
    if (kbps <= 0 || channels <= 0) return false;
    mode = -1;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // libsndfile's levels run from the top bitrate of the MPEG version
        // the rate calls for (0) to its lowest (1).
        const double top = rate >= 32000 ? 320 : rate >= 16000 ? 160 : 64;
        const double bottom = rate >= 32000 ? 32 : 8;
        mode = SF_BITRATE_MODE_AVERAGE;
        level = clamp01((top - kbps) / (top - bottom));
        return true;
    }
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        // libsndfile asks Opus for (1 - level) * 250 + 6 kb/s per channel.
        level = clamp01(1.0 - (kbps * 1000.0 / channels - 6000.0) / 250000.0);
        return true;
    }
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
        // libsndfile asks Vorbis for quality 1 - level.
        level = clamp01(1.0 - vorbis_quality(rate, channels, kbps * 1000L));
        return true;
    }
    return false;
}

// Zero means that no limit is checked, and fits_size_limit takes it as a pass.
uint64_t size_limit(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF: return k4GiB;
        default: return 0;
    }
}

bool fits_size_limit(const std::string &path, int format, int channels, int64_t frames, std::string &error) {
    const uint64_t limit = size_limit(format);
    // An unknown length passes here, whereas may_pass_4gib counts it as long: there is no size to
    // refuse.
    if (limit == 0 || frames < 0) return true;
    const uint64_t bytes = static_cast<uint64_t>(frames) * frame_bytes(format, channels);
    if (bytes + kHeaderRoom <= limit) return true;
    error = path + ": " + format_name(format) + " cannot hold the " + std::to_string(frames) + " frames (" +
            std::to_string(bytes) + " bytes) of this input, more than 4 GiB; write .w64, .rf64 or .caf";
    return false;
}

bool fit_output_format(int format, int rate, int channels, SF_INFO &info) {
    info = SF_INFO{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (sf_format_check(&info)) return true;
    // Only 16-bit PCM, the default subtype, is open to replacement; any other subtype that does
    // not fit is refused.
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return false;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO sub{};
        sub.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &sub, sizeof sub) != 0) continue;
        // The listed entry is a subtype alone, so the container and endian bits are put back
        // before the check. The first one accepted in libsndfile's order wins. info is overwritten
        // on each try, so it holds a usable format only after true.
        info.format = (format & (SF_FORMAT_TYPEMASK | SF_FORMAT_ENDMASK)) | sub.format;
        if (sf_format_check(&info)) return true;
    }
    return false;
}

}  // namespace tolvane::cli
