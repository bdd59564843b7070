// What tolvane-eq is asked to do with one input: the settings, the
// conversion to 16 bits and the output encoding. The command line gives
// one (options.h); a host that runs files itself may fill one directly.
#ifndef TOLVANE_EQ_REQUEST_H
#define TOLVANE_EQ_REQUEST_H

#include <cstdint>
#include <string>

#include "design.h"
#include "formats.h"
#include "rate_fit.h"
#include "source.h"

namespace tolvane::cli {

struct request {
    tolvane::design::settings settings;
    tolvane::design::typed_settings typed;  // which settings the user gave
    // The three gains are levels of the total response at each band's
    // centre, and the band gains are solved for them.
    bool total_levels = false;

    std::string input;        // empty when there is none (a test signal, or --rate alone)
    std::string output;       // empty when no audio is written
    std::string input_type;   // -t before INPUT, lowercase: "raw" or a checked header type
    std::string output_type;  // -t before OUTPUT: the format, instead of OUTPUT's extension
    bool raw = false;
    int rate = 0;      // 0: not given
    int channels = 0;  // 0: not given
    signal_kind test_signal = signal_kind::none;
    double seconds = 10.0;
    bool null_output = false;  // equalize and discard: for the clip report

    // Conversion to 16 bits.
    double gain_db = 0;  // input gain, before the conversion
    bool dither = false;
    uint64_t dither_seed = 1;

    // Output encoding.
    sample_format bits = sample_format::standard;
    double compression = -1;  // 0..1, negative when not given
    bool force = false;       // replace INPUT even with less precision

    bool allow_truncated = false;  // equalize what a damaged input holds
    bool progress = false;         // draw the progress line on stderr
};

// What the request says to read.
inline source_request input_request(const request &r) {
    source_request s;
    s.path = r.input;
    s.raw = r.raw;
    s.rate = r.rate;
    s.channels = r.channels;
    s.generate = r.test_signal;
    s.seconds = r.seconds;
    s.allow_truncated = r.allow_truncated;
    return s;
}

}  // namespace tolvane::cli

#endif
