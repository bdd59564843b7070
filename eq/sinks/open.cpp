// Picks the sink for a request: the only place that knows every kind.
#include <unistd.h>

#include "fd_io.h"
#include "formats.h"
#include "kinds.h"

namespace tolvane::cli {

// Settles the cases that need no SF_INFO first: a discarded output, then raw samples on stdout.
// The rest must pass the format check, which fills `info` for the stream or file sink; a refusal
// here returns null with `error` set.
std::unique_ptr<sink> open_sink(const sink_request &request, std::string &error) {
    if (request.discard) return open_null_sink();
    const bool to_stdout = request.path == "-";
    if (to_stdout && standard_closed(STDOUT_FILENO)) {
        error = "-: standard output is closed";
        return nullptr;
    }
    // Raw samples for a named path go on to the file sink instead.
    if (to_stdout && (request.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) return open_raw_stdout(request);
    SF_INFO info{};
    if (!fit_output_format(request.format, request.rate, request.channels, info)) {
        error = request.path + ": this format cannot hold " + std::to_string(request.channels) +
                " channels at " + std::to_string(request.rate) + " Hz";
        return nullptr;
    }
    return to_stdout ? open_stream_sink(request, info, error) : open_file_sink(request, info, error);
}

}  // namespace tolvane::cli
