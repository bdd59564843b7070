/*
 * Runs the equalizer one sample at a time, in double arithmetic with every stored stage rounded to
 * single. writebuff decodes each 16-bit sample and hands it to step, which runs the low and high
 * cascades, splits a delayed input into three bands, applies the gains and clamps the sum. The
 * filter state lives in the caller's records, so samples must be processed in order. reset puts
 * that state at its starting value and leaves coefficients and gains alone.
 */
#include "model.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace model {
namespace {

double quiet(double v) {
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    u |= uint64_t{1} << 51;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// A volatile store forces the rounding to single precision.
float single(double v) {
    volatile float f = static_cast<float>(v);
    return f;
}

// The sum of two doubles with x86's NaN rule spelled out: a NaN operand
// propagates (quieted), the first one when both are NaNs.
double add_in_order(double a, double b) {
    if (std::isnan(a)) return quiet(a);
    if (std::isnan(b)) return quiet(b);
    return a + b;
}

struct cascade_words {
    float *stages;
    int32_t coef;
};

double run_cascade(cascade_words cw, float x, int order) {
    const double c = single(static_cast<double>(cw.coef) / 100000.0);
    double s0 = cw.stages[0];
    cw.stages[0] = single(s0 + ((static_cast<double>(x) - s0) + 1e-9) * c);
    // Each stage reads its predecessor's value from this same sample: with c = 0.5, zeroed stages
    // and x = 1000, stage 0 becomes 500 and stage 1 becomes 250.
    for (int i = 1; i < order; ++i) {
        double in = cw.stages[i - 1];
        double si = cw.stages[i];
        cw.stages[i] = single(add_in_order((in - si) * c, si));
    }
    return cw.stages[order - 1];
}

}  // namespace

int16_t step(tolv3 &r, int16_t sample, int order) {
    const float x = static_cast<float>(sample);
    const double l = run_cascade({r.lowstage, r.lowcoef}, x, order);
    const double hs = run_cascade({r.highstage, r.highcoef}, x, order);
    // The delay grows with the order: order 1 uses the current sample, order 4 the one three
    // samples back. History must be read here, before it is shifted below.
    double d = 0;
    switch (order) {
        case 1: d = x; break;
        case 2: d = r.history[0]; break;
        case 3: d = r.history[1]; break;
        default: d = r.history[2]; break;
    }
    const double h = d - hs;
    // The mid band is what remains, so unity gains (100000) give back d: d = 1000, hs = 700, l =
    // 200 split into h = 300, m = 500, l = 200.
    const double m = d - (h + l);
    const double lo = (static_cast<double>(r.lowgain) / 100000.0) * l;
    const double mi = (static_cast<double>(r.midgain) / 100000.0) * m;
    const double hi = (static_cast<double>(r.highgain) / 100000.0) * h;

    uint32_t words[3];
    std::memcpy(words, r.history, sizeof words);
    uint32_t xw = 0;
    std::memcpy(&xw, &x, sizeof xw);
    if (order == 4) {
        words[2] = words[1];
        words[1] = words[0];
        words[0] = xw;
    } else if (order == 3) {
        words[1] = words[0];
        words[0] = xw;
    } else if (order == 2) {
        words[0] = xw;
    }
    std::memcpy(r.history, words, sizeof words);

    double y = (lo + mi) + hi;
    if (y > 32700.0) y = 32700.0;
    if (y < -32700.0) y = -32700.0;
    // A NaN fails both comparisons above and arrives here; the clamp itself never yields -32768.
    if (std::isnan(y)) return -32768;
    // Truncate toward zero by hand, independent of the rounding mode.
    long whole = 0;
    double mag = y < 0 ? -y : y;
    while (mag >= 1.0) {
        // y is bounded by 32700, so a plain subtraction walk is exact.
        long chunk = 1;
        while (mag >= 2.0 * static_cast<double>(chunk)) chunk *= 2;
        mag -= static_cast<double>(chunk);
        whole += chunk;
    }
    return static_cast<int16_t>(y < 0 ? -whole : whole);
}

void writebuff(unsigned char *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
               int32_t order) {
    if (order < 1 || order > 4 || frames <= 0) return;
    if (channels != 1 && channels != 2) return;
    for (int64_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < channels; ++ch) {
            // The 64-bit frame index keeps this offset from overflowing for large frame counts.
            unsigned char *p = buffer + (f * channels + ch) * 2;
            auto in = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            int16_t out = step(ch == 0 ? *left : *right, in, order);
            auto u = static_cast<uint16_t>(out);
            p[0] = static_cast<unsigned char>(u & 0xFF);
            p[1] = static_cast<unsigned char>(u >> 8);
        }
    }
}

void reset(tolv3 &r) {
    const uint32_t start = 0x3089705FU;
    for (float *w : {r.sparestage, r.lowstage, r.highstage}) {
        for (int i = 0; i < 4; ++i) std::memcpy(&w[i], &start, 4);
    }
    for (float &w : r.history) std::memcpy(&w, &start, 4);
}

}  // namespace model
