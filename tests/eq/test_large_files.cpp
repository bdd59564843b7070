// A WAV OUTPUT past 4 GiB, written for real: 6.3 hours of 16-bit stereo at
// 48 kHz. The input is a sparse RF64 file (silence that takes no room, then
// noise), so the end of the output can be checked sample for sample.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "long_files.h"

namespace {

using namespace tolvane::cli_test;

// Bytes free for an unprivileged writer where `path` lies; 0 if unknown.
uint64_t free_bytes(const std::string &path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

TEST(EqCliLarge, WavPast4GiBIsRf64) {
    scratch_dir dir;
    const uint64_t frames = uint64_t{48000} * 3600 * 63 / 10;  // 4.35 GB of samples
    // The output and the tail of the input need room; a full disk here says
    // nothing about the tool.
    const uint64_t needed = frames * 4 + (uint64_t{1} << 30);
    if (free_bytes(dir.path) < needed)
        GTEST_SKIP() << "needs " << (needed >> 20) << " MiB free in " << dir.path;
    const audio tail = test_audio(48000, 2, 48000, 11);
    ASSERT_TRUE(sparse_rf64(dir / "in.rf64", 48000, frames, tail));
    const result r = run_tool({"-q", dir / "in.rf64", dir / "out.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file_head(dir / "out.wav", 4), "RF64");

    SF_INFO info{};
    SNDFILE *f = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(static_cast<uint64_t>(info.frames), frames);
    // The silence has long settled the filters: the library's output for a
    // shorter silence before the same noise is the same.
    audio shorter = tail;
    shorter.samples.insert(shorter.samples.begin(), size_t{2} * 1000000, 0);
    const std::vector<int16_t> whole = library_output(shorter, printed_params({}, 48000), 2);
    const std::vector<int16_t> want(whole.end() - static_cast<long>(tail.samples.size()), whole.end());
    std::vector<int16_t> got(tail.samples.size());
    ASSERT_EQ(sf_seek(f, static_cast<sf_count_t>(frames) - tail.frames(), SEEK_SET),
              static_cast<sf_count_t>(frames) - tail.frames());
    EXPECT_EQ(sf_readf_short(f, got.data(), tail.frames()), tail.frames());
    EXPECT_EQ(got, want);
    sf_close(f);
}

}  // namespace
