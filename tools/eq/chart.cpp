/*
 * Builds a chart as one SVG string and returns it, with no file access and no state kept between
 * calls. The points fix the frequency range, the curves and targets together fix the dB range, and
 * two lambdas turn frequency and level into pixel positions that the later drawing steps share.
 * SVG paints in document order, so the background and grid come first, then axis labels, frame,
 * crossovers, curves and targets on top.
 */
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvane::cli {

namespace {

// In SVG user units. The margins leave a plot area 600 wide (800 - 70 - 130) and 370 high (480 -
// 50 - 60); the wide right margin holds the legend.
constexpr double kWidth = 800, kHeight = 480;
constexpr double kLeft = 70, kRight = 130, kTop = 50, kBottom = 60;

// Makes caller text fit for XML content. It works character by character from the input, so the
// ampersand of a replacement is not escaped a second time.
std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// One decimal is a tenth of a unit, enough for coordinates; whole numbers keep the decimal too, so
// 800 becomes "800.0".
std::string num(double v) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// %g drops trailing zeros: 50 gives "50", 1000 gives "1k" and 2500 gives "2.5k".
std::string freq_label(double f) {
    char buf[32];
    if (f >= 1000) {
        (void)std::snprintf(buf, sizeof buf, "%gk", f / 1000);
    } else {
        (void)std::snprintf(buf, sizeof buf, "%g", f);
    }
    return buf;
}

}  // namespace

// Points must be in ascending order of frequency, since the first and last are taken as the ends
// of the axis, and frequencies must be above zero for the logarithm. No points gives an empty
// string, not an empty chart.
std::string response_svg(const std::vector<response_point> &points, const std::string &title,
                         const std::string &subtitle, const chart_marks &marks) {
    if (points.empty()) return {};
    const double f0 = points.front().freq_hz;
    const double f1 = points.back().freq_hz;
    const double lf0 = std::log10(f0);
    // With a single point f1 equals f0; the 1 percent margin keeps lf1 above lf0, so x() does not
    // divide by zero.
    const double lf1 = std::log10(std::max(f1, f0 * 1.01));

    // dB range: every finite value of every curve and every target, rounded
    // out to 6 dB.
    double hi = -HUGE_VAL;
    double lo = HUGE_VAL;
    const auto fit = [&](double v) {
        if (std::isfinite(v)) {
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
    };
    for (const auto &p : points) {
        for (double v : {p.low_db, p.mid_db, p.high_db, p.total_db}) fit(v);
    }
    // Targets widen the range as well, so a circle at a finite level falls within the plot's
    // height.
    for (const auto &t : marks.targets) fit(t.level_db);
    // Still inverted when no value was finite; 0 dB for both then gives an axis from -6 to 6.
    if (hi < lo) hi = lo = 0;
    // The extra 1 dB keeps a peak off the frame: 5.5 gives 12 rather than 6.
    double top = std::ceil((hi + 1.0) / 6.0) * 6.0;
    double bottom = std::floor((lo - 1.0) / 6.0) * 6.0;
    // A flat curve at 2 dB gives 6 and 0, too narrow to read, so the bottom moves down to -6.
    if (top - bottom < 12) bottom = top - 12;

    const double pw = kWidth - kLeft - kRight;
    const double ph = kHeight - kTop - kBottom;
    const auto x = [&](double f) { return kLeft + (std::log10(f) - lf0) / (lf1 - lf0) * pw; };
    // SVG's y grows downward, so the highest level maps to kTop and the lowest to kTop + ph.
    const auto y = [&](double db) { return kTop + (top - db) / (top - bottom) * ph; };

    std::string s;
    s += R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + num(kWidth) + "\" height=\"" + num(kHeight) +
         "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + num(kWidth / 2) + R"(" y="20" text-anchor="middle" font-size="15">)" + escape(title) +
         "</text>\n";
    s += "<text x=\"" + num(kWidth / 2) + R"(" y="38" text-anchor="middle" fill="#444">)" + escape(subtitle) +
         "</text>\n";
    s += R"(<clipPath id="plot"><rect x=")" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(pw) +
         "\" height=\"" + num(ph) + "\"/></clipPath>\n";

    // Grid and axis labels.
    s += "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    // Labels are gathered apart and added after the grid group closes, or the text would inherit
    // the group's grey stroke.
    std::string labels;
    // Starts at the power of ten at or below f0. From 20 Hz that is 10, whose own line is skipped
    // while 20 and 50 are drawn.
    double decade = std::pow(10.0, std::floor(lf0));
    while (decade <= f1) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double f = decade * m;
            // The 0.1 percent slack keeps a line that belongs exactly on an end of the axis
            // despite rounding.
            if (f < f0 * 0.999 || f > f1 * 1.001) continue;
            s += "<line x1=\"" + num(x(f)) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(x(f)) + "\" y2=\"" +
                 num(kTop + ph) + "\"/>\n";
            labels += "<text x=\"" + num(x(f)) + "\" y=\"" + num(kTop + ph + 18) +
                      R"(" text-anchor="middle">)" + freq_label(f) + "</text>\n";
        }
        decade *= 10;
    }
    // About eight to twelve level lines, 6 dB apart or a multiple of 6.
    const double step = 6.0 * std::max(1.0, std::ceil((top - bottom) / 6.0 / 10.0));
    // Lines count up from the bottom, not from 0 dB. A range of -66 to 6 has a step of 12, so it
    // gets -6 and 6 but no line at 0.
    double db = bottom;
    while (db <= top + 1e-9) {
        // The 0 dB line, when the steps land on it, carries its own darker stroke, which overrides
        // the group's.
        s += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(y(db)) + "\" x2=\"" + num(kLeft + pw) +
             "\" y2=\"" + num(y(db)) + (std::fabs(db) < 1e-9 ? "\" stroke=\"#999" : "") + "\"/>\n";
        // Levels here are whole multiples of 6, so cutting the last two characters turns "-12.0"
        // into "-12".
        labels += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(y(db) + 4) + R"(" text-anchor="end">)" +
                  num(db).substr(0, num(db).size() - 2) + "</text>\n";
        db += step;
    }
    s += "</g>\n" + labels;
    s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(pw) + "\" height=\"" +
         num(ph) + "\" fill=\"none\" stroke=\"#444\"/>\n";
    s += "<text x=\"" + num(kLeft + pw / 2) + "\" y=\"" + num(kHeight - 16) +
         "\" text-anchor=\"middle\">frequency (Hz)</text>\n";
    s += "<text transform=\"translate(20 " + num(kTop + ph / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">level (dB)</text>\n";

    // Crossovers: dashed lines, labelled inside the top edge.
    for (double f : marks.crossovers_hz) {
        // Written as a negated range test so that NaN is skipped too.
        if (!(f >= f0 && f <= f1)) continue;
        s += "<line x1=\"" + num(x(f)) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(x(f)) + "\" y2=\"" +
             num(kTop + ph) + "\" stroke=\"#888\" stroke-dasharray=\"5 4\"/>\n";
        s += "<text x=\"" + num(x(f) + 4) + "\" y=\"" + num(kTop + 14) + R"(" fill="#666">)" + freq_label(f) +
             " Hz</text>\n";
    }

    // The curves; a band with no output at all is drawn at the floor.
    const struct {
        const char *name;
        const char *color;
        // A pointer to member lets one loop draw all four curves from the same points.
        double response_point::*field;
        double width;
    } series[] = {{"low", "#1f77b4", &response_point::low_db, 2},
                  {"mid", "#2ca02c", &response_point::mid_db, 2},
                  {"high", "#d62728", &response_point::high_db, 2},
                  {"total", "#000000", &response_point::total_db, 3}};
    int row = 0;
    for (const auto &ser : series) {
        std::string pts;
        for (const auto &p : points) {
            double v = p.*(ser.field);
            // An infinity or NaN printed into the points list would not be a valid coordinate.
            if (!std::isfinite(v)) v = bottom;
            pts += num(x(p.freq_hz)) + "," + num(y(v)) + " ";
        }
        s += "<polyline clip-path=\"url(#plot)\" fill=\"none\" stroke=\"" + std::string(ser.color) +
             "\" stroke-width=\"" + num(ser.width) + R"(" stroke-linejoin="round" points=")" + pts + "\"/>\n";
        // Legend rows are 22 apart; row ends at the number of curves, which puts the target entry
        // on the next free row.
        const double ly = kTop + 14 + 22 * row++;
        const double lx = kLeft + pw + 16;
        s += "<line x1=\"" + num(lx) + "\" y1=\"" + num(ly) + "\" x2=\"" + num(lx + 28) + "\" y2=\"" +
             num(ly) + "\" stroke=\"" + ser.color + "\" stroke-width=\"" + num(ser.width) + "\"/>\n";
        s += "<text x=\"" + num(lx + 36) + "\" y=\"" + num(ly + 4) + "\">" + ser.name + "</text>\n";
    }
    // Targets: open circles, with the legend entry below the curves'.
    for (const auto &t : marks.targets) {
        s += R"(<circle class="target" cx=")" + num(x(t.freq_hz)) + "\" cy=\"" + num(y(t.level_db)) +
             "\" r=\"6\" fill=\"none\" stroke=\"#ff7f0e\" stroke-width=\"2\"/>\n";
    }
    if (!marks.targets.empty()) {
        const double ly = kTop + 14 + 22 * row;
        const double lx = kLeft + pw + 16;
        s += "<circle cx=\"" + num(lx + 14) + "\" cy=\"" + num(ly) +
             "\" r=\"6\" fill=\"none\" stroke=\"#ff7f0e\" stroke-width=\"2\"/>\n";
        s += "<text x=\"" + num(lx + 36) + "\" y=\"" + num(ly + 4) + "\">target</text>\n";
    }
    s += "</svg>\n";
    return s;
}

}  // namespace tolvane::cli
