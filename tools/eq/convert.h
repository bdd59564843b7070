// The conversion step around any source: input gain, TPDF dither, rounding
// to 16 bits and the count of what clipped there (rounding.h), applied to
// samples in whatever form the source decoded them.
#ifndef TOLVANE_EQ_CONVERT_H
#define TOLVANE_EQ_CONVERT_H

#include <cstdint>
#include <string>

#include "rounding.h"
#include "source.h"

namespace tolvane::cli {

class converting_source {
public:
    converting_source(source &src, const conversion &c) : src_(src), conv_(c) {}

    // As source::read, but every frame ends up in `out` as 16 bits.
    long read(int16_t *out, long frames, std::string &error);

    [[nodiscard]] const stream_info &info() const { return src_.info(); }
    void cancel() { src_.cancel(); }
    [[nodiscard]] uint64_t clipped() const { return conv_.clipped; }

private:
    source &src_;
    conversion conv_;
};

}  // namespace tolvane::cli

#endif
