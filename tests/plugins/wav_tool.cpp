// Test fixtures for the plugin tests:
//   wav_tool gen OUTPUT RATE CHANNELS FRAMES SEED
//     a 16-bit WAV with full-scale noise, both extremes, a slow sweep,
//     silence and quiet noise, so clamping and rounding paths all run;
//   wav_tool float INPUT OUTPUT
//     the 16-bit INPUT as a 32-bit float WAV holding sample / 32768 exactly
//     (float files keep a float host's output exact: libsndfile scales
//     floats by 32767 when it writes 16 bits);
//   wav_tool sine OUTPUT RATE CHANNELS FRAMES HZ AMPLITUDE
//     a 16-bit WAV with a sine of AMPLITUDE (in 16-bit steps) on every
//     channel;
//   wav_tool smooth TEST BEFORE SETTLED
//     for a sine whose level rises between frames BEFORE and SETTLED: checks
//     that no sample of TEST moves from its predecessor by more than the
//     largest such move from frame SETTLED on (the louder steady sine) plus
//     10 % and 8 steps, and that the level did rise (that move is at least
//     three times the largest one before frame BEFORE); prints the figures;
//   wav_tool cmp TEST REFERENCE SHIFT
//     checks that TEST[i + SHIFT] == REFERENCE[i] for every sample of every
//     frame both files have, that both have the same rate, channel count and
//     length, and prints what it compared. REFERENCE is 16-bit; TEST is
//     16-bit or float, whose samples x 32768 must be those 16-bit values.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct wav {
    SF_INFO info{};
    std::vector<long> samples;  // 16-bit values; a float that is none is kNotPcm
};

constexpr long kNotPcm = 1L << 20;

// Reads through the float interface, which gives 16-bit samples as s / 32768
// exactly and float samples as stored.
bool load(const char *path, wav &w) {
    SNDFILE *f = sf_open(path, SFM_READ, &w.info);
    if (f == nullptr) {
        (void)std::fprintf(stderr, "wav_tool: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    const int sub = w.info.format & SF_FORMAT_SUBMASK;
    if (sub != SF_FORMAT_PCM_16 && sub != SF_FORMAT_FLOAT) {
        (void)std::fprintf(stderr, "wav_tool: %s: not 16-bit or float\n", path);
        sf_close(f);
        return false;
    }
    std::vector<float> raw(static_cast<size_t>(w.info.frames * w.info.channels));
    const sf_count_t got = sf_readf_float(f, raw.data(), w.info.frames);
    sf_close(f);
    if (got != w.info.frames) {
        (void)std::fprintf(stderr, "wav_tool: %s: short read\n", path);
        return false;
    }
    w.samples.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const double v = static_cast<double>(raw[i]) * 32768.0;
        const bool pcm = v >= -32768.0 && v <= 32767.0 && v == std::floor(v);
        w.samples[i] = pcm ? static_cast<long>(v) : kNotPcm;
    }
    return true;
}

int to_float(const char *in_path, const char *out_path) {
    wav w;
    if (!load(in_path, w)) return 1;
    std::vector<float> f(w.samples.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(w.samples[i]) / 32768.0F;
    SF_INFO info{};
    info.samplerate = w.info.samplerate;
    info.channels = w.info.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *out = sf_open(out_path, SFM_WRITE, &info);
    if (out == nullptr || sf_writef_float(out, f.data(), w.info.frames) != w.info.frames ||
        sf_close(out) != 0) {
        (void)std::fprintf(stderr, "wav_tool: %s: cannot write\n", out_path);
        return 1;
    }
    return 0;
}

// Writes 16-bit samples, interleaved.
int save(const char *path, int rate, int channels, const std::vector<short> &s) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto frames = static_cast<sf_count_t>(s.size() / static_cast<size_t>(channels));
    SNDFILE *f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr || sf_writef_short(f, s.data(), frames) != frames || sf_close(f) != 0) {
        (void)std::fprintf(stderr, "wav_tool: %s: cannot write\n", path);
        return 1;
    }
    return 0;
}

int gen(const char *path, int rate, int channels, long frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<short> s(static_cast<size_t>(frames * channels));
    const double pi = 3.14159265358979323846;
    for (long i = 0; i < frames; ++i) {
        const long part = i * 8 / frames;
        for (int c = 0; c < channels; ++c) {
            long v = 0;
            switch (part) {
                case 0:
                case 1: v = static_cast<long>(rng() % 65536) - 32768; break;  // full-scale noise
                case 2: v = (i / 37 + c) % 2 ? 32767 : -32768; break;         // square at the extremes
                case 3:
                    v = std::lround(30000 * std::sin(pi * 0.0005 * static_cast<double>(i) *
                                                     static_cast<double>(i) / static_cast<double>(frames)));
                    break;
                case 4: v = 0; break;
                case 5: v = static_cast<long>(rng() % 64) - 32; break;  // quiet noise
                default: v = static_cast<long>(rng() % 65536) - 32768; break;
            }
            s[static_cast<size_t>(i * channels + c)] = static_cast<short>(v);
        }
    }
    return save(path, rate, channels, s);
}

int sine(const char *path, int rate, int channels, long frames, double hz, double amplitude) {
    std::vector<short> s(static_cast<size_t>(frames * channels));
    const double pi = 3.14159265358979323846;
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i * channels + c)] = static_cast<short>(
                std::lround(amplitude * std::sin(2 * pi * hz * static_cast<double>(i) / rate)));
    return save(path, rate, channels, s);
}

int smooth(const char *path, long before, long settled) {
    wav w;
    if (!load(path, w)) return 1;
    const long ch = w.info.channels;
    if (before < 2 || settled < before || settled + 1 >= w.info.frames) {
        (void)std::fprintf(stderr, "wav_tool: %s: only %ld frames\n", path, static_cast<long>(w.info.frames));
        return 1;
    }
    long largest = 0;
    long quiet = 0;
    long loud = 0;
    long at = 0;
    for (long i = 1; i < w.info.frames; ++i)
        for (long c = 0; c < ch; ++c) {
            const long d = std::labs(w.samples[static_cast<size_t>(i * ch + c)] -
                                     w.samples[static_cast<size_t>((i - 1) * ch + c)]);
            if (d > largest) {
                largest = d;
                at = i;
            }
            if (i < before && d > quiet) quiet = d;
            if (i > settled && d > loud) loud = d;
        }
    const long limit = loud + loud / 10 + 8;
    std::printf("%s: largest step %ld (frame %ld); the steady sine's own %ld before, %ld after; limit %ld\n",
                path, largest, at, quiet, loud, limit);
    if (loud < 3 * quiet) {
        (void)std::fprintf(stderr, "wav_tool: %s: the level did not rise\n", path);
        return 1;
    }
    return largest <= limit ? 0 : 1;
}

int cmp(const char *test_path, const char *ref_path, long shift) {
    wav t;
    wav r;
    if (!load(test_path, t) || !load(ref_path, r)) return 1;
    if ((r.info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
        (void)std::fprintf(stderr, "wav_tool: %s: the reference must be 16-bit PCM\n", ref_path);
        return 1;
    }
    if (t.info.channels != r.info.channels || t.info.samplerate != r.info.samplerate ||
        t.info.frames != r.info.frames) {
        (void)std::fprintf(stderr,
                           "wav_tool: format differs: %d ch %d Hz %ld frames vs %d ch %d Hz %ld frames\n",
                           t.info.channels, t.info.samplerate, static_cast<long>(t.info.frames),
                           r.info.channels, r.info.samplerate, static_cast<long>(r.info.frames));
        return 1;
    }
    if (shift < 0 || shift >= t.info.frames) {
        (void)std::fprintf(stderr, "wav_tool: shift %ld leaves nothing to compare\n", shift);
        return 1;
    }
    const long ch = t.info.channels;
    const long frames = static_cast<long>(t.info.frames) - shift;
    long differ = 0;
    long first = -1;
    long max_diff = 0;
    for (long i = 0; i < frames * ch; ++i) {
        const long d =
            std::labs(t.samples[static_cast<size_t>(i + shift * ch)] - r.samples[static_cast<size_t>(i)]);
        if (d != 0) {
            if (first < 0) first = i;
            ++differ;
            if (d > max_diff) max_diff = d;
        }
    }
    std::printf("%s: %ld frames x %ld channels compared (shift %ld): %ld differ", test_path, frames, ch,
                shift, differ);
    if (differ > 0)
        std::printf(", first at frame %ld channel %ld, largest difference %ld", first / ch, first % ch,
                    max_diff);
    std::printf("\n");
    return differ == 0 && frames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen" && argc == 7)
        return gen(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atol(argv[5]),
                   static_cast<unsigned>(std::atol(argv[6])));
    if (cmd == "float" && argc == 4) return to_float(argv[2], argv[3]);
    if (cmd == "sine" && argc == 8)
        return sine(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atol(argv[5]), std::atof(argv[6]),
                    std::atof(argv[7]));
    if (cmd == "smooth" && argc == 5) return smooth(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (cmd == "cmp" && argc == 5) return cmp(argv[2], argv[3], std::atol(argv[4]));
    (void)std::fprintf(
        stderr,
        "usage: wav_tool gen OUTPUT RATE CHANNELS FRAMES SEED | sine OUTPUT RATE CHANNELS FRAMES HZ "
        "AMPLITUDE | float INPUT OUTPUT | smooth TEST BEFORE SETTLED | cmp TEST REFERENCE SHIFT\n");
    return 2;
}
