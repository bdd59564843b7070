// What the sources of the decoders (libFLAC, libmpg123, libsndfile) share:
// the input, which they own once open, a stream's feed, what they found,
// and the source calls that only hand these out.
#ifndef TOLVANE_EQ_SOURCES_DECODING_SOURCE_H
#define TOLVANE_EQ_SOURCES_DECODING_SOURCE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kinds.h"
#include "pipe_feed.h"
#include "source.h"
#include "truncation.h"

namespace tolvane::cli {

class decoding_source : public source {
public:
    [[nodiscard]] const stream_info &info() const override { return info_; }
    source_end finish() override { return {cut_.why(), notes_, info_.meta}; }
    [[nodiscard]] bool is_file(const std::string &path) const override { return in_.is_at(path); }
    void cancel() override {
        if (feed_) feed_->cancel();
    }

protected:
    // `feed` carries a stream's bytes (null for a file).
    decoding_source(std::unique_ptr<pipe_feed> feed, const source_request &r)
        : feed_(std::move(feed)), cut_(r.allow_truncated) {}

    input_file in_;
    std::unique_ptr<pipe_feed> feed_;
    stream_info info_;
    truncation cut_;
    std::vector<std::string> notes_;
};

}  // namespace tolvane::cli

#endif
