// Picks the source for a request: the only place that knows every kind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "fd_io.h"
#include "kinds.h"

namespace tolvane::cli {

// The comparison also skips -1, the value of an input never opened or moved from.
input_file::~input_file() {
    if (fd > STDERR_FILENO) close(fd);
}

input_file::input_file(input_file &&other) noexcept
    : name(std::move(other.name)), fd(other.fd), st(other.st), read_ahead(std::move(other.read_ahead)) {
    // Gives up the descriptor, so that exactly one of the two objects closes it.
    other.fd = -1;
}

input_file &input_file::operator=(input_file &&other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and then forget
    // it.
    if (this != &other) {
        if (fd > STDERR_FILENO) close(fd);
        name = std::move(other.name);
        fd = other.fd;
        st = other.st;
        read_ahead = std::move(other.read_ahead);
        other.fd = -1;
    }
    return *this;
}

bool input_file::is_at(const std::string &path) const {
    struct stat there {};
    struct stat here {};
    // Device and inode identify the file, so another spelling, a symbolic link or a hard link to
    // it also matches. A path that does not exist gives false.
    return fd >= 0 && fstat(fd, &here) == 0 && stat(path.c_str(), &there) == 0 &&
           here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

namespace {

bool open_input_file(const std::string &path, input_file &in, std::string &error) {
    in.name = path;
    if (path == "-") {
        in.fd = STDIN_FILENO;
    } else {
        in.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            error = path + ": cannot open: " + reason(errno);
            return false;
        }
    }
    if (fstat(in.fd, &in.st) != 0) {
        error = path + ": cannot open: " + reason(errno);
        return false;
    }
    // Opening a directory read-only can succeed, so it is turned away here with a clear reason.
    // The descriptor is closed by the caller's input_file.
    if (S_ISDIR(in.st.st_mode)) {
        error = path + ": cannot open: " + reason(EISDIR);
        return false;
    }
    return true;
}

// A stream's first bytes, enough to tell FLAC from the formats libsndfile
// reads.
bool read_ahead(input_file &in, std::string &error) {
    io_channel io;
    io.fd = in.fd;
    in.read_ahead.resize(4);
    const ssize_t n = read_fully(io, in.read_ahead.data(), in.read_ahead.size());
    if (n < 0) {
        error = in.name + ": cannot read: " + reason(io.error);
        return false;
    }
    // Trimmed to what arrived, so a stream shorter than four bytes shows no padding and fails the
    // size test in starts_as_flac.
    in.read_ahead.resize(static_cast<size_t>(n));
    return true;
}

}  // namespace

bool starts_as_flac(const std::vector<unsigned char> &head) {
    static const unsigned char kMarker[] = {'f', 'L', 'a', 'C'};
    return head.size() >= sizeof kMarker && std::equal(kMarker, kMarker + sizeof kMarker, head.begin());
}

std::unique_ptr<source> open_source(const source_request &request, std::string &error) {
    if (request.generate != signal_kind::none) return open_test_signal(request);
    input_file in;
    if (!open_input_file(request.path, in, error)) return nullptr;
    // Raw input has no header to recognise, so it leaves before any test of its contents.
    if (request.raw) return open_raw(in, request, error);

    // FLAC goes to libFLAC, which reads every bit depth and counts the
    // frames it decodes; everything else to libsndfile.
    bool found_flac = false;
    if (S_ISREG(in.st.st_mode) && looks_like_flac(in.fd)) return open_flac(in, request, error, found_flac);
    if (is_stream(in.st)) {
        if (!read_ahead(in, error)) return nullptr;
        if (starts_as_flac(in.read_ahead)) return open_flac(in, request, error, found_flac);
    }
    // Asked before libsndfile, which can read MPEG audio too. The choice is final: if open_mpeg
    // fails, nothing else is tried.
    if (S_ISREG(in.st.st_mode) && looks_like_mpeg(in.fd)) return open_mpeg(in, request, error);
    bool retry_as_flac = false;
    std::unique_ptr<source> src = open_sndfile(in, request, error, retry_as_flac);
    // open_sndfile takes `in` over only on success, so after a failure the descriptor is still
    // open here. It is rewound because open_flac reads from its current position.
    if (src || !retry_as_flac || lseek(in.fd, 0, SEEK_SET) != 0) return src;
    // A FLAC stream without its marker, or behind other bytes, is still
    // FLAC if libFLAC finds its frames.
    std::string flac_error;
    src = open_flac(in, request, flac_error, found_flac);
    // libsndfile's message stands unless libFLAC did find a stream, in which case its reason is
    // the more useful one.
    if (!src && found_flac) error = flac_error;
    return src;
}

}  // namespace tolvane::cli
