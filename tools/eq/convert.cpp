/*
 * Pulls decoded frames from a source and turns them into 16-bit samples in the caller's buffer, by
 * the form the source reports for each read.
 */
#include "convert.h"

namespace tolvane::cli {

long converting_source::read(int16_t *out, long frames, std::string &error) {
    decoded as;
    const long n = src_.read(out, frames, as, error);
    // The end and a failure are passed on before `as` is looked at.
    if (n <= 0) return n;
    const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(src_.info().channels);
    switch (as.as) {
        case decoded::form::pcm16:
            // 16-bit samples are already exact: only a gain changes them.
            if (changes_16_bit_samples(conv_)) convert_16_bit(conv_, out, samples);
            break;
        case decoded::form::pcm: convert_pcm(conv_, as.pcm, samples, as.bits, out); break;
        case decoded::form::normalised: convert_normalised(conv_, as.normalised, samples, out); break;
    }
    return n;
}

}  // namespace tolvane::cli
