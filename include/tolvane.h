/**
 * @file tolvane.h
 * @brief tolvane: a three-band equalizer for 16-bit PCM, applied in place.
 *
 * Each sample is split into a low band (a cascade of one-pole low-pass
 * stages), a high band (the input minus a second such cascade) and a mid
 * band (what is left). The bands are scaled by their gains, added, clamped
 * to -32700 ... 32700 and truncated toward zero.
 *
 * Using it:
 *   1. Allocate one ::tolv3 per channel (mono hosts still pass two records to
 *      reset()). The library never allocates, copies or keeps a record.
 *   2. Write `lowcoef`, `highcoef`, `lowgain`, `midgain` and `highgain`. They are
 *      scaled by 100000: 100000 means 1.0. A coefficient is the smoothing
 *      factor of every stage of its cascade (100000: a stage follows its
 *      input at once, 0: it holds its value); a gain of 100000 leaves its
 *      band as it is, 0 mutes it, a negative gain inverts it. No range is
 *      checked.
 *   3. Call `reset(left, right)` once. It sets the filter memory of both
 *      records to 1e-9 and leaves the parameters alone.
 *   4. Call writebuff() for each block in stream order. The records carry the
 *      filter memory from one block to the next; parameters and the order
 *      may change between calls and apply from the next sample.
 *
 * Invalid selectors (channels other than 1 or 2, order outside 1..4,
 * frames <= 0) make writebuff() do nothing. Pointers and sizes are not
 * validated. Both functions always return 0.
 *
 * @par Threads
 * Calls on different buffers and records may run concurrently; a
 * record must not be used by two calls at once. The library has no global
 * state and leaves the caller's floating-point environment as it found it.
 */
#ifndef TOLVANE_H
#define TOLVANE_H

#include <stddef.h>
#include <stdint.h>

#include "tolvane_version.h"

/**
 * @def TOLVANE_API
 * @brief Marks a function or class the shared library exports.
 *
 * On Windows a host imports the symbol from tolvane.dll; elsewhere it has
 * default visibility.
 */
/**
 * @def TOLVANE_CALL
 * @brief The calling convention of the exported functions.
 *
 * `__cdecl` on 32-bit Windows, whatever the host's compiler defaults to (the
 * caller removes the arguments); empty elsewhere.
 */
#if defined(_WIN32)
#  if defined(TOLVANE_BUILDING) || defined(TOLVANE_STATIC)
/* The DLL's exports are stated in its .def file, with fixed ordinals. */
#    define TOLVANE_API
#  else
#    define TOLVANE_API __declspec(dllimport)
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define TOLVANE_CALL __cdecl
#  else
#    define TOLVANE_CALL
#  endif
#elif defined(__GNUC__)
#  define TOLVANE_API __attribute__((visibility("default")))
#  define TOLVANE_CALL
#else
#  define TOLVANE_API
#  define TOLVANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Per-channel state: 21 consecutive little-endian 32-bit words, 84 bytes.
 *
 * The layout is part of the interface. The host allocates the record
 * (its contents need not be zeroed), writes the five parameters and calls
 * reset() before the first writebuff(); the library never allocates, copies
 * or keeps one. A record must not be used by two calls at once.
 */
typedef struct tolv3 {
    int32_t sparecoef;   /**< the host's; never read or written */
    float sparestage[4]; /**< set by reset() only */
    int32_t lowcoef;     /**< low cascade coefficient x 100000 */
    float lowstage[4];   /**< low cascade stage outputs, stage 1 first */
    int32_t highcoef;    /**< high cascade coefficient x 100000 */
    float highstage[4];  /**< high cascade stage outputs, stage 1 first */
    float history[3];    /**< earlier inputs, the latest first */
    int32_t lowgain;     /**< low band gain x 100000 */
    int32_t midgain;     /**< mid band gain x 100000 */
    int32_t highgain;    /**< high band gain x 100000 */
} tolv3;

#if defined(__cplusplus) && __cplusplus >= 201103L
#  define TOLVANE_ASSERT_(cond, name) static_assert(cond, #  name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define TOLVANE_ASSERT_(cond, name) _Static_assert(cond, #  name)
#else
#  define TOLVANE_ASSERT_(cond, name) typedef char tolvane_assert_##name[(cond) ? 1 : -1]
#endif
TOLVANE_ASSERT_(sizeof(float) == 4, float_is_32_bit);
TOLVANE_ASSERT_(sizeof(tolv3) == 84, tolv3_is_84_bytes);
TOLVANE_ASSERT_(offsetof(tolv3, sparecoef) == 0, sparecoef_at_0);
TOLVANE_ASSERT_(offsetof(tolv3, sparestage) == 4, sparestage_at_4);
TOLVANE_ASSERT_(offsetof(tolv3, lowcoef) == 20, lowcoef_at_20);
TOLVANE_ASSERT_(offsetof(tolv3, lowstage) == 24, lowstage_at_24);
TOLVANE_ASSERT_(offsetof(tolv3, highcoef) == 40, highcoef_at_40);
TOLVANE_ASSERT_(offsetof(tolv3, highstage) == 44, highstage_at_44);
TOLVANE_ASSERT_(offsetof(tolv3, history) == 60, history_at_60);
TOLVANE_ASSERT_(offsetof(tolv3, lowgain) == 72, lowgain_at_72);
TOLVANE_ASSERT_(offsetof(tolv3, midgain) == 76, midgain_at_76);
TOLVANE_ASSERT_(offsetof(tolv3, highgain) == 80, highgain_at_80);
#undef TOLVANE_ASSERT_

/**
 * @brief Equalizes `frames` frames of signed 16-bit little-endian samples in place.
 *
 * @param[in,out] buffer The block. It needs no alignment; exactly
 *     frames * channels * 2 bytes from its start are read and rewritten.
 * @param frames Number of frames; 0 or less processes nothing.
 * @param channels The layout of a frame:
 *     - 1: mono, one sample per frame, filtered with `left`; `right` is
 *       never touched and may be any value.
 *     - 2: interleaved stereo, channel 0 with `left`, channel 1 with
 *       `right` (the same record may be passed twice: the samples then run
 *       through one filter memory in buffer order).
 * @param[in,out] left The record of channel 0, and of a mono stream.
 * @param[in,out] right The record of channel 1; not used for mono.
 * @param order 1..4: stages per cascade; the output is delayed by
 *     order - 1 samples.
 * @return 0, in every case.
 *
 * @par Errors
 * None are reported. Invalid selectors (channels other than 1 or 2, order
 * outside 1..4, frames <= 0) make the call do nothing and leave the buffer
 * and both records as they are. Pointers and sizes are not validated: the
 * buffer must hold the stated frames, and the records passed must be
 * readable and writable.
 *
 * @par Threads
 * Calls on different buffers and records may run concurrently; a buffer or
 * record must not be used by two calls at once.
 *
 * @par Ownership
 * The buffer and the records are the caller's. The call reads and rewrites
 * them while it runs, keeps no pointer to them and allocates nothing; the
 * records carry the filter memory to the next call.
 */
TOLVANE_API int32_t TOLVANE_CALL writebuff(void *buffer, int32_t frames, int32_t channels, tolv3 *left,
                                           tolv3 *right, int32_t order);

/**
 * @brief Sets the fifteen state words (sparestage, lowstage, highstage, history)
 * of both records to 1e-9f.
 *
 * The parameters (sparecoef, lowcoef, highcoef and the three gains) are
 * left as they are.
 *
 * @param[in,out] left The first record.
 * @param[in,out] right The second record. Both records are written, so a
 *     mono host must pass two writable records (or the same one twice).
 * @return 0, in every case.
 *
 * @par Errors
 * None are reported; the pointers are not validated.
 *
 * @par Threads
 * Calls on different records may run concurrently; a record must not be
 * used by two calls at once.
 *
 * @par Ownership
 * The records are the caller's. The call keeps no pointer to them and
 * allocates nothing.
 *
 * @par The name
 * The name is fixed and has no prefix, so a program that defines a global
 * function `reset` of its own links without a warning, and every call to
 * reset() in it, this one included, reaches the program's own: the filter
 * memory is never set. Keep such a function `static` (in a file that does
 * not include this header) or give it another name, or take the library's
 * through `dlopen`/`dlsym(handle, "reset")`. See "Pitfalls" in
 * docs/library.md.
 */
TOLVANE_API int32_t TOLVANE_CALL reset(tolv3 *left, tolv3 *right);

#ifdef __cplusplus
} /* extern "C" */

/**
 * @brief A trivial exported class, kept for hosts that link against it.
 *
 * It has no data members and no behaviour; objects may be made and
 * destroyed on any thread.
 */
class TOLVANE_API DllClass {
public:
    /** Sets up the object and does nothing else. */
    DllClass();
    /** Does nothing beyond the object's own tear-down. */
    virtual ~DllClass();
};
#endif

#endif /* TOLVANE_H */
