// The FLAC reader on its own: reads of any size give the same frames, tags
// are collected, and a stream that is not FLAC is refused cleanly.
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eq/conversion.h"
#include "eq/sources/flac_decoder.h"

namespace {

using flac_source = tolvane::cli::flac_decoder;

// A FLAC stream in a file of its own, removed at the end.
struct flac_file {
    // Written by the constructor and unlinked by the destructor, so a test may open this path only
    // while the object lives.
    std::string path;
    flac_file(unsigned channels, unsigned bits, const std::vector<int32_t> &samples,
              const std::vector<std::string> &comments = {}) {
        char templ[] = "/tmp/tolvane-flac-test.XXXXXX";
        // mkstemp fills in the X's of templ in place and creates the file. The descriptor is
        // closed at once because the encoder opens the file by name.
        const int fd = mkstemp(templ);
        close(fd);
        path = templ;
        FLAC__StreamEncoder *e = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels(e, channels);
        FLAC__stream_encoder_set_bits_per_sample(e, bits);
        FLAC__stream_encoder_set_sample_rate(e, 48000);
        // The read sizes in the tests are chosen around this block length: 5000 frames make four
        // full blocks (4608 frames) and a last one of 392.
        FLAC__stream_encoder_set_blocksize(e, 1152);
        FLAC__StreamMetadata *vc = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const auto &c : comments) {
            // The entry only borrows the bytes of c; the final `true` of the append call makes vc
            // keep its own copy.
            FLAC__StreamMetadata_VorbisComment_Entry entry{
                static_cast<FLAC__uint32>(c.size()),
                reinterpret_cast<FLAC__byte *>(const_cast<char *>(c.data()))};
            FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, true);
        }
        // The encoder stores the pointer and not the block, so vc has to outlive the finish call
        // and is deleted last.
        FLAC__stream_encoder_set_metadata(e, &vc, 1);
        EXPECT_EQ(FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr),
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK);
        // The count is per channel: 10000 interleaved values in stereo are passed as 5000.
        EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(
            e, samples.data(), static_cast<unsigned>(samples.size() / channels)));
        // Finishing flushes the last partial block and writes the total frame count back into the
        // header, which the header_frames check relies on.
        EXPECT_TRUE(FLAC__stream_encoder_finish(e));
        FLAC__stream_encoder_delete(e);
        FLAC__metadata_object_delete(vc);
    }
    ~flac_file() { unlink(path.c_str()); }
};

// Reads the whole stream `block` frames at a time.
std::vector<int16_t> read_all(const std::string &path, long block, flac_source &src,
                              tolvane::cli::conversion &conv) {
    const int fd = open(path.c_str(), O_RDONLY);
    std::string error;
    std::vector<int16_t> all;
    if (!tolvane::cli::start_flac(fd, path, src, error)) {
        ADD_FAILURE() << error;
        close(fd);
        return all;
    }
    // Sized only after start_flac has succeeded, since src.channels comes from the opened stream.
    std::vector<int16_t> buf(static_cast<size_t>(block) * src.channels);
    for (;;) {
        tolvane::cli::decoded as;
        const long n = tolvane::cli::read_flac(src, buf.data(), block, as, error);
        EXPECT_GE(n, 0) << error;
        // Zero is the end of the stream. A negative count has already been recorded as a failure
        // and must also end the loop.
        if (n <= 0) break;
        // Longer samples are rounded to 16 bits as the tool's conversion
        // step rounds them.
        if (as.as == tolvane::cli::decoded::form::pcm)
            tolvane::cli::convert_pcm(conv, as.pcm, static_cast<size_t>(n) * src.channels, as.bits,
                                      buf.data());
        EXPECT_LE(n, block);
        // Only n frames are appended, because after a short read the rest of buf still holds older
        // samples.
        all.insert(all.end(), buf.begin(), buf.begin() + n * src.channels);
    }
    // The decoder is closed before its descriptor. Callers check counters, tags and notes on src
    // afterwards, so those have to survive the close.
    tolvane::cli::close_flac(src);
    close(fd);
    return all;
}

TEST(FlacSource, ReadsOfAnySizeGiveTheSameFrames) {
    std::vector<int32_t> samples(size_t{2} * 5000);
    // 7919 is odd, so the products do not repeat modulo 65536 and all 10000 values differ: -32768,
    // -24849, and so on. A lost, doubled or swapped frame therefore shows.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i * 7919) % 65536) - 32768;
    const flac_file f(2, 16, samples);
    std::vector<int16_t> want(samples.begin(), samples.end());
    // Reads smaller than, equal to, across and larger than a FLAC block.
    for (long block : {1L, 7L, 1152L, 1153L, 4999L, 65536L}) {
        SCOPED_TRACE(block);
        flac_source src;
        tolvane::cli::conversion conv;
        EXPECT_TRUE(read_all(f.path, block, src, conv) == want);
        EXPECT_EQ(src.frames_decoded, 5000);
        EXPECT_EQ(src.header_frames, 5000);
        EXPECT_TRUE(src.short_because.empty()) << src.short_because;
        EXPECT_TRUE(src.notes.empty());
    }
}

// The reader may stop at any point: close_flac or the destructor ends
// the decoding.
TEST(FlacSource, StopsMidStream) {
    std::vector<int32_t> samples(size_t{2} * 50000, 1000);
    const flac_file f(2, 16, samples);
    for (const bool explicit_close : {true, false}) {
        const int fd = open(f.path.c_str(), O_RDONLY);
        std::string error;
        {
            // The inner scope destroys src while fd is still open. With explicit_close the
            // destructor then runs on a source that is already closed.
            flac_source src;
            ASSERT_TRUE(tolvane::cli::start_flac(fd, f.path, src, error)) << error;
            std::vector<int16_t> buf(size_t{2} * 100);
            tolvane::cli::decoded as;
            EXPECT_EQ(tolvane::cli::read_flac(src, buf.data(), 100, as, error), 100);
            // Index 199 is the right channel of the 100th frame, the last value the read had to
            // fill.
            EXPECT_EQ(buf[199], 1000);
            if (explicit_close) {
                tolvane::cli::close_flac(src);
                EXPECT_EQ(src.decoder, nullptr);
            }
        }
        close(fd);
    }
}

TEST(FlacSource, CollectsTheVorbisComments) {
    const flac_file f(
        1, 24, std::vector<int32_t>(3000, 4096),
        {"title=Night and Day", "ARTIST=Somebody", "Comment=a=b", "=no field", "no equals sign"});
    flac_source src;
    tolvane::cli::conversion conv;
    const auto got = read_all(f.path, 4096, src, conv);
    EXPECT_EQ(got, std::vector<int16_t>(3000, 16));  // 4096 / 2^8
    // Field names are upper-cased, values stay as they are, and the split is at the first equals
    // sign, so "Comment=a=b" gives "a=b". Order is kept.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"TITLE", "Night and Day"}, {"ARTIST", "Somebody"}, {"COMMENT", "a=b"}};
    EXPECT_EQ(src.tags, want);
}

// Frames of 16 and of 24 bits in one stream: a read hands out one form
// only, stopping where the depth changes, and reads of any size give the
// same samples.
TEST(FlacSource, ReadsStopWhereTheBitDepthChanges) {
    // Both parts share channels, rate and block size, so only the depth changes at the seam.
    const flac_file narrow(2, 16, std::vector<int32_t>(size_t{2} * 3000, -1234));
    const flac_file wide(2, 24, std::vector<int32_t>(size_t{2} * 2000, 0x123456));
    std::ifstream a(narrow.path, std::ios::binary);
    std::ifstream b(wide.path, std::ios::binary);
    const std::string first((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string second((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // Past "fLaC" and the metadata blocks of the second stream.
    size_t frames_at = 4;
    // Each metadata block has a 4-byte header: a last-block flag in the top bit, then a 24-bit
    // big-endian length. A 34-byte STREAMINFO moves frames_at from 4 to 42.
    for (bool last = false; !last;) {
        const auto byte = [&](size_t i) {
            return static_cast<size_t>(static_cast<unsigned char>(second[i]));
        };
        // The flag is read before frames_at moves on to the next header.
        last = (byte(frames_at) & 0x80) != 0;
        frames_at += 4 + (byte(frames_at + 1) << 16 | byte(frames_at + 2) << 8 | byte(frames_at + 3));
    }
    char templ[] = "/tmp/tolvane-flac-test.XXXXXX";
    const int out = mkstemp(templ);
    const std::string both = first + second.substr(frames_at);
    ASSERT_EQ(write(out, both.data(), both.size()), static_cast<ssize_t>(both.size()));
    close(out);

    std::vector<int16_t> want(size_t{2} * 3000, -1234);
    want.insert(want.end(), size_t{2} * 2000, 0x1234);  // 0x123456 / 2^8, rounded to nearest
    // Reads of 1000 or 3000 can end exactly at the change after frame 3000; 4096 and 65536 ask for
    // frames beyond it and must come back short.
    for (long block : {1L, 1000L, 3000L, 4096L, 65536L}) {
        SCOPED_TRACE(block);
        flac_source src;
        tolvane::cli::conversion conv;
        EXPECT_TRUE(read_all(templ, block, src, conv) == want);
        EXPECT_EQ(src.frames_decoded, 5000);
    }
    unlink(templ);
}

TEST(FlacSource, RefusesWhatIsNotFlac) {
    // An empty file, the marker with no metadata after it, and a long run without the marker.
    for (const std::string &content : {std::string(), std::string("fLaC"), std::string(5000, '\xFF')}) {
        char templ[] = "/tmp/tolvane-flac-test.XXXXXX";
        const int fd = mkstemp(templ);
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        // Writing left the offset at the end; without the rewind each case would look like an
        // empty file.
        lseek(fd, 0, SEEK_SET);
        flac_source src;
        std::string error;
        // The name given is not the file's real path: data comes through fd, and the name must
        // lead the error message.
        EXPECT_FALSE(tolvane::cli::start_flac(fd, "x.flac", src, error)) << content.size();
        EXPECT_EQ(error.compare(0, 8, "x.flac: "), 0) << error;
        // Closing has to work after a failed start as well.
        tolvane::cli::close_flac(src);
        close(fd);
        unlink(templ);
    }
}

}  // namespace
