// libsndfile's formats on stdout. A pipe takes the formats that can be
// written without seeking back; a redirected stdout is a file and takes any.
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "formats.h"
#include "kinds.h"
#include "sndfile_writer.h"

namespace tolvane::cli {

namespace {

class stream_sink final : public sink {
public:
    stream_sink() { out_.fd = STDOUT_FILENO; }
    bool open(const sink_request &r, const SF_INFO &info, std::string &error);
    bool write(const int16_t *data, long frames, std::string &error) override {
        return writer_.write(data, frames, "-", out_, error);
    }
    bool commit(std::string &error) override {
        const int close_result = writer_.close();
        if (out_.error) {
            error = "-: cannot write to stdout: " + reason(out_.error);
            return false;
        }
        if (close_result != 0) {
            error = std::string("-: cannot write: ") + sf_error_number(close_result);
            return false;
        }
        return true;
    }
    void abort() override { (void)writer_.close(); }
    [[nodiscard]] std::vector<std::string> not_kept() const override { return writer_.lost(); }

private:
    // Writes to a pipe for libsndfile, which takes every seek on a pipe as
    // done: the FLAC encoder then rewrites its header at the end of the
    // stream instead of the start, and readers stop at those stray bytes.
    // Here a seek anywhere but the current position fails, and what is
    // written after it, until the stream is back at its end, is dropped:
    // the header stays as it was first written, with the length unknown,
    // as streams have it.
    static sf_count_t length(void * /*user*/) { return -1; }
    static sf_count_t seek(sf_count_t offset, int whence, void *user);
    static sf_count_t read(void * /*ptr*/, sf_count_t /*count*/, void * /*user*/) { return 0; }
    static sf_count_t write_bytes(const void *p, sf_count_t n, void *user);
    static sf_count_t tell(void *user) { return static_cast<stream_sink *>(user)->position_; }

    io_channel out_;
    int64_t position_ = 0;    // bytes written to the pipe
    bool misplaced_ = false;  // a seek away from its end was refused
    SF_VIRTUAL_IO io_ = {length, seek, read, write_bytes, tell};
    sndfile_writer writer_;
};

sf_count_t stream_sink::seek(sf_count_t offset, int whence, void *user) {
    auto *out = static_cast<stream_sink *>(user);
    const bool here = (whence == SEEK_SET && offset == out->position_) ||
                      ((whence == SEEK_CUR || whence == SEEK_END) && offset == 0);
    out->misplaced_ = !here;
    return here ? out->position_ : -1;
}

sf_count_t stream_sink::write_bytes(const void *p, sf_count_t n, void *user) {
    auto *out = static_cast<stream_sink *>(user);
    if (out->misplaced_) return n;
    if (!write_fully(out->out_, static_cast<const unsigned char *>(p), static_cast<size_t>(n))) return 0;
    out->position_ += n;
    return n;
}

bool stream_sink::open(const sink_request &r, const SF_INFO &info, std::string &error) {
    struct stat st {};
    const bool pipe = fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode);
    SF_INFO wanted = info;
    SNDFILE *snd = pipe && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC
                       ? sf_open_virtual(&io_, SFM_WRITE, &wanted, this)
                       : sf_open_fd(STDOUT_FILENO, SFM_WRITE, &wanted, SF_FALSE);
    if (!snd) {
        error = "-: cannot write " + format_name(info.format) + " to stdout: " + sf_strerror(nullptr) +
                " (au, flac, ogg and raw stream through a pipe)";
        return false;
    }
    return writer_.start(snd, wanted, r, error);
}

}  // namespace

std::unique_ptr<sink> open_stream_sink(const sink_request &request, const SF_INFO &info, std::string &error) {
    auto out = std::make_unique<stream_sink>();
    if (!out->open(request, info, error)) return nullptr;
    return out;
}

}  // namespace tolvane::cli
