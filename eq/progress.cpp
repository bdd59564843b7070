/*
 * Draws the progress line for one input and the status line for a batch, each redrawn in place
 * with a carriage return and an erase to the end of the line. Lines are cut to one column less
 * than the terminal's width, since a wrapped line could not be erased this way. In both classes
 * shown_ tells whether a line is on screen, so clearing is harmless when there is none.
 * batch_status locks its mutex in each public method, while progress_bar has no lock and relies on
 * its caller to make one call at a time.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tolvane::cli {

namespace {

// m:ss (m:ss.s with tenths), or h:mm:ss past an hour.
std::string clock_text(double seconds, bool tenths) {
    // The negated test catches NaN as well as negative times; the conversions to long below need a
    // finite value.
    if (!(seconds >= 0) || !std::isfinite(seconds)) seconds = 0;
    char buf[32];
    if (seconds >= 3600) {
        const long s = std::lround(seconds);
        (void)std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else if (tenths) {
        // Counts whole tenths, cut and not rounded: 75.38 s gives 753, which splits into 1 minute,
        // 15 seconds and 3 tenths, "1:15.3".
        const long t = static_cast<long>(seconds * 10);
        (void)std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", t / 600, t / 10 % 60, t % 10);
    } else {
        const long s = static_cast<long>(seconds);
        (void)std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    }
    return buf;
}

int terminal_width(std::FILE *out) {
    winsize ws{};
    // Anything that is not a terminal, or that reports fewer than 20 columns (0 included), is
    // treated as 80 wide.
    if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

}  // namespace

std::string progress_text(const std::string &name, int64_t done, int64_t total, int rate, double elapsed,
                          int width) {
    const double position = rate > 0 ? static_cast<double>(done) / rate : 0;
    std::string tail;
    // Stays negative when the length is unknown or zero, which also rules out the bar further
    // down.
    double part = -1;
    if (total > 0) {
        // Capped because more frames may arrive than were announced; past 1 the time left would go
        // negative and the bar would overfill.
        part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        char pct[8];
        (void)std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(part * 100));
        // The time left assumes the pace so far: 10 s spent on 25 % leaves 10 * 0.75 / 0.25 = 30
        // s. At zero there is no pace to go by and no valid division, hence the "?".
        tail = std::string(" ") + pct + " " + clock_text(position, true) + "/" +
               clock_text(static_cast<double>(total) / rate, true) + " elapsed " +
               clock_text(elapsed, false) + " left " +
               (part > 0 ? clock_text(elapsed * (1 - part) / part, false) : "?");
    } else {
        tail = " " + clock_text(position, true) + " processed, elapsed " + clock_text(elapsed, false);
    }
    // The name comes first, shortened from the front (the end of a path
    // says most); a bar takes what room is left.
    const std::string prefix = "tolvane-eq: ";
    const int room = width - 1 - static_cast<int>(prefix.size() + tail.size());
    // Tries to keep 14 columns for a bar but grants a long name at least 16. With width 80 and a
    // tail of 42, room is 79 - 12 - 42 = 25: a name of 40 characters is cut to "..." and its last
    // 13, which leaves no bar, while one of 10 leaves a bar of 12.
    const int name_room = std::max(8, std::min(static_cast<int>(name.size()), std::max(16, room - 14)));
    std::string shown = name;
    if (static_cast<int>(shown.size()) > name_room)
        shown = "..." + shown.substr(shown.size() - (name_room - 3));
    std::string bar;
    // The 3 columns are the bar's leading space and its two brackets. Under 8 columns no bar is
    // drawn.
    const int bar_width = std::min(30, room - static_cast<int>(shown.size()) - 3);
    if (part >= 0 && bar_width >= 8) {
        const int filled = static_cast<int>(part * bar_width);
        bar = " [" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(bar_width - filled), '.') + "]";
    }
    std::string line = prefix + shown + bar + tail;
    // The name's guaranteed columns can still push the line past a narrow terminal, so the end is
    // cut.
    if (static_cast<int>(line.size()) > width - 1) line.resize(static_cast<size_t>(std::max(0, width - 1)));
    return line;
}

progress_bar::progress_bar(bool enabled, std::FILE *out, std::string name, int64_t total_frames, int rate)
    : enabled_(enabled),
      out_(out),
      name_(std::move(name)),
      total_(total_frames),
      rate_(rate),
      width_(enabled ? terminal_width(out) : 80),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void progress_bar::draw(int64_t done) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const std::string line = progress_text(name_, done, total_, rate_, elapsed.count(), width_);
    // Carriage return, the line, and erase whatever a longer one left.
    (void)std::fprintf(out_, "\r%s\033[K", line.c_str());
    (void)std::fflush(out_);
    shown_ = true;
}

void progress_bar::update(int64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // last_ moves only when a line is drawn, so frequent calls cannot keep postponing the next
    // redraw.
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(done);
}

void progress_bar::finish(int64_t done) {
    if (!enabled_) return;
    // Skips the time limit of update(). With a known length the larger count is drawn, so 990
    // frames of an announced 1000 still show as 100 %.
    draw(total_ > 0 ? std::max(done, total_) : done);
    clear();
}

void progress_bar::clear() {
    if (!shown_) return;
    (void)std::fprintf(out_, "\r\033[K");
    (void)std::fflush(out_);
    shown_ = false;
}

void batch_status::start(bool enabled, std::FILE *out, size_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
    out_ = out;
    total_ = total;
    done_ = 0;
    width_ = enabled ? terminal_width(out) : 80;
    start_ = std::chrono::steady_clock::now();
    if (enabled_) draw_locked();
}

// The caller must hold mutex_. It is not recursive, so locking it here as well would deadlock.
void batch_status::draw_locked() {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    // An empty batch counts as complete, which avoids dividing zero by zero.
    const double part = total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0;
    char buf[96];
    (void)std::snprintf(buf, sizeof buf, "tolvane-eq: %zu of %zu files", done_, total_);
    std::string line = buf;
    // The 32 columns are 29 for " elapsed h:mm:ss left h:mm:ss" and 3 for the bar's space and
    // brackets.
    const int bar_width = std::clamp(width_ - 1 - static_cast<int>(line.size()) - 32, 0, 30);
    if (bar_width >= 8) {
        const int filled = static_cast<int>(part * bar_width);
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(bar_width - filled), '.') + "]";
    }
    // Only finished files count, each with the same weight: 3 of 12 after 30 s predicts 90 s more.
    line += " elapsed " + clock_text(elapsed.count(), false) + " left " +
            (done_ ? clock_text(elapsed.count() * (1 - part) / part, false) : "?");
    if (static_cast<int>(line.size()) > width_ - 1) line.resize(static_cast<size_t>(std::max(0, width_ - 1)));
    (void)std::fprintf(out_, "\r%s\033[K", line.c_str());
    (void)std::fflush(out_);
    shown_ = true;
}

void batch_status::file_done() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (enabled_) draw_locked();
}

void batch_status::print(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text replaces the line and the line is drawn again below it, all under one lock. Text
    // without a final newline would be overwritten by that redraw.
    if (shown_) (void)std::fputs("\r\033[K", out_);
    (void)std::fputs(text.c_str(), out_);
    if (shown_) draw_locked();
}

void batch_status::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) {
        (void)std::fputs("\r\033[K", out_);
        (void)std::fflush(out_);
    }
    shown_ = false;
    // Keeps a later file_done() or print() from bringing the line back; only start() enables it
    // again.
    enabled_ = false;
}

}  // namespace tolvane::cli
