// One rule for input that holds less than its header states, whatever the
// format and whatever the input is (a file, a pipe, a FIFO): it fails with
// the error that names --allow-truncated, which equalizes what is there. A
// streaming writer's placeholder length states nothing and holds nothing
// to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "long_files.h"

namespace {

using namespace tolvane::cli_test;

constexpr const char *kHint = " (--allow-truncated equalizes the frames that are there)";

void put_be(std::string &b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xFF);
}

struct fixture {
    std::string bytes;
    long frames = 0;      // what the header states
    size_t data_at = 0;   // where the samples start
    int frame_bytes = 4;  // 16-bit stereo
    [[nodiscard]] long frames_in(size_t n) const {
        return n <= data_at ? 0 : static_cast<long>((n - data_at) / frame_bytes);
    }
};

// A 16-bit stereo file of `frames` written by libsndfile; nothing follows
// its samples.
fixture written(const std::string &path, const audio &a, int format) {
    write_audio(path, a, format);
    fixture f;
    f.bytes = read_file(path);
    f.frames = a.frames();
    f.data_at = f.bytes.size() - static_cast<size_t>(a.frames()) * 4;
    return f;
}

// Runs `args` + INPUT + OUTPUT and checks the truncation error; then with
// --allow-truncated, the frames that are there, equalized.
void expect_truncated(const std::string &input, const audio &in, long there, const std::string &why,
                      const how &h = {}) {
    scratch_dir out;
    const result r = run_tool({input, out / "o.wav"}, h);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "tolvane-eq: " + input + ": " + why + kHint + "\n");
    EXPECT_FALSE(exists(out / "o.wav"));
    const result kept = run_tool({"-q", "--allow-truncated", input, out / "o.wav"}, h);
    ASSERT_EQ(kept.code, 0) << kept.err;
    audio head = in;
    head.samples.resize(static_cast<size_t>(there) * in.channels);
    EXPECT_EQ(read_audio(out / "o.wav").samples, library_output(head, printed_params({}, in.rate), 2));
}

// Files cut short, and headers that promise far more than follows.
TEST(EqCliTruncation, FilesHoldingLessThanTheirHeaderStates) {
    scratch_dir dir;
    const audio in = test_audio(48000, 2, 48000);
    const struct {
        const char *name;
        int format;
    } formats[] = {
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},   {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},     {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.name);
        const fixture whole = written(dir / (std::string("whole.") + f.name), in, f.format);
        const std::string cut = dir / (std::string("half.") + f.name);
        const size_t half = whole.bytes.size() / 2;
        write_file(cut, whole.bytes.substr(0, half));
        const long there = whole.frames_in(half);
        expect_truncated(cut, in, there,
                         "the file is truncated: its header promises 48000 frames but only " +
                             std::to_string(there) + " are there");
    }

    // 2^40 frames stated, one second there: in RF64's ds64 chunk and in
    // W64's data chunk.
    const uint64_t huge = uint64_t{1} << 40;
    fixture rf64 = written(dir / "r.rf64", in, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    const size_t ds64 = rf64.bytes.find("ds64");
    ASSERT_NE(ds64, std::string::npos);
    put_le(rf64.bytes, ds64 + 8 + 8, huge * 4, 8);  // data size
    put_le(rf64.bytes, ds64 + 8 + 16, huge, 8);     // sample count
    write_file(dir / "huge.rf64", rf64.bytes);
    fixture w64 = written(dir / "w.w64", in, SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    put_le(w64.bytes, w64.data_at - 8, huge * 4 + 24, 8);
    write_file(dir / "huge.w64", w64.bytes);
    for (const char *name : {"huge.rf64", "huge.w64"}) {
        SCOPED_TRACE(name);
        expect_truncated(dir / name, in, 48000,
                         "the file is truncated: its header promises 1099511627776 frames but only 48000 are "
                         "there");
    }
}

// The same bytes through a pipe, and a FIFO whose writer dies, fail as the
// file does; a pipe whose header holds a streaming writer's placeholder is
// read to its end.
TEST(EqCliTruncation, StreamsAreHeldToTheLengthTheirHeaderStates) {
    scratch_dir dir;
    const audio in = test_audio(48000, 2, 48000, 3);
    const struct {
        const char *name;
        int format;
    } formats[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.name);
        const fixture whole = written(dir / (std::string("in.") + f.name), in, f.format);
        const size_t cut = whole.bytes.size() * 2 / 5;
        const long there = whole.frames_in(cut);
        how h;
        h.stdin_data = whole.bytes.substr(0, cut);
        expect_truncated("-", in, there,
                         "the stream is cut short: its header promises 48000 frames but only " +
                             std::to_string(there) + " came",
                         h);
        // The same bytes as a file.
        write_file(dir / "cut", h.stdin_data);
        EXPECT_EQ(run_tool({dir / "cut", dir / "o.wav"}).code, 2);

        // A FIFO whose writer stops part way.
        const std::string fifo = dir / "fifo";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd >= 0) {
                (void)!write(fd, h.stdin_data.data(), h.stdin_data.size());
                close(fd);
            }
        });
        const result r = run_tool({fifo, dir / "o.wav"});
        writer.join();
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "tolvane-eq: " + fifo +
                             ": the stream is cut short: its header promises 48000 frames "
                             "but only " +
                             std::to_string(there) + " came" + kHint + "\n");

        // Whole, through a pipe.
        how all;
        all.stdin_data = whole.bytes;
        const result ok = run_tool({"-q", "-", dir / "o.wav"}, all);
        ASSERT_EQ(ok.code, 0) << ok.err;
        EXPECT_EQ(read_audio(dir / "o.wav").samples, library_output(in, printed_params({}, 48000), 2));
    }

    // Placeholders: a WAV data size and an AU size of all ones (ffmpeg, and
    // AU's own "unknown"), AIFF sizes of 0 (ffmpeg) and sox's largest.
    fixture wav = written(dir / "p.wav", in, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    put_le(wav.bytes, 4, 0xFFFFFFFF, 4);
    put_le(wav.bytes, wav.data_at - 4, 0xFFFFFFFF, 4);
    fixture au = written(dir / "p.au", in, SF_FORMAT_AU | SF_FORMAT_PCM_16);
    put_be(au.bytes, 8, 0xFFFFFFFF, 4);
    fixture aiff = written(dir / "p.aiff", in, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const size_t ssnd = aiff.bytes.find("SSND");
    put_be(aiff.bytes, ssnd + 4, 0, 4);
    put_be(aiff.bytes, 4, 0, 4);
    fixture sox_aiff = written(dir / "s.aiff", in, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    put_be(sox_aiff.bytes, ssnd + 4, 0x7F000008, 4);
    put_be(sox_aiff.bytes, aiff.bytes.find("COMM") + 10, 0x1FC00000, 4);
    for (const fixture *f : {&wav, &au, &aiff, &sox_aiff}) {
        how h;
        h.stdin_data = f->bytes.substr(0, f->bytes.size() / 2);
        const result r = run_tool({"-", dir / "o.wav"}, h);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(input_notes(r.err).empty()) << r.err;
        EXPECT_EQ(read_audio(dir / "o.wav").frames(), f->frames_in(f->bytes.size() / 2));
    }
}

// When the output fails, the tool stops at once, even while its input pipe
// is open and idle (a recorder that has paused).
TEST(EqCliTruncation, AFailedOutputDoesNotWaitForAnIdleInput) {
    scratch_dir dir;
    const fixture f =
        written(dir / "in.wav", test_audio(48000, 2, 200000, 5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A few of the tool's blocks come, then nothing: the writer keeps the
    // pipe open. Once the tool is gone its write fails (no SIGPIPE here).
    const auto old = signal(SIGPIPE, SIG_IGN);
    std::thread recorder([&] {
        for (size_t done = 0; done < 400000;) {
            const ssize_t n = write(p[1], f.bytes.data() + done, 400000 - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    });
    how h;
    h.file_size_limit = 16L * 1024;
    const result r = run_tool_waiting({"-q", "-", dir / "o.wav"}, p[0], h, 60);
    close(p[0]);
    recorder.join();
    close(p[1]);
    (void)signal(SIGPIPE, old);
    EXPECT_EQ(r.code, 2) << "still waiting for its input";
    EXPECT_EQ(r.err, "tolvane-eq: " + dir / "o.wav" + ": cannot write: File too large\n");
    EXPECT_FALSE(exists(dir / "o.wav"));
}

}  // namespace
