// OUTPUT as a file: libsndfile writes a temporary file, which replaces
// OUTPUT only once everything is written (atomic_file.h).
#include <unistd.h>

#include "atomic_file.h"
#include "kinds.h"
#include "sndfile_writer.h"

namespace tolvane::cli {

namespace {

// While open, libsndfile holds a pointer to file_.io, so the object must stay where it is: copying
// is deleted and the factory hands it out by unique_ptr. The destructor aborts after a commit too,
// so atomic_abort must accept a file already committed.
class file_sink final : public sink {
public:
    explicit file_sink(const sink_request &r) : path_(r.path) {}
    ~file_sink() override { abort(); }
    file_sink(const file_sink &) = delete;
    file_sink &operator=(const file_sink &) = delete;

    bool open(const sink_request &r, const SF_INFO &info, std::string &error);
    bool write(const int16_t *data, long frames, std::string &error) override {
        return writer_.write(data, frames, path_, file_.io, error);
    }
    bool commit(std::string &error) override;
    // Closing comes first because sf_close may still write through file_.io.
    void abort() override {
        (void)writer_.close();
        atomic_abort(file_);
    }
    [[nodiscard]] std::vector<std::string> not_kept() const override { return writer_.lost(); }

private:
    void note_dropped_strings();

    std::string path_;
    atomic_file file_;
    sndfile_writer writer_;
};

bool file_sink::open(const sink_request &r, const SF_INFO &info, std::string &error) {
    if (!atomic_begin(path_, file_, error)) return false;
    SF_INFO wanted = info;
    SNDFILE *snd = sf_open_virtual(&fd_virtual_io, SFM_WRITE, &wanted, &file_.io);
    if (!snd) {
        // The reason is taken before abort(), whose own cleanup could change it. An errno in
        // file_.io wins over libsndfile's message.
        error = path_ + ": cannot write: " + (file_.io.error ? reason(file_.io.error) : sf_strerror(nullptr));
        abort();
        return false;
    }
    if (!writer_.start(snd, wanted, r, error)) {
        abort();
        return false;
    }
    return true;
}

// Reads the finished file back to see which strings it really holds:
// libsndfile accepts some that a format then drops.
void file_sink::note_dropped_strings() {
    // Needs the writer closed and the descriptor still open, so commit() calls it between close()
    // and atomic_commit(). It is reached only with io.error at 0, so clearing that below hides no
    // write error.
    io_channel &io = file_.io;
    if (lseek(io.fd, 0, SEEK_SET) != 0) return;
    SF_INFO info{};
    SNDFILE *back = sf_open_virtual(&fd_virtual_io, SFM_READ, &info, &io);
    io.error = 0;  // reading back is only a check
    if (!back) return;
    for (auto &name : strings_not_kept(back, writer_.written())) writer_.add_lost(name);
    sf_close(back);
}

bool file_sink::commit(std::string &error) {
    const int close_result = writer_.close();
    // Closing can still fail, as libsndfile may finish the header only then. An I/O error is not
    // handled here: file_ goes on to atomic_commit() with io.error still set.
    if (close_result != 0 && !file_.io.error) {
        error = path_ + ": cannot write: " + sf_error_number(close_result);
        abort();
        return false;
    }
    if (!writer_.written().strings.empty() && !file_.io.error) note_dropped_strings();
    return atomic_commit(file_, error);
}

}  // namespace

std::unique_ptr<sink> open_file_sink(const sink_request &request, const SF_INFO &info, std::string &error) {
    auto out = std::make_unique<file_sink>(request);
    if (!out->open(request, info, error)) return nullptr;
    return out;
}

}  // namespace tolvane::cli
