// Harness for the tolvane-eq tests: runs the binary as a user would, makes
// scratch folders and audio files, and computes what the library itself
// gives for a file, the oracle the tool's output is compared with.
#ifndef TOLVANE_TESTS_EQ_HARNESS_H
#define TOLVANE_TESTS_EQ_HARNESS_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvane::cli_test {

// ---------------------------------------------------------------- running

struct result {
    int code = -1;
    std::string out, err;
};

struct how {
    std::string stdin_data;  // fed through a pipe
    long file_size_limit = -1;
    bool unprivileged = false;  // run as nobody (when we are root)
    std::vector<int> closed;    // standard descriptors the tool starts without
    long memory_limit = -1;     // bytes of address space (RLIMIT_AS)
};

result run_tool(const std::vector<std::string> &args, const how &h = {});

// Starts the tool without waiting for it; stdin, stdout and stderr are
// /dev/null. The caller reaps it.
pid_t start_tool(const std::vector<std::string> &args);

// Runs the tool with stdin on `input` (the caller may keep a pipe's other
// end open, idle) and stdout and stderr collected; waits up to `seconds`
// for it to exit. The result's code is -1 when it had not (it is then
// killed).
result run_tool_waiting(const std::vector<std::string> &args, int input, const how &h, int seconds);

// One line "tolvane-eq: ...\n" that names `what`.
void expect_one_line_error(const result &r, const std::string &what);

// The tool refused: it exited with `code` and said why in one line that
// holds `message`. `shown` says which case failed.
void expect_refused(const result &r, int code, const std::string &message, const std::string &shown = "");

// Runs a shell pipeline in bash (for pipefail); its exit status.
int run_pipeline(const std::string &command);

// Runs the tool with stderr on a pseudo-terminal (stdin from `stdin_path`
// when given); what the terminal showed.
std::string run_on_terminal(const std::vector<std::string> &args, const std::string &stdin_path = "");

// Runs a peer decoder through the shell; stderr is dropped.
result run_peer(const std::string &command);

// Whether `name` is a program on PATH.
bool have_program(const char *name);

// The stderr lines that are not about the level or the precision (those
// are checked elsewhere).
std::vector<std::string> input_notes(const std::string &err);

// ---------------------------------------------------------------- files

// A fresh folder under /tmp, removed with everything in it.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    static void remove_all(const std::string &p);
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::vector<std::string> entries(const std::string &sub = "") const;
};

std::string read_file(const std::string &path);
std::string read_file_head(const std::string &path, size_t n);  // the first `n` bytes
void write_file(const std::string &path, const std::string &data);
bool exists(const std::string &path);  // without following a link

struct audio {
    int rate = 0, channels = 0, format = 0;
    std::vector<int16_t> samples;  // interleaved
    long frames() const { return channels ? static_cast<long>(samples.size()) / channels : 0; }
};

void write_audio(const std::string &path, const audio &a, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16);
audio read_audio(const std::string &path);

// Noise with full-scale extremes and silence mixed in, so clamping and
// sign handling are exercised.
audio test_audio(int rate, int channels, long frames, unsigned seed = 1);

// Mounts a tmpfs at `where` in a mount namespace of this test process
// alone (it goes away with the process). Needs root or user namespaces.
bool private_tmpfs(const std::string &where, const char *options, unsigned long flags);

// Hides /proc from this test process and the tools it starts, as on systems
// without it, for as long as it lives. Not in AddressSanitizer builds: a
// sanitized tool reads its options and runs its leak check through /proc,
// so it would fail at exit whatever it did.
struct hidden_proc {
    hidden_proc();
    ~hidden_proc();
    hidden_proc(const hidden_proc &) = delete;
    hidden_proc &operator=(const hidden_proc &) = delete;
    bool hidden = false;
};

// ---------------------------------------------------------------- reference

struct params {
    int32_t lowcoef = 0, highcoef = 0, lowgain = 0, midgain = 0, highgain = 0;
};

std::map<std::string, long long> parse_params(const std::string &text);

// The record values the tool prints for `settings` at `rate`.
params printed_params(const std::vector<std::string> &settings, int rate);

// What a host gets by calling the library itself: one record per channel,
// stereo through a two-channel call, more channels one mono call each (the
// tool pairs them up and must give exactly this); the
// order - 1 frames of delay removed by feeding silence after the end.
std::vector<int16_t> library_output(const audio &in, const params &p, int order);

// The warning the tool gives for equalized samples `out` of 16-bit input
// `name` when some sit at the +-32700 clamp, or "" when none do.
std::string clip_warning(const std::string &name, const std::vector<int16_t> &out);

// Samples as headerless little-endian bytes.
std::string le_bytes(const std::vector<int16_t> &s);

}  // namespace tolvane::cli_test

#endif
