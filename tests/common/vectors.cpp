/*
 * Builds a repeatable set of test streams, runs them through the functions it is given, and
 * stores, reloads and compares the results. generate draws the calls and records what each one
 * produced; serialize and parse must agree field by field on the file layout. check replays a
 * stream against its stored results, while difference compares two finished sets. Both generate
 * and check go through run_call, so parameters, reset and processing happen in the same order.
 * Records carry over from call to call, so the calls of a stream only make sense in sequence.
 */
#include "vectors.h"

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vectors {

namespace {

// An array of eight characters with no terminating zero, so its sizeof is exactly the length
// written and compared.
const char kMagic[8] = {'T', 'O', 'L', 'V', 'V', 'E', 'C', '1'};
// These constants steer what is drawn from the generator, so changing one changes the bytes that
// generate and serialize produce.
constexpr uint32_t kStreams = 24;
constexpr uint32_t kCallsPerStream = 6;
constexpr int32_t kMaxFrames = 40;

// A small generator with a fixed definition, so the streams are the same
// bytes whatever standard library builds them.
class splitmix {
public:
    explicit splitmix(uint64_t seed) : state_(seed) {}
    // The state advances by a fixed step, wrapping modulo 2^64, and the result is the upper half
    // of a mixed copy. Every call moves the sequence on, so adding or dropping a draw anywhere
    // shifts all later values.
    uint32_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    // Gives 0 to n - 1 and uses one draw; n must not be zero.
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint64_t state_;
};

float from_bits(uint32_t u) {
    float f = 0;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// One draw picks the kind and a second the value. Thirteen cases in sixteen land in 0 to 120000,
// so gains slightly over unity (100000) are common too.
int32_t random_param(splitmix &rng) {
    static const int32_t extremes[] = {INT32_MIN, -100000, 0, 1, 100000, 100001, INT32_MAX};
    switch (rng.below(16)) {
        case 0: return extremes[rng.below(7)];
        case 1: return -static_cast<int32_t>(rng.below(300000));
        case 2: return static_cast<int32_t>(rng.below(400000));
        default: return static_cast<int32_t>(rng.below(120001));
    }
}

// Mostly sample-sized values, sometimes infinities, NaNs with payloads,
// subnormals or any bit pattern.
float random_state(splitmix &rng) {
    // The default case spans -20000 to 20000 in steps of 0.25: a draw of 0 gives -20000, and 80001
    // gives 0.25.
    switch (rng.below(12)) {
        case 0: return from_bits(rng.next());
        case 1: return from_bits(0x7F800000U);
        case 2: return from_bits(0xFF800000U);
        case 3: return from_bits(0x7FC00001U);
        case 4: return from_bits(0x00000001U);
        // Quarters are exact in single precision, so no rounding mode matters here.
        default: return static_cast<float>(static_cast<int32_t>(rng.below(160001)) - 80000) * 0.25F;
    }
}

// Coefficients and gains stay zero here because run_call writes them before each call. A tame
// record takes a single draw, a wild one many more, so the flag also affects everything drawn
// afterwards.
tolv3 random_record(splitmix &rng, bool wild) {
    tolv3 r{};
    r.sparecoef = static_cast<int32_t>(rng.next());
    float *blocks[] = {r.sparestage, r.lowstage, r.highstage};
    for (float *b : blocks) {
        for (int i = 0; i < 4; ++i) b[i] = wild ? random_state(rng) : 1e-9F;
    }
    for (float &h : r.history) h = wild ? random_state(rng) : 1e-9F;
    return r;
}

int16_t random_sample(splitmix &rng) {
    // Full-scale values exercise the clamp, and -3 to 3 covers near silence.
    switch (rng.below(8)) {
        case 0: return INT16_MIN;
        case 1: return INT16_MAX;
        case 2: return static_cast<int16_t>(static_cast<int32_t>(rng.below(7)) - 3);
        default: return static_cast<int16_t>(rng.next());
    }
}

call random_call(splitmix &rng, bool first) {
    call c;
    c.order = static_cast<int32_t>(1 + rng.below(4));
    c.channels = static_cast<int32_t>(1 + rng.below(2));
    c.frames = static_cast<int32_t>(1 + rng.below(kMaxFrames));
    // Sharing is drawn only for stereo; the short circuit means a mono call uses one draw fewer.
    c.shared = c.channels == 2 && rng.below(5) == 0;
    // The first call resets two times in three and later ones one time in ten. Without a reset the
    // start record's state, wild values included, reaches the filter.
    c.reset_first = first ? rng.below(3) != 0 : rng.below(10) == 0;
    size_t samples = static_cast<size_t>(c.frames) * static_cast<size_t>(c.channels);
    // Now and then a selector the library must ignore.
    if (rng.below(12) == 0) {
        // Each triple is frames, channels, order, with exactly one of them out of range.
        static const int32_t bad[][3] = {{0, 1, 2}, {-1, 2, 1}, {8, 3, 1}, {8, 0, 2}, {8, 1, 0}, {8, 2, 5}};
        const auto *b = bad[rng.below(6)];
        c.frames = b[0];
        c.channels = b[1];
        c.order = b[2];
        // Such frame and channel counts cannot size a buffer, so a fixed 16 samples are supplied;
        // being ignored, the call should hand them back unchanged.
        samples = 16;
    }
    for (auto &p : c.params) {
        for (int32_t &v : p) v = random_param(rng);
    }
    c.input.resize(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const auto u = static_cast<uint16_t>(random_sample(rng));
        c.input[2 * i] = static_cast<unsigned char>(u & 0xFFU);
        c.input[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    return c;
}

// The order of the five values is that of call::params and of the file. sparecoef is left as it
// was.
void set_params(tolv3 &r, const int32_t (&p)[5]) {
    r.lowcoef = p[0];
    r.highcoef = p[1];
    r.lowgain = p[2];
    r.midgain = p[3];
    r.highgain = p[4];
}

// One call as a host makes it; `records` carries over to the next call.
std::vector<unsigned char> run_call(const call &c, tolv3 (&records)[2], functions f) {
    set_params(records[0], c.params[0]);
    set_params(records[1], c.params[1]);
    if (c.reset_first) f.reset(&records[0], &records[1]);
    // Processing is in place, so it works on a copy and the input stays available for the file and
    // for later comparison.
    std::vector<unsigned char> buffer = c.input;
    // A shared call passes the left record twice. The right one has still received its parameters
    // and any reset, but writebuff never sees it.
    f.writebuff(buffer.data(), c.frames, c.channels, &records[0], c.shared ? &records[0] : &records[1],
                c.order);
    return buffer;
}

// Little-endian writer and reader for the file.
void put_u32(std::vector<unsigned char> &out, uint32_t v) {
    // The lowest byte goes first: 0x01020304 is written as 04 03 02 01, whatever the byte order of
    // the host.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Copies the record as 21 raw words in memory order, so NaN payloads survive, and the word numbers
// in record_difference follow the same order.
void put_record(std::vector<unsigned char> &out, const tolv3 &r) {
    uint32_t w[21];
    std::memcpy(w, &r, sizeof w);
    for (uint32_t v : w) put_u32(out, v);
}

// Walks a byte vector it does not own, which must outlive it. pos_ never passes the end, so the
// remaining length can be computed by subtraction without wrapping. A failed u32 or bytes consumes
// nothing; a failed record may have consumed some words but leaves its target untouched.
class reader {
public:
    explicit reader(const std::vector<unsigned char> &b) : b_(b) {}
    bool u32(uint32_t &v) {
        if (b_.size() - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b_[pos_++]) << (8 * i);
        return true;
    }
    bool i32(int32_t &v) {
        uint32_t u = 0;
        if (!u32(u)) return false;
        std::memcpy(&v, &u, sizeof v);
        return true;
    }
    bool record(tolv3 &r) {
        uint32_t w[21];
        for (uint32_t &v : w) {
            if (!u32(v)) return false;
        }
        std::memcpy(&r, w, sizeof w);
        return true;
    }
    bool bytes(std::vector<unsigned char> &v, uint32_t n) {
        if (b_.size() - pos_ < n) return false;
        v.assign(b_.begin() + static_cast<std::ptrdiff_t>(pos_),
                 b_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }
    [[nodiscard]] bool done() const { return pos_ == b_.size(); }

private:
    const std::vector<unsigned char> &b_;
    size_t pos_ = 0;
};

// All exponent bits set and a nonzero fraction: 0x7FC00001 is a NaN, 0x7F800000 is infinity. The
// sign bit plays no part.
bool is_nan(uint32_t w) { return (w & 0x7F800000U) == 0x7F800000U && (w & 0x007FFFFFU) != 0; }

// The first word of `got` that does not match `want`, described; empty if
// all match. Counts the NaN words that match by class only.
std::string record_difference(const char *which, const tolv3 &want, const tolv3 &got, size_t *by_class) {
    uint32_t w[21];
    uint32_t g[21];
    std::memcpy(w, &want, sizeof w);
    std::memcpy(g, &got, sizeof g);
    for (int i = 0; i < 21; ++i) {
        // Identical words leave here, so the counter below sees only NaNs whose patterns differ.
        if (w[i] == g[i]) continue;
        if (words_match(w[i], g[i])) {
            if (by_class != nullptr) ++*by_class;
            continue;
        }
        char text[96];
        (void)std::snprintf(text, sizeof text, "%s record word %d: want %08lx, got %08lx", which, i,
                            static_cast<unsigned long>(w[i]), static_cast<unsigned long>(g[i]));
        return text;
    }
    return {};
}

}  // namespace

uint32_t default_nan() {
    // volatile keeps the compiler from folding the operation: the hardware
    // must do it.
    volatile double inf = std::numeric_limits<double>::infinity();
    const double nan = inf - inf;
    // Narrowing keeps the sign and the quiet bit, so x86's negative default NaN comes out as
    // 0xFFC00000.
    const auto f = static_cast<float>(nan);
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

bool words_match(uint32_t want, uint32_t got) {
    if (want == got) return true;
    // Worked out once, on the first unequal pair. Where the default NaN equals the reference, even
    // NaN words must agree bit for bit.
    static const bool same_default = default_nan() == kReferenceDefaultNan;
    return !same_default && is_nan(want) && is_nan(got);
}

int rounding_mode(uint32_t index) {
    static const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    // The index wraps at 4. It is the index that the file stores, since the FE_ constants differ
    // between platforms; reordering this table would change the meaning of existing files.
    return modes[index % 4];
}

std::vector<stream> generate(functions f) {
    splitmix rng(0x746F6C76616E65ULL);
    std::vector<stream> streams(kStreams);
    for (uint32_t i = 0; i < kStreams; ++i) {
        stream &s = streams[i];
        s.rounding = i % 4;
        // Cycles of 4 and 3 run against each other, so over 24 streams each rounding mode gets two
        // wild streams and four tame ones.
        const bool wild = i % 3 == 2;
        s.start[0] = random_record(rng, wild);
        s.start[1] = random_record(rng, wild);
        // All calls are drawn before the rounding mode changes, so the inputs do not depend on the
        // stream's mode.
        for (uint32_t n = 0; n < kCallsPerStream; ++n) s.calls.push_back(random_call(rng, n == 0));

        const int saved = std::fegetround();
        std::fesetround(rounding_mode(s.rounding));
        // Works on copies, because s.start must keep the state from which a replay begins.
        tolv3 records[2] = {s.start[0], s.start[1]};
        for (call &c : s.calls) {
            c.output = run_call(c, records, f);
            // Saving both records after every call lets a later mismatch be pinned to the call
            // that caused it.
            c.after[0] = records[0];
            c.after[1] = records[1];
        }
        // The caller's mode is back before the next stream is drawn.
        std::fesetround(saved);
    }
    return streams;
}

std::vector<unsigned char> serialize(const std::vector<stream> &streams) {
    std::vector<unsigned char> out(kMagic, kMagic + sizeof kMagic);
    put_u32(out, static_cast<uint32_t>(streams.size()));
    for (const stream &s : streams) {
        put_u32(out, s.rounding);
        put_u32(out, static_cast<uint32_t>(s.calls.size()));
        put_record(out, s.start[0]);
        put_record(out, s.start[1]);
        for (const call &c : s.calls) {
            put_u32(out, static_cast<uint32_t>(c.frames));
            put_u32(out, static_cast<uint32_t>(c.channels));
            put_u32(out, static_cast<uint32_t>(c.order));
            // Bit 0 is shared and bit 1 is reset_first; parse unpacks the same two bits.
            put_u32(out, (c.shared ? 1U : 0U) | (c.reset_first ? 2U : 0U));
            for (const auto &p : c.params) {
                for (int32_t v : p) put_u32(out, static_cast<uint32_t>(v));
            }
            // One length serves both blocks, since run_call returns a buffer as long as the input.
            put_u32(out, static_cast<uint32_t>(c.input.size()));
            out.insert(out.end(), c.input.begin(), c.input.end());
            out.insert(out.end(), c.output.begin(), c.output.end());
            put_record(out, c.after[0]);
            put_record(out, c.after[1]);
        }
    }
    return out;
}

bool parse(const std::vector<unsigned char> &bytes, std::vector<stream> &streams) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    std::vector<unsigned char> body(bytes.begin() + sizeof kMagic, bytes.end());
    reader in(body);
    uint32_t count = 0;
    // The limit stops a damaged count from causing a huge allocation before the data runs out.
    if (!in.u32(count) || count > 4096) return false;
    // The target is overwritten before the rest has been checked, so after a false return its
    // contents are incomplete and not to be used.
    streams.assign(count, stream{});
    for (stream &s : streams) {
        uint32_t calls = 0;
        if (!in.u32(s.rounding) || !in.u32(calls) || calls > 4096) return false;
        if (!in.record(s.start[0]) || !in.record(s.start[1])) return false;
        s.calls.resize(calls);
        for (call &c : s.calls) {
            uint32_t flags = 0;
            uint32_t size = 0;
            if (!in.i32(c.frames) || !in.i32(c.channels) || !in.i32(c.order) || !in.u32(flags)) return false;
            c.shared = (flags & 1U) != 0;
            c.reset_first = (flags & 2U) != 0;
            for (auto &p : c.params) {
                for (int32_t &v : p) {
                    if (!in.i32(v)) return false;
                }
            }
            if (!in.u32(size) || !in.bytes(c.input, size) || !in.bytes(c.output, size)) return false;
            if (!in.record(c.after[0]) || !in.record(c.after[1])) return false;
        }
    }
    // Leftover bytes also make the file invalid.
    return in.done();
}

bool read_file(const char *path, std::vector<unsigned char> &bytes) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    // Cleared only once the file is open; if opening fails, the caller's bytes stay as they were.
    bytes.clear();
    unsigned char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart.
    const bool ok = std::ferror(file) == 0;
    (void)std::fclose(file);  // read-only: nothing is lost if closing fails
    return ok;
}

bool write_file(const char *path, const std::vector<unsigned char> &bytes) {
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts because buffered data may only reach the file at that point.
    return std::fclose(file) == 0 && ok;
}

std::string check(const stream &s, functions f, size_t *nan_words_by_class) {
    // The state runs on from these copies and is not reloaded from c.after, so an error would
    // spread to later calls; stopping at the first difference names its origin. The rounding mode
    // is left to the caller, who must set the one in s.rounding.
    tolv3 records[2] = {s.start[0], s.start[1]};
    for (size_t n = 0; n < s.calls.size(); ++n) {
        const call &c = s.calls[n];
        const std::vector<unsigned char> got = run_call(c, records, f);
        const std::string where = "call " + std::to_string(n) + " (order " + std::to_string(c.order) +
                                  ", channels " + std::to_string(c.channels) + "): ";
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] != c.output[i]) return where + "output byte " + std::to_string(i) + " differs";
        }
        for (int k = 0; k < 2; ++k) {
            const std::string d =
                record_difference(k == 0 ? "left" : "right", c.after[k], records[k], nan_words_by_class);
            if (!d.empty()) return where + d;
        }
    }
    return {};
}

std::string difference(const std::vector<stream> &want, const std::vector<stream> &got,
                       size_t *nan_words_by_class) {
    if (want.size() != got.size()) return "stream count differs";
    for (size_t i = 0; i < want.size(); ++i) {
        const stream &a = want[i];
        const stream &b = got[i];
        const std::string where = "stream " + std::to_string(i) + ": ";
        if (a.rounding != b.rounding || a.calls.size() != b.calls.size()) return where + "shape differs";
        // The start records come from the generator alone: bit for bit.
        if (std::memcmp(a.start, b.start, sizeof a.start) != 0) return where + "start records differ";
        for (size_t n = 0; n < a.calls.size(); ++n) {
            const call &x = a.calls[n];
            const call &y = b.calls[n];
            const std::string at = where + "call " + std::to_string(n) + ": ";
            // What went into the call is compared before its results, so that a different input is
            // not reported as a wrong output.
            if (x.frames != y.frames || x.channels != y.channels || x.order != y.order ||
                x.shared != y.shared || x.reset_first != y.reset_first ||
                std::memcmp(x.params, y.params, sizeof x.params) != 0 || x.input != y.input) {
                return at + "call differs";
            }
            // Output bytes must match exactly; the NaN allowance applies to record words alone.
            if (x.output != y.output) return at + "output differs";
            for (int k = 0; k < 2; ++k) {
                const std::string d =
                    record_difference(k == 0 ? "left" : "right", x.after[k], y.after[k], nan_words_by_class);
                if (!d.empty()) return at + d;
            }
        }
    }
    return {};
}

}  // namespace vectors
