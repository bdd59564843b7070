/*
 * Forks and execs the tool under test and gathers its exit code and output, then supplies what
 * that output is compared with. The runners differ in where the standard streams go: pipes,
 * /dev/null, a temporary file or a pseudo-terminal. Children inherit the mount namespace of the
 * test process, so a tmpfs mounted by private_tmpfs is there for the tool too. For the reference,
 * printed_params asks the tool for its record values, library_output feeds them to the library,
 * and clip_warning builds the matching stderr text. Failures to set up mostly come back as default
 * or empty results rather than as exceptions.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "sanitizers.h"
#include "tolvane.h"

namespace tolvane::cli_test {

// ---------------------------------------------------------------- running

namespace {

// In a forked child: becomes the tool with `args`, or exits 127.
[[noreturn]] void exec_tool(const std::vector<std::string> &args) {
    // execv wants writable char pointers, so argv points into `tool` and `copy`, which must stay
    // in scope until the call. A successful execv does not return, so _exit is reached only on
    // failure; it skips the exit handlers and stdio buffers inherited from the test process.
    std::vector<char *> argv;
    std::string tool = TOLVANE_EQ_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
}

}  // namespace

// If a pipe can't be made, the default result comes back, with code -1. The order in the child
// matters: streams first, then limits, then dropping root, and exec last.
result run_tool(const std::vector<std::string> &args, const how &h) {
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1]: while it held a write end of its own stdin, it would
        // never see end of file there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // This comes after the dup2 calls, which would otherwise open the descriptors again.
        for (int fd : h.closed) close(fd);
        // Set in the child alone, so the test process keeps its own limits; resource limits
        // survive exec. Soft and hard limits are equal, and a negative value means no limit.
        if (h.memory_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(h.memory_limit), static_cast<rlim_t>(h.memory_limit)};
            setrlimit(RLIMIT_AS, &lim);
        }
        // Growing a file past this limit raises SIGXFSZ, or gives EFBIG when that signal is
        // ignored. The pipes for stdout and stderr are not counted.
        if (h.file_size_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(h.file_size_limit), static_cast<rlim_t>(h.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // Groups go first and the user last, since after setuid the process no longer has the
        // right to change its groups. Exit code 126 tells a failure here from a failed exec, which
        // gives 127.
        if (h.unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        exec_tool(args);
    }
    // The parent drops its copies of the child's ends; with out[1] or err[1] still open here, the
    // read loop below would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Stdin is fed from a thread of its own: if one thread wrote everything first, it could block
    // on a full stdin pipe while the tool blocked on a full stdout pipe. Empty data closes the
    // pipe at once, so the tool reads end of file.
    std::thread writer([&] {
        size_t done = 0;
        while (done < h.stdin_data.size()) {
            const ssize_t n = write(in[1], h.stdin_data.data() + done, h.stdin_data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(in[1]);
    });
    result r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // poll skips entries with a negative descriptor, which is how a finished stream is
            // left out. A hang-up is handled by reading as well, since the pipe may still hold
            // data; only a read of 0 or an error ends the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    writer.join();
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as a shell would: SIGKILL, number 9, gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

pid_t start_tool(const std::vector<std::string> &args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        exec_tool(args);
    }
    return pid;
}

// Only file_size_limit is taken from `h`. Stdout goes to /dev/null, so `out` stays empty in the
// result.
result run_tool_waiting(const std::vector<std::string> &args, int input, const how &h, int seconds) {
    // Stderr goes to a file rather than a pipe, so the tool can't block on it while this function
    // only waits. The name is unlinked at once; the open descriptor keeps the file alive until it
    // is closed.
    char templ[] = "/tmp/tolvane-eq-err.XXXXXX";
    const int err = mkstemp(templ);
    unlink(templ);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(input, 0);
        dup2(null, 1);
        dup2(err, 2);
        // Here the limit covers the stderr file too, unlike the pipes in run_tool.
        if (h.file_size_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(h.file_size_limit), static_cast<rlim_t>(h.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        exec_tool(args);
    }
    result r;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // With WNOHANG, waitpid gives 0 while the child still runs, so the loop looks every 10 ms
    // until exit or the deadline.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            // The killed child is still reaped, so no zombie is left behind. What it wrote to
            // stderr is dropped.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(err);
            return r;  // code -1: it was still waiting
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char buf[4096];
    // The child shares this descriptor's file offset, which its writes have moved to the end.
    // pread with the length read so far as its offset starts from 0 regardless.
    for (ssize_t n; (n = pread(err, buf, sizeof buf, static_cast<off_t>(r.err.size()))) > 0;)
        r.err.append(buf, static_cast<size_t>(n));
    close(err);
    return r;
}

// The prefix is 12 characters long, space included. Exactly one newline is allowed, so a second
// line of output fails the check.
void expect_one_line_error(const result &r, const std::string &what) {
    EXPECT_EQ(r.err.compare(0, 12, "tolvane-eq: "), 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
}

// The exit code and the text are checked separately and without stopping the test, so one run can
// report both.
void expect_refused(const result &r, int code, const std::string &message, const std::string &shown) {
    EXPECT_EQ(r.code, code) << shown << "\n" << r.err;
    expect_one_line_error(r, message);
}

// Runs a shell pipeline in bash (for pipefail); its exit status.
int run_pipeline(const std::string &command) {
    // With pipefail a failing early stage shows: `false | true` gives 1 instead of 0.
    const std::string line = "set -o pipefail; " + command;
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/bash", "bash", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Bash itself dying by a signal gives a plain 128, without the signal number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Runs the tool with stderr on a pseudo-terminal (stdin from `stdin_path`
// when given); what the terminal showed.
std::string run_on_terminal(const std::vector<std::string> &args, const std::string &stdin_path) {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    const std::string slave_name = ptsname(master);
    // A new pseudo-terminal has a size of 0 by 0; a fixed 100 columns gives the tool a definite
    // width to read.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    ioctl(master, TIOCSWINSZ, &size);
    const pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so on Linux the slave opened next, without
        // O_NOCTTY, becomes the tool's.
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        const int null = open("/dev/null", O_RDWR);
        const int in = stdin_path.empty() ? null : open(stdin_path.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(slave, 2);
        std::vector<std::string> copy = args;
        std::vector<char *> argv = {const_cast<char *>(TOLVANE_EQ_PATH)};
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TOLVANE_EQ_PATH, argv.data());
        _exit(127);
    }
    // The terminal stays open on this side too: once the tool's end closes,
    // Linux may answer a read of the master with EIO before all it wrote
    // has been read. So it is read until the tool has exited and nothing
    // more is there.
    const int keep_open = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    std::string shown;
    char buf[4096];
    bool exited = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // While the tool runs, this waits up to 20 ms for output. Once it has exited the timeout
        // is 0, and the loop goes round until nothing is ready, which picks up text written just
        // before the exit.
        const int ready = poll(&p, 1, exited ? 0 : 20);
        if (ready > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                shown.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (keep_open < 0) break;  // EIO once the tool has exited
        }
        if (exited) break;
        exited = waitpid(pid, nullptr, WNOHANG) == pid;
    }
    // Needed only when the loop ended early; after a successful waitpid the child is already
    // reaped.
    if (!exited) waitpid(pid, nullptr, 0);
    if (keep_open >= 0) close(keep_open);
    close(master);
    return shown;
}

// Runs a peer decoder through the shell; stderr is dropped.
result run_peer(const std::string &command) {
    // The code stays -1 if popen fails. The redirection is appended to the text, so in a pipeline
    // it covers the last command only.
    result r;
    FILE *p = popen((command + " 2>/dev/null").c_str(), "r");  // NOLINT(cert-env33-c): a fixed command line
    if (!p) return r;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

// `command -v` is built into the shell and exits with a nonzero code when it finds nothing by that
// name.
bool have_program(const char *name) { return run_peer(std::string("command -v ") + name).code == 0; }

// The stderr lines that are not about the level or the precision (those
// are checked elsewhere).
std::vector<std::string> input_notes(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // The first test drops the lines clip_warning builds, which contain " clipped ".
        if (line.find(" clipped ") == std::string::npos &&
            line.find("at 16-bit precision") == std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------- files

scratch_dir::scratch_dir() {
    // mkdtemp makes the folder with mode 0700; 0755 lets a tool run with `unprivileged` enter it
    // and read.
    char templ[] = "/tmp/tolvane-eq-test.XXXXXX";
    path = mkdtemp(templ);
    chmod(path.c_str(), 0755);
}

scratch_dir::~scratch_dir() {
    // A test may have taken away write permission, and without it the entries could not be
    // unlinked.
    chmod(path.c_str(), 0755);
    remove_all(path);
}

void scratch_dir::remove_all(const std::string &p) {
    if (DIR *d = opendir(p.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string full = p + "/" + n;
            struct stat st {};
            // lstat does not follow links, so a link to a folder is unlinked itself and what it
            // points to is left alone.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A tmpfs that a test mounted here must go first, since rmdir refuses a mount
                // point. On a plain folder the call just fails, and the result is ignored.
                umount2(full.c_str(), MNT_DETACH);
                chmod(full.c_str(), 0755);
                remove_all(full);
            } else {
                unlink(full.c_str());
            }
        }
        closedir(d);
    }
    rmdir(p.c_str());
}

// Hidden names are included, so stray dot files show up. Sorting makes the list comparable, as
// readdir promises no order; a folder that can't be opened gives an empty list.
std::vector<std::string> scratch_dir::entries(const std::string &sub) const {
    std::vector<std::string> names;
    if (DIR *d = opendir((sub.empty() ? path : path + "/" + sub).c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that can't be opened gives "", the same as an empty one; use exists() to tell them apart.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string read_file_head(const std::string &path, size_t n) {
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(s.data(), static_cast<std::streamsize>(n));
    // A shorter file gives only what it holds: asking for 100 bytes of a 44-byte file returns 44.
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

bool exists(const std::string &path) {
    struct stat st {};
    // A dangling link therefore counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool is_float(int format) {
    // The mask removes the container and byte-order bits, leaving the sample encoding.
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// libsndfile would store 16-bit values in a float file unscaled, so float
// files are written and read as doubles with full scale +-1.0.
void write_audio(const std::string &path, const audio &a, int format) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if (is_float(format)) {
        std::vector<double> d(a.samples.begin(), a.samples.end());
        // Dividing by a power of two is exact here: 16384 becomes 0.5 and -32768 becomes -1.0, so
        // read_audio gets the same integers back.
        for (double &v : d) v /= 32768.0;
        sf_writef_double(f, d.data(), a.frames());
    } else {
        sf_writef_short(f, a.samples.data(), a.frames());
    }
    sf_close(f);
}

audio read_audio(const std::string &path) {
    audio a;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    // A file that can't be opened gives an `audio` with rate 0 and no samples.
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    if (is_float(info.format)) {
        std::vector<double> d(a.samples.size());
        sf_readf_double(f, d.data(), info.frames);
        for (size_t i = 0; i < d.size(); ++i) {
            // Full scale needs the clamp: 1.0 * 32768 is 32768, one more than int16_t holds, and
            // becomes 32767.
            a.samples[i] =
                static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::nearbyint(d[i] * 32768))));
        }
    } else {
        sf_readf_short(f, a.samples.data(), info.frames);
    }
    sf_close(f);
    return a;
}

audio test_audio(int rate, int channels, long frames, unsigned seed) {
    audio a;
    a.rate = rate;
    a.channels = channels;
    std::mt19937 rng(seed);
    a.samples.resize(static_cast<size_t>(frames) * channels);
    // Each extreme and silence come up about once in 16 samples; the rest lie from -20000 to
    // 19999. The same seed gives the same samples.
    for (auto &s : a.samples) {
        switch (rng() % 16) {
            case 0: s = INT16_MIN; break;
            case 1: s = INT16_MAX; break;
            case 2: s = 0; break;
            default: s = static_cast<int16_t>(static_cast<int>(rng() % 40000) - 20000);
        }
    }
    return a;
}

// ---------------------------------------------------------------- reference

std::map<std::string, long long> parse_params(const std::string &text) {
    std::map<std::string, long long> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines without '=' are skipped and a repeated name keeps its last value. A value that
        // doesn't start with a number makes stoll throw.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
    }
    return m;
}

params printed_params(const std::vector<std::string> &settings, int rate) {
    std::vector<std::string> args = settings;
    args.insert(args.end(), {"--print-params", "--rate", std::to_string(rate)});
    const result r = run_tool(args);
    EXPECT_EQ(r.code, 0) << r.err;
    auto m = parse_params(r.out);
    // A name missing from the output reads as 0, because operator[] inserts it.
    return {static_cast<int32_t>(m["lowcoef"]), static_cast<int32_t>(m["highcoef"]),
            static_cast<int32_t>(m["lowgain"]), static_cast<int32_t>(m["midgain"]),
            static_cast<int32_t>(m["highgain"])};
}

std::vector<int16_t> library_output(const audio &in, const params &p, int order) {
    const int ch = in.channels;
    const long frames = in.frames();
    // With 1000 frames and an order of 64 the lag is 63: the buffer grows to 1063 frames, and
    // dropping the first 63 leaves 1000 lined up with the input.
    const long lag = order - 1;
    std::vector<tolv3> rec(static_cast<size_t>(ch));
    for (auto &r : rec) {
        r = tolv3{};
        r.lowcoef = p.lowcoef;
        r.highcoef = p.highcoef;
        r.lowgain = p.lowgain;
        r.midgain = p.midgain;
        r.highgain = p.highgain;
        reset(&r, &r);
    }
    std::vector<int16_t> buf(in.samples);
    buf.resize(static_cast<size_t>(frames + lag) * ch, 0);
    if (ch <= 2) {
        // For mono, rec[ch - 1] is rec[0], so both pointers name the same record; for stereo it is
        // the second channel's.
        writebuff(buf.data(), static_cast<int32_t>(frames + lag), ch, rec.data(), &rec[ch - 1], order);
    } else {
        // Each channel is copied out of the interleaved buffer, run with its own record and copied
        // back in place.
        for (int c = 0; c < ch; ++c) {
            std::vector<int16_t> mono(static_cast<size_t>(frames + lag));
            for (long i = 0; i < frames + lag; ++i) mono[i] = buf[i * ch + c];
            writebuff(mono.data(), static_cast<int32_t>(frames + lag), 1, &rec[c], &rec[c], order);
            for (long i = 0; i < frames + lag; ++i) buf[i * ch + c] = mono[i];
        }
    }
    return std::vector<int16_t>(buf.begin() + lag * ch, buf.end());
}

std::string clip_warning(const std::string &name, const std::vector<int16_t> &out) {
    // Counts single samples, not frames, so a stereo frame with both sides at the limit adds 2.
    const auto n = std::count_if(out.begin(), out.end(), [](int16_t s) { return s == 32700 || s == -32700; });
    if (n == 0) return "";
    return "tolvane-eq: warning: " + name + ": " + std::to_string(n) + (n == 1 ? " sample" : " samples") +
           " clipped at the equalizer's +-32700 limit; make headroom with --gain, e.g. --gain -6\n";
}

std::string le_bytes(const std::vector<int16_t> &s) {
    std::string b(s.size() * 2, '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        // Going through uint16_t gives the two's complement bits: -2 is 0xFFFE and is stored as FE
        // FF.
        const auto u = static_cast<uint16_t>(s[i]);
        b[2 * i] = static_cast<char>(u & 0xFF);
        b[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return b;
}

bool private_tmpfs(const std::string &where, const char *options, unsigned long flags) {
    // A static initializer runs once, so later calls reuse the namespace, or the failure. Making
    // the mounts private keeps new ones from spreading back to the system's namespace when its
    // mounts are shared.
    static bool unshared = [] {
        if (unshare(CLONE_NEWNS) != 0) return false;
        return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    // The result is ignored because the folder may already exist; if it is missing, the mount
    // fails and false is returned.
    mkdir(where.c_str(), 0755);
    return unshared && mount("tolvane-test", where.c_str(), "tmpfs", flags, options) == 0;
}

hidden_proc::hidden_proc() {
#if defined(TOLVANE_ADDRESS_SANITIZED)
    hidden = false;
#else
    // The empty tmpfs covers the real /proc. `hidden` stays false when the mount isn't permitted.
    hidden = private_tmpfs("/proc", "size=16k", 0);
#endif
}

hidden_proc::~hidden_proc() {
    // Unmounting only after a successful mount matters, as this would otherwise try to detach the
    // real /proc.
    if (hidden) umount2("/proc", MNT_DETACH);
}

}  // namespace tolvane::cli_test
