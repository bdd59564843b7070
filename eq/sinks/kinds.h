// The kinds of sink, each in a file of its own; open.cpp picks one.
#ifndef TOLVANE_EQ_SINKS_KINDS_H
#define TOLVANE_EQ_SINKS_KINDS_H

#include <sndfile.h>

#include <memory>
#include <string>

#include "sink.h"

namespace tolvane::cli {

std::unique_ptr<sink> open_null_sink();

// Headerless little-endian 16-bit samples on stdout.
std::unique_ptr<sink> open_raw_stdout(const sink_request &request);

// A file through libsndfile, written to a temporary file that replaces
// OUTPUT on commit (atomic_file.h).
std::unique_ptr<sink> open_file_sink(const sink_request &request, const SF_INFO &info, std::string &error);

// libsndfile on stdout: a pipe takes the formats that stream, a redirected
// file any.
std::unique_ptr<sink> open_stream_sink(const sink_request &request, const SF_INFO &info, std::string &error);

}  // namespace tolvane::cli

#endif
