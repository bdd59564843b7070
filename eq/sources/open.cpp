// Picks the source for a request: the only place that knows every kind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "fd_io.h"
#include "kinds.h"

namespace tolvane::cli {

input_file::~input_file() {
    if (fd > STDERR_FILENO) close(fd);
}

input_file::input_file(input_file &&other) noexcept
    : name(std::move(other.name)), fd(other.fd), st(other.st) {
    other.fd = -1;
}

input_file &input_file::operator=(input_file &&other) noexcept {
    if (this != &other) {
        if (fd > STDERR_FILENO) close(fd);
        name = std::move(other.name);
        fd = other.fd;
        st = other.st;
        other.fd = -1;
    }
    return *this;
}

bool input_file::is_at(const std::string &path) const {
    struct stat there {};
    struct stat here {};
    return fd >= 0 && fstat(fd, &here) == 0 && stat(path.c_str(), &there) == 0 &&
           here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

namespace {

// Enough of a stream to find MPEG frames behind a small ID3v2 tag.
constexpr size_t kStreamStartBytes = 65536;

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
    if (S_ISDIR(in.st.st_mode)) {
        error = path + ": cannot open: " + reason(EISDIR);
        return false;
    }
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
    if (request.raw) return open_raw(in, request, error);

    // FLAC goes to libFLAC, which reads every bit depth and counts the
    // frames it decodes; MP3 to libmpg123, chained Ogg link by link (from
    // a file, so a stream is copied to one); everything else to libsndfile.
    bool found_flac = false;
    int read_error = 0;
    if (S_ISREG(in.st.st_mode) && looks_like_flac(in.fd, read_error))
        return open_flac(in, nullptr, request, error, found_flac);
    if (read_error != 0) {
        error = in.name + ": cannot read: " + reason(read_error);
        return nullptr;
    }
    if (S_ISREG(in.st.st_mode) && looks_like_mpeg(in.fd)) return open_mpeg(in, request, error);
    if (S_ISREG(in.st.st_mode) && looks_like_ogg(in.fd)) return open_ogg(in, request, error);
    bool retry_as_flac = false;
    std::unique_ptr<pipe_feed> feed;
    if (is_stream(in.st)) {
        // A stream is read once: its first bytes say which decoder takes it.
        feed = std::make_unique<pipe_feed>();
        if (!feed->start(in.fd)) {
            error = in.name + ": cannot read: " + reason(errno);
            return nullptr;
        }
        const std::vector<unsigned char> head = feed->peek(kStreamStartBytes);
        if (starts_as_flac(head)) return open_flac(in, std::move(feed), request, error, found_flac);
        if (starts_as_ogg(head)) return open_ogg(in, std::move(feed), request, error);
        const mpeg_start start = read_mpeg_start(
            [&head](uint64_t at, unsigned char *p, size_t n) { return copy_from(head, at, p, n); });
        // An ID3v2 tag (with its pictures) may be larger than what can be
        // looked at first; behind one there is MP3.
        if (start.found || (start.tagged && tag_length(head.data(), head.size()) > head.size()))
            return open_mpeg(in, std::move(feed), start, request, error);
    }
    std::unique_ptr<source> src = open_sndfile(in, std::move(feed), request, error, retry_as_flac);
    if (src || !retry_as_flac || lseek(in.fd, 0, SEEK_SET) != 0) return src;
    // A FLAC stream without its marker, or behind other bytes, is still
    // FLAC if libFLAC finds its frames.
    std::string flac_error;
    src = open_flac(in, nullptr, request, flac_error, found_flac);
    if (!src && found_flac) error = flac_error;
    return src;
}

}  // namespace tolvane::cli
