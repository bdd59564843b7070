#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolvane::cli {

namespace {

// --- temporary-file cleanup on signals -----------------------------------

char g_temp_path[PATH_MAX + 64];
volatile sig_atomic_t g_temp_set = 0;

void remember_temp(const std::string &path) {
    if (path.size() < sizeof g_temp_path) {
        std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
        g_temp_set = 1;
    }
}

void forget_temp() { g_temp_set = 0; }

extern "C" void on_fatal_signal(int sig) {
    if (g_temp_set) unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Splits the target into its folder and name and builds the temporary name
// beside it: the rename must stay within one filesystem.
bool temp_template(const std::string &path, std::string &folder, std::string &templ, std::string &error) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        error = path + ": not a file name";
        return false;
    }
    const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // Keep within NAME_MAX even for long names.
    templ = prefix + "." + (name.size() > 200 ? std::string("tolvane-eq") : name) + ".XXXXXX";
    return true;
}

// The permissions the target has, or those a new file would get.
mode_t target_mode(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool fail_write(atomic_file &f, const std::string &what, int err, std::string &error) {
    error = f.path + ": " + what + ": " + reason(err);
    atomic_abort(f);
    return false;
}

}  // namespace

bool atomic_begin(const std::string &path, atomic_file &f, std::string &error) {
    f.path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = path + ": " + reason(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Renaming over a device or a pipe would replace the node itself.
            error = path + ": not a regular file";
            return false;
        }
        f.replaces = true;
    }

    std::string folder, templ;
    if (!temp_template(path, folder, templ, error)) return false;
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot create a file in " + folder + ": " + reason(errno);
        return false;
    }
    f.io.fd = fd;
    f.temp_path = buf.data();
    remember_temp(f.temp_path);
    fchmod(fd, target_mode(path));  // best effort: the data matters more than the mode
    return true;
}

bool atomic_commit(atomic_file &f, std::string &error) {
    if (f.io.error) return fail_write(f, "cannot write", f.io.error, error);
    // The new contents must be on disk before the name points at them, or a
    // crash could leave an empty file where the old one was.
    if (fsync(f.io.fd) != 0) return fail_write(f, "cannot write", errno, error);
    const int fd = f.io.fd;
    f.io.fd = -1;
    if (close(fd) != 0) return fail_write(f, "cannot write", errno, error);
    if (rename(f.temp_path.c_str(), f.path.c_str()) != 0)
        return fail_write(f, "cannot replace", errno, error);
    forget_temp();
    f.temp_path.clear();
    return true;
}

void atomic_abort(atomic_file &f) {
    if (f.io.fd >= 0) close(f.io.fd);
    f.io.fd = -1;
    if (!f.temp_path.empty()) {
        unlink(f.temp_path.c_str());
        forget_temp();
        f.temp_path.clear();
    }
}

bool write_file_atomically(const std::string &path, const std::string &data, std::string &error) {
    atomic_file f;
    if (!atomic_begin(path, f, error)) return false;
    if (!write_fully(f.io, reinterpret_cast<const unsigned char *>(data.data()), data.size())) {
        return fail_write(f, "cannot write", f.io.error, error);
    }
    return atomic_commit(f, error);
}

void install_cleanup_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_fatal_signal);
    // Past a file-size limit, fail the write (EFBIG) and clean up instead of
    // being killed with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tolvane::cli
