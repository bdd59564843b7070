#include "run_one.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_set>

#include "converting_source.h"
#include "library_lock.h"
#include "pipeline.h"
#include "record.h"
#include "sink.h"

namespace tolvane::cli {

namespace {

struct formats_asked {
    int output = 0;  // OUTPUT's format, when there is an OUTPUT
    int input = 0;   // the format -t names for INPUT, or 0
};

// Everything the names and types alone decide, before any file is touched.
bool check_formats(const request &req, formats_asked &f, report &r) {
    std::string message;
    if (!req.output.empty() && !req.output_type.empty() &&
        !format_for_type(req.output_type, f.output, message))
        return fail(r, kUsageError, message);
    if (!req.output.empty() &&
        ((req.output_type.empty() && !output_format_for(req.output, f.output, message)) ||
         !choose_encoding(req.output, req.bits, req.compression, f.output, message)))
        return fail(r, kUsageError, message);
    if (!req.input_type.empty() && req.input_type != "raw" &&
        !format_for_type(req.input_type, f.input, message))
        return fail(r, kUsageError, message);
    return true;
}

// Whether opening INPUT can wait for another process: stdin, a named pipe,
// a socket or a device.
bool input_may_block(const std::string &input) {
    if (input.empty() || input == "-") return !input.empty();
    struct stat st {};
    return stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool open_input(const request &req, int input_format, std::unique_lock<std::mutex> &setup, prepared_input &in,
                report &r) {
    // Opening a pipe, or reading its header, can wait for its writer for
    // ever, and the other files must not wait behind it: a pipe opens out
    // of turn (the price: libsndfile's reason for a failed open may then be
    // another file's).
    const bool may_block = input_may_block(req.input);
    std::string error;
    if (may_block) setup.unlock();
    in.src = open_source(input_request(req), error);
    if (may_block) setup.lock();
    if (!in.src) return fail(r, kProcessingError, error);
    // A header names its format; -t only checks it.
    const stream_info &info = in.src->info();
    if (input_format != 0 && (info.format & SF_FORMAT_TYPEMASK) != (input_format & SF_FORMAT_TYPEMASK)) {
        return fail(r, kProcessingError,
                    info.name + ": not " + req.input_type + " but " + format_name(info.format) + " (see -t)");
    }
    return true;
}

// Writing OUTPUT must not replace INPUT itself with fewer bits per sample
// than it has, unless --force says so.
bool check_precision_kept(const request &req, const prepared_input &in, report &r) {
    if (req.output.empty() || req.force || !in.src || !in.src->is_file(req.output)) return true;
    const stream_info &info = in.src->info();
    const sample_precision written = precision_of(in.output_format);
    if (!(written < info.precision)) return true;
    return fail(r, kUsageError,
                info.name + ": OUTPUT is INPUT itself, and its " + precision_text(info.precision) +
                    " samples would be replaced by " + precision_text(written) +
                    " ones: use --bits to keep the precision, or --force to replace it anyway");
}

// An existing OUTPUT that may not be written (mode 444) is not replaced
// unless --force says so, as other audio tools refuse to.
bool check_output_writable(const request &req, report &r) {
    if (req.output.empty() || req.output == "-" || req.force) return true;
    struct stat st {};
    if (stat(req.output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // Root may write any file: the mode alone says it is meant to be kept.
    if ((st.st_mode & 0222) != 0 && access(req.output.c_str(), W_OK) == 0) return true;
    return fail(r, kUsageError, req.output + ": the file is read-only: use --force to replace it anyway");
}

// What the output copies of the input's metadata; ReplayGain values
// describe the loudness before equalizing and are left out, with a note.
void choose_metadata(const stream_info &info, sink_request &s, std::vector<std::string> &notes) {
    s.meta = info.meta;
    if (!s.discard && drop_replaygain(s.meta)) {
        notes.push_back(
            info.name +
            ": its ReplayGain values were not copied: equalizing changes the loudness they measure");
    }
}

// A cue sheet libFLAC's encoder refuses (a CD sheet whose tracks do not
// start on a CD frame) stops a FLAC output, unless --force leaves it out.
bool keep_cuesheet(const request &req, const stream_info &info, sink_request &s,
                   std::vector<std::string> &notes, std::string &error) {
    if ((s.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC || s.discard) return true;
    const std::string violation = illegal_cuesheet(s.meta);
    if (violation.empty()) return true;
    if (!req.force) {
        error = info.name + ": its cue sheet cannot be written to FLAC (libFLAC: " + violation +
                "): fix it, or use --force to leave it out";
        return false;
    }
    drop_cuesheets(s.meta);
    notes.push_back(info.name + ": its cue sheet was not copied (libFLAC: " + violation + ")");
    return true;
}

std::unique_ptr<sink> open_output(const request &req, const prepared_input &in,
                                  std::vector<std::string> &notes, std::string &error) {
    const stream_info &info = in.src->info();
    sink_request s;
    s.path = req.output;
    s.discard = req.null_output;
    const long_form form = fit_length(
        keep_wav_layout(in.output_format, info.format, !is_default_channel_map(info.meta.channel_map)),
        info.format, info.channels, info.frames, info.frames_exact);
    s.format = form.format;
    s.rf64_downgrade = form.downgrade;
    if (!s.discard && !fits_size_limit(req.output, s.format, info.channels, info.frames, error))
        return nullptr;
    choose_metadata(info, s, notes);
    if (!keep_cuesheet(req, info, s, notes, error)) return nullptr;
    s.rate = info.rate;
    s.channels = info.channels;
    s.frames = info.frames;
    s.original_rate = info.original_rate;
    s.compression = req.compression;
    if (s.compression < 0)
        (void)level_near_bitrate(s.format, info.rate, info.channels, info.kbps, s.compression,
                                 s.bitrate_mode);
    std::lock_guard<std::mutex> lock(library_lock());
    return open_sink(s, error);
}

bool commit_output(sink &out, std::string &error) {
    std::lock_guard<std::mutex> lock(library_lock());
    return out.commit(error);
}

void abort_output(sink &out) {
    std::lock_guard<std::mutex> lock(library_lock());
    out.abort();
}

// What the input and the output did, once the output is in place.
void finish_report(source &src, const sink &out, const equalize_totals &totals, uint64_t converted,
                   report &r) {
    source_end end = src.finish();
    r.frames_read = totals.frames_read;
    r.frames_written = totals.frames_written;
    r.clipped_converting = converted;
    r.clipped_at_limit = totals.at_limit;
    r.clipped_both = totals.clipped_both;
    r.truncated = end.truncated;
    r.notes = std::move(end.notes);
    for (const std::string &n : end.meta.not_copied) r.notes.push_back(r.input + ": " + n + "; not copied");
    for (const std::string &n : out.notes()) r.notes.push_back(n);
    const std::vector<std::string> not_kept = out.not_kept();
    const std::unordered_set<std::string> lost(not_kept.begin(), not_kept.end());
    for (const std::string &name : metadata_names(end.meta)) {
        if (lost.count(name) != 0) r.not_kept.push_back(name);
    }
}

void equalize_input(const request &req, prepared_input &in, messages &m, report &r) {
    const auto started = std::chrono::steady_clock::now();
    const stream_info &info = in.src->info();
    std::string error;
    std::vector<std::string> notes;
    std::unique_ptr<sink> out = open_output(req, in, notes, error);
    if (!out) {
        fail(r, kProcessingError, error);
        return;
    }
    if (has_more_than_16_bits(info)) {
        m.note(info.name + ": " + precision_text(info.precision) +
               " samples equalized at 16-bit precision (rounded to nearest" +
               (req.dither ? ", with TPDF dither)" : ")"));
    }
    const record_choice record = choose_record(in.settings, req.total_levels, info.rate);
    if (!record.warning.empty()) m.note("warning: " + info.name + ": " + record.warning);
    r.params = record.params;
    converting_source converted(*in.src, make_conversion(req.gain_db, req.dither, req.dither_seed));
    equalize_totals totals;
    if (!equalize(converted, r.params, in.settings.order, *out, req.progress, totals, error)) {
        abort_output(*out);
        fail(r, kProcessingError, error);
        return;
    }
    if (!commit_output(*out, error)) {
        fail(r, kProcessingError, error);
        return;
    }
    finish_report(*in.src, *out, totals, converted.clipped(), r);
    r.notes.insert(r.notes.end(), notes.begin(), notes.end());
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

bool prepare(const request &req, messages &m, prepared_input &in, report &r) {
    std::unique_lock<std::mutex> setup(library_lock());
    formats_asked formats;
    if (!check_formats(req, formats, r)) return false;
    in.output_format = formats.output;
    in.rate = req.rate;
    const bool needs_source = !req.output.empty() || req.null_output || (!req.input.empty() && !req.raw);
    if (needs_source) {
        if (!open_input(req, formats.input, setup, in, r)) return false;
        in.rate = in.src->info().rate;
    }
    // Messages about the settings name the file whose rate they meet.
    const std::string name = needs_source ? in.src->info().name + ": " : "";
    in.settings = req.settings;
    std::string note_text;
    std::string message;
    if (!tolvane::design::fit_to_rate(in.settings, req.typed, in.rate, note_text, message))
        return fail(r, kUsageError, name + message);
    if (!note_text.empty()) m.note(name + note_text);
    return check_precision_kept(req, in, r);
}

namespace {

void run_checked(const request &req, messages &m, report &r) {
    if (req.output.empty() && !req.null_output) {
        fail(r, kUsageError, "missing OUTPUT (see --help)");
        return;
    }
    if (!check_output_writable(req, r)) return;
    prepared_input in;
    if (!prepare(req, m, in, r)) return;
    const stream_info &info = in.src->info();
    r.input = info.name;
    r.output = req.output;
    r.rate = info.rate;
    r.channels = info.channels;
    r.precision = info.precision;
    r.settings = in.settings;
    r.total_levels = req.total_levels;
    r.gain_db = req.gain_db;
    equalize_input(req, in, m, r);
}

// The name a failure that is not the input's or the output's own goes by.
std::string name_for(const request &req, const report &r) {
    if (!r.input.empty()) return r.input;
    if (!req.input.empty()) return req.input;
    return req.test_signal != signal_kind::none ? "test signal" : req.output;
}

}  // namespace

report run_one(const request &req, messages &m) {
    report r;
    // The sink and the source give their files up as they are destroyed,
    // so a run that runs out of memory or threads leaves nothing behind.
    try {
        run_checked(req, m, r);
    } catch (const std::bad_alloc &) {
        const std::string name = name_for(req, r);
        r = report{};
        fail(r, kProcessingError, name + ": out of memory");
        r.out_of_memory = true;
    } catch (const std::system_error &e) {
        const std::string name = name_for(req, r);
        r = report{};
        fail(r, kProcessingError, name + ": " + e.what());
    }
    return r;
}

}  // namespace tolvane::cli
