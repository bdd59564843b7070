// Levels of the total response. The band gains of a record scale three
// overlapping bands, so the total at a frequency is not the gain of the
// band it lies in: with low +6, mid -6 and high +3 dB the total only dips
// to about -3.4 dB. This unit predicts the total from the record values
// and solves for the band gains that put the total at asked levels.
#ifndef TOLVANE_DESIGN_LEVELS_H
#define TOLVANE_DESIGN_LEVELS_H

#include <array>
#include <complex>

#include "design.h"

namespace tolvane::design {

// Transfer of each band at freq_hz for the record's coefficients (as the
// engine rounds them) with unit gains; the engine adds gain * band.
struct band_transfer {
    std::complex<double> low, mid, high;
};
band_transfer bands_at(const record_params &p, int order, double freq_hz, double rate_hz);

// Level in dB of the total response of `p` at freq_hz.
double total_level_db(const record_params &p, int order, double freq_hz, double rate_hz);

// Where the levels are asked: the centre on a log scale of each band, the
// low band starting at 20 Hz and the high band ending at 20 kHz or 0.45 of
// the rate, whichever is lower (a band's edges are pulled in when a
// crossover lies outside that range). Needs check(s, rate_hz) == nullptr.
std::array<double, 3> level_frequencies(const settings &s, double rate_hz);

struct solved_levels {
    bool ok = false;               // every level reached within kLevelTolerance
    record_params record;          // coefficients as design() gives them, solved gains
    std::array<double, 3> gain{};  // low, mid, high band gains as factors
    std::array<double, 3> freq_hz{};
    std::array<double, 3> target_db{};
    std::array<double, 3> reached_db{};  // by the rounded record values
};

constexpr double kLevelTolerance = 0.01;  // dB

// Takes s.low_gain_db, s.mid_gain_db and s.high_gain_db as the levels the
// total should have at level_frequencies(s, rate_hz) and solves for the
// band gains. The bands overlap and are out of phase with each other, so a
// deep cut between two boosts can take a negative (inverted) band gain,
// which the record allows. Not every set of levels can be reached: then ok
// is false and the result holds the closest gains found.
solved_levels solve_levels(const settings &s, double rate_hz);

}  // namespace tolvane::design

#endif
