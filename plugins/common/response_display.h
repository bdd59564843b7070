// A small picture of the response for a host's mixer strip: the three bands
// and their total against a frequency and level grid, with the crossovers
// marked. Frequencies run from 20 Hz at the left edge to 20 kHz (or 0.45 of
// the rate) at the right on a log scale; levels from +30 dB on the top row
// to -30 dB on the bottom one. Not for the audio thread: it computes the
// response column by column.
#ifndef TOLVANE_PLUGINS_RESPONSE_DISPLAY_H
#define TOLVANE_PLUGINS_RESPONSE_DISPLAY_H

#include <cstdint>

#include "design.h"

namespace tolvane::plugin::display {

constexpr double kTopDb = 30.0;
constexpr double kBottomDb = -30.0;

// Opaque colours, 0xAARRGGBB.
constexpr uint32_t kBackground = 0xFF1C1E22;
constexpr uint32_t kGrid = 0xFF383C44;
constexpr uint32_t kZeroDb = 0xFF5A606C;
constexpr uint32_t kCrossover = 0xFF7A6A2E;
constexpr uint32_t kLowBand = 0xFF3D7CC9;
constexpr uint32_t kMidBand = 0xFF4FA65A;
constexpr uint32_t kHighBand = 0xFFC9503D;
constexpr uint32_t kTotal = 0xFFF2F2F2;
constexpr uint32_t kTotalBypassed = 0xFF8A8A8A;
constexpr uint32_t kClip = 0xFFE8302A;
// Clipping frames the picture in kClip, this many pixels wide.
constexpr int kClipBorder = 2;

// Frequency of column x of a picture `width` wide at `rate_hz`, and the
// row of a level in one `height` high (levels beyond the scale on its
// edges).
double column_frequency(int x, int width, double rate_hz);
int level_row(double db, int height);

// Draws the response of `s` (settings the design accepts at rate_hz) into
// `pixels`, `width` x `height`, rows `stride` pixels apart. Bypassed, the
// total is grey; `clipping` frames the picture in red.
void draw(const design::settings &s, double rate_hz, bool bypassed, bool clipping, uint32_t *pixels,
          int width, int height, int stride);

}  // namespace tolvane::plugin::display

#endif
