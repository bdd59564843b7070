/*
 * tolvane_design: from crossover frequencies in Hz and band levels in dB to
 * the five scaled integers a tolv3 record takes (see tolvane.h).
 *
 * Using it:
 *   tolvane_params p;
 *   int status = tolvane_design(44100, 880, 5000, 6, -6, 3, 2, &p);
 *   if (status != TOLVANE_DESIGN_OK) {
 *       fprintf(stderr, "%s\n", tolvane_design_message(status));
 *   } else {
 *       tolvane_design_apply(&p, &left);
 *       tolvane_design_apply(&p, &right);
 *       reset(&left, &right);
 *   }
 *
 * Each crossover is the -3 dB point of its whole cascade of `order`
 * one-pole stages; a gain of 0 dB leaves its band as it is. The functions
 * keep no state, allocate nothing and may be called from any thread.
 */
#ifndef TOLVANE_DESIGN_H_
#define TOLVANE_DESIGN_H_

#include <stdint.h>

#include "tolvane.h"

/* Define TOLVANE_DESIGN_STATIC when linking the static library on Windows
 * (the CMake target tolvane::design_static does). */
#if defined(TOLVANE_DESIGN_STATIC)
#  define TOLVANE_DESIGN_API
#elif defined(_WIN32)
#  if defined(TOLVANE_DESIGN_BUILDING)
#    define TOLVANE_DESIGN_API __declspec(dllexport)
#  else
#    define TOLVANE_DESIGN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TOLVANE_DESIGN_API __attribute__((visibility("default")))
#else
#  define TOLVANE_DESIGN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The scale of every record parameter: 100000 stands for 1.0. */
#define TOLVANE_DESIGN_SCALE 100000.0

/* Results of tolvane_design. The values are fixed;
 * new ones may be added at the end. */
enum tolvane_design_status {
    TOLVANE_DESIGN_OK = 0,
    TOLVANE_DESIGN_BAD_RATE = 1,      /* rate not positive and finite */
    TOLVANE_DESIGN_BAD_ORDER = 2,     /* order not 1, 2, 3 or 4 */
    TOLVANE_DESIGN_BAD_LOW_FREQ = 3,  /* low crossover not in (0, rate / 2) */
    TOLVANE_DESIGN_BAD_HIGH_FREQ = 4, /* high crossover not in (0, rate / 2) */
    TOLVANE_DESIGN_FREQ_ORDER = 5,    /* low crossover not below the high one */
    TOLVANE_DESIGN_BAD_LOW_GAIN = 6,  /* not finite, or too large for a record */
    TOLVANE_DESIGN_BAD_MID_GAIN = 7,  /* likewise */
    TOLVANE_DESIGN_BAD_HIGH_GAIN = 8  /* likewise */
};

/* The five parameters of a record, scaled by 100000. */
typedef struct tolvane_params {
    int32_t lowcoef;
    int32_t highcoef;
    int32_t lowgain;
    int32_t midgain;
    int32_t highgain;
} tolvane_params;

/*
 * Designs the record parameters for `order` stages per cascade at `rate_hz`.
 * Needs 0 < low_freq_hz < high_freq_hz < rate_hz / 2, 1 <= order <= 4 and
 * gains whose scaled value fits in an int32 (up to about +86.6 dB; very low
 * gains scale to 0, which mutes the band). On success writes *out and
 * returns TOLVANE_DESIGN_OK; otherwise leaves *out alone and returns the
 * first problem found, in the order of enum tolvane_design_status.
 * `out` may be null to check settings only.
 */
TOLVANE_DESIGN_API int TOLVANE_CALL tolvane_design(double rate_hz, double low_freq_hz, double high_freq_hz,
                                                   double low_gain_db, double mid_gain_db,
                                                   double high_gain_db, int order, tolvane_params *out);

/* A short lowercase phrase naming a status, e.g. "order must be 1, 2, 3 or
 * 4"; "unknown status" for a value not in the enum. Never null. */
TOLVANE_DESIGN_API const char *TOLVANE_CALL tolvane_design_message(int status);

/* Writes the five parameters into a record. The filter memory is left as it
 * is, so a running stream keeps its state (call reset() before the first
 * block). Does nothing when either pointer is null. */
TOLVANE_DESIGN_API void TOLVANE_CALL tolvane_design_apply(const tolvane_params *params, tolv3 *record);

/*
 * The building blocks of tolvane_design, for hosts that set one value at a
 * time.
 *
 * tolvane_design_coefficient: the smoothing factor c of each stage such that
 * `order` stages are exactly -3 dB at freq_hz. Needs 0 < freq_hz <
 * rate_hz / 2 and 1 <= order <= 4; NaN otherwise.
 * tolvane_design_scaled_coefficient: round(c * 100000), or -1 where c is NaN.
 * tolvane_design_scaled_gain: round(10^(db / 20) * 100000), or -1 when db is
 * not finite or the value does not fit in an int32.
 */
TOLVANE_DESIGN_API double TOLVANE_CALL tolvane_design_coefficient(double freq_hz, double rate_hz, int order);
TOLVANE_DESIGN_API int32_t TOLVANE_CALL tolvane_design_scaled_coefficient(double freq_hz, double rate_hz,
                                                                          int order);
TOLVANE_DESIGN_API int32_t TOLVANE_CALL tolvane_design_scaled_gain(double db);

/* The version of the library that is loaded, e.g. "2.0.0", for a host to
 * log; TOLVANE_VERSION_STRING (tolvane_version.h) is the version a host was
 * compiled against. Never null. */
TOLVANE_DESIGN_API const char *TOLVANE_CALL tolvane_design_version(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOLVANE_DESIGN_H_ */
