// Plain descriptor I/O for tolvane-eq, and libsndfile's virtual I/O over a
// descriptor, remembering the first errno so messages can give the system's
// reason (a full disk, an I/O error).
#ifndef TOLVANE_EQ_FD_IO_H
#define TOLVANE_EQ_FD_IO_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::cli {

struct io_channel {
    int fd = -1;
    int error = 0;  // the first errno a read or write saw
};

// libsndfile callbacks; the user pointer is an io_channel.
extern SF_VIRTUAL_IO fd_virtual_io;

// Reads until `want` bytes or the end; returns the count, or -1 on error.
ssize_t read_fully(io_channel &io, unsigned char *p, size_t want);

bool write_fully(io_channel &io, const unsigned char *p, size_t n);

// Up to `n` of `bytes` from `at` on into `out`, as a reader of a header
// that has already come: the count, 0 past their end.
size_t copy_from(const std::vector<unsigned char> &bytes, uint64_t at, void *out, size_t n);

// The caller started the tool without this standard descriptor (it was
// then given /dev/null, for messages that have nowhere to go): set once at
// start-up, asked where audio would be written there.
void note_standard_closed(int fd);
bool standard_closed(int fd);

// A file with no name, for the tool's own use while it runs, readable and
// writable by its owner only: in $TMPDIR, or /tmp (`folder` says which).
// -1 with errno set when none can be made there.
int open_scratch_file(std::string &folder);

// strerror as a string.
std::string reason(int err);

}  // namespace tolvane::cli

#endif
