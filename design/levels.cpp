#include "levels.h"

#include <algorithm>
#include <cmath>

namespace tolvane::design {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The engine rounds the quotient of the scaled coefficient to single
// precision.
double engine_coefficient(int32_t scaled) {
    return static_cast<double>(static_cast<float>(static_cast<double>(scaled) / 100000.0));
}

std::complex<double> cascade(double c, int order, std::complex<double> zinv) {
    return std::pow(c / (1.0 - (1.0 - c) * zinv), order);
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Largest gain factor a record holds (int32 / 100000, rounded down).
constexpr double kMaxGain = 21474.0;

using vec3 = std::array<double, 3>;

// Solves a x = b by Gaussian elimination with partial pivoting; false when
// the system is singular.
bool solve3(double a[3][3], vec3 b, vec3 &x) {
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (!(std::fabs(a[p][c]) > 0) || !std::isfinite(a[p][c])) return false;
        for (int j = 0; j < 3; ++j) std::swap(a[c][j], a[p][j]);
        std::swap(b[c], b[p]);
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int j = c; j < 3; ++j) a[r][j] -= f * a[c][j];
            b[r] -= f * b[c];
        }
    }
    for (int i = 0; i < 3; ++i) x[i] = b[i] / a[i][i];
    return true;
}

double sum_of_squares(const vec3 &r) { return r[0] * r[0] + r[1] * r[1] + r[2] * r[2]; }

// Levenberg-Marquardt from g on residuals that `eval` gives with their
// Jacobian; returns the gains with the smallest sum of squares it found.
template <typename Eval>
vec3 least_squares(vec3 g, Eval eval) {
    vec3 r;
    double jac[3][3];
    eval(g, r, jac);
    double lambda = 1e-3;
    for (int iter = 0; iter < 100 && sum_of_squares(r) > 1e-26; ++iter) {
        bool improved = false;
        for (int attempt = 0; attempt < 30 && !improved; ++attempt) {
            double a[3][3];
            vec3 b{};
            vec3 step{};
            for (int p = 0; p < 3; ++p) {
                for (int i = 0; i < 3; ++i) b[p] -= jac[i][p] * r[i];
                for (int q = 0; q < 3; ++q) {
                    a[p][q] = 0;
                    for (const auto &row : jac) a[p][q] += row[p] * row[q];
                }
                a[p][p] *= 1.0 + lambda;
            }
            if (solve3(a, b, step)) {
                vec3 next = g;
                for (int j = 0; j < 3; ++j) next[j] = std::clamp(g[j] + step[j], -kMaxGain, kMaxGain);
                vec3 rn;
                double jn[3][3];
                eval(next, rn, jn);
                if (sum_of_squares(rn) < sum_of_squares(r)) {
                    g = next;
                    r = rn;
                    std::copy(&jn[0][0], &jn[0][0] + 9, &jac[0][0]);
                    lambda = std::max(lambda / 10, 1e-15);
                    improved = true;
                    continue;
                }
            }
            lambda *= 10;
        }
        if (!improved) break;
    }
    return g;
}

}  // namespace

band_transfer bands_at(const record_params &p, int order, double freq_hz, double rate_hz) {
    const std::complex<double> zinv = std::polar(1.0, -2.0 * kPi * freq_hz / rate_hz);
    const std::complex<double> low = cascade(engine_coefficient(p.lowcoef), order, zinv);
    const std::complex<double> high_lowpass = cascade(engine_coefficient(p.highcoef), order, zinv);
    // The high and mid bands are formed from the input delayed by order - 1
    // samples: high = delayed - lowpass(high), mid = delayed - high - low.
    const std::complex<double> delayed = std::pow(zinv, order - 1);
    return {low, high_lowpass - low, delayed - high_lowpass};
}

double total_level_db(const record_params &p, int order, double freq_hz, double rate_hz) {
    const band_transfer b = bands_at(p, order, freq_hz, rate_hz);
    const std::complex<double> t =
        (p.lowgain / kScale) * b.low + (p.midgain / kScale) * b.mid + (p.highgain / kScale) * b.high;
    return db(std::abs(t));
}

std::array<double, 3> level_frequencies(const settings &s, double rate_hz) {
    const double bottom = std::min(20.0, s.low_freq_hz / 2.0);
    double top = std::min(20000.0, 0.45 * rate_hz);
    if (top <= s.high_freq_hz * 1.01) top = (s.high_freq_hz + rate_hz / 2.0) / 2.0;
    return {std::sqrt(bottom * s.low_freq_hz), std::sqrt(s.low_freq_hz * s.high_freq_hz),
            std::sqrt(s.high_freq_hz * top)};
}

solved_levels solve_levels(const settings &s, double rate_hz) {
    solved_levels out;
    out.freq_hz = level_frequencies(s, rate_hz);
    out.target_db = {s.low_gain_db, s.mid_gain_db, s.high_gain_db};

    // The coefficients do not depend on the gains, so the bands at the three
    // frequencies are fixed and the squared magnitude of the total there is
    // a quadratic form in the gains: |T_i|^2 = g' Q_i g.
    const record_params coefs = design(s, rate_hz);
    double q[3][3][3];
    for (int i = 0; i < 3; ++i) {
        const band_transfer b = bands_at(coefs, s.order, out.freq_hz[i], rate_hz);
        const std::complex<double> v[3] = {b.low, b.mid, b.high};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) q[i][j][k] = std::real(std::conj(v[j]) * v[k]);
    }
    // Squared magnitude at level point i and its gradient in the gains.
    const auto power = [&](int i, const vec3 &g, vec3 &grad) {
        double p = 0;
        for (int j = 0; j < 3; ++j) {
            grad[j] = 0;
            for (int k = 0; k < 3; ++k) grad[j] += 2 * q[i][j][k] * g[k];
            p += 0.5 * grad[j] * g[j];
        }
        return p;
    };
    vec3 target_power;
    for (int i = 0; i < 3; ++i) target_power[i] = std::pow(10.0, out.target_db[i] / 10.0);
    // Relative error in power: smooth everywhere, and exact solutions are
    // its zeros.
    const auto relative = [&](const vec3 &g, vec3 &r, double jac[3][3]) {
        for (int i = 0; i < 3; ++i) {
            vec3 grad;
            r[i] = power(i, g, grad) / target_power[i] - 1.0;
            for (int j = 0; j < 3; ++j) jac[i][j] = grad[j] / target_power[i];
        }
    };
    // Error in dB: what the user sees, for levels that cannot all be met.
    constexpr double kDbPerNeper = 10.0 / 2.302585092994045684;
    const auto in_db = [&](const vec3 &g, vec3 &r, double jac[3][3]) {
        for (int i = 0; i < 3; ++i) {
            vec3 grad;
            const double p = std::max(power(i, g, grad), 1e-300);
            r[i] = kDbPerNeper * std::log(p) - out.target_db[i];
            for (int j = 0; j < 3; ++j) jac[i][j] = kDbPerNeper * grad[j] / p;
        }
    };
    const auto worst = [&](const vec3 &g) {
        vec3 r;
        double jac[3][3];
        in_db(g, r, jac);
        const double e = std::max({std::fabs(r[0]), std::fabs(r[1]), std::fabs(r[2])});
        return std::isnan(e) ? HUGE_VAL : e;
    };

    // The bands overlap and differ in phase, so the equations have several
    // solutions, some with inverted bands, and sometimes none. Start from
    // the levels themselves as gains, upright first and then with more and
    // more bands inverted; take the first exact solution, or else the
    // closest result.
    vec3 best{};
    double best_error = HUGE_VAL;
    for (int signs : {0, 1, 2, 4, 3, 5, 6, 7}) {
        vec3 g;
        for (int j = 0; j < 3; ++j)
            g[j] = ((signs >> j) & 1 ? -1.0 : 1.0) * std::pow(10.0, out.target_db[j] / 20.0);
        g = least_squares(g, relative);
        if (worst(g) > 1e-6) g = least_squares(g, in_db);
        const double e = worst(g);
        if (e < best_error) {
            best = g;
            best_error = e;
        }
        if (best_error < 1e-6) break;
    }

    // What the record will really hold, rounded to its integers.
    out.record = coefs;
    int32_t *gains[3] = {&out.record.lowgain, &out.record.midgain, &out.record.highgain};
    for (int j = 0; j < 3; ++j) {
        *gains[j] = static_cast<int32_t>(std::lround(best[j] * kScale));
        out.gain[j] = *gains[j] / kScale;
    }
    double reached_error = 0;
    for (int i = 0; i < 3; ++i) {
        out.reached_db[i] = total_level_db(out.record, s.order, out.freq_hz[i], rate_hz);
        reached_error = std::max(reached_error, std::fabs(out.reached_db[i] - out.target_db[i]));
    }
    out.ok = reached_error <= kLevelTolerance;
    return out;
}

}  // namespace tolvane::design
