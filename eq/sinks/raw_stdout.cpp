// Headerless little-endian 16-bit samples on stdout: nothing to finish,
// and no room for metadata.
#include <unistd.h>

#include <vector>

#include "fd_io.h"
#include "kinds.h"

namespace tolvane::cli {

namespace {

// Turns each block of 16-bit samples into bytes in a buffer reused between calls and writes them
// to stdout before returning, so commit has nothing left to do and abort cannot take back what
// went out. The names of the request's metadata are gathered at construction and reported as not
// kept.
class raw_stdout final : public sink {
public:
    explicit raw_stdout(const sink_request &r) : channels_(r.channels), lost_(metadata_names(r.meta)) {
        out_.fd = STDOUT_FILENO;
    }
    bool write(const int16_t *data, long frames, std::string &error) override {
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
        bytes_.resize(samples * 2);
        unsigned char *b = bytes_.data();
        for (size_t i = 0; i < samples; ++i) {
            // Unsigned, so that the shift brings in no sign bits: -2 becomes 0xFFFE and goes out
            // as FE FF, whatever the host's byte order.
            const auto u = static_cast<uint16_t>(data[i]);
            b[2 * i] = static_cast<unsigned char>(u & 0xFF);
            b[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        if (!write_fully(out_, b, samples * 2)) {
            error = "-: cannot write to stdout: " + reason(out_.error);
            return false;
        }
        return true;
    }
    bool commit(std::string & /*error*/) override { return true; }
    void abort() override {}
    [[nodiscard]] std::vector<std::string> not_kept() const override { return lost_; }

private:
    io_channel out_;
    int channels_;
    std::vector<std::string> lost_;
    std::vector<unsigned char> bytes_;
};

}  // namespace

std::unique_ptr<sink> open_raw_stdout(const sink_request &request) {
    return std::make_unique<raw_stdout>(request);
}

}  // namespace tolvane::cli
