/*
 * Turns what a source decoded into 16-bit samples and passes the positions of clipped ones on to
 * be counted. A block is converted by the form the source reports, then its new clip indices move
 * into clip_positions, where count_both later matches them against the equalized samples. A mutex
 * guards that queue, so the two ends may run on different threads.
 */
#include "converting_source.h"

namespace tolvane::cli {

void clip_positions::add(std::vector<uint64_t> &at) {
    if (at.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    at_.insert(at_.end(), at.begin(), at.end());
    at.clear();
}

uint64_t clip_positions::count_both(const int16_t *samples, uint64_t first, size_t n) {
    uint64_t both = 0;
    std::lock_guard<std::mutex> hold(lock_);
    while (!at_.empty() && at_.front() < first + n) {
        const uint64_t at = at_.front();
        at_.pop_front();
        if (at < first) continue;
        const int16_t s = samples[at - first];
        both += s == 32700 || s == -32700 ? 1 : 0;
    }
    return both;
}

long converting_source::read(int16_t *out, long frames, std::string &error) {
    decoded as;
    const long n = src_.read(out, frames, as, error);
    if (n <= 0) return n;
    const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(src_.info().channels);
    // The unchanged 16-bit case below never advances conv_.position, so each block sets it afresh
    // from the running sample total.
    conv_.position = position_;
    position_ += samples;
    switch (as.as) {
        case decoded::form::pcm16:
            // 16-bit samples are already exact: only a gain changes them.
            if (changes_16_bit_samples(conv_)) convert_16_bit(conv_, out, samples);
            break;
        case decoded::form::pcm: convert_pcm(conv_, as.pcm, samples, as.bits, out); break;
        case decoded::form::normalised: convert_normalised(conv_, as.normalised, samples, out); break;
    }
    clips_.add(conv_.clipped_at);
    return n;
}

}  // namespace tolvane::cli
