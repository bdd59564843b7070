// Feeds arbitrary bytes to tolvane-eq's input path: the command line is
// parsed as the tool parses it, the bytes become an in-memory file that is
// opened through libsndfile or read as headerless 16-bit samples, and every
// block read goes through the equalizer. Each step must end in a clean error
// ("NAME: reason") or a correct result; raw input must come back exactly as
// its bytes, and a trailing partial frame must be reported.
//
// Input layout: byte 0 picks the mode (bit 0: raw), the order (bits 1-2),
// the block size (bits 3-5), --allow-truncated (bit 6) and a conversion
// with gain and dither (bit 7); raw mode then takes a rate byte and a
// channel byte, which pick command-line texts, bad ones included. The rest
// is the file content. Opening a file also reads its tags, bext chunk and
// channel layout.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "design.h"
#include "eq/converting_source.h"
#include "eq/equalizer.h"
#include "eq/options.h"
#include "eq/source.h"

namespace {

namespace cli = tolvane::cli;

// A header may promise far more audio than the input holds (silence, or a
// decoder that loops); past this many samples one input has been read enough.
constexpr int64_t kMaxSamples = int64_t{1} << 20;

[[noreturn]] void fail(const char *what, const std::string &detail = std::string()) {
    std::fprintf(stderr, "eq_input_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

std::string pick_rate(uint8_t b) {
    static const char *const texts[] = {"44100",  "48000", "8000", "22050", "96000", "1000000", "1",      "0",
                                        "-48000", "44.1k", "4.41", "1e9",   "",      "abc",     "1000001"};
    constexpr size_t n = sizeof texts / sizeof texts[0];
    return b % 32 < n ? texts[b % 32] : std::to_string(b * 400);
}

std::string pick_channels(uint8_t b) {
    static const char *const texts[] = {"1", "2", "1", "2", "3", "6", "0", "1024", "1025", "-1", "2x", ""};
    constexpr size_t n = sizeof texts / sizeof texts[0];
    return b % 16 < n ? texts[b % 16] : std::to_string(b % 9);
}

// The tool's block, or small ones so frames straddle block ends.
long pick_block(int choice, int channels) {
    static const long small[] = {1, 7, 64, 333};
    return choice < 4 ? std::max<long>(64, 65536 / channels) : small[choice - 4];
}

bool is_error_for(const std::string &error, const std::string &name) {
    return error.size() > name.size() + 2 && error.compare(0, name.size() + 2, name + ": ") == 0;
}

int16_t sample_at(const uint8_t *p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// An in-memory file holding the content, reachable by a path.
struct memory_file {
    int fd = -1;
    std::string path;
    memory_file(const uint8_t *data, size_t size) {
        fd = memfd_create("eq_input_fuzz", MFD_CLOEXEC);
        if (fd < 0) fail("memfd_create failed");
        size_t done = 0;
        while (done < size) {
            const ssize_t w = write(fd, data + done, size - done);
            if (w <= 0) fail("cannot write the memory file");
            done += static_cast<size_t>(w);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~memory_file() { close(fd); }
};

// The descriptor the next open gets: the same before a source is opened
// and after it is gone, unless the source left one open.
int lowest_free_descriptor() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open /dev/null");
    close(fd);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const bool raw = (mode & 1U) != 0;
    const std::string order = std::to_string(((mode >> 1) & 3U) + 1);
    const int block_choice = (mode >> 3) & 7U;
    const bool allow_truncated = (mode & 0x40U) != 0;
    const bool convert = (mode & 0x80U) != 0;
    size_t header = 1;
    std::string rate_text, channels_text;
    if (raw) {
        rate_text = pick_rate(size > 1 ? data[1] : 0);
        channels_text = pick_channels(size > 2 ? data[2] : 0);
        header = 3;
    }
    const uint8_t *content = data + std::min(header, size);
    const size_t content_size = size - std::min(header, size);
    memory_file file(content, content_size);

    std::vector<const char *> argv{"tolvane-eq", "--order", order.c_str()};
    if (raw) {
        for (const char *a : {"--raw", "--rate", rate_text.c_str(), "--channels", channels_text.c_str()})
            argv.push_back(a);
    }
    if (allow_truncated) argv.push_back("--allow-truncated");
    if (convert) {
        for (const char *a : {"--gain", "6", "--dither", "--seed", "7"}) argv.push_back(a);
    }
    argv.push_back(file.path.c_str());
    argv.push_back(raw ? "out.raw" : "out.wav");

    cli::options opt;
    std::string error;
    switch (cli::parse(static_cast<int>(argv.size()), argv.data(), opt, error)) {
        case cli::parse_result::run: break;
        case cli::parse_result::error:
            if (error.empty()) fail("parse failed without a message");
            return 0;
        default: fail("parse asked for help or the version");
    }

    const int free_before = lowest_free_descriptor();
    std::unique_ptr<cli::source> src = cli::open_source(cli::input_request(opt), error);
    if (!src) {
        if (!is_error_for(error, file.path)) fail("open_source failed with a bad message", error);
        if (error.find(": cannot open:") != std::string::npos) fail("the memory file did not open", error);
        if (lowest_free_descriptor() != free_before) fail("a failed open left a descriptor open");
        return 0;
    }
    const cli::stream_info &info = src->info();
    if (info.rate < 1 || info.channels < 1 || info.channels > 1024 || info.frames < -1) {
        fail("open_source gave a bad format");
    }
    const size_t frame_bytes = 2 * static_cast<size_t>(info.channels);
    if (raw) {
        if (info.rate != opt.rate || info.channels != opt.channels)
            fail("raw format differs from the options");
        if (info.frames != static_cast<int64_t>(content_size / frame_bytes)) fail("raw frame count is wrong");
    }

    // The tool rejects settings the rate cannot take before it reads; the
    // reading is still worth testing then, without the equalizer.
    const bool equalize = tolvane::design::check(opt.settings, info.rate) == nullptr;
    cli::equalizer eq;
    if (equalize) {
        eq = cli::make_equalizer(tolvane::design::design(opt.settings, info.rate), info.channels,
                                 opt.settings.order);
    }

    cli::converting_source converted(*src, cli::make_conversion(opt.gain_db, opt.dither, opt.dither_seed));
    const long block = pick_block(block_choice, info.channels);
    std::vector<int16_t> buffer(static_cast<size_t>(block) * info.channels);
    int64_t total = 0;
    long last = 0;
    bool capped = false;
    for (;;) {
        last = converted.read(buffer.data(), block, error);
        if (last == -1) {
            if (!is_error_for(error, file.path)) fail("read failed with a bad message", error);
            break;
        }
        if (last < 0 || last > block) fail("read returned a bad count");
        if (last == 0) break;
        if (raw && !convert) {
            const uint8_t *expect = content + static_cast<size_t>(total) * frame_bytes;
            const size_t samples = static_cast<size_t>(last) * info.channels;
            for (size_t i = 0; i < samples; ++i) {
                if (buffer[i] != sample_at(expect + 2 * i)) fail("raw samples differ from the input bytes");
            }
        }
        total += last;
        if (equalize) cli::run(eq, buffer.data(), last);
        if (total * info.channels >= kMaxSamples) {
            capped = true;
            break;
        }
    }

    const cli::source_end end = src->finish();
    if (!capped) {
        if (raw) {
            const bool stray = content_size % frame_bytes != 0;
            if (total != static_cast<int64_t>(content_size / frame_bytes))
                fail("raw input was not read whole");
            if (stray && last != -1 && !allow_truncated) fail("a trailing partial frame was not reported");
            if (stray && allow_truncated && (last != 0 || end.truncated.empty())) {
                fail("a trailing partial frame was not noted with --allow-truncated");
            }
            if (!stray && last != 0) fail("whole raw input ended in an error", error);
        } else if (last == 0 && info.frames_exact && total != info.frames && end.truncated.empty()) {
            fail("the frames read differ from the header's count");
        }
    }
    if (!allow_truncated && !end.truncated.empty())
        fail("a truncated file was read without --allow-truncated");
    if (!info.meta.channel_map.empty() &&
        info.meta.channel_map.size() != static_cast<size_t>(info.channels)) {
        fail("the channel map does not cover every channel");
    }
    src.reset();
    if (lowest_free_descriptor() != free_before) fail("the source left its descriptor open");
    return 0;
}
