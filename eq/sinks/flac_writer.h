// FLAC OUTPUT through libFLAC's encoder: the samples at the level libsndfile
// would use, and every metadata block the input's metadata gives (its own
// blocks when it is FLAC; else its tags as Vorbis comments, its pictures
// and its channel mask), with a new seek table. A stream that cannot seek
// back keeps the header as first written, with the length unknown.
#ifndef TOLVANE_EQ_SINKS_FLAC_WRITER_H
#define TOLVANE_EQ_SINKS_FLAC_WRITER_H

#include <FLAC/stream_encoder.h>
#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder.h"
#include "fd_io.h"
#include "sink.h"

namespace tolvane::cli {

// Opens the encoder on `io` (seekable: a file). False with `error`.
std::unique_ptr<encoder> open_flac_writer(const std::string &path, io_channel &io, bool seekable,
                                          const SF_INFO &info, const sink_request &r, std::string &error);

}  // namespace tolvane::cli

#endif
