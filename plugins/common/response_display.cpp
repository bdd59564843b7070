/*
 * Paints the equalizer's response into a pixel buffer in layers, later ones covering earlier ones:
 * background, grid and crossovers, curves, then the clip frame. draw() designs the parameters once
 * and evaluates them at the frequency of each column. Grid lines meet the curves because
 * frequency_column() inverts column_frequency(), up to rounding. Lines and curves go through
 * canvas, which drops pixels outside the picture.
 */
#include "response_display.h"

#include <algorithm>
#include <cmath>

#include "frequency_response.h"

namespace tolvane::plugin::display {

namespace {

constexpr double kLowestHz = 20.0;

// At 44100 Hz the right edge is 19845 Hz; at 48000 Hz, 0.45 of the rate is 21600, so the 20000
// limit applies.
double highest_hz(double rate_hz) { return std::min(20000.0, 0.45 * rate_hz); }

struct canvas {
    uint32_t *pixels;
    int width, height, stride;

    void put(int x, int y, uint32_t colour) const {
        if (x >= 0 && x < width && y >= 0 && y < height) pixels[static_cast<size_t>(y) * stride + x] = colour;
    }
    void row(int y, uint32_t colour, int step) const {
        for (int x = 0; x < width; x += step) put(x, y, colour);
    }
    void column(int x, uint32_t colour, int step) const {
        for (int y = 0; y < height; y += step) put(x, y, colour);
    }
    // Rows from y0 to y1 in column x, both included.
    void span(int x, int y0, int y1, uint32_t colour) const {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) put(x, y, colour);
    }
};

// Position is the ratio of logarithms: at 48000 Hz, 1000 Hz lies at ln 50 / ln 1000 = 0.566,
// column 57 of a picture 101 wide.
int frequency_column(double freq_hz, int width, double rate_hz) {
    const double at = std::log(freq_hz / kLowestHz) / std::log(highest_hz(rate_hz) / kLowestHz);
    return static_cast<int>(std::lround(at * (width - 1)));
}

void draw_grid(const canvas &c, const design::settings &s, double rate_hz) {
    for (double db : {-24.0, -12.0, 12.0, 24.0}) c.row(level_row(db, c.height), kGrid, 1);
    c.row(level_row(0, c.height), kZeroDb, 1);
    for (double hz : {100.0, 1000.0, 10000.0}) {
        if (hz < highest_hz(rate_hz)) c.column(frequency_column(hz, c.width, rate_hz), kGrid, 1);
    }
    // A step of 2 dots these lines, so they stay distinct from the solid grid.
    for (double hz : {s.low_freq_hz, s.high_freq_hz})
        c.column(frequency_column(hz, c.width, rate_hz), kCrossover, 2);
}

}  // namespace

// A picture one column wide would divide by zero, so it shows the left edge, 20 Hz.
double column_frequency(int x, int width, double rate_hz) {
    const double at = width > 1 ? static_cast<double>(x) / (width - 1) : 0.0;
    return kLowestHz * std::pow(highest_hz(rate_hz) / kLowestHz, at);
}

int level_row(double db, int height) {
    // std::clamp passes NaN through and lround has no defined result for it, so NaN goes to the
    // bottom row. Otherwise, in a height of 61, +12 dB gives 18 / 60 x 60 = row 18.
    if (std::isnan(db)) db = kBottomDb;
    const double at = (kTopDb - std::clamp(db, kBottomDb, kTopDb)) / (kTopDb - kBottomDb);
    return static_cast<int>(std::lround(at * (height - 1)));
}

void draw(const design::settings &s, double rate_hz, bool bypassed, bool clipping, uint32_t *pixels,
          int width, int height, int stride) {
    const canvas c{pixels, width, height, stride};
    for (int y = 0; y < height; ++y)
        std::fill(pixels + static_cast<size_t>(y) * stride, pixels + static_cast<size_t>(y) * stride + width,
                  kBackground);
    draw_grid(c, s, rate_hz);
    const design::record_params p = design::design(s, rate_hz);
    // Each curve joins its row in the column before to its row in this one;
    // where it falls below the scale (or gives nothing at all, at a gain of
    // 0) it leaves the picture.
    double design::response_point::*const fields[] = {
        &design::response_point::low_db, &design::response_point::mid_db, &design::response_point::high_db,
        &design::response_point::total_db};
    // Same order as `fields`; the total comes last, so it covers the bands where they meet.
    const uint32_t colours[] = {kLowBand, kMidBand, kHighBand, bypassed ? kTotalBypassed : kTotal};
    // -1 means there is no point to join: the curve starts afresh with a single pixel instead of
    // bridging a gap.
    int previous[4] = {-1, -1, -1, -1};
    for (int x = 0; x < width; ++x) {
        const design::response_point pt =
            design::response_at(p, s.order, column_frequency(x, width, rate_hz), rate_hz);
        for (int k = 0; k < 4; ++k) {
            const double db = pt.*fields[k];
            // Written as a negation so that NaN also counts as below the scale. Levels above the
            // top are kept and run along row 0.
            if (!(db >= kBottomDb)) {
                previous[k] = -1;
                continue;
            }
            const int y = level_row(db, height);
            // Filling from the previous row closes steep slopes: from row 10 to row 14, this
            // column gets rows 10 to 14.
            c.span(x, previous[k] < 0 ? y : previous[k], y, colours[k]);
            previous[k] = y;
        }
    }
    if (!clipping) return;
    for (int k = 0; k < kClipBorder; ++k) {
        c.row(k, kClip, 1);
        c.row(height - 1 - k, kClip, 1);
        c.column(k, kClip, 1);
        c.column(width - 1 - k, kClip, 1);
    }
}

}  // namespace tolvane::plugin::display
