/*
 * Equalizes blocks of audio by bringing them to interleaved 16-bit samples and running those
 * through one filter record per channel. run() picks one of two paths: packed 16-bit blocks are
 * filtered right where the result goes, and the rest pass through a scratch buffer that is
 * gathered, filtered and scattered chunk by chunk. The records carry the filter memory from chunk
 * to chunk, so chunks must run in stream order. The public methods defined here take busy_ before
 * touching the records; the private helpers expect it to be held already.
 */
#include "equalizer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "channels.h"
#include "pcm16.h"

namespace tolvane::python {

namespace {

// Frames per pass through the 16-bit scratch buffer, and per copy when a
// block is equalized where its result goes.
constexpr std::size_t kChunkFrames = 4096;

// Goes through memcpy because a view may hold unaligned samples, which a cast pointer could not
// read without undefined behaviour.
template <typename T>
T load(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(char *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Samples to 16 bits the way the plugins convert float audio.
template <typename T>
void gather(const frames_view &in, std::size_t first, std::size_t frames, int channels, int16_t *pcm) {
    for (std::size_t f = 0; f < frames; ++f) {
        // The index is made signed before it meets the stride, so a reversed view works: frame 3
        // with a stride of -4 lies at -12 bytes.
        const char *frame = in.data + static_cast<std::ptrdiff_t>(first + f) * in.frame_stride;
        for (int c = 0; c < channels; ++c) {
            const T v = load<T>(frame + c * in.channel_stride);
            if constexpr (std::is_same_v<T, int16_t>) {
                *pcm++ = v;
            } else {
                *pcm++ = pcm::to_pcm16(v);
            }
        }
    }
}

// The reverse of gather(): `first` offsets frames in `out`, while `pcm` is read from its
// beginning.
template <typename T>
void scatter(const int16_t *pcm, std::size_t frames, int channels, const frames_view &out,
             std::size_t first) {
    for (std::size_t f = 0; f < frames; ++f) {
        char *frame = out.data + static_cast<std::ptrdiff_t>(first + f) * out.frame_stride;
        for (int c = 0; c < channels; ++c) {
            const int16_t s = *pcm++;
            char *p = frame + c * out.channel_stride;
            if constexpr (std::is_same_v<T, float>) {
                store(p, pcm::from_pcm16(s));
            } else if constexpr (std::is_same_v<T, double>) {
                store(p, pcm::from_pcm16_double(s));
            } else {
                store(p, s);
            }
        }
    }
}

// int16 frames one after the other, channels interleaved, aligned: what
// writebuff() takes as it lies.
bool packed(const frames_view &v, int channels, std::size_t frames) {
    const auto sample = static_cast<std::ptrdiff_t>(sizeof(int16_t));
    // Alignment counts because run_in_place() casts the data to int16_t pointers. A stride that is
    // never stepped over may hold any value: the frame stride with one frame, the channel stride
    // with one channel. Stereo otherwise needs strides of 4 and 2 bytes.
    return v.type == sample_type::pcm16 && reinterpret_cast<std::uintptr_t>(v.data) % sizeof(int16_t) == 0 &&
           (frames <= 1 || v.frame_stride == channels * sample) &&
           (channels == 1 || v.channel_stride == sample);
}

void gather_any(const frames_view &in, std::size_t first, std::size_t frames, int channels, int16_t *pcm) {
    // The test covers `first` too, since the copy offset relies on the frame stride: one frame
    // read at index 4096 would otherwise pass with any stride and come from the wrong place.
    if (packed(in, channels, frames + first)) {
        const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(int16_t);
        // flush() passes a view with null data and no frames, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (frames > 0) std::memcpy(pcm, in.data + first * frame_bytes, frames * frame_bytes);
        return;
    }
    switch (in.type) {
        case sample_type::pcm16: gather<int16_t>(in, first, frames, channels, pcm); break;
        case sample_type::float32: gather<float>(in, first, frames, channels, pcm); break;
        case sample_type::float64: gather<double>(in, first, frames, channels, pcm); break;
    }
}

void scatter_any(const int16_t *pcm, std::size_t frames, int channels, const frames_view &out,
                 std::size_t first) {
    if (packed(out, channels, frames + first)) {
        const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(int16_t);
        std::memcpy(out.data + first * frame_bytes, pcm, frames * frame_bytes);
        return;
    }
    switch (out.type) {
        case sample_type::pcm16: scatter<int16_t>(pcm, frames, channels, out, first); break;
        case sample_type::float32: scatter<float>(pcm, frames, channels, out, first); break;
        case sample_type::float64: scatter<double>(pcm, frames, channels, out, first); break;
    }
}

}  // namespace

// One design serves all channels. No lock is needed, as no other thread can hold the object yet.
equalizer::equalizer(double rate_hz, int channel_count, const design::settings &s)
    : rate(rate_hz), channels(channel_count), settings(s), records_(static_cast<std::size_t>(channel_count)) {
    const design::record_params p = design::design(s, rate_hz);
    for (tolv3 &r : records_) design::apply(p, r);
    reset_records();
}

void equalizer::change(const design::settings &s) {
    // Designed before the lock is taken, so a running block delays only the copying into the
    // records.
    const design::record_params p = design::design(s, rate);
    std::lock_guard<std::mutex> lock(busy_);
    for (tolv3 &r : records_) design::apply(p, r);
    // Set under the same lock as the records, because run_interleaved() uses both: a block sees
    // the old settings or the new ones, not a mixture.
    settings = s;
}

void equalizer::reset() {
    std::lock_guard<std::mutex> lock(busy_);
    reset_records();
}

// Takes no lock: flush() calls it with busy_ held, and locking a std::mutex twice in one thread is
// undefined.
void equalizer::reset_records() { pcm::reset_records(records_.data(), channels); }

void equalizer::run_interleaved(int16_t *data, std::size_t frames) {
    pcm::run_pcm16(data, frames, channels, records_.data(), settings.order);
}

void equalizer::run(const frames_view &in, std::size_t in_frames, std::size_t zero_frames, std::size_t skip,
                    const frames_view &out) {
    std::lock_guard<std::mutex> lock(busy_);
    // Silence or dropped results make input and output differ in length or position, so those runs
    // need the scratch buffer even when both views are packed.
    if (zero_frames == 0 && skip == 0 && packed(in, channels, in_frames) &&
        packed(out, channels, in_frames)) {
        run_in_place(in, in_frames, out);
    } else {
        run_chunked(in, in_frames, zero_frames, skip, out);
    }
}

void equalizer::flush(const frames_view &out, std::size_t frames) {
    std::lock_guard<std::mutex> lock(busy_);
    // The empty view supplies no frames, so the whole run is silence. The reset follows under the
    // same lock, before another thread can run a block on the old memory.
    run_chunked(frames_view{}, 0, frames, 0, out);
    reset_records();
}

// 16-bit frames as writebuff() takes them: equalized where they are when
// `out` is `in`, otherwise copied to `out` a chunk at a time and equalized
// there while the chunk is in cache.
void equalizer::run_in_place(const frames_view &in, std::size_t frames, const frames_view &out) {
    if (in.data == out.data) {
        run_interleaved(reinterpret_cast<int16_t *>(out.data), frames);
        return;
    }
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(int16_t);
    for (std::size_t done = 0; done < frames; done += kChunkFrames) {
        const std::size_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        char *block = out.data + done * frame_bytes;
        std::memcpy(block, in.data + done * frame_bytes, n * frame_bytes);
        run_interleaved(reinterpret_cast<int16_t *>(block), n);
    }
}

// Any other layout or type, or a stream with silence after it, or with its
// first results dropped: through the 16-bit scratch buffer.
void equalizer::run_chunked(const frames_view &in, std::size_t in_frames, std::size_t zero_frames,
                            std::size_t skip, const frames_view &out) {
    const auto count = static_cast<std::size_t>(channels);
    const std::size_t total = in_frames + zero_frames;
    // The channel count is fixed, so the buffer grows on the first call and later calls reuse it.
    pcm_.resize(kChunkFrames * count);
    for (std::size_t done = 0; done < total; done += kChunkFrames) {
        const std::size_t n = total - done < kChunkFrames ? total - done : kChunkFrames;
        // With 5000 input and 100 silent frames, the first chunk takes 4096 from the input; the
        // second has n = 1004, of which 904 are input and the last 100 are zeroed.
        const std::size_t from_input = done < in_frames ? (in_frames - done < n ? in_frames - done : n) : 0;
        // The chunk is read in full before its results are written, and these land no later than
        // the frames just read, so `out` may be `in`.
        gather_any(in, done, from_input, channels, pcm_.data());
        std::fill(pcm_.begin() + static_cast<std::ptrdiff_t>(from_input * count),
                  pcm_.begin() + static_cast<std::ptrdiff_t>(n * count), int16_t{0});
        run_interleaved(pcm_.data(), n);
        // Results before `skip` are dropped; the rest go to out[index - skip].
        const std::size_t dropped = done < skip ? (skip - done < n ? skip - done : n) : 0;
        // With skip = 5000 the first 4096 results are all dropped; the second chunk drops 904 and
        // writes from 4096 + 904 - 5000 = 0. Without the test, the first chunk's unsigned index
        // would wrap.
        if (dropped < n)
            scatter_any(pcm_.data() + dropped * count, n - dropped, channels, out, done + dropped - skip);
    }
}

std::vector<record_words> equalizer::save() {
    std::lock_guard<std::mutex> lock(busy_);
    std::vector<record_words> words(records_.size());
    for (std::size_t ch = 0; ch < records_.size(); ++ch)
        std::memcpy(words[ch].data(), &records_[ch], sizeof(tolv3));
    return words;
}

void equalizer::restore(const design::settings &s, const std::vector<record_words> &words) {
    const design::record_params p = design::design(s, rate);
    std::lock_guard<std::mutex> lock(busy_);
    for (std::size_t ch = 0; ch < records_.size() && ch < words.size(); ++ch) {
        // The copy replaces the whole record, parameters included, so apply() has to come after
        // it.
        std::memcpy(&records_[ch], words[ch].data(), sizeof(tolv3));
        design::apply(p, records_[ch]);
    }
    settings = s;
}

// save() and restore() copy sizeof(tolv3) bytes to and from a record_words; a larger record would
// overrun it.
static_assert(sizeof(tolv3) == sizeof(record_words), "a record is 21 words");

}  // namespace tolvane::python
