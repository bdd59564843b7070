/*
 * Holds the constant table of options and the rules between them, with the handlers that turn an
 * option's text into fields of the options. A handler reads its value from parse_state, checks it
 * and writes through the state's reference to the options; on a bad value it leaves a message in
 * the state's error and returns false. The small parsers are stacked: is_decimal decides the
 * syntax, parse_number converts, and the level, frequency and rate parsers add units and ranges.
 * The parser in options.cpp walks the rows and calls their handlers, so it needs no code per
 * option.
 */
#include "option_table.h"

#include "batch.h"
#include "channels.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tolvane::cli {

namespace {

// A plain decimal: [+-]digits[.digits][(e|E)[+-]digits]. strtod alone would
// also take hex, "inf", "nan" and leading blanks.
bool is_decimal(const std::string &s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "", "+"
    // and "." stop here.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // An exponent mark needs a digit after it: "5e" and "5e+" are refused, where strtod would
        // read the 5 and leave the rest.
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

bool parse_number(const std::string &s, double &value) {
    if (!is_decimal(s)) return false;
    value = std::strtod(s.c_str(), nullptr);
    // 1e999 has valid syntax but overflows to infinity and is refused. value has been overwritten
    // by then, so callers must not use it after false.
    return std::isfinite(value);
}

// Reads a base 10 number from lo to hi, both included. value is written only on success, so a
// refused text leaves the old number in place.
bool parse_int(const std::string &s, long lo, long hi, int &value) {
    // The length counts the sign and leading zeros: -99999999999 is the lowest text that fits,
    // well inside a 64-bit long, and 0000000000001 is refused though it means 1.
    if (s.empty() || s.size() > 12) return false;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A lone sign has no digits, and strtol would turn it into 0.
    if (i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9') return false;
    }
    const long v = std::strtol(s.c_str(), nullptr, 10);
    // The range is tested on the long, before narrowing: 4294967297 cast first would come out as 1
    // in a 32-bit int.
    if (v < lo || v > hi) return false;
    value = static_cast<int>(v);
    return true;
}

// A sample rate: a whole number of Hz, `k` allowed (44.1k).
bool parse_rate(const std::string &s, int &rate) {
    double hz = 0;
    if (!parse_frequency(s, hz)) return false;
    // Checked before the cast, so the int cannot overflow. 44.1k arrives as 44100 and passes;
    // plain 44.1 is not whole and fails, as does 0, which options.cpp reads as "no rate given".
    if (hz < 1.0 || hz > 1000000.0 || hz != std::floor(hz)) return false;
    rate = static_cast<int>(hz);
    return true;
}

// Removes `unit` from the end of s, ignoring case; true when it was there.
bool strip_unit(std::string &s, const char *unit) {
    const size_t n = std::strlen(unit);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        // Only s is lowered, so unit has to be in lower case. The cast is needed because tolower
        // takes no negative character code, which a plain char can hold.
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != unit[i]) return false;
    }
    // Reached only after a full match, so a partial one leaves s whole. The unit may be all there
    // was: "dB" leaves an empty string, which parse_number then refuses.
    s.resize(s.size() - n);
    return true;
}

// A level in dB: a decimal, optionally followed by "dB" in any case.
bool parse_level(const std::string &text, double &db) {
    std::string s = text;
    // The result is ignored because the unit is optional. A blank before it stays: "-3 dB" becomes
    // "-3 " and is_decimal refuses it.
    strip_unit(s, "db");
    return parse_number(s, db);
}

// "bad value 'V' for --NAME: WHY"; false, for `return bad(...)`.
bool bad(parse_state &s, const std::string &why) {
    // parser::apply puts the long name in s.name even when the short one was typed, so -j 0 is
    // reported as a bad value for --jobs.
    s.error = "bad value '" + s.value + "' for " + s.name + ": " + why;
    return false;
}

// ---------------------------------------------------------------- handlers

bool set_frequency(parse_state &s, double &hz, bool &typed) {
    if (!parse_frequency(s.value, hz))
        return bad(s, "expected a frequency in Hz such as 880, 300Hz, 5k or 5kHz");
    // Set only after a good value, so a crossover typed as its default can still be told from one
    // never given.
    typed = true;
    return true;
}

bool set_band_gain(parse_state &s, double &db) {
    if (!parse_level(s.value, db)) return bad(s, "expected a level in dB such as -6, 3.5 or -3dB");
    // A level can read well and still be too high for scaled_gain. db already holds it by then;
    // the false return ends the parse with an error.
    if (!tolvane::design::scaled_gain(db))
        return bad(s, "the gain does not fit in 32 bits (at most about +86.6 dB)");
    return true;
}

bool set_order(parse_state &s) {
    // bad returns false, so the || yields the handler's result: true from parse_int, or false with
    // the message filled in.
    return parse_int(s.value, 1, 4, s.out.settings.order) || bad(s, "the order must be 1, 2, 3 or 4");
}

bool set_gain(parse_state &s) {
    // A reference into the options: a refused level such as 121 is already stored there when bad
    // is called, so the options are not to be used after a failed parse.
    double &db = s.out.gain_db;
    if (!parse_level(s.value, db) || db < -120.0 || db > 120.0)
        return bad(s, "expected a level in dB from -120 to 120, such as -6");
    return true;
}

bool set_seed(parse_state &s) {
    // parse_int writes an int, which is why the seed stops at 2147483647. Negatives are refused,
    // so the cast to 64 bits keeps the value.
    int seed = 0;
    if (!parse_int(s.value, 0, 2147483647L, seed))
        return bad(s, "expected a whole number from 0 to 2147483647");
    s.out.dither_seed = static_cast<uint64_t>(seed);
    return true;
}

bool set_bits(parse_state &s) {
    return parse_sample_format(s.value, s.out.bits) || bad(s, "expected 16, 24, 32 or float");
}

bool set_compression(parse_state &s) {
    double &level = s.out.compression;
    if (!parse_number(s.value, level) || level < 0.0 || level > 1.0)
        return bad(s, "expected a level from 0 (least) to 1 (most compression)");
    return true;
}

// A file or folder name, which cannot be empty.
bool set_file_name(parse_state &s, std::string &field, const char *needs) {
    // --plot= hands over an empty value, which getopt_long accepts as given, so it is caught here.
    // field keeps its old text.
    if (s.value.empty()) {
        s.error = "option " + s.name + " needs " + needs;
        return false;
    }
    field = s.value;
    return true;
}

bool set_output_naming(parse_state &s, std::string &field) {
    return set_file_name(s, field, "a folder or a pattern");
}

bool set_output_pattern(parse_state &s) {
    // An empty pattern skips this test so that set_file_name reports it as missing instead.
    // out/all.wav is refused; out/{name}.wav passes.
    if (!s.value.empty() && s.value.find("{name}") == std::string::npos)
        return bad(s, "the pattern needs {name}, or every input would get the same OUTPUT");
    if (const std::string word = unknown_placeholder(s.value); !word.empty())
        return bad(s, "unknown placeholder " + word + " (use {dir}, {name} and {ext})");
    return set_output_naming(s, s.out.output_pattern);
}

bool set_jobs(parse_state &s) {
    return parse_int(s.value, 1, 1024, s.out.jobs) || bad(s, "expected a number of threads from 1 to 1024");
}

bool set_files_from(parse_state &s) {
    return set_file_name(s, s.out.files_from, "a file name, or - for stdin");
}

bool set_plot(parse_state &s) { return set_file_name(s, s.out.plot_path, "a file name"); }

// -t names the type of the file that follows it.
bool set_type(parse_state &s) {
    std::string type = s.value;
    // Lower case makes -t RAW equal to the "raw" that assign_files compares with.
    for (char &c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A dot or slash means a file name stands where the type should, as in -t out.wav. Other words
    // pass: no list of types is consulted here.
    if (type.empty() || type.find_first_of("./") != std::string::npos)
        return bad(s, "expected a file type such as wav, flac, au, ogg or raw");
    // Kept for parser::add_file, which hands it to the next file and clears it. A second -t before
    // that file replaces the first.
    s.pending_type = type;
    return true;
}

bool set_rate(parse_state &s) {
    return parse_rate(s.value, s.out.rate) || bad(s, "expected a whole number of Hz such as 48000");
}

bool set_channels(parse_state &s) {
    return parse_int(s.value, 1, pcm::kMaxChannels, s.out.channels) ||
           bad(s, "expected a channel count from 1 to " + std::to_string(pcm::kMaxChannels));
}

bool set_test_signal(parse_state &s) {
    if (s.value == "noise") {
        s.out.test_signal = signal_kind::noise;
    } else if (s.value == "sweep") {
        s.out.test_signal = signal_kind::sweep;
    } else {
        return bad(s, "expected noise or sweep");
    }
    return true;
}

bool set_seconds(parse_state &s) {
    double &seconds = s.out.seconds;
    // The first comparison also stops a value too small for a double: 1e-400 is a valid decimal
    // that becomes 0.
    if (!parse_number(s.value, seconds) || !(seconds > 0.0) || seconds > 86400.0)
        return bad(s, "expected a length in seconds, more than 0 and at most 86400");
    return true;
}

// The modes that process audio. An option limited to these fails check_modes under --print-params
// or --response.
constexpr unsigned kAnyFile = mode_equalize | mode_equalize_raw | mode_test_signal | mode_batch;
constexpr unsigned kNotBatch = all_modes & ~mode_batch;
// mode_print_file is left out because INPUT itself gives the rate there, so --rate 48000
// --print-params in.wav is refused.
constexpr unsigned kRateGiven = mode_equalize_raw | mode_test_signal | mode_print_raw | mode_print_rate;
constexpr const char *kRateMisplaced =
    "--rate and --channels apply only to --raw input, --test-signal or no INPUT";

using hs = help_section;

constexpr const char *kFilesFromMisplaced = "--files-from needs --output-dir or --output-pattern";

// The field is a template argument rather than a parameter, so each instance has the plain
// option_handler signature that a table row can hold.
template <bool request::*Flag>
bool flag(parse_state &s) {
    s.out.*Flag = true;
    return true;
}

// A member pointer's type names the class that declares the field, so &options::quiet does not fit
// the template above and needs this one.
template <bool options::*Flag>
bool option_flag(parse_state &s) {
    s.out.*Flag = true;
    return true;
}

// Returns true, since nothing is wrong; the changed result is what makes read_arguments stop, so
// arguments after --help are not looked at.
bool help(parse_state &s) {
    s.result = parse_result::help;
    return true;
}

bool version(parse_state &s) {
    s.result = parse_result::version;
    return true;
}

// In the order --help lists them.
constexpr option_row kOptions[] = {

    {"low-freq", 0, "HZ", hs::settings, "low/mid crossover (default 880; 5k means 5000)", all_modes, nullptr,
     false,
     [](parse_state &s) { return set_frequency(s, s.out.settings.low_freq_hz, s.out.typed.low_freq); }},
    {"high-freq", 0, "HZ", hs::settings, "mid/high crossover (default 5000)", all_modes, nullptr, false,
     [](parse_state &s) { return set_frequency(s, s.out.settings.high_freq_hz, s.out.typed.high_freq); }},
    {"low-gain", 0, "DB", hs::settings, "low band level (default 0)", all_modes, nullptr, false,
     [](parse_state &s) { return set_band_gain(s, s.out.settings.low_gain_db); }},
    {"mid-gain", 0, "DB", hs::settings, "mid band level (default 0)", all_modes, nullptr, false,
     [](parse_state &s) { return set_band_gain(s, s.out.settings.mid_gain_db); }},
    {"high-gain", 0, "DB", hs::settings, "high band level (default 0)", all_modes, nullptr, false,
     [](parse_state &s) { return set_band_gain(s, s.out.settings.high_gain_db); }},
    {"order", 0, "N", hs::settings, "filter order 1-4 (default 2)", all_modes, nullptr, false, set_order},
    {"total-levels", 0, nullptr, hs::settings,
     "the three gains are levels of the total response at the\n"
     "centre of each band; the band gains are solved for them",
     all_modes, nullptr, false, flag<&request::total_levels>},

    {"gain", 0, "DB", hs::precision,
     "input gain before the conversion to 16 bits (default 0);\n"
     "lower it when the tool reports clipped samples",
     kAnyFile, nullptr, true, set_gain},
    {"dither", 0, nullptr, hs::precision, "add TPDF dither where samples are rounded to 16 bits", kAnyFile,
     nullptr, true, flag<&request::dither>},
    {"seed", 0, "N", hs::precision, "seed of the dither, for a repeatable run (default 1)", kAnyFile, nullptr,
     true, set_seed},

    {"bits", 0, "16|24|32|float", hs::output,
     "output sample format (default 16, the precision of\n"
     "the result)",
     kAnyFile, nullptr, true, set_bits},
    {"compression", 0, "L", hs::output, "0 (least) to 1 (most): FLAC level, Vorbis/Opus/MP3 size", kAnyFile,
     nullptr, true, set_compression},
    {"force", 0, nullptr, hs::output,
     "replace a read-only OUTPUT, or INPUT with fewer bits per\n"
     "sample than it has; leave out a cue sheet FLAC cannot hold",
     kAnyFile, nullptr, true, flag<&request::force>},
    {"allow-truncated", 0, nullptr, hs::output,
     "equalize the frames a cut or damaged file holds (with a\n"
     "warning) instead of failing",
     kAnyFile, nullptr, true, flag<&request::allow_truncated>},

    {"output-dir", 'o', "DIR", hs::batch, "write each INPUT to DIR (made if missing) under its own name",
     mode_batch, nullptr, false, [](parse_state &s) { return set_output_naming(s, s.out.output_dir); }},
    {"output-pattern", 0, "PATTERN", hs::batch,
     "write each INPUT to PATTERN, in which {dir}, {name} and\n"
     "{ext} stand for INPUT's folder, name and extension",
     mode_batch, nullptr, false, set_output_pattern},
    {"jobs", 'j', "N", hs::batch,
     "files equalized at once (default: one per core); a file\n"
     "that fails is reported and the others are still done",
     mode_batch, "--jobs needs several inputs: give --output-dir or --output-pattern", false, set_jobs},
    {"files-from", 0, "FILE", hs::batch,
     "also equalize the files FILE names ('-': stdin), one a\n"
     "line, or each ended by a NUL byte with -0",
     mode_batch, kFilesFromMisplaced, false, set_files_from},
    {"nul-separated", '0', nullptr, hs::batch, "the names of --files-from end with NUL bytes (find -print0)",
     mode_batch, kFilesFromMisplaced, false, option_flag<&options::files_from_nul>},

    {"print-params", 0, nullptr, hs::modes, "print the record values for these settings and exit", all_modes,
     nullptr, false, option_flag<&options::print_params>},
    {"response", 0, nullptr, hs::modes, "measure and print the response of each band and the total",
     all_modes, nullptr, false, option_flag<&options::response>},
    {"plot", 0, "FILE", hs::modes, "with --response: also draw it as an SVG chart", all_modes, nullptr, false,
     set_plot},
    {"type", 't', "TYPE", hs::modes,
     "the type of the file after it: OUTPUT's format where its\n"
     "name gives none (-t flac -), or raw for INPUT",
     kNotBatch, "-t cannot be used with --output-dir or --output-pattern: OUTPUT names follow INPUT's", false,
     set_type},
    {"raw", 0, nullptr, hs::modes,
     "INPUT and OUTPUT are headerless signed 16-bit little-endian\n"
     "samples; needs --rate and --channels",
     all_modes, nullptr, false, flag<&request::raw>},
    {"rate", 0, "HZ", hs::modes,
     "sample rate for --raw, --print-params and --response (no\n"
     "default) and --test-signal (default 44100)",
     kRateGiven, kRateMisplaced, false, set_rate},
    {"channels", 0, "N", hs::modes,
     "channel count for --raw (no default) and --test-signal\n"
     "(default 2)",
     mode_equalize_raw | mode_test_signal | mode_print_raw,
     "--channels applies only to --raw and --test-signal", false, set_channels},
    {"test-signal", 0, "KIND", hs::modes, "generate noise or a sweep instead of reading INPUT", all_modes,
     nullptr, false, set_test_signal},
    {"seconds", 0, "S", hs::modes, "length of the test signal (default 10)", mode_test_signal,
     "--seconds needs --test-signal", false, set_seconds},
    {"null", 'n', nullptr, hs::modes,
     "equalize INPUT (or the test signal) and write nothing: for\n"
     "the clip report; takes no OUTPUT",
     all_modes, nullptr, false, flag<&request::null_output>},
    {"quiet", 'q', nullptr, hs::modes, "no progress bar, notes or warnings", all_modes, nullptr, false,
     option_flag<&options::quiet>},
    {"verbose", 'v', nullptr, hs::modes, "print what the run did on stderr at the end", all_modes, nullptr,
     false, option_flag<&options::verbose>},
    {"help", 'h', nullptr, hs::modes, "show this help", all_modes, nullptr, false, help},
    {"version", 0, nullptr, hs::modes, "show the version", all_modes, nullptr, false, version},
};

// Names joined by '|', the form parser::given_any splits. assign_files tests the same pair in a
// literal of its own, so a change here has to be made there too.
constexpr const char *kManyFiles = "output-dir|output-pattern";

// The first broken rule gives the message, so the order matters when several are broken. Names
// must be spelled as in kOptions: a rule whose option matches no row would silently never apply.
// Rules catch what modes cannot: -0 with --output-dir is in the right mode and still lacks
// --files-from.
constexpr option_rule kRules[] = {
    {"output-dir", "output-pattern", false, "--output-dir and --output-pattern cannot be used together"},
    {"files-from", kManyFiles, true, kFilesFromMisplaced},
    {"nul-separated", "files-from", true, "-0 needs --files-from"},
    {"print-params", kManyFiles, false,
     "--print-params cannot be used with --output-dir or --output-pattern"},
    {"response", kManyFiles, false, "--response cannot be used with --output-dir or --output-pattern"},
    {"test-signal", kManyFiles, false, "--test-signal cannot be used with --output-dir or --output-pattern"},
    {"null", kManyFiles, false, "--null cannot be used with --output-dir or --output-pattern"},
    {"raw", kManyFiles, false, "--raw cannot be used with --output-dir or --output-pattern"},
    {"print-params", "response", false, "--print-params and --response cannot be used together"},
    {"plot", "response", true, "--plot needs --response"},
    {"seed", "dither", true, "--seed needs --dither"},
    {"null", "print-params|response", false, "--null cannot be used with --print-params or --response"},
    {"test-signal", "print-params|response", false,
     "--test-signal cannot be used with --print-params or --response"},
    {"raw", "test-signal", false, "--raw cannot be used with --test-signal"},
};

}  // namespace

// sizeof gives the row count because kOptions is an array here, not a pointer. The rows have
// static storage, so their addresses stay valid and can stand for the options, as parser::given
// uses them.
table<option_row> option_table() { return {kOptions, sizeof kOptions / sizeof kOptions[0]}; }

table<option_rule> option_rules() { return {kRules, sizeof kRules / sizeof kRules[0]}; }

// "hz" comes off before "k", so 5kHz goes to 5k, then 5, and gives 5 * 1000 = 5000; 300Hz has no k
// and stays 300. Sign and range are left to the caller, as parse_rate shows.
bool parse_frequency(const std::string &text, double &hz) {
    std::string s = text;
    double scale = 1.0;
    strip_unit(s, "hz");
    if (strip_unit(s, "k")) scale = 1000.0;
    double v = 0;
    if (!parse_number(s, v)) return false;
    hz = v * scale;
    // Scaling can overflow a number that was finite: 1e306k gives 1e309, past the largest double.
    return std::isfinite(hz);
}

// The match is exact and minds case, so "ord" finds nothing; refusal relies on that to answer an
// abbreviation with a suggestion.
const option_row *find_option(const std::string &name) {
    for (const option_row &row : option_table()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

}  // namespace tolvane::cli
