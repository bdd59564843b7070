#include "atomic_file.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tolvane::cli {

namespace {

// --- temporary-file cleanup on signals -----------------------------------

// One slot per output being written at once (several files run on threads,
// which take turns to create and finish their outputs).
constexpr int kTempSlots = 64;
char g_temp_paths[kTempSlots][PATH_MAX + 64];
volatile sig_atomic_t g_temp_set[kTempSlots] = {};

void remember_temp(const std::string &path) {
    if (path.size() >= sizeof g_temp_paths[0]) return;
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_temp_set[i]) continue;
        std::memcpy(g_temp_paths[i], path.c_str(), path.size() + 1);
        g_temp_set[i] = 1;
        return;
    }
}

void forget_temp(const std::string &path) {
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_temp_set[i] && path == g_temp_paths[i]) {
            g_temp_set[i] = 0;
            return;
        }
    }
}

extern "C" void on_fatal_signal(int sig) {
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_temp_set[i]) (void)unlink(g_temp_paths[i]);
    }
    (void)std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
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

std::string user_text(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string group_text(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group *found = nullptr;
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

// Gives the new file the replaced one's owner and group: all of it where
// the process may (root, or a group the user is in), else what it can.
// Returns the note for what could not be kept, or "".
std::string keep_owner(int fd, const std::string &path, const struct stat &old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    struct stat now {};
    if (fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid)) return "";
    return path + ": the file replaced belonged to " + user_text(old.st_uid) + ":" + group_text(old.st_gid) +
           "; the new one belongs to " + user_text(now.st_uid) + ":" + group_text(now.st_gid) +
           " (this user cannot give it theirs)";
}

// A filesystem without ACLs or extended attributes has none to copy.
bool not_held(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == ENODATA; }

// The permissions of the ACL's owning group, or of its mask when that is
// narrower: what the group may do through the mode bits alone.
mode_t group_bits(acl_t acl) {
    mode_t group = 07;
    mode_t mask = 07;
    acl_entry_t e = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &e) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t perms = nullptr;
        if (acl_get_tag_type(e, &tag) != 0 || acl_get_permset(e, &perms) != 0) continue;
        const mode_t bits = (acl_get_perm(perms, ACL_READ) == 1 ? 4 : 0) |
                            (acl_get_perm(perms, ACL_WRITE) == 1 ? 2 : 0) |
                            (acl_get_perm(perms, ACL_EXECUTE) == 1 ? 1 : 0);
        if (tag == ACL_GROUP_OBJ) group = bits;
        if (tag == ACL_MASK) mask = bits;
    }
    return group & mask;
}

// Gives the new file the replaced one's access ACL. Where it cannot, the
// mode's group bits (which an ACL's mask stands in) fall back to what the
// owning group itself had, so no one gains a permission. Returns the note,
// or "".
std::string keep_acl(int fd, const std::string &path, const std::string &shown, mode_t mode) {
    const std::unique_ptr<void, int (*)(void *)> acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS), acl_free);
    if (!acl) {
        if (not_held(errno)) return "";
        // Unknown: the group may have had less than the mask shows.
        (void)fchmod(fd, mode & ~mode_t{070});
        return shown + ": cannot read the ACL of the file replaced (" + reason(errno) +
               "); the new one gives its group no permissions";
    }
    const auto a = static_cast<acl_t>(acl.get());
    // Set even when the mode says it all: the new file may have inherited
    // entries from its folder's default ACL that the old one did not have.
    if (acl_set_fd(fd, a) == 0 || acl_equiv_mode(a, nullptr) == 0) return "";
    const int err = errno;
    (void)fchmod(fd, (mode & ~mode_t{070}) | (group_bits(a) << 3));
    return shown + ": the file replaced had an ACL the new one cannot be given (" + reason(err) +
           "); only its owner, group and other permissions were kept";
}

// Copies the replaced file's user.* extended attributes (the other
// namespaces belong to the system, or to root and security modules).
// Returns the note for those that could not be, or "".
std::string keep_xattrs(int fd, const std::string &path, const std::string &shown) {
    ssize_t n = listxattr(path.c_str(), nullptr, 0);
    std::vector<char> names(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) n = listxattr(path.c_str(), names.data(), names.size());
    if (n < 0) {
        return not_held(errno) ? ""
                               : shown + ": cannot read the extended attributes of the file replaced (" +
                                     reason(errno) + "); the new one has none";
    }
    std::string lost;
    int err = 0;
    for (size_t at = 0; at < static_cast<size_t>(n); at += std::strlen(names.data() + at) + 1) {
        const char *name = names.data() + at;
        if (std::strncmp(name, "user.", 5) != 0) continue;
        std::vector<char> value(65536);
        const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0 && fsetxattr(fd, name, value.data(), static_cast<size_t>(got), 0) == 0) continue;
        err = errno;
        lost += (lost.empty() ? "" : ", ") + std::string(name);
    }
    if (lost.empty()) return "";
    return shown + ": the extended attributes " + lost + " of the file replaced were not copied (" +
           reason(err) + ")";
}

bool fail_write(atomic_file &f, const std::string &what, int err, std::string &error) {
    error = f.path + ": " + what + ": " + reason(err);
    atomic_abort(f);
    return false;
}

// Replaces the trailing XXXXXX of `templ` with random characters.
bool mktemp_name(std::vector<char> &templ) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t n = std::strlen(templ.data());
    if (n < 6) return false;
    unsigned char random[6];
    if (getentropy(random, sizeof random) != 0) return false;
    for (size_t i = 0; i < 6; ++i) templ[n - 6 + i] = chars[random[i] % (sizeof chars - 1)];
    return true;
}

// Follows `path` through symbolic links to the file they name, which may
// not exist yet. Relative links are relative to the link's folder.
bool resolve_links(const std::string &path, std::string &target, std::string &error) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
            error = path + ": cannot read the link: " + reason(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const std::string link(buf.data(), static_cast<size_t>(n));
        const size_t slash = target.rfind('/');
        if (link[0] == '/' || slash == std::string::npos) {
            target = link;
        } else {
            target.resize(slash + 1);
            target += link;
        }
    }
    error = path + ": " + reason(ELOOP);
    return false;
}

// An unnamed file in `folder`, or -1 where the system or filesystem has no
// O_TMPFILE (errno then says which). Naming it later goes through
// /proc/self/fd, so without /proc the named fallback is used.
int open_unnamed(const std::string &folder, mode_t mode) {
#ifdef O_TMPFILE
    if (access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool unsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS; }

}  // namespace

bool atomic_begin(const std::string &requested, atomic_file &f, std::string &error) {
    std::string path;
    if (!resolve_links(requested, path, error)) return false;
    f.path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = requested + ": " + reason(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Renaming over a device or a pipe would replace the node itself.
            error = requested + ": not a regular file";
            return false;
        }
        f.replaces = true;
    }

    std::string folder;
    std::string templ;
    if (!temp_template(path, folder, templ, error)) return false;
    const mode_t mode = target_mode(path);
    int fd = open_unnamed(folder, mode);
    if (fd >= 0) {
        f.unnamed = true;
    } else if (unsupported(errno)) {
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        fd = mkostemp(buf.data(), O_CLOEXEC);
        if (fd >= 0) {
            f.temp_path = buf.data();
            remember_temp(f.temp_path);
        }
    }
    if (fd < 0) {
        error = requested + ": cannot create a file in " + folder + ": " + reason(errno);
        return false;
    }
    f.io.fd = fd;
    f.temp_template = templ;
    // Owner first: changing it clears the set-id bits the mode may hold.
    if (f.replaces) f.notes.push_back(keep_owner(fd, requested, st));
    fchmod(fd, mode);  // best effort: the data matters more than the mode
    if (f.replaces) {
        f.notes.push_back(keep_acl(fd, path, requested, mode));
        f.notes.push_back(keep_xattrs(fd, path, requested));
    }
    f.notes.erase(std::remove(f.notes.begin(), f.notes.end(), std::string()), f.notes.end());
    return true;
}

bool atomic_commit(atomic_file &f, std::string &error) {
    if (f.io.error) return fail_write(f, "cannot write", f.io.error, error);
    // The new contents must be on disk before the name points at them, or a
    // crash could leave an empty file where the old one was.
    if (fsync(f.io.fd) != 0) return fail_write(f, "cannot write", errno, error);
    if (f.unnamed) {
        // linkat cannot replace a file, so the data gets a temporary name
        // first and is renamed over the target like a named file.
        const std::string proc = "/proc/self/fd/" + std::to_string(f.io.fd);
        for (int attempt = 0; f.temp_path.empty(); ++attempt) {
            std::vector<char> buf(f.temp_template.begin(), f.temp_template.end());
            buf.push_back('\0');
            if (!mktemp_name(buf)) return fail_write(f, "cannot write", EEXIST, error);
            if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, buf.data(), AT_SYMLINK_FOLLOW) == 0) {
                f.temp_path = buf.data();
                remember_temp(f.temp_path);
            } else if (errno != EEXIST || attempt > 100) {
                return fail_write(f, "cannot write", errno, error);
            }
        }
    }
    const int fd = f.io.fd;
    f.io.fd = -1;
    if (close(fd) != 0) return fail_write(f, "cannot write", errno, error);
    if (rename(f.temp_path.c_str(), f.path.c_str()) != 0)
        return fail_write(f, "cannot replace", errno, error);
    forget_temp(f.temp_path);
    f.temp_path.clear();
    return true;
}

void atomic_abort(atomic_file &f) {
    if (f.io.fd >= 0) close(f.io.fd);
    f.io.fd = -1;
    if (!f.temp_path.empty()) {
        unlink(f.temp_path.c_str());
        forget_temp(f.temp_path);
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
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) (void)std::signal(sig, on_fatal_signal);
    // Past a file-size limit, fail the write (EFBIG) and clean up instead of
    // being killed with the temporary file left behind.
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tolvane::cli
