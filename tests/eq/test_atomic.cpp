// Outputs appear whole or not at all: failed writes, full disks, links,
// killed runs and signals leave OUTPUT as it was and nothing behind.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace tolvane::cli_test;

// Checks the tool failed cleanly: exit 2, one line naming OUTPUT, OUTPUT
// as it was before, INPUT intact, and no temporary file left in `folder`.
void expect_clean_failure(const result &r, const std::string &input, const std::string &input_bytes,
                          const std::string &output, bool output_existed, const std::string &output_bytes,
                          const std::string &folder, const std::vector<std::string> &folder_before,
                          const char *reason) {
    expect_refused(r, 2, output + ": ");
    expect_one_line_error(r, reason);
    EXPECT_EQ(read_file(input), input_bytes);
    EXPECT_EQ(exists(output), output_existed);
    if (output_existed) EXPECT_EQ(read_file(output), output_bytes);
    std::vector<std::string> now;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") now.push_back(n);
        }
        closedir(d);
    }
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, folder_before);
}

// A write that fails part way (a file-size limit) leaves OUTPUT as it was,
// whether it is new, an existing file or INPUT itself, and leaves nothing
// else behind.
TEST(EqCliAtomic, FailedWriteLeavesOutputAsItWas) {
    const struct {
        const char *name;
        const char *output;    // relative to the scratch folder
        const char *existing;  // OUTPUT's bytes before, or null when absent
    } table[] = {
        {"new output", "out.wav", nullptr},
        {"existing output", "out.wav", "precious"},
        {"in place", "in.wav", nullptr},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        scratch_dir dir;
        write_audio(dir / "in.wav", test_audio(44100, 2, 50000));
        const std::string before = read_file(dir / "in.wav");
        const bool in_place = std::string(t.output) == "in.wav";
        if (t.existing) write_file(dir / t.output, t.existing);
        const auto entries = dir.entries();
        how h;
        h.file_size_limit = 64L * 1024;
        const result r = run_tool({dir / "in.wav", dir / t.output}, h);
        expect_clean_failure(r, dir / "in.wav", before, dir / t.output, in_place || t.existing,
                             in_place     ? before
                             : t.existing ? t.existing
                                          : "",
                             dir.path, entries, "File too large");
    }
}

TEST(EqCliAtomic, InPlaceRewriteReplacesInput) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 50000);
    write_audio(dir / "in.wav", in);
    chmod((dir / "in.wav").c_str(), 0640);
    const result r = run_tool({"--low-gain", "-4", dir / "in.wav", dir / "in.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_audio(dir / "in.wav").samples ==
                library_output(in, printed_params({"--low-gain", "-4"}, 44100), 2));
    struct stat st {};
    stat((dir / "in.wav").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav"}));
}

std::string owner_text(uid_t uid, gid_t gid) {
    const passwd *pw = getpwuid(uid);
    const group *gr = getgrgid(gid);
    return (pw ? std::string(pw->pw_name) : std::to_string(uid)) + ":" +
           (gr ? std::string(gr->gr_name) : std::to_string(gid));
}

// An in-place edit keeps the replaced file's owner and group where the
// process may set them (root editing another user's file), and says so
// where it may not (a user replacing root's file in a shared folder).
TEST(EqCliAtomic, InPlaceKeepsTheOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to own files as another user and to run as one";
    const struct {
        const char *name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool unprivileged;
        bool kept;
    } table[] = {
        {"root edits nobody's file", 65534, 65534, 02640, false, true},
        {"nobody edits root's file", 0, 0, 0666, true, false},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        scratch_dir dir;
        chmod(dir.path.c_str(), 0777);
        const audio in = test_audio(44100, 1, 4000);
        write_audio(dir / "in.wav", in);
        ASSERT_EQ(chown((dir / "in.wav").c_str(), t.uid, t.gid), 0);
        ASSERT_EQ(chmod((dir / "in.wav").c_str(), t.mode), 0);
        how h;
        h.unprivileged = t.unprivileged;
        const result r = run_tool({"--low-gain", "-4", dir / "in.wav", dir / "in.wav"}, h);
        // Built in a folder nobody may enter, the tool cannot run as nobody.
        if (t.unprivileged && (r.code == 126 || r.code == 127)) continue;
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_audio(dir / "in.wav").samples,
                  library_output(in, printed_params({"--low-gain", "-4"}, 44100), 2));
        struct stat st {};
        ASSERT_EQ(stat((dir / "in.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, t.mode);
        if (t.kept) {
            EXPECT_EQ(st.st_uid, t.uid);
            EXPECT_EQ(st.st_gid, t.gid);
            EXPECT_TRUE(input_notes(r.err).empty()) << r.err;
        } else {
            EXPECT_EQ(input_notes(r.err),
                      std::vector<std::string>{"tolvane-eq: warning: " + dir / "in.wav" +
                                               ": the file replaced belonged to " + owner_text(t.uid, t.gid) +
                                               "; the new one belongs to " + owner_text(65534, 65534) +
                                               " (this user cannot give it theirs)"});
        }
    }
}

TEST(EqCliAtomic, FullDisk) {
    scratch_dir dir;
    if (!private_tmpfs(dir / "small", "size=64k", 0)) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string in = dir / "small/in.wav";
    write_audio(in, test_audio(44100, 2, 10000));  // 40 kB: no room for a second copy
    const std::string before = read_file(in);
    for (const std::string &out : {in, dir / "small/out.flac"}) {
        SCOPED_TRACE(out);
        const bool same = out == in;
        const result r = run_tool({in, out});
        expect_clean_failure(r, in, before, out, same, before, dir / "small", {"in.wav"},
                             "No space left on device");
    }
}

TEST(EqCliAtomic, UnwritableFolder) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 1000));
    const std::string before = read_file(dir / "in.wav");
    int tried = 0;

    // Permission bits do not stop root, so as root the tool runs as nobody.
    mkdir((dir / "locked").c_str(), 0755);
    chmod((dir / "locked").c_str(), 0555);
    chmod((dir / "in.wav").c_str(), 0644);
    how h;
    h.unprivileged = true;
    result r = run_tool({dir / "in.wav", dir / "locked/out.wav"}, h);
    if (r.code != 126 && r.code != 127) {
        ++tried;
        expect_clean_failure(r, dir / "in.wav", before, dir / "locked/out.wav", false, "", dir / "locked", {},
                             "Permission denied");
    }

    if (private_tmpfs(dir / "readonly", "size=64k", MS_RDONLY)) {
        ++tried;
        r = run_tool({dir / "in.wav", dir / "readonly/out.wav"});
        expect_clean_failure(r, dir / "in.wav", before, dir / "readonly/out.wav", false, "", dir / "readonly",
                             {}, "Read-only file system");
    }

    const auto entries = dir.entries();
    r = run_tool({dir / "in.wav", dir / "missing/out.wav"});
    expect_clean_failure(r, dir / "in.wav", before, dir / "missing/out.wav", false, "", dir.path, entries,
                         "No such file or directory");
    EXPECT_GT(tried, 0) << "no way to make a folder unwritable for the tool";
}

TEST(EqCliAtomic, OutputThatIsNotAFile) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 1000));
    mkdir((dir / "out.wav").c_str(), 0755);
    result r = run_tool({dir / "in.wav", dir / "out.wav"});
    expect_refused(r, 2, "Is a directory");
    mkfifo((dir / "fifo.wav").c_str(), 0644);
    r = run_tool({dir / "in.wav", dir / "fifo.wav"});
    expect_refused(r, 2, "not a regular file");
}

// OUTPUT as a symbolic link: the file it names is replaced, the link stays,
// and the temporary file lives beside the target, not the link.
TEST(EqCliAtomic, SymlinkOutputReplacesItsTarget) {
    const audio in = test_audio(44100, 2, 2000);
    const auto want = library_output(in, printed_params({}, 44100), 2);
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        std::string target;                                      // relative to the scratch folder
    } table[] = {
        {"beside", {{"a/out.wav", "target.wav"}}, "a/target.wav"},
        {"other folder", {{"a/out.wav", "../b/target.wav"}}, "b/target.wav"},
        {"dangling", {{"a/out.wav", "../b/new.wav"}}, "b/new.wav"},
        {"chain", {{"a/out.wav", "../b/hop.wav"}, {"b/hop.wav", "target.wav"}}, "b/target.wav"},
        {"absolute", {{"a/out.wav", "ABS/b/target.wav"}}, "b/target.wav"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        scratch_dir dir;
        mkdir((dir / "a").c_str(), 0755);
        mkdir((dir / "b").c_str(), 0755);
        write_audio(dir / "in.wav", in);
        if (std::string(t.name) != "dangling") write_file(dir / t.target, "old");
        for (const auto &l : t.links) {
            std::string to = l.second;
            if (to.compare(0, 3, "ABS") == 0) to = dir.path + to.substr(3);
            ASSERT_EQ(symlink(to.c_str(), (dir / l.first).c_str()), 0);
        }
        const auto a_before = dir.entries("a");
        const auto b_before = dir.entries("b");
        const result r = run_tool({"-q", dir / "in.wav", dir / "a/out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat((dir / "a/out.wav").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(read_audio(dir / t.target).samples, want);
        EXPECT_EQ(dir.entries("a"), a_before);
        auto b_after = b_before;
        if (std::string(t.name) == "dangling") b_after = {"new.wav"};
        EXPECT_EQ(dir.entries("b"), b_after);
    }
}

// Killed outright, the tool has no chance to clean up: the output file has
// no name until it is complete, so the folder is left as it was.
TEST(EqCliAtomic, KilledRunLeavesTheFolderAsItWas) {
#ifndef __linux__
    GTEST_SKIP() << "unnamed temporary files need Linux";
#endif
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing output" : "new output");
        scratch_dir dir;
        if (existing) write_file(dir / "out.wav", "precious");
        const auto before = dir.entries();
        const pid_t pid = start_tool({"--test-signal", "noise", "--seconds", "86400", dir / "out.wav"});
        ASSERT_GT(pid, 0);
        // Wait until the output is open and being written.
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        bool writing = false;
        for (int i = 0; i < 1000 && !writing; ++i) {
            if (DIR *d = opendir(fds.c_str())) {
                while (dirent *e = readdir(d)) {
                    char target[4096];
                    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
                    if (n <= 0) continue;
                    const std::string where(target, static_cast<size_t>(n));
                    struct stat st {};
                    if (where.compare(0, dir.path.size(), dir.path) == 0 &&
                        stat((fds + "/" + e->d_name).c_str(), &st) == 0 && st.st_size > 65536) {
                        writing = true;
                    }
                }
                closedir(d);
            }
            if (!writing) usleep(10000);
        }
        EXPECT_TRUE(writing) << "the tool never wrote its output";
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(dir.entries(), before);
        if (existing) EXPECT_EQ(read_file(dir / "out.wav"), "precious");
    }
}

// Without unnamed temporary files (here: no /proc to name them through) the
// tool falls back to a hidden named file beside OUTPUT, which a finished
// run renames and SIGINT, SIGTERM or SIGHUP remove.
TEST(EqCliAtomic, NamedTemporaryFileFallback) {
    scratch_dir dir;
    const hidden_proc no_proc;
    if (!no_proc.hidden) GTEST_SKIP() << "cannot hide /proc here (or a sanitized tool needs it)";
    write_audio(dir / "in.wav", test_audio(44100, 2, 3000));
    ASSERT_EQ(run_tool({"-q", dir / "in.wav", dir / "out.wav"}).code, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));

    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const auto before = dir.entries();
        const pid_t pid = start_tool({"--test-signal", "noise", "--seconds", "86400", dir / "long.wav"});
        ASSERT_GT(pid, 0);
        bool named = false;
        for (int i = 0; i < 1000 && !named; ++i) {
            for (const auto &e : dir.entries()) {
                struct stat st {};
                named = named || (e.compare(0, 10, ".long.wav.") == 0 && stat((dir / e).c_str(), &st) == 0 &&
                                  st.st_size > 65536);
            }
            if (!named) usleep(10000);
        }
        EXPECT_TRUE(named) << "no named temporary file appeared";
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_EQ(dir.entries(), before);
    }
}

// Opens the named pipe `path` for writing once the tool `pid` reads it and
// gives it `data`, or -1 when the tool exits or five seconds pass first;
// never blocks.
int feed_fifo(const std::string &path, const std::string &data, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto alive = [&] {
        return waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline;
    };
    int fd = -1;
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || !alive()) return -1;  // ENXIO: no reader yet
        usleep(2000);
    }
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN && alive()) {
            usleep(2000);
        } else {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Several files at once without unnamed temporary files: a signal removes
// the hidden temporary file of every output being written, not only the
// last one opened. The inputs are named pipes, fed in the reverse order of
// the command line: a file waiting for its input holds up no other.
TEST(EqCliAtomic, SignalDuringBatchRemovesEveryTemporaryFile) {
    scratch_dir dir;
    const hidden_proc no_proc;
    if (!no_proc.hidden) GTEST_SKIP() << "cannot hide /proc here (or a sanitized tool needs it)";
    struct ignore_sigpipe {  // a write to a pipe the tool closed must fail, not kill
        void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~ignore_sigpipe() { (void)std::signal(SIGPIPE, old); }
    } no_sigpipe;
    // Inputs that never end: a WAV header and some audio, the pipe kept open.
    write_audio(dir / "long.wav", test_audio(44100, 2, 441000));
    const std::string start = read_file(dir / "long.wav").substr(0, 200000);
    const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
    for (const auto &n : names) ASSERT_EQ(mkfifo((dir / n).c_str(), 0600), 0);
    std::vector<std::string> args = {"-q", "-j", "3", "-o", dir / "out"};
    for (const auto &n : names) args.push_back(dir / n);
    const pid_t pid = start_tool(args);
    ASSERT_GT(pid, 0);
    std::vector<int> fds;
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
        fds.push_back(feed_fifo(dir / *n, start, pid));
        EXPECT_GE(fds.back(), 0) << *n << " was not read";
    }
    size_t temporaries = 0;
    for (int i = 0; i < 500 && temporaries < names.size(); ++i) {
        temporaries = 0;
        for (const auto &e : dir.entries("out")) temporaries += e[0] == '.';
        if (temporaries < names.size()) usleep(10000);
    }
    EXPECT_EQ(temporaries, names.size()) << "not every output was open";
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(dir.entries("out"), std::vector<std::string>{});
}

}  // namespace
