/*
 * Draws a frequency response as one SVG text, built up by appending strings. response_svg first
 * has area_for fit the axes to the points and targets; the resulting plot_area then turns
 * frequencies and levels into page coordinates for every later step. The parts are appended from
 * back to front: background and titles, grid, crossovers, curves, targets. curves counts its
 * legend rows so that the entry for the targets lands below them.
 */
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvane::cli {

namespace {

// The margins leave a plot of 600 by 370 units: 800 - 70 - 130 and 480 - 50 - 60. The wide right
// margin holds the legend.
constexpr double kWidth = 800, kHeight = 480;
constexpr double kLeft = 70, kRight = 130, kTop = 50, kBottom = 60;

// Goes through the input once, a character at a time, so the ampersand of an entity just written
// is not escaped again.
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

// One decimal is a tenth of a page unit at this size, and it keeps long point lists short.
std::string num(double v) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// %g drops trailing zeros: 500 gives "500", 2000 gives "2k" and 1500 gives "1.5k".
std::string freq_label(double f) {
    char buf[32];
    if (f >= 1000) {
        (void)std::snprintf(buf, sizeof buf, "%gk", f / 1000);
    } else {
        (void)std::snprintf(buf, sizeof buf, "%g", f);
    }
    return buf;
}

// Where values land on the page: log frequency across, dB down.
struct plot_area {
    // Both mappings are linear once the frequency is a logarithm. With 20 Hz to 20 kHz across, 200
    // Hz is a third of the way, so x is 70 + 600 / 3 = 270. With 6 dB at the top and -18 dB at the
    // bottom, -6 dB is halfway down, so y is 50 + 185 = 235.
    double f0, f1, lf0, lf1;
    double top, bottom;  // dB at the top and bottom edges
    double pw = kWidth - kLeft - kRight;
    double ph = kHeight - kTop - kBottom;
    [[nodiscard]] double x(double f) const { return kLeft + (std::log10(f) - lf0) / (lf1 - lf0) * pw; }
    [[nodiscard]] double y(double db) const { return kTop + (top - db) / (top - bottom) * ph; }
};

// The dB range: every finite value of every curve and every target, rounded
// out to 6 dB.
plot_area area_for(const std::vector<response_point> &points, const chart_marks &marks) {
    // Needs at least one point, with the frequencies above zero and in rising order, since the
    // first and last give the ends of the axis.
    plot_area a{};
    a.f0 = points.front().freq_hz;
    a.f1 = points.back().freq_hz;
    a.lf0 = std::log10(a.f0);
    // Keeps lf1 above lf0 when all points share one frequency; x() would divide by zero otherwise.
    a.lf1 = std::log10(std::max(a.f1, a.f0 * 1.01));
    // Start the wrong way round, so that the first finite value sets both. If there is none, hi
    // stays below lo and both become 0 further down.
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
    for (const auto &t : marks.targets) fit(t.level_db);
    if (hi < lo) hi = lo = 0;
    // The extra 1 dB keeps a curve off the frame. Values from -20 to 3.2 dB give a top of 6 and a
    // bottom of -24.
    a.top = std::ceil((hi + 1.0) / 6.0) * 6.0;
    a.bottom = std::floor((lo - 1.0) / 6.0) * 6.0;
    // A flat response at 3 dB gives 6 and 0, which this widens to 6 and -6.
    if (a.top - a.bottom < 12) a.bottom = a.top - 12;
    return a;
}

std::string header(const plot_area &a, const std::string &title, const std::string &subtitle) {
    std::string s;
    s += R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + num(kWidth) + "\" height=\"" + num(kHeight) +
         "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + num(kWidth / 2) + R"(" y="20" text-anchor="middle" font-size="15">)" + escape(title) +
         "</text>\n";
    s += "<text x=\"" + num(kWidth / 2) + R"(" y="38" text-anchor="middle" fill="#444">)" + escape(subtitle) +
         "</text>\n";
    s += R"(<clipPath id="plot"><rect x=")" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(a.pw) +
         "\" height=\"" + num(a.ph) + "\"/></clipPath>\n";
    return s;
}

// Grid lines at 1, 2 and 5 of each decade and every few dB, the axis
// labels and the frame.
std::string grid(const plot_area &a) {
    std::string s = "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    // Gathered apart from the lines, because text inside the group would inherit its grey stroke.
    std::string labels;
    // The power of ten at or below the left edge: 10 for an axis from 20 Hz, whose own line is
    // then skipped as out of range.
    double decade = std::pow(10.0, std::floor(a.lf0));
    while (decade <= a.f1) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double f = decade * m;
            // The 0.1 % of slack keeps a line that belongs on the edge when rounding puts it just
            // outside.
            if (f < a.f0 * 0.999 || f > a.f1 * 1.001) continue;
            s += "<line x1=\"" + num(a.x(f)) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(a.x(f)) +
                 "\" y2=\"" + num(kTop + a.ph) + "\"/>\n";
            labels += "<text x=\"" + num(a.x(f)) + "\" y=\"" + num(kTop + a.ph + 18) +
                      R"(" text-anchor="middle">)" + freq_label(f) + "</text>\n";
        }
        decade *= 10;
    }
    // About eight to twelve level lines, 6 dB apart or a multiple of 6.
    const double step = 6.0 * std::max(1.0, std::ceil((a.top - a.bottom) / 6.0 / 10.0));
    double db = a.bottom;
    while (db <= a.top + 1e-9) {
        // For the 0 dB line the extra text closes y2 and opens a darker stroke, whose closing
        // quote is the one all lines end with.
        s += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(a.y(db)) + "\" x2=\"" + num(kLeft + a.pw) +
             "\" y2=\"" + num(a.y(db)) + (std::fabs(db) < 1e-9 ? "\" stroke=\"#999" : "") + "\"/>\n";
        // Levels are whole multiples of 6, so cutting the last two characters turns "-12.0" into
        // "-12".
        labels += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(a.y(db) + 4) + R"(" text-anchor="end">)" +
                  num(db).substr(0, num(db).size() - 2) + "</text>\n";
        db += step;
    }
    s += "</g>\n" + labels;
    s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(a.pw) + "\" height=\"" +
         num(a.ph) + "\" fill=\"none\" stroke=\"#444\"/>\n";
    s += "<text x=\"" + num(kLeft + a.pw / 2) + "\" y=\"" + num(kHeight - 16) +
         "\" text-anchor=\"middle\">frequency (Hz)</text>\n";
    // Moved first and rotated after, so the text turns about its own middle, at x 20 and half the
    // height of the plot, and reads upwards.
    s += "<text transform=\"translate(20 " + num(kTop + a.ph / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">level (dB)</text>\n";
    return s;
}

// Crossovers: dashed lines, labelled inside the top edge.
std::string crossovers(const plot_area &a, const chart_marks &marks) {
    std::string s;
    for (double f : marks.crossovers_hz) {
        // Written as a negation so that a NaN is skipped too.
        if (!(f >= a.f0 && f <= a.f1)) continue;
        s += "<line x1=\"" + num(a.x(f)) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(a.x(f)) + "\" y2=\"" +
             num(kTop + a.ph) + "\" stroke=\"#888\" stroke-dasharray=\"5 4\"/>\n";
        s += "<text x=\"" + num(a.x(f) + 4) + "\" y=\"" + num(kTop + 14) + R"(" fill="#666">)" +
             freq_label(f) + " Hz</text>\n";
    }
    return s;
}

// The curves, each with its legend entry; a band with no output at all is
// drawn at the floor. `rows` counts the legend's entries.
std::string curves(const plot_area &a, const std::vector<response_point> &points, int &rows) {
    const struct {
        const char *name;
        const char *color;
        double response_point::*field;
        double width;
    } series[] = {{"low", "#1f77b4", &response_point::low_db, 2},
                  {"mid", "#2ca02c", &response_point::mid_db, 2},
                  {"high", "#d62728", &response_point::high_db, 2},
                  {"total", "#000000", &response_point::total_db, 3}};
    std::string s;
    for (const auto &ser : series) {
        std::string pts;
        for (const auto &p : points) {
            double v = p.*(ser.field);
            // A band without output has a level of minus infinity, which is no coordinate; the
            // floor keeps the line unbroken.
            if (!std::isfinite(v)) v = a.bottom;
            pts += num(a.x(p.freq_hz)) + "," + num(a.y(v)) + " ";
        }
        s += "<polyline clip-path=\"url(#plot)\" fill=\"none\" stroke=\"" + std::string(ser.color) +
             "\" stroke-width=\"" + num(ser.width) + R"(" stroke-linejoin="round" points=")" + pts + "\"/>\n";
        // The rows are 22 units apart, at y 64, 86, 108 and 130. `rows` is 4 afterwards, which
        // puts the target entry at 152.
        const double ly = kTop + 14 + 22 * rows++;
        const double lx = kLeft + a.pw + 16;
        s += "<line x1=\"" + num(lx) + "\" y1=\"" + num(ly) + "\" x2=\"" + num(lx + 28) + "\" y2=\"" +
             num(ly) + "\" stroke=\"" + ser.color + "\" stroke-width=\"" + num(ser.width) + "\"/>\n";
        s += "<text x=\"" + num(lx + 36) + "\" y=\"" + num(ly + 4) + "\">" + ser.name + "</text>\n";
    }
    return s;
}

// Targets: open circles, with the legend entry below the curves'.
std::string targets(const plot_area &a, const chart_marks &marks, int row) {
    std::string s;
    for (const auto &t : marks.targets) {
        // The circles have no clip path. area_for has already fitted the dB range to their levels,
        // but their frequencies do not widen the axis.
        s += R"(<circle class="target" cx=")" + num(a.x(t.freq_hz)) + "\" cy=\"" + num(a.y(t.level_db)) +
             "\" r=\"6\" fill=\"none\" stroke=\"#ff7f0e\" stroke-width=\"2\"/>\n";
    }
    if (marks.targets.empty()) return s;
    const double ly = kTop + 14 + 22 * row;
    const double lx = kLeft + a.pw + 16;
    s += "<circle cx=\"" + num(lx + 14) + "\" cy=\"" + num(ly) +
         "\" r=\"6\" fill=\"none\" stroke=\"#ff7f0e\" stroke-width=\"2\"/>\n";
    s += "<text x=\"" + num(lx + 36) + "\" y=\"" + num(ly + 4) + "\">target</text>\n";
    return s;
}

}  // namespace

std::string response_svg(const std::vector<response_point> &points, const std::string &title,
                         const std::string &subtitle, const chart_marks &marks) {
    // area_for reads the first and last point, so an empty list must not reach it.
    if (points.empty()) return {};
    const plot_area a = area_for(points, marks);
    int rows = 0;
    std::string s = header(a, title, subtitle) + grid(a) + crossovers(a, marks);
    // Kept as a statement of its own: targets needs the final count in `rows`, and the operands of
    // one long sum could be evaluated in another order.
    s += curves(a, points, rows);
    return s + targets(a, marks, rows) + "</svg>\n";
}

}  // namespace tolvane::cli
