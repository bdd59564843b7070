// A plain host of the library with the command line of tolvane-eq:
//   reference_eq [--low-freq HZ] [--high-freq HZ] [--low-gain DB]
//                [--mid-gain DB] [--high-gain DB] [--order N] INPUT OUTPUT
// It reads a 16-bit WAV, runs one record per channel through writebuff with
// the filter design's values for the file's rate and writes a 16-bit WAV of
// the same length, time-aligned: the order - 1 samples of latency are
// removed (the first outputs are dropped, zeros flush the end). The plugin
// tests compare the plugins against it.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "design.h"
#include "tolvane.h"

namespace {

int fail(const std::string &msg) {
    (void)std::fprintf(stderr, "reference_eq: %s\n", msg.c_str());
    return 1;
}

bool parse_number(const char *text, double &out) {
    char *end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char **argv) {
    tolvane::design::settings s;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        double *target = nullptr;
        double order = 0;
        if (arg == "--low-freq")
            target = &s.low_freq_hz;
        else if (arg == "--high-freq")
            target = &s.high_freq_hz;
        else if (arg == "--low-gain")
            target = &s.low_gain_db;
        else if (arg == "--mid-gain")
            target = &s.mid_gain_db;
        else if (arg == "--high-gain")
            target = &s.high_gain_db;
        else if (arg == "--order")
            target = &order;
        else if (arg.size() > 1 && arg[0] == '-')
            return fail("unknown option " + arg);
        else {
            files.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc || !parse_number(argv[i + 1], *target)) return fail("bad value for " + arg);
        if (target == &order) s.order = static_cast<int>(order);
        ++i;
    }
    if (files.size() != 2) return fail("need INPUT and OUTPUT");

    SF_INFO info{};
    SNDFILE *in = sf_open(files[0], SFM_READ, &info);
    if (in == nullptr) return fail(std::string(files[0]) + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2) return fail("only mono and stereo files");
    if (const char *why = tolvane::design::check(s, info.samplerate)) return fail(why);
    const tolvane::design::record_params p = tolvane::design::design(s, info.samplerate);

    tolv3 rec[2]{};
    for (tolv3 &r : rec) {
        tolvane::design::apply(p, r);
    }
    reset(&rec[0], &rec[1]);

    SF_INFO out_info{};
    out_info.samplerate = info.samplerate;
    out_info.channels = info.channels;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(files[1], SFM_WRITE, &out_info);
    if (out == nullptr) return fail(std::string(files[1]) + ": " + sf_strerror(nullptr));

    const int ch = info.channels;
    sf_count_t skip = s.order - 1;   // outputs still to drop
    sf_count_t flush = s.order - 1;  // zero frames still to feed
    std::vector<short> block(4096 * static_cast<size_t>(ch));
    for (bool input_left = true; input_left || flush > 0;) {
        sf_count_t n = input_left ? sf_readf_short(in, block.data(), 4096) : 0;
        if (n < 4096) input_left = false;
        if (!input_left && n < 4096 && flush > 0) {
            const sf_count_t z = std::min<sf_count_t>(flush, 4096 - n);
            std::memset(block.data() + n * ch, 0, static_cast<size_t>(z * ch) * sizeof(short));
            n += z;
            flush -= z;
        }
        writebuff(block.data(), static_cast<int32_t>(n), ch, &rec[0], &rec[1], s.order);
        const sf_count_t drop = std::min(skip, n);
        skip -= drop;
        if (sf_writef_short(out, block.data() + drop * ch, n - drop) != n - drop) return fail("write failed");
    }
    sf_close(in);
    if (sf_close(out) != 0) return fail("write failed");
    return 0;
}
