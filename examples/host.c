/*
 * A minimal host: equalizes a generated stereo signal with tolvane and
 * prints the level of one tone in each band before and after. The record
 * values come from tolvane_design: crossovers at 880 Hz and 5 kHz, low
 * +6 dB, mid -6 dB, high +3 dB, order 2.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tolvane.h"
#include "tolvane_design.h"

#define RATE 44100
#define SECONDS 1
#define FRAMES (RATE * SECONDS)
#define BLOCK 512
#define ORDER 2

static const double kPi = 3.14159265358979323846;
static const double kTones[3] = {100.0, 2000.0, 12000.0};
static const char *const kBands[3] = {"low", "mid", "high"};

static int16_t signal[FRAMES * 2];

/* Level in dBFS of the tone at `freq` in one channel: the magnitude of the
 * matching DFT bin over a whole number of cycles. */
static double tone_level(const int16_t *samples, int channel, double freq) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < FRAMES; ++i) {
        double phase = 2.0 * kPi * freq * i / RATE;
        re += samples[2 * i + channel] * cos(phase);
        im += samples[2 * i + channel] * sin(phase);
    }
    double amplitude = 2.0 * sqrt(re * re + im * im) / FRAMES;
    return 20.0 * log10(amplitude / 32768.0);
}

int main(void) {
    tolv3 left, right;
    tolvane_params params;
    double before[2][3], after[2][3];
    int status = tolvane_design(RATE, 880.0, 5000.0, 6.0, -6.0, 3.0, ORDER, &params);
    if (status != TOLVANE_DESIGN_OK) {
        fprintf(stderr, "cannot design the filter: %s\n", tolvane_design_message(status));
        return 1;
    }

    for (int i = 0; i < FRAMES; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            double v = 0.0;
            for (int t = 0; t < 3; ++t) v += 6000.0 * sin(2.0 * kPi * kTones[t] * i / RATE + ch * 0.5 * t);
            signal[2 * i + ch] = (int16_t)lrint(v);
        }
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < 3; ++t) before[ch][t] = tone_level(signal, ch, kTones[t]);

    memset(&left, 0, sizeof left);
    memset(&right, 0, sizeof right);
    tolvane_design_apply(&params, &left);
    tolvane_design_apply(&params, &right);
    reset(&left, &right);
    for (int start = 0; start < FRAMES; start += BLOCK) {
        int frames = FRAMES - start < BLOCK ? FRAMES - start : BLOCK;
        writebuff(signal + 2 * start, frames, 2, &left, &right, ORDER);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < 3; ++t) after[ch][t] = tone_level(signal, ch, kTones[t]);

    printf("tolvane %s: low +6 dB, mid -6 dB, high +3 dB, order %d\n", TOLVANE_VERSION_STRING, ORDER);
    printf("record values: lowcoef %ld, highcoef %ld, lowgain %ld, midgain %ld, highgain %ld\n",
           (long)params.lowcoef, (long)params.highcoef, (long)params.lowgain, (long)params.midgain,
           (long)params.highgain);
    printf("%-5s %-8s %-4s %9s %9s %9s\n", "band", "tone", "ch", "before", "after", "change");
    for (int t = 0; t < 3; ++t) {
        for (int ch = 0; ch < 2; ++ch) {
            printf("%-5s %5.0f Hz %-4s %6.1f dB %6.1f dB %+6.1f dB\n", kBands[t], kTones[t], ch ? "R" : "L",
                   before[ch][t], after[ch][t], after[ch][t] - before[ch][t]);
        }
    }
    /* The low tone must come up and the mid tone down, or something is off. */
    return (after[0][0] > before[0][0] && after[0][1] < before[0][1]) ? 0 : 1;
}
