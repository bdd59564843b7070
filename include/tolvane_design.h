/**
 * @file tolvane_design.h
 * @brief tolvane_design: from crossover frequencies in Hz and band levels in dB to
 * the five scaled integers a ::tolv3 record takes (see tolvane.h).
 *
 * Using it:
 * @code
 *   tolvane_params p;
 *   int status = tolvane_design(44100, 880, 5000, 6, -6, 3, 2, &p);
 *   if (status != TOLVANE_DESIGN_OK) {
 *       fprintf(stderr, "%s\n", tolvane_design_message(status));
 *   } else {
 *       tolvane_design_apply(&p, &left);
 *       tolvane_design_apply(&p, &right);
 *       reset(&left, &right);
 *   }
 * @endcode
 *
 * Each crossover is the -3 dB point of its whole cascade of `order`
 * one-pole stages; a gain of 0 dB leaves its band as it is. The functions
 * keep no state, allocate nothing and may be called from any thread.
 */
#ifndef TOLVANE_DESIGN_H
#define TOLVANE_DESIGN_H

#include <stdint.h>

#include "tolvane.h"

/**
 * @def TOLVANE_DESIGN_API
 * @brief Marks a function the design library exports.
 *
 * Define TOLVANE_DESIGN_STATIC when linking the static library on Windows
 * (the CMake target tolvane::design_static does); otherwise a Windows host
 * imports the functions from tolvane_design.dll.
 */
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

/** The scale of every record parameter: 100000 stands for 1.0. */
#define TOLVANE_DESIGN_SCALE 100000.0

/**
 * @brief Results of tolvane_design().
 *
 * The values are fixed; new ones may be added at the end.
 */
enum tolvane_design_status {
    TOLVANE_DESIGN_OK = 0,            /**< the settings are valid */
    TOLVANE_DESIGN_BAD_RATE = 1,      /**< rate not positive and finite */
    TOLVANE_DESIGN_BAD_ORDER = 2,     /**< order not 1, 2, 3 or 4 */
    TOLVANE_DESIGN_BAD_LOW_FREQ = 3,  /**< low crossover not in (0, rate / 2) */
    TOLVANE_DESIGN_BAD_HIGH_FREQ = 4, /**< high crossover not in (0, rate / 2) */
    TOLVANE_DESIGN_FREQ_ORDER = 5,    /**< low crossover not below the high one */
    TOLVANE_DESIGN_BAD_LOW_GAIN = 6,  /**< not finite, or too large for a record */
    TOLVANE_DESIGN_BAD_MID_GAIN = 7,  /**< likewise */
    TOLVANE_DESIGN_BAD_HIGH_GAIN = 8  /**< likewise */
};

/** @brief The five parameters of a record, scaled by 100000. */
typedef struct tolvane_params {
    int32_t lowcoef;  /**< becomes tolv3::lowcoef */
    int32_t highcoef; /**< becomes tolv3::highcoef */
    int32_t lowgain;  /**< becomes tolv3::lowgain */
    int32_t midgain;  /**< becomes tolv3::midgain */
    int32_t highgain; /**< becomes tolv3::highgain */
} tolvane_params;

/**
 * @brief Designs the record parameters for `order` stages per cascade at `rate_hz`.
 *
 * Needs 0 < low_freq_hz < high_freq_hz < rate_hz / 2, 1 <= order <= 4 and
 * gains whose scaled value fits in an int32 (up to about +86.6 dB; very low
 * gains scale to 0, which mutes the band).
 *
 * @param rate_hz The sample rate, positive and finite.
 * @param low_freq_hz The low crossover: the -3 dB point of the low cascade.
 * @param high_freq_hz The high crossover: the -3 dB point of the high cascade.
 * @param low_gain_db The level of the low band; 0 leaves it as it is.
 * @param mid_gain_db The level of the mid band.
 * @param high_gain_db The level of the high band.
 * @param order Stages per cascade, the order writebuff() is called with.
 * @param[out] out Receives the parameters on success. It may be null to
 *     check settings only.
 * @return #TOLVANE_DESIGN_OK on success, otherwise the first problem found,
 *     in the order of enum ::tolvane_design_status.
 *
 * @par Errors
 * A setting out of range gives its status (tolvane_design_message() names
 * it) and leaves *out alone.
 *
 * @par Threads
 * Keeps no state; may be called from any thread.
 *
 * @par Ownership
 * `out` is the caller's and only written; nothing is kept or allocated.
 */
TOLVANE_DESIGN_API int TOLVANE_CALL tolvane_design(double rate_hz, double low_freq_hz, double high_freq_hz,
                                                   double low_gain_db, double mid_gain_db,
                                                   double high_gain_db, int order, tolvane_params *out);

/**
 * @brief A short lowercase phrase naming a status.
 *
 * @param status A value of enum ::tolvane_design_status, or any other int.
 * @return The phrase, e.g. "order must be 1, 2, 3 or 4"; "unknown status"
 *     for a value not in the enum. Never null.
 *
 * @par Errors
 * None: every int has a phrase.
 *
 * @par Threads
 * May be called from any thread.
 *
 * @par Ownership
 * The string is static: valid for as long as the library is loaded; do not
 * modify or free it.
 */
TOLVANE_DESIGN_API const char *TOLVANE_CALL tolvane_design_message(int status);

/**
 * @brief Writes the five parameters into a record.
 *
 * The filter memory is left as it is, so a running stream keeps its state
 * (call reset() before the first block).
 *
 * @param[in] params The parameters, e.g. from tolvane_design().
 * @param[in,out] record The record to write them into.
 *
 * @par Errors
 * Does nothing when either pointer is null.
 *
 * @par Threads
 * May be called from any thread, but not while another call uses the same
 * record.
 *
 * @par Ownership
 * Both are the caller's; neither pointer is kept.
 */
TOLVANE_DESIGN_API void TOLVANE_CALL tolvane_design_apply(const tolvane_params *params, tolv3 *record);

/**
 * @name Building blocks
 * The building blocks of tolvane_design(), for hosts that set one value at a
 * time. Like it, they keep no state, allocate nothing and may be called from
 * any thread.
 * @{
 */

/**
 * @brief The smoothing factor c of each stage such that `order` stages are
 * exactly -3 dB at `freq_hz`.
 *
 * @param freq_hz The crossover, 0 < freq_hz < rate_hz / 2.
 * @param rate_hz The sample rate.
 * @param order Stages per cascade, 1 <= order <= 4.
 * @return c; NaN when a setting is out of range.
 *
 * @par Errors
 * NaN for any setting out of range.
 *
 * @par Threads
 * May be called from any thread.
 *
 * @par Ownership
 * Nothing is kept or allocated.
 */
TOLVANE_DESIGN_API double TOLVANE_CALL tolvane_design_coefficient(double freq_hz, double rate_hz, int order);

/**
 * @brief The record value of tolvane_design_coefficient(): round(c * 100000).
 *
 * @param freq_hz The crossover, 0 < freq_hz < rate_hz / 2.
 * @param rate_hz The sample rate.
 * @param order Stages per cascade, 1 <= order <= 4.
 * @return round(c * 100000), or -1 where c is NaN.
 *
 * @par Errors
 * -1 for any setting out of range.
 *
 * @par Threads
 * May be called from any thread.
 *
 * @par Ownership
 * Nothing is kept or allocated.
 */
TOLVANE_DESIGN_API int32_t TOLVANE_CALL tolvane_design_scaled_coefficient(double freq_hz, double rate_hz,
                                                                          int order);

/**
 * @brief The record value of a band level: round(10^(db / 20) * 100000).
 *
 * @param db The level in dB; 0 leaves the band as it is.
 * @return round(10^(db / 20) * 100000), or -1 when db is not finite or the
 *     value does not fit in an int32.
 *
 * @par Errors
 * -1, as above.
 *
 * @par Threads
 * May be called from any thread.
 *
 * @par Ownership
 * Nothing is kept or allocated.
 */
TOLVANE_DESIGN_API int32_t TOLVANE_CALL tolvane_design_scaled_gain(double db);

/** @} */

/**
 * @brief The version of the library that is loaded, for a host to log.
 *
 * #TOLVANE_VERSION_STRING (tolvane_version.h) is the version a host was
 * compiled against.
 *
 * @return The version, e.g. "2.0.0". Never null.
 *
 * @par Errors
 * None.
 *
 * @par Threads
 * May be called from any thread.
 *
 * @par Ownership
 * The string is static: valid for as long as the library is loaded; do not
 * modify or free it.
 */
TOLVANE_DESIGN_API const char *TOLVANE_CALL tolvane_design_version(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOLVANE_DESIGN_H */
