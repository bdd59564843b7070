/*
 * Moves bytes through file descriptors, both for libsndfile, which calls back through
 * fd_virtual_io, and for direct callers. Reads and writes are retried after EINTR and continued
 * after a short transfer, and a failure's errno is left in the io_channel for a later message.
 * Beside these it keeps the start-up state of the standard descriptors and opens unnamed scratch
 * files.
 */
#include "fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolvane::cli {

namespace {

sf_count_t vio_length(void *user) {
    auto *io = static_cast<io_channel *>(user);
    struct stat st {};
    if (fstat(io->fd, &st) != 0) return -1;
    return static_cast<sf_count_t>(st.st_size);
}

sf_count_t vio_seek(sf_count_t offset, int whence, void *user) {
    auto *io = static_cast<io_channel *>(user);
    const off_t r = lseek(io->fd, static_cast<off_t>(offset), whence);
    // EINVAL: an offset no file has (libsndfile following a placeholder
    // size past the end), which it is told by the -1 alone.
    if (r < 0 && io->error == 0 && errno != EINVAL) io->error = errno;
    return static_cast<sf_count_t>(r);
}

sf_count_t vio_read(void *ptr, sf_count_t count, void *user) {
    auto *io = static_cast<io_channel *>(user);
    auto *p = static_cast<char *>(ptr);
    sf_count_t done = 0;
    // A count below the request means the end of the file or an error; only io->error tells them
    // apart.
    while (done < count) {
        const ssize_t r = read(io->fd, p + done, static_cast<size_t>(count - done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            if (io->error == 0) io->error = errno;
            break;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

sf_count_t vio_write(const void *ptr, sf_count_t count, void *user) {
    auto *io = static_cast<io_channel *>(user);
    const auto *p = static_cast<const char *>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t r = write(io->fd, p + done, static_cast<size_t>(count - done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // A write that returns 0 sets no errno, so it is recorded as EIO; treating it as
            // failure also keeps the loop from spinning without progress.
            if (io->error == 0) io->error = r < 0 ? errno : EIO;
            break;
        }
        done += r;
    }
    return done;
}

sf_count_t vio_tell(void *user) {
    auto *io = static_cast<io_channel *>(user);
    return static_cast<sf_count_t>(lseek(io->fd, 0, SEEK_CUR));
}

}  // namespace

namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

void note_standard_closed(int fd) {
    if (fd >= 0 && fd < 3) closed_at_start[fd] = true;
}

bool standard_closed(int fd) { return fd >= 0 && fd < 3 && closed_at_start[fd]; }

SF_VIRTUAL_IO fd_virtual_io = {vio_length, vio_seek, vio_read, vio_write, vio_tell};

ssize_t read_fully(io_channel &io, unsigned char *p, size_t want) {
    size_t done = 0;
    while (done < want) {
        const ssize_t r = read(io.fd, p + done, want - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            io.error = errno;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

size_t copy_from(const std::vector<unsigned char> &bytes, uint64_t at, void *out, size_t n) {
    if (at >= bytes.size()) return 0;
    // The check above keeps this subtraction from wrapping: with 10 bytes, at 8 and n 4, it copies
    // 2.
    const size_t got = std::min(n, bytes.size() - static_cast<size_t>(at));
    std::memcpy(out, bytes.data() + at, got);
    return got;
}

bool write_fully(io_channel &io, const unsigned char *p, size_t n) {
    // Going through vio_write means a failure leaves its errno in io.error here too.
    return vio_write(p, static_cast<sf_count_t>(n), &io) == static_cast<sf_count_t>(n);
}

int open_scratch_file(std::string &folder) {
    const char *tmpdir = std::getenv("TMPDIR");
    folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
#ifdef O_TMPFILE
    // O_EXCL: it can never be given a name later.
    const int fd = open(folder.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    // These four errors can mean that the kernel or filesystem lacks O_TMPFILE, so the named way
    // below is tried. Others, such as EACCES, are returned as the failure they are.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)) return fd;
#endif
    // A filesystem without unnamed files: a name of mkstemp's, gone at once.
    const std::string name = folder + "/tolvane-eq-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    const int named = mkostemp(templ.data(), O_CLOEXEC);
    if (named < 0) return -1;
    if (unlink(templ.data()) != 0) {
        // close may change errno, and the caller is to see why unlink failed.
        const int err = errno;
        close(named);
        errno = err;
        return -1;
    }
    return named;
}

std::string reason(int err) { return std::strerror(err); }

}  // namespace tolvane::cli
