// The progress line tolvane-eq draws on a terminal: the input's name, how
// far it has got in time and in percent, the time taken and the time left.
#ifndef TOLVANE_EQ_PROGRESS_H
#define TOLVANE_EQ_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace tolvane::cli {

// What the line says at one moment; total_frames < 0 when the length is
// not known (a pipe), which shows the time processed so far instead.
std::string progress_text(const std::string &name, int64_t done_frames, int64_t total_frames, int rate,
                          double elapsed_seconds, int width);

class progress_bar {
public:
    // Draws nothing unless `enabled` (a terminal, no --quiet).
    progress_bar(bool enabled, std::FILE *out, std::string name, int64_t total_frames, int rate);
    ~progress_bar() { clear(); }
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;

    // Redraws at most ten times a second, and always the first time.
    void update(int64_t done_frames);
    // Shows the line complete (100 % when the length is known), then clears it.
    void finish(int64_t done_frames);
    // Removes the line, as it is, on failure.
    void clear();

private:
    void draw(int64_t done_frames);

    bool enabled_;
    bool shown_ = false;
    std::FILE *out_;
    std::string name_;
    int64_t total_;
    int rate_;
    int width_;
    std::chrono::steady_clock::time_point start_, last_;
};

// The line shown while many files are equalized at once: how many are done,
// the time taken and the time left. Messages from the files go through
// print(), which puts them above the line.
class batch_status {
public:
    void start(bool enabled, std::FILE *out, size_t total);
    void file_done();
    // Writes `text` (whole lines) to the output, keeping the line below it.
    void print(const std::string &text);
    void finish();

private:
    void draw_locked();

    std::mutex mutex_;
    bool enabled_ = false;
    bool shown_ = false;
    std::FILE *out_ = stderr;
    size_t done_ = 0, total_ = 0;
    int width_ = 80;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tolvane::cli

#endif
