// tolvane-eq: equalizes audio files with the tolvane library, prints the
// record values for a set of settings, or measures and charts the response.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "batch.h"
#include "chart.h"
#include "design.h"
#include "levels.h"
#include "options.h"
#include "pipeline.h"
#include "process.h"
#include "progress.h"
#include "response.h"
#include "sink.h"
#include "source.h"
#include "tolvane.h"

namespace {

namespace cli = tolvane::cli;

constexpr int kUsageError = 1;
constexpr int kProcessingError = 2;

// Every message goes to stderr through here, above the line that counts
// the files while many are equalized at once.
// Its default constructor only sets member defaults; steady_clock::time_point
// is not declared noexcept but cannot throw.
cli::batch_status status;  // NOLINT(cert-err58-cpp)

int fail(int code, const std::string &message) {
    status.print("tolvane-eq: " + message + "\n");
    return code;
}

// Notes and warnings: one line each, none with --quiet.
void note(const cli::options &opt, const std::string &message) {
    if (!opt.quiet) status.print("tolvane-eq: " + message + "\n");
}

std::string db_text(double db) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%+.1f dB", db);
    return buf;
}

std::string settings_text(const cli::options &opt, int rate) {
    const tolvane::design::settings &s = opt.settings;
    char buf[160];
    (void)std::snprintf(buf, sizeof buf, "%d Hz, order %d, crossovers %g Hz / %g Hz", rate, s.order,
                        s.low_freq_hz, s.high_freq_hz);
    return std::string(buf) + (opt.total_levels ? ", total levels low " : ", low ") + db_text(s.low_gain_db) +
           ", mid " + db_text(s.mid_gain_db) + ", high " + db_text(s.high_gain_db);
}

// The record values for the options: the gains as given, or solved so the
// total response has the given levels at the band centres.
struct record_choice {
    tolvane::design::record_params params;
    std::optional<tolvane::design::solved_levels> solved;
};

record_choice choose_record(const cli::options &opt, int rate) {
    namespace d = tolvane::design;
    if (!opt.total_levels) return {d::design(opt.settings, rate), std::nullopt};
    d::solved_levels solved = d::solve_levels(opt.settings, rate);
    if (!solved.ok) {
        double off = 0;
        for (int i = 0; i < 3; ++i)
            off = std::max(off, std::fabs(solved.reached_db[i] - solved.target_db[i]));
        char buf[48];
        (void)std::snprintf(buf, sizeof buf, "%.2f dB", off);
        note(opt,
             std::string("warning: no band gains put the total at these levels; the closest miss by up to ") +
                 buf + " (see --print-params)");
    }
    return {solved.record, solved};
}

// "#" lines under --print-params and --response: where the levels were
// asked and what the record values reach there.
void print_solved(const tolvane::design::solved_levels &solved) {
    static const char *const bands[] = {"low", "mid", "high"};
    std::printf("# total levels at the band centres, asked and reached:\n");
    for (int i = 0; i < 3; ++i) {
        // Levels that round to zero print as +0.00, never -0.00.
        const auto level = [](double db) { return std::fabs(db) < 0.005 ? 0.0 : db; };
        std::printf("#   %s %9.1f Hz: asked %+7.2f dB, reached %+7.2f dB\n", bands[i], solved.freq_hz[i],
                    level(solved.target_db[i]), level(solved.reached_db[i]));
    }
    std::printf("# solved band gains:");
    for (int i = 0; i < 3; ++i) {
        const double g = solved.gain[i];
        std::printf(" %s %.5f", bands[i], g);
        if (g != 0) std::printf(" (%+.2f dB%s)", 20.0 * std::log10(std::fabs(g)), g < 0 ? ", inverted" : "");
        std::printf(i < 2 ? "," : "\n");
    }
    if (!solved.ok) std::printf("# these levels cannot all be reached: the gains above come closest\n");
}

int print_response(const cli::options &opt, int rate) {
    const record_choice record = choose_record(opt, rate);
    std::vector<double> extra;
    cli::chart_marks marks;
    marks.crossovers_hz = {opt.settings.low_freq_hz, opt.settings.high_freq_hz};
    if (record.solved) {
        extra.assign(record.solved->freq_hz.begin(), record.solved->freq_hz.end());
        for (int i = 0; i < 3; ++i)
            marks.targets.push_back({record.solved->freq_hz[i], record.solved->target_db[i]});
    }
    const auto points = cli::measure_response(opt.settings, record.params, rate, extra);
    std::printf("# tolvane-eq response: %s\n", settings_text(opt, rate).c_str());
    if (record.solved) print_solved(*record.solved);
    std::printf("%10s %8s %8s %8s %8s\n", "freq_hz", "low_db", "mid_db", "high_db", "total_db");
    for (const auto &p : points) {
        std::printf("%10.1f", p.freq_hz);
        for (double v : {p.low_db, p.mid_db, p.high_db, p.total_db}) {
            if (std::isfinite(v)) {
                std::printf(" %8.2f", v);
            } else {
                std::printf(" %8s", "-inf");
            }
        }
        std::printf("\n");
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(kProcessingError, "cannot write to stdout");
    if (!opt.plot_path.empty()) {
        std::string error;
        const std::string svg =
            cli::response_svg(points, "tolvane-eq: measured response", settings_text(opt, rate), marks);
        if (!cli::write_file_atomically(opt.plot_path, svg, error)) {
            return fail(kProcessingError, error);
        }
    }
    return 0;
}

// One line after the run, like sox's "clipped N samples", so a level
// problem is never silent.
void report_clipping(const cli::options &opt, const cli::source &src, uint64_t at_clamp) {
    const uint64_t converted = src.conv.clipped;
    const uint64_t total = converted + at_clamp;
    if (total == 0) return;
    const std::string converting = "converting to 16 bits";
    const std::string limit = "at the equalizer's +-32700 limit";
    std::string where;
    if (converted && at_clamp) {
        where = " (" + std::to_string(converted) + " " + converting + ", " + std::to_string(at_clamp) + " " +
                limit + ")";
    } else {
        where = " " + (converted ? converting : limit);
    }
    note(opt, "warning: " + src.name + ": " + std::to_string(total) + (total == 1 ? " sample" : " samples") +
                  " clipped" + where + "; make headroom with --gain, e.g. --gain -6");
}

// What -v prints once the run is over, in one write so the lines of files
// equalized at once do not mix.
void print_summary(const cli::options &opt, const cli::source &src, const tolvane::design::record_params &p,
                   int64_t frames, uint64_t clipped, double seconds) {
    const double length = src.rate > 0 ? static_cast<double>(frames) / src.rate : 0.0;
    char buf[256];
    std::string text = "tolvane-eq: " + src.name + " -> " + (opt.null_output ? "(null)" : opt.output) + "\n";
    text += "tolvane-eq:   settings: " + settings_text(opt, src.rate) + "\n";
    (void)std::snprintf(
        buf, sizeof buf, "tolvane-eq:   record: lowcoef=%d highcoef=%d lowgain=%d midgain=%d highgain=%d\n",
        static_cast<int>(p.lowcoef), static_cast<int>(p.highcoef), static_cast<int>(p.lowgain),
        static_cast<int>(p.midgain), static_cast<int>(p.highgain));
    text += buf;
    (void)std::snprintf(buf, sizeof buf, "tolvane-eq:   frames: %lld (%d channels, %.3f s of audio)\n",
                        static_cast<long long>(frames), src.channels, length);
    text += buf;
    text += "tolvane-eq:   precision: " + cli::precision_text(src.precision) +
            " in, 16-bit through the equalizer\n";
    text += "tolvane-eq:   clipped: " + std::to_string(clipped) + " samples\n";
    (void)std::snprintf(buf, sizeof buf, "tolvane-eq:   time: %.3f s", seconds);
    text += buf;
    if (seconds > 0 && length > 0) {
        (void)std::snprintf(buf, sizeof buf, " (%.0fx real time)", length / seconds);
        text += buf;
    }
    text += "\n";
    status.print(text);
}

// Files equalized at once take turns at opening and closing: libsndfile
// keeps the reason an open failed, and its format queries, in one place for
// the whole process, and the output layer keeps one temporary name for its
// signal handlers to remove.
std::mutex library_setup;

bool open_output(const cli::sink_request &request, cli::sink &out, std::string &error) {
    std::lock_guard<std::mutex> lock(library_setup);
    return cli::open_sink(request, out, error);
}
bool commit_output(cli::sink &out, std::string &error) {
    std::lock_guard<std::mutex> lock(library_setup);
    return cli::commit_sink(out, error);
}
void abort_output(cli::sink &out) {
    std::lock_guard<std::mutex> lock(library_setup);
    cli::abort_sink(out);
}

int equalize(const cli::options &opt, cli::source &src, int output_format, bool show_progress) {
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    cli::sink out;
    cli::sink_request request;
    request.path = opt.output;
    request.format =
        cli::keep_wav_layout(output_format, src.format, !cli::is_default_channel_map(src.meta.channel_map));
    request.meta = src.meta;
    request.rate = src.rate;
    request.channels = src.channels;
    request.compression = opt.compression;
    if (!opt.null_output && !open_output(request, out, error)) {
        return fail(kProcessingError, error);
    }

    if (cli::has_more_than_16_bits(src)) {
        note(opt, src.name + ": " + cli::precision_text(src.precision) +
                      " samples equalized at 16-bit precision (rounded to nearest" +
                      (opt.dither ? ", with TPDF dither)" : ")"));
    }
    const auto params = choose_record(opt, src.rate).params;
    cli::equalizer eq = cli::make_equalizer(params, src.channels, opt.settings.order);
    const auto channels = static_cast<size_t>(src.channels);
    const long block = std::max<long>(64, 65536 / src.channels);
    std::vector<int16_t> buffer(static_cast<size_t>(block) * channels);

    // The output lags by order - 1 frames: drop that many from the start and
    // push as many frames of silence through at the end, so the output is
    // aligned with the input and just as long.
    int64_t skip = cli::latency_frames(eq);
    int64_t written = 0;
    const auto emit = [&](const int16_t *p, long n, std::string &why) {
        const long drop = static_cast<long>(std::min<int64_t>(skip, n));
        skip -= drop;
        written += n - drop;
        return n == drop || opt.null_output ||
               cli::write_frames(out, p + static_cast<size_t>(drop) * channels, n - drop, why);
    };

    uint64_t at_clamp = 0;
    cli::progress_bar bar(show_progress && !opt.quiet && isatty(STDERR_FILENO), stderr, src.name, src.frames,
                          src.rate);
    bar.update(0);
    // The reader and the writer run on threads of their own, each with its
    // own message; when both fail, the reader's failure caused the other.
    std::string read_error;
    std::string write_error;
    int64_t processed = 0;
    cli::pipeline_stages stages;
    stages.read = [&](int16_t *p, long n) { return cli::read_frames(src, p, n, read_error); };
    stages.process = [&](int16_t *p, long n) {
        cli::run(eq, p, n);
        processed += n;
        bar.update(processed);
    };
    // The equalizer is the slowest stage: the clip count is the writer's.
    stages.write = [&](const int16_t *p, long n) {
        at_clamp += cli::count_at_clamp(p, static_cast<size_t>(n) * channels);
        return emit(p, n, write_error);
    };
    if (!cli::run_pipeline(stages, block, src.channels)) {
        bar.clear();
        abort_output(out);
        return fail(kProcessingError, read_error.empty() ? write_error : read_error);
    }
    bar.finish(src.frames_read);
    const long tail = cli::latency_frames(eq);
    if (tail > 0) {
        std::fill(buffer.begin(), buffer.begin() + static_cast<long>(tail * channels), int16_t{0});
        cli::run(eq, buffer.data(), tail);
        at_clamp += cli::count_at_clamp(buffer.data(), static_cast<size_t>(tail) * channels);
        if (!emit(buffer.data(), tail, error)) {
            abort_output(out);
            return fail(kProcessingError, error);
        }
    }
    if (!opt.null_output && !commit_output(out, error)) return fail(kProcessingError, error);
    if (!out.lost.empty()) {
        std::string names;
        // In the order the input holds them: strings, bext, channel map.
        for (const auto &n : cli::metadata_names(src.meta)) {
            if (std::find(out.lost.begin(), out.lost.end(), n) != out.lost.end()) {
                names += (names.empty() ? "" : ", ") + n;
            }
        }
        if (!names.empty()) {
            note(opt, "warning: " + opt.output + ": this format cannot hold the input's " + names +
                          "; not copied");
        }
    }
    if (!src.truncated.empty()) {
        note(opt, "warning: " + src.name + ": " + src.truncated + "; the " + std::to_string(src.frames_read) +
                      " frames there were equalized");
    }
    report_clipping(opt, src, at_clamp);
    // Said after the work, so a script sees the result is there.
    for (const std::string &n : src.notes) note(opt, n);
    // A cut input has had its warning already.
    if (src.frames_read == 0 && src.truncated.empty()) note(opt, src.name + ": the input holds no audio");
    if (opt.verbose) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        print_summary(opt, src, params, written, src.conv.clipped + at_clamp, took.count());
    }
    return 0;
}

// Whether writing `output_format` to `output` would replace INPUT itself
// with fewer bits per sample than it has; `message` says why and what to do.
bool replaces_with_less_precision(const cli::source &src, const std::string &output, int output_format,
                                  std::string &message) {
    struct stat in {};
    struct stat out {};
    const bool file = src.type == cli::source::kind::sndfile || src.type == cli::source::kind::flac;
    if (!file || src.io.fd < 0 || fstat(src.io.fd, &in) != 0 || stat(output.c_str(), &out) != 0 ||
        in.st_dev != out.st_dev || in.st_ino != out.st_ino) {
        return false;
    }
    const cli::sample_precision written = cli::precision_of(output_format);
    if (!(written < src.precision)) return false;
    message = src.name + ": OUTPUT is INPUT itself, and its " + cli::precision_text(src.precision) +
              " samples would be replaced by " + cli::precision_text(written) +
              " ones: use --bits to keep the precision, or --force to replace it anyway";
    return true;
}

// Whether opening INPUT can wait for another process: stdin, a named pipe,
// a socket or a device.
bool input_may_block(const std::string &input) {
    if (input.empty() || input == "-") return !input.empty();
    struct stat st {};
    return stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// One INPUT and OUTPUT, or one of the other modes.
int run_one(cli::options opt, bool show_progress) {
    std::string message;
    std::unique_lock<std::mutex> setup(library_setup);
    // Everything the command line alone decides is checked before any file
    // is touched.
    int output_format = 0;
    if (!opt.output.empty() && !opt.output_type.empty() &&
        !cli::format_for_type(opt.output_type, output_format, message)) {
        return fail(kUsageError, message);
    }
    if (!opt.output.empty() &&
        ((opt.output_type.empty() && !cli::output_format_for(opt.output, output_format, message)) ||
         !cli::choose_encoding(opt.output, opt.bits, opt.compression, output_format, message))) {
        return fail(kUsageError, message);
    }
    int input_format = 0;
    if (!opt.input_type.empty() && opt.input_type != "raw" &&
        !cli::format_for_type(opt.input_type, input_format, message)) {
        return fail(kUsageError, message);
    }
    if (!opt.plot_path.empty()) {
        const std::string &p = opt.plot_path;
        if (p.size() < 4 || p.compare(p.size() - 4, 4, ".svg") != 0) {
            return fail(kUsageError, p + ": charts are written as SVG: name the file *.svg");
        }
    }

    cli::source src;
    int rate = opt.rate;
    const bool needs_source = !opt.output.empty() || opt.null_output || (!opt.input.empty() && !opt.raw);
    if (needs_source) {
        // Opening a pipe, or reading its header, can wait for its writer for
        // ever, and the other files must not wait behind it: a pipe opens out
        // of turn (the price: libsndfile's reason for a failed open may then
        // be another file's).
        const bool may_block = input_may_block(opt.input);
        if (may_block) setup.unlock();
        const bool opened = cli::open_source(cli::input_request(opt), src, message);
        if (may_block) setup.lock();
        if (!opened) {
            cli::close_source(src);
            return fail(kProcessingError, message);
        }
        // A header names its format; -t only checks it.
        if (input_format != 0 && (src.format & SF_FORMAT_TYPEMASK) != (input_format & SF_FORMAT_TYPEMASK)) {
            cli::close_source(src);
            return fail(kProcessingError, src.name + ": not " + opt.input_type + " but " +
                                              cli::format_name(src.format) + " (see -t)");
        }
        rate = src.rate;
    }
    {
        // Messages about the settings name the file whose rate they meet.
        const std::string name = needs_source ? src.name + ": " : "";
        std::string note_text;
        if (!tolvane::design::fit_to_rate(opt.settings, opt.typed, rate, note_text, message)) {
            cli::close_source(src);
            return fail(kUsageError, name + message);
        }
        if (!note_text.empty()) note(opt, name + note_text);
    }

    if (!opt.output.empty() && !opt.force &&
        replaces_with_less_precision(src, opt.output, output_format, message)) {
        cli::close_source(src);
        return fail(kUsageError, message);
    }

    setup.unlock();
    int code = 0;
    if (opt.print_params) {
        const record_choice record = choose_record(opt, rate);
        const auto &p = record.params;
        std::printf("lowcoef=%d\nhighcoef=%d\nlowgain=%d\nmidgain=%d\nhighgain=%d\n",
                    static_cast<int>(p.lowcoef), static_cast<int>(p.highcoef), static_cast<int>(p.lowgain),
                    static_cast<int>(p.midgain), static_cast<int>(p.highgain));
        if (record.solved) print_solved(*record.solved);
        if (std::fflush(stdout) != 0) code = fail(kProcessingError, "cannot write to stdout");
    } else if (opt.response) {
        code = print_response(opt, rate);
    } else {
        code = equalize(opt, src, output_format, show_progress);
    }
    cli::close_source(src);
    return code;
}

// Several inputs: each is equalized into its own OUTPUT on a pool of
// threads. A file that fails is reported and does not stop the others.
int run_batch(const cli::options &opt) {
    std::vector<std::string> outputs;
    for (const std::string &in : opt.inputs)
        outputs.push_back(cli::batch_output(in, opt.output_dir, opt.output_pattern));
    const auto [first, second] = cli::colliding_outputs(opt.inputs, outputs);
    if (!first.empty()) {
        return fail(kUsageError, first + " and " + second + " would both be written to " +
                                     cli::batch_output(second, opt.output_dir, opt.output_pattern));
    }
    std::string message;
    for (const std::string &out : outputs) {
        int format = 0;
        if (!cli::output_format_for(out, format, message) ||
            !cli::choose_encoding(out, opt.bits, opt.compression, format, message))
            return fail(kUsageError, message);
    }
    if (!opt.output_dir.empty() && !cli::make_output_folder(opt.output_dir, message))
        return fail(kProcessingError, message);

    std::vector<int> codes(opt.inputs.size(), 0);
    status.start(!opt.quiet && isatty(STDERR_FILENO), stderr, opt.inputs.size());
    cli::run_jobs(opt.inputs.size(), opt.jobs, [&](size_t i) {
        cli::options one = opt;
        one.inputs.clear();
        one.input = opt.inputs[i];
        one.output = outputs[i];
        codes[i] = run_one(one, false);
        status.file_done();
    });
    status.finish();
    std::string failed;
    size_t count = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 0) continue;
        failed += (count++ ? ", " : "") + opt.inputs[i];
    }
    if (count == 0) return 0;
    return fail(kProcessingError,
                std::to_string(count) + " of " + std::to_string(codes.size()) + " files failed: " + failed);
}

int run(int argc, char **argv) {
    cli::options opt;
    std::string message;
    switch (cli::parse(argc, argv, opt, message)) {
        case cli::parse_result::help: (void)std::fputs(cli::usage(), stdout); return 0;
        case cli::parse_result::version:
            std::printf("tolvane-eq %s (%s)\n", TOLVANE_VERSION_STRING, sf_version_string());
            return 0;
        case cli::parse_result::error: return fail(kUsageError, message);
        case cli::parse_result::run: break;
    }
    return opt.inputs.empty() ? run_one(opt, true) : run_batch(opt);
}

}  // namespace

int main(int argc, char **argv) {
    cli::install_cleanup_handlers();
    return run(argc, argv);
}
