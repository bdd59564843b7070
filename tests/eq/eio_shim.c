/* Loaded with LD_PRELOAD into the tool: pread on the file that
 * TOLVANE_TEST_EIO_FILE names fails with EIO for any byte at or past
 * TOLVANE_TEST_EIO_AT, as a disk with a bad sector there would. Other reads
 * (libsndfile's and libFLAC's, through read) go on, so what is tested is how
 * the tool takes a failed read of its own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int fails(int fd, off_t offset, size_t n) {
    const char *path = getenv("TOLVANE_TEST_EIO_FILE");
    const char *at = getenv("TOLVANE_TEST_EIO_AT");
    struct stat a;
    struct stat b;
    if (!path || !at || fstat(fd, &a) != 0 || stat(path, &b) != 0) return 0;
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return 0;
    return n > 0 && offset + (off_t)n > (off_t)strtoll(at, NULL, 10);
}

typedef ssize_t (*pread_fn)(int, void *, size_t, off_t);

static ssize_t call(const char *name, int fd, void *buf, size_t n, off_t offset) {
    if (fails(fd, offset, n)) {
        errno = EIO;
        return -1;
    }
    pread_fn real = (pread_fn)dlsym(RTLD_NEXT, name);
    return real(fd, buf, n, offset);
}

ssize_t pread(int fd, void *buf, size_t n, off_t offset) { return call("pread", fd, buf, n, offset); }
ssize_t pread64(int fd, void *buf, size_t n, off_t offset) { return call("pread64", fd, buf, n, offset); }
