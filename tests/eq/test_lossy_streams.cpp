// MP3 and Ogg inputs as they come in use: joined and chained files, files
// cut short or damaged, junk between frames, each from a file and a pipe;
// and lossy outputs that keep the input's quality and original rate over
// passes. The fixtures are made with the encoders users have (lame,
// oggenc, opusenc).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace tolvane::cli_test;

// Encodes `wav` with `command` ("lame --quiet", "oggenc -Q -o", ...): the
// output name goes where the command takes it.
void encode(const std::string &tool_line, const std::string &wav, const std::string &out) {
    const bool out_first = tool_line.find(" -o") != std::string::npos;
    const std::string line =
        out_first ? tool_line + " '" + out + "' '" + wav + "'" : tool_line + " '" + wav + "' '" + out + "'";
    ASSERT_EQ(run_peer(line).code, 0) << line;
}

bool have_encoders() {
    for (const char *p : {"lame", "oggenc", "opusenc"}) {
        if (!have_program(p)) return false;
    }
    return true;
}

// The tool's output for each input, and the frames they hold.
audio equalized(const scratch_dir &dir, const std::string &in, const std::string &out,
                const std::vector<std::string> &extra = {}, const how &h = {}) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(in);
    args.push_back(dir / out);
    const result r = run_tool(args, h);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_audio(dir / out);
}

// Two short inputs, a.wav and b.wav, and each encoded to a.EXT, b.EXT.
void make_parts(const scratch_dir &dir, const std::string &encoder, const std::string &ext) {
    write_audio(dir / "a.wav", test_audio(44100, 2, 22050, 1));
    write_audio(dir / "b.wav", test_audio(44100, 2, 30000, 2));
    for (const char *name : {"a", "b"}) encode(encoder, dir / name + ".wav", dir / name + ext);
}

// `cat a.mp3 b.mp3`, the first with its LAME header: every frame is read,
// the first part exactly as on its own (its delay and padding trimmed).
TEST(EqCliLossyStreams, JoinedMp3IsReadWhole) {
    if (!have_encoders()) GTEST_SKIP() << "lame, oggenc or opusenc missing";
    scratch_dir dir;
    make_parts(dir, "lame --quiet", ".mp3");
    write_file(dir / "ab.mp3", read_file(dir / "a.mp3") + read_file(dir / "b.mp3"));

    const audio a = equalized(dir, dir / "a.mp3", "a.wav");
    const audio b = equalized(dir, dir / "b.mp3", "b.wav");
    const audio ab = equalized(dir, dir / "ab.mp3", "ab.wav");
    ASSERT_EQ(a.frames(), 22050);
    // The second part comes as it is, with its header frame, delay and
    // padding: less than three MPEG frames more than its audio.
    EXPECT_GE(ab.frames(), a.frames() + b.frames());
    EXPECT_LT(ab.frames(), a.frames() + b.frames() + 3 * 1152);
    const long same = (a.frames() - 64) * 2;
    EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + same, ab.samples.begin()));
}

// Every stderr line is the tool's own: none of a decoder's raw warnings.
void expect_only_own_lines(const std::string &err) {
    size_t at = 0;
    while (at < err.size()) {
        EXPECT_EQ(err.compare(at, 12, "tolvane-eq: "), 0) << err;
        const size_t end = err.find('\n', at);
        at = end == std::string::npos ? err.size() : end + 1;
    }
}

// An ID3v2.4 tag of `body` bytes of padding.
std::string id3v2_tag(size_t body) {
    std::string t = "ID3";
    t += {'\x04', '\0', '\0'};
    for (int shift : {21, 14, 7, 0}) t += static_cast<char>((body >> shift) & 0x7F);
    return t + std::string(body, '\0');
}

// A stream comes through libmpg123 as a file does: the same samples from
// a pipe, joined files whole; a cut stream is refused by the frame count of
// its header.
TEST(EqCliLossyStreams, Mp3FromAPipeIsTheFile) {
    if (!have_encoders()) GTEST_SKIP() << "lame, oggenc or opusenc missing";
    scratch_dir dir;
    write_audio(dir / "a.wav", test_audio(44100, 2, 22050, 1));
    encode("lame --quiet", dir / "a.wav", dir / "a.mp3");
    const std::string a = read_file(dir / "a.mp3");
    write_file(dir / "aa.mp3", a + a);
    write_file(dir / "tagged.mp3", id3v2_tag(100000) + a);  // more than is looked at first
    encode("lame --quiet --freeformat -b 640", dir / "a.wav",
           dir / "free.mp3");  // no frame length in the headers
    for (const char *name : {"a.mp3", "aa.mp3", "tagged.mp3", "free.mp3"}) {
        SCOPED_TRACE(name);
        const audio file = equalized(dir, dir / name, "file.wav");
        how piped;
        piped.stdin_data = read_file(dir / name);
        const result r = run_tool({"-", dir / "piped.wav"}, piped);
        ASSERT_EQ(r.code, 0) << r.err;
        const bool tagged = std::string(name) == "tagged.mp3";
        EXPECT_EQ(
            input_notes(r.err),
            tagged ? std::vector<
                         std::string>{"tolvane-eq: -: a stream is read once, so its ID3v2 tag was not read"}
                   : std::vector<std::string>{});
        EXPECT_EQ(read_audio(dir / "piped.wav").samples, file.samples);
    }
    how cut;
    cut.stdin_data = a.substr(0, a.size() / 2);
    const result r = run_tool({"-q", "-", dir / "cut.wav"}, cut);
    expect_refused(r, 2, "-: the stream is cut short: its header promises ");
    EXPECT_NE(r.err.find(" MPEG frames but only "), std::string::npos) << r.err;
}

// Bytes between two frames that are no audio: refused, or with
// --allow-truncated skipped and named; tags there (joined files with
// theirs) are no gap. From a file and from a pipe alike, in the tool's own
// words only.
TEST(EqCliLossyStreams, Mp3JunkBetweenFramesIsNamed) {
    if (!have_encoders()) GTEST_SKIP() << "lame, oggenc or opusenc missing";
    scratch_dir dir;
    make_parts(dir, "lame --quiet", ".mp3");
    const std::string a = read_file(dir / "a.mp3");
    const std::string b = read_file(dir / "b.mp3");
    std::string junk;
    while (junk.size() < 1700) junk += "not audio at all ";
    std::string id3v1 = "TAG" + std::string(125, ' ');
    write_file(dir / "plain.mp3", a + b);
    const long whole = equalized(dir, dir / "plain.mp3", "plain.wav").frames();
    const struct {
        const char *name;
        std::string bytes;
        size_t gap;  // bytes of junk, or 0
    } table[] = {
        {"tags.mp3", a + id3v1 + id3v2_tag(3000) + b, 0},
        {"junk.mp3", a + junk + b, junk.size()},
        {"junk-after-tag.mp3", a + id3v1 + junk + b, junk.size()},
    };
    for (const auto &t : table) {
        write_file(dir / t.name, t.bytes);
        for (const bool pipe : {false, true}) {
            for (const bool allowed : {false, true}) {
                SCOPED_TRACE(std::string(t.name) + (pipe ? " piped" : "") + (allowed ? " allowed" : ""));
                how h;
                if (pipe) h.stdin_data = t.bytes;
                const std::string in = pipe ? "-" : dir / t.name;
                std::vector<std::string> args = {in, dir / "out.wav"};
                args.insert(args.begin(), allowed ? "--allow-truncated" : "-q");
                const result r = run_tool(args, h);
                expect_only_own_lines(r.err);
                const size_t at = a.size() + (std::string(t.name) == "junk-after-tag.mp3" ? id3v1.size() : 0);
                const std::string named = in + ": " + std::to_string(t.gap) +
                                          " bytes between frames at byte " + std::to_string(at) +
                                          " are no MPEG audio";
                if (t.gap == 0 || allowed) {
                    ASSERT_EQ(r.code, 0) << r.err;
                    EXPECT_EQ(read_audio(dir / "out.wav").frames(), whole);
                    if (t.gap != 0) EXPECT_NE(r.err.find("warning: " + named), std::string::npos) << r.err;
                    if (t.gap == 0) EXPECT_EQ(input_notes(r.err), std::vector<std::string>{});
                } else {
                    expect_refused(r, 2, named + " (--allow-truncated");
                    EXPECT_FALSE(exists(dir / "out.wav"));
                }
                (void)std::remove((dir / "out.wav").c_str());
            }
        }
    }
}

struct ogg_page_at {
    size_t start, end;
    uint64_t granule;
};

// The pages of an Ogg file, walked by their headers.
std::vector<ogg_page_at> ogg_pages(const std::string &d) {
    std::vector<ogg_page_at> pages;
    for (size_t at = 0; at + 27 <= d.size() && d.compare(at, 4, "OggS") == 0;) {
        const auto segments = static_cast<unsigned char>(d[at + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(d[at + 27 + i]);
        uint64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | static_cast<unsigned char>(d[at + 6 + i]);
        pages.push_back({at, at + 27 + segments + body, granule});
        at = pages.back().end;
    }
    return pages;
}

const struct ogg_kind {
    const char *encoder, *ext;
} kOggKinds[] = {{"oggenc -Q -o", "ogg"}, {"opusenc --quiet --max-delay 100", "opus"}};

// The file at `path` as INPUT, or its bytes through a pipe (put in `h`) as
// "-".
std::string way_in(const std::string &path, bool pipe, how &h) {
    h.stdin_data = pipe ? read_file(path) : "";
    return pipe ? "-" : path;
}

// `cat a.ogg b.ogg`: every link, in order, each as on its own; a link of
// another rate or channel count is refused, named by its place.
TEST(EqCliLossyStreams, ChainedOggIsReadWhole) {
    if (!have_encoders()) GTEST_SKIP() << "lame, oggenc or opusenc missing";
    scratch_dir dir;
    write_audio(dir / "mono.wav", test_audio(44100, 1, 20000, 3));
    for (const ogg_kind &k : kOggKinds) {
        SCOPED_TRACE(k.ext);
        const std::string ext = std::string(".") + k.ext;
        make_parts(dir, k.encoder, ext);
        encode(k.encoder, dir / "mono.wav", dir / ("mono" + ext));
        const std::string a = read_file(dir / ("a" + ext));
        write_file(dir / ("abb" + ext), a + read_file(dir / ("b" + ext)) + read_file(dir / ("b" + ext)));
        write_file(dir / ("am" + ext), a + read_file(dir / ("mono" + ext)));
        const audio one = equalized(dir, dir / ("a" + ext), "a-out.wav");
        const audio two = equalized(dir, dir / ("b" + ext), "b-out.wav");
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "piped" : "file");
            how h;
            const std::string abb = way_in(dir / ("abb" + ext), pipe, h);
            const std::string out = pipe ? "abb-piped.wav" : "abb-out.wav";
            const audio chain = equalized(dir, abb, out, {}, h);
            EXPECT_EQ(chain.frames(), one.frames() + 2 * two.frames());
            const long same = (one.frames() - 64) * 2;
            EXPECT_TRUE(std::equal(one.samples.begin(), one.samples.begin() + same, chain.samples.begin()));
            // Through a pipe the same file, tags and all.
            if (pipe) EXPECT_TRUE(read_file(dir / out) == read_file(dir / "abb-out.wav"));

            const std::string am = way_in(dir / ("am" + ext), pipe, h);
            const std::string rate = ext == ".opus" ? "48000" : "44100";  // as decoded
            const result r = run_tool({"-q", am, dir / "am.wav"}, h);
            expect_refused(r, 2,
                           am + ": link 2 of the Ogg chain (at byte " + std::to_string(a.size()) + ") is " +
                               rate + " Hz mono, the first " + rate +
                               " Hz stereo; a stream must keep one format");
        }
    }
}

// A cut Ogg file or a damaged page anywhere: refused, naming it; with
// --allow-truncated what decodes is written, with a warning.
TEST(EqCliLossyStreams, CutOrDamagedOggIsNamed) {
    if (!have_encoders()) GTEST_SKIP() << "lame, oggenc or opusenc missing";
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 44100, 1));
    for (const ogg_kind &k : kOggKinds) {
        SCOPED_TRACE(k.ext);
        const std::string whole_name = dir / (std::string("whole.") + k.ext);
        encode(k.encoder, dir / "in.wav", whole_name);
        const std::string whole = read_file(whole_name);
        const long frames = equalized(dir, whole_name, "whole.wav").frames();
        const std::vector<ogg_page_at> pages = ogg_pages(whole);
        ASSERT_GT(pages.size(), 4U);
        ASSERT_EQ(pages.back().end, whole.size());
        const ogg_page_at &audio_start = *std::find_if(pages.begin() + 1, pages.end(),
                                                       [](const ogg_page_at &p) { return p.granule != 0; });
        const ogg_page_at &middle = pages[pages.size() / 2 + 1];
        const ogg_page_at &last = pages.back();
        const auto damaged = [&whole](const ogg_page_at &p) {
            std::string d = whole;
            d[p.end - 1] = static_cast<char>(d[p.end - 1] ^ 0x55);
            return d;
        };
        const auto checksum = [](const ogg_page_at &p) {
            return "the Ogg page at byte " + std::to_string(p.start) +
                   " is damaged: its checksum does not match";
        };
        // Bytes after the end of the last stream (a tag some taggers add)
        // hold no audio: no damage.
        const std::string tail_name = dir / (std::string("tail.") + k.ext);
        write_file(tail_name, whole + "TAG" + std::string(125, ' '));
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "piped" : "file");
            how tail;
            EXPECT_EQ(equalized(dir, way_in(tail_name, pipe, tail), "tail.wav", {}, tail).frames(), frames);
            // A stream is cut short where a file is truncated.
            const std::string cut = pipe ? "the stream is cut short" : "the file is truncated";
            const struct {
                const char *name;
                std::string bytes;
                std::string why;
            } table[] = {
                {"cut-in-page", whole.substr(0, last.start + (last.end - last.start) / 2),
                 cut + ": its last Ogg page (at byte " + std::to_string(last.start) +
                     (pipe ? ") is not whole" : ") is cut short")},
                {"cut-at-page", whole.substr(0, last.start),
                 cut + ": its last Ogg page (at byte " + std::to_string(pages[pages.size() - 2].start) +
                     ") does not end the stream"},
                {"first-audio-page", damaged(audio_start), checksum(audio_start)},
                {"middle-page", damaged(middle), checksum(middle)},
                {"last-page", damaged(last), checksum(last)},
                {"page-missing", whole.substr(0, middle.start) + whole.substr(middle.end),
                 "the Ogg stream is damaged before byte " + std::to_string(middle.start) +
                     ": a page is missing"},
                // Nothing decodes without the headers, whatever is allowed.
                {"header-page", damaged(pages[1]),
                 checksum(pages[1]) + ", before the audio: nothing of it decodes"},
            };
            for (const auto &t : table) {
                SCOPED_TRACE(t.name);
                const std::string path = dir / (std::string(t.name) + "." + k.ext);
                write_file(path, t.bytes);
                how h;
                const std::string in = way_in(path, pipe, h);
                const bool headers = std::string(t.name) == "header-page";
                const result refused = run_tool({"-q", in, dir / "out.wav"}, h);
                expect_refused(refused, 2, in + ": " + t.why + (headers ? "" : " (--allow-truncated"));
                EXPECT_FALSE(exists(dir / "out.wav"));
                if (headers) {
                    expect_refused(run_tool({"-q", "--allow-truncated", in, dir / "out.wav"}, h), 2,
                                   in + ": " + t.why);
                    continue;
                }
                const result kept = run_tool({"--allow-truncated", in, dir / "out.wav"}, h);
                ASSERT_EQ(kept.code, 0) << kept.err;
                EXPECT_NE(kept.err.find("tolvane-eq: warning: " + in + ": " + t.why + "; the "),
                          std::string::npos)
                    << kept.err;
                const long got = read_audio(dir / "out.wav").frames();
                EXPECT_GT(got, 0);
                EXPECT_LT(got, frames);
                (void)std::remove((dir / "out.wav").c_str());
            }
        }
    }
}

// An Ogg stream is read from a temporary file: one that cannot be made or
// written is refused in one line, and the input is still read to its end,
// so its writer ends well rather than on a broken pipe.
TEST(EqCliLossyStreams, OggStreamWithoutATemporaryFileIsRefused) {
    scratch_dir dir;
    // The capture pattern alone sends it there; the rest is more than the
    // pipes on the way hold.
    write_file(dir / "in.ogg", "OggS" + std::string(size_t{2} << 20, '\0'));
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0700), 0);
    const struct {
        const char *name;
        std::string shell;
        std::string message;
    } table[] = {
        {"no such folder", "TMPDIR='" + dir / "missing" + "'",
         "-: cannot make a temporary file in " + dir / "missing" +
             " to read the Ogg stream from: No such file or directory"},
        {"file size limit", "ulimit -f 64; TMPDIR='" + dir / "tmp" + "'",
         "-: cannot copy the Ogg stream to a temporary file in " + dir / "tmp" + ": File too large"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        // The writer's status and the tool's, as one number: 2 when cat
        // wrote everything and the tool refused.
        const std::string line = "cat '" + dir / "in.ogg" + "' | (" + t.shell + " '" + TOLVANE_EQ_PATH +
                                 "' -q - '" + dir / "out.wav" + "' 2> '" + dir / "err" +
                                 "'); s=(${PIPESTATUS[@]}); exit $((s[0] * 16 + s[1]))";
        result r;
        r.code = run_pipeline(line);
        r.err = read_file(dir / "err");
        expect_refused(r, 2, t.message);
        EXPECT_FALSE(exists(dir / "out.wav"));
    }
}

// A second pass over a lossy file keeps its quality: Vorbis its nominal
// bitrate (not the lower average of simple audio), Opus the rate it was
// made from.
TEST(EqCliLossyStreams, LossyOutputKeepsQualityOverPasses) {
    if (!have_encoders()) GTEST_SKIP() << "lame, oggenc or opusenc missing";
    scratch_dir dir;
    const struct {
        const char *encoder;
        int rate, channels;
        const char *ext;
    } table[] = {
        {"oggenc -Q -q 8 -o", 44100, 2, "ogg"},
        {"oggenc -Q -q 3 -o", 22050, 1, "ogg"},
        {"opusenc --quiet", 44100, 2, "opus"},
        {"opusenc --quiet", 22050, 1, "opus"},
    };
    const auto nominal = [](const std::string &path, bool opus) {
        if (opus) {
            TagLib::Ogg::Opus::File f(path.c_str());
            return f.audioProperties() ? f.audioProperties()->inputSampleRate() : 0;
        }
        TagLib::Ogg::Vorbis::File f(path.c_str());
        return f.audioProperties() ? f.audioProperties()->bitrateNominal() : 0;
    };
    for (const auto &t : table) {
        const std::string name = std::string(t.encoder) + " " + std::to_string(t.rate);
        SCOPED_TRACE(name);
        const bool opus = std::string(t.ext) == "opus";
        // A quiet sine: far below its nominal bitrate.
        const std::string wav = dir / "in.wav";
        ASSERT_EQ(run_peer("sox -n -r " + std::to_string(t.rate) + " -c " + std::to_string(t.channels) +
                           " -b 16 '" + wav + "' synth 1 sine 440 vol 0.3")
                      .code,
                  0);
        std::string in = dir / (std::string("p0.") + t.ext);
        encode(t.encoder, wav, in);
        const int want = nominal(in, opus);
        ASSERT_GT(want, 0);
        EXPECT_EQ(want, opus ? t.rate : want);
        // The tool carries a bitrate in whole kb/s: the first pass may move
        // by half of one, later ones not at all.
        int first = 0;
        for (int pass = 1; pass <= 3; ++pass) {
            const std::string out = dir / ("p" + std::to_string(pass) + "." + t.ext);
            const result r = run_tool({"-q", in, out});
            ASSERT_EQ(r.code, 0) << r.err;
            const int got = nominal(out, opus);
            EXPECT_LE(std::abs(got - want), opus ? 0 : 500) << "pass " << pass;
            if (pass == 1) first = got;
            EXPECT_EQ(got, first) << "pass " << pass;
            in = out;
        }
    }
}

}  // namespace
