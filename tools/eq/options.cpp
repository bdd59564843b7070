/*
 * Turns the command line into an options value, or into a message for the first thing wrong with
 * it. parse makes one pass over the arguments, storing flags and checked values and collecting
 * file names with the type given before each. It then checks which options may go together and
 * hands the file names out as INPUT, OUTPUT or a list of inputs. Those later checks read zero or
 * an empty string as "not given", so the value parsers must keep refusing such values where they
 * do so now. The help text is also data: suggestions for mistyped options are drawn from it.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolvane::cli {

namespace {

// A plain decimal: [+-]digits[.digits][(e|E)[+-]digits]. strtod alone would
// also take hex, "inf", "nan" and leading blanks.
bool is_decimal(const std::string &s) {
    // Walks the string once with a single index; each part moves it on only if present, and the
    // end decides whether everything was used.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // do not.
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // An exponent mark needs at least one digit after it: "5e3" passes, "5e" and "5e-" do not.
        if (exp_digits == 0) return false;
    }
    // Anything left over, even a trailing blank, makes the text invalid.
    return i == s.size();
}

bool parse_number(const std::string &s, double &value) {
    if (!is_decimal(s)) return false;
    // The syntax is already known to be good, so strtod needs no end pointer. A number too large
    // for a double, such as 1e999, becomes infinite and is refused on the next line, by which time
    // value has been overwritten.
    value = std::strtod(s.c_str(), nullptr);
    return std::isfinite(value);
}

bool parse_int(const std::string &s, long lo, long hi, int &value) {
    // Twelve characters hold the largest limit used here, 2147483647, with its sign; longer text
    // is refused before conversion, even when it is only padded with zeros.
    if (s.empty() || s.size() > 12) return false;
    // Skips one sign; a sign with nothing after it fails on the next line.
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9') return false;
    }
    const long v = std::strtol(s.c_str(), nullptr, 10);
    // The range is checked while the number is still a long, so lo and hi must themselves fit an
    // int for the cast to keep the value. On failure the caller's value is untouched.
    if (v < lo || v > hi) return false;
    value = static_cast<int>(v);
    return true;
}

// A sample rate: a whole number of Hz, `k` allowed (44.1k).
bool parse_rate(const std::string &s, int &rate) {
    double hz = 0;
    if (!parse_frequency(s, hz)) return false;
    // The limits are applied to the double, before the cast, so the result fits an int. 0.5k gives
    // 500 and passes; 44100.5 differs from its floor and is refused.
    if (hz < 1.0 || hz > 1000000.0 || hz != std::floor(hz)) return false;
    rate = static_cast<int>(hz);
    return true;
}

// Removes `unit` from the end of s, ignoring case; true when it was there.
bool strip_unit(std::string &s, const char *unit) {
    // The unit must be passed in lower case, since only the characters of s are lowered. s is
    // shortened only on a full match, so a failed call leaves it as it was.
    const size_t n = std::strlen(unit);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != unit[i]) return false;
    }
    s.resize(s.size() - n);
    return true;
}

// A level in dB: a decimal, optionally followed by "dB" in any case.
bool parse_level(const std::string &text, double &db) {
    std::string s = text;
    // The result is ignored because the unit is optional. "-3dB" leaves "-3", but "-3 dB" leaves a
    // trailing blank, which parse_number refuses.
    strip_unit(s, "db");
    return parse_number(s, db);
}

// Every long option --help names, for suggestions when a name is not one
// of them.
const std::vector<std::string> &option_names() {
    // Built on the first call and kept, so the help text is scanned once however often a name is
    // looked up. An option added to the help becomes a suggestion with no change here; one left
    // out of it is not suggested.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        const std::string text = usage();
        for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            size_t end = at + 2;
            // A name runs over lower-case letters and hyphens, so "--low-freq HZ" ends at the
            // blank and "--output-pattern)" at the bracket.
            while (end < text.size() &&
                   (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
                ++end;
            const std::string name = text.substr(at, end - at);
            // The length test drops a bare "--" and one-letter names; the search drops repeats,
            // since the help mentions options such as --raw several times.
            if (name.size() > 3 && std::find(found.begin(), found.end(), name) == found.end())
                found.push_back(name);
            // The loop step adds 2 again, so the next search starts exactly at the end of this
            // name.
            at = end - 2;
        }
        return found;
    }();
    return names;
}

// Counts the single-character insertions, deletions and replacements that turn a into b. One row
// of the usual table is enough: after round i, row[j] is the distance between the first i
// characters of a and the first j of b. Two swapped letters cost 2, as from "--gian" to "--gain".
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value for j - 1, which the loop overwrites before the next
        // column needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The three candidates are a character of a deleted, one of b inserted, and a
            // replacement, which is free when the characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The option a mistyped name most likely meant: the one it begins (when
// only one does), or the nearest within a few edits; empty when none is
// close. Case is ignored, so --Low-Gain finds --low-gain.
std::string nearest_option(const std::string &name) {
    std::string lower = name;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Any number of leading hyphens becomes exactly two, so "-gain" and "---gain" both compare as
    // "--gain". For a name of hyphens alone the search finds nothing, and min turns that into
    // erasing the whole string.
    lower.erase(0, std::min(lower.find_first_not_of('-'), lower.size()));
    lower = "--" + lower;
    std::string prefixed;
    int prefixes = 0;
    for (const std::string &o : option_names()) {
        // At least two characters after the hyphens are needed to count as a beginning. "--comp"
        // begins only --compression and is settled here; "--low" begins both --low-freq and
        // --low-gain and goes on to the distance search.
        if (lower.size() > 3 && o.compare(0, lower.size(), lower) == 0) {
            prefixed = o;
            ++prefixes;
        }
    }
    if (prefixes == 1) return prefixed;
    std::string best;
    // One more than the edits allowed, because the test below is strict. The allowance is a third
    // of the characters after the hyphens, but at least 2: "--low-gian" has 8 of them and may
    // differ by 2, a name with 12 by 4.
    size_t best_distance = std::max<size_t>(2, (lower.size() - 2) / 3) + 1;
    for (const std::string &o : option_names()) {
        const size_t d = edit_distance(lower, o);
        // On a tie the earlier option in the help text stays.
        if (d < best_distance) {
            best_distance = d;
            best = o;
        }
    }
    return best;
}

// Looks only at whether either string is filled, which works because parse refuses an empty value
// for both options.
bool batch_named(const options &o) { return !o.output_dir.empty() || !o.output_pattern.empty(); }

}  // namespace

bool parse_frequency(const std::string &text, double &hz) {
    std::string s = text;
    double scale = 1.0;
    // "hz" has to go before "k": "5kHz" becomes "5k", then "5" with a scale of 1000, giving 5000.
    // The other way round, the "k" would still be there when the number is parsed.
    strip_unit(s, "hz");
    if (strip_unit(s, "k")) scale = 1000.0;
    double v = 0;
    if (!parse_number(s, v)) return false;
    hz = v * scale;
    // Checked again after scaling, since a finite number can overflow here: 1e308k is infinite.
    // The sign is not looked at, so a caller that needs a range applies its own, as parse_rate
    // does.
    return std::isfinite(hz);
}

// option_names() scans this text for "--", so any such word in lower case here, even in running
// prose, becomes a possible suggestion. The defaults quoted are plain text and must be changed
// together with the code that sets them, such as 44100 Hz and 2 channels at the end of parse().
const char *usage() {
    return "usage: tolvane-eq [options] INPUT OUTPUT\n"
           "       tolvane-eq [options] --raw --rate HZ --channels N INPUT OUTPUT\n"
           "       tolvane-eq [options] (-o DIR | --output-pattern PATTERN) [-j N] INPUT...\n"
           "       tolvane-eq [options] --test-signal noise|sweep [--seconds S] OUTPUT\n"
           "       tolvane-eq [options] --print-params (INPUT | --rate HZ)\n"
           "       tolvane-eq [options] --response [--plot FILE.svg] (INPUT | --rate HZ)\n"
           "\n"
           "Equalizes an audio file with the tolvane three-band equalizer. INPUT may be\n"
           "any format libsndfile reads; OUTPUT's format follows its extension (.wav,\n"
           ".flac, .aiff, .ogg, ...; .raw is headerless) with 16-bit samples where the\n"
           "format has them. OUTPUT may name INPUT: it is replaced only on success.\n"
           "\n"
           "INPUT `-` reads stdin: WAV, AU, AIFF, Ogg and raw stream through a pipe, FLAC\n"
           "does not (libsndfile needs to seek in it). OUTPUT `-` writes stdout in the\n"
           "format -t names: au, flac, ogg and raw stream; wav and aiff need a file.\n"
           "\n"
           "Settings:\n"
           "  --low-freq HZ      low/mid crossover (default 880; 5k means 5000)\n"
           "  --high-freq HZ     mid/high crossover (default 5000)\n"
           "  --low-gain DB      low band level (default 0)\n"
           "  --mid-gain DB      mid band level (default 0)\n"
           "  --high-gain DB     high band level (default 0)\n"
           "  --order N          filter order 1-4 (default 2)\n"
           "  --total-levels     the three gains are levels of the total response at the\n"
           "                     centre of each band; the band gains are solved for them\n"
           "A default crossover at or above half the sample rate moves to 0.49 x the\n"
           "rate (the low one below the high one), with a note; a typed one is an error.\n"
           "Frequencies take 300, 300Hz, 5k or 5kHz, levels -3 or -3dB, in any case.\n"
           "\n"
           "Precision and level:\n"
           "  --gain DB          input gain before the conversion to 16 bits (default 0);\n"
           "                     lower it when the tool reports clipped samples\n"
           "  --dither           add TPDF dither where samples are rounded to 16 bits\n"
           "  --seed N           seed of the dither, for a repeatable run (default 1)\n"
           "The equalizer works on 16-bit samples: input with more bits (24/32-bit, float,\n"
           "lossy) is rounded to nearest, and the tool says so. Samples that clip, in that\n"
           "conversion or at the equalizer's +-32700 limit, are counted on stderr.\n"
           "\n"
           "Output:\n"
           "  --bits 16|24|32|float  output sample format (default 16, the precision of\n"
           "                     the result)\n"
           "  --compression L    0 (least) to 1 (most): FLAC level, Vorbis/Opus/MP3 size\n"
           "  --force            replace INPUT even with fewer bits per sample than it has\n"
           "  --allow-truncated  equalize the frames a cut or damaged file holds (with a\n"
           "                     warning) instead of failing\n"
           "Tags, the bext chunk and the channel layout are copied; what the output\n"
           "format cannot hold is named on stderr. When OUTPUT is a symbolic link, the\n"
           "file it points to is replaced.\n"
           "\n"
           "Many files:\n"
           "  -o, --output-dir DIR\n"
           "                     write each INPUT to DIR (made if missing) under its own name\n"
           "  --output-pattern PATTERN\n"
           "                     write each INPUT to PATTERN, in which {dir}, {name} and\n"
           "                     {ext} stand for INPUT's folder, name and extension\n"
           "  -j, --jobs N       files equalized at once (default: one per core); a file\n"
           "                     that fails is reported and the others are still done\n"
           "\n"
           "Modes and formats:\n"
           "  --print-params     print the record values for these settings and exit\n"
           "  --response         measure and print the response of each band and the total\n"
           "  --plot FILE        with --response: also draw it as an SVG chart\n"
           "  -t, --type TYPE    the type of the file after it: OUTPUT's format where its\n"
           "                     name gives none (-t flac -), or raw for INPUT\n"
           "  --raw              INPUT and OUTPUT are headerless signed 16-bit little-endian\n"
           "                     samples; needs --rate and --channels\n"
           "  --rate HZ          sample rate for --raw, --print-params and --response (no\n"
           "                     default) and --test-signal (default 44100)\n"
           "  --channels N       channel count for --raw (no default) and --test-signal\n"
           "                     (default 2)\n"
           "  --test-signal KIND\n"
           "                     generate noise or a sweep instead of reading INPUT\n"
           "  --seconds S        length of the test signal (default 10)\n"
           "  -n, --null         equalize INPUT (or the test signal) and write nothing: for\n"
           "                     the clip report; takes no OUTPUT\n"
           "  -q, --quiet        no progress bar, notes or warnings\n"
           "  -v, --verbose      print what the run did on stderr at the end\n"
           "  -h, --help         show this help\n"
           "  --version          show the version\n"
           "\n"
           "Exit status: 0 on success, 1 for a bad command line or settings, 2 when\n"
           "reading, processing or writing fails (for several inputs: when any one did).\n";
}

// Stops at the first help or version option, leaving later arguments unread, and at the first
// error, with message set and out partly filled. Callers should use out only when the result is
// parse_result::run.
parse_result parse(int argc, const char *const *argv, options &out, std::string &message) {
    std::vector<std::string> positional;
    // Kept the same length as positional, with an empty string for a file that had no -t, so one
    // index serves both.
    std::vector<std::string> positional_type;  // -t TYPE names the type of the next file
    std::string pending_type;
    int npositional = 0;
    bool seconds_given = false;
    bool seed_given = false;
    // Kept for the error message when --print-params or --response is given, where such an option
    // would have no effect.
    const char *writing_option = nullptr;  // the first option that only matters when writing audio
    bool options_done = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty string count as file names, and after "--" everything does, so a
        // file whose name starts with a hyphen can still be given.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            // A third file is accepted only once an output folder or pattern has been seen among
            // the arguments so far.
            if (npositional == 2 && !batch_named(out)) {
                message = "too many arguments: '" + arg + "'";
                return parse_result::error;
            }
            // The type goes to this file and is then cleared, so each -t covers one file only.
            positional_type.push_back(pending_type);
            pending_type.clear();
            positional.push_back(arg);
            ++npositional;
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool has_value = false;
        // Only long options are split, and at the first "=" only: "--gain=-6" gives the value
        // "-6", and "--output-dir=a=b" gives "a=b". A short form such as "-j=4" stays whole and
        // ends up as an unknown option.
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }

        // Flags.
        if (name == "-h" || name == "--help") return parse_result::help;
        if (name == "--version") return parse_result::version;
        // Stays null when the name is not a flag, and the argument then goes on to the options
        // that take a value.
        bool *flag = nullptr;
        if (name == "-q" || name == "--quiet") flag = &out.quiet;
        if (name == "-v" || name == "--verbose") flag = &out.verbose;
        if (name == "-n" || name == "--null") flag = &out.null_output;
        if (name == "--print-params") flag = &out.print_params;
        if (name == "--response") flag = &out.response;
        if (name == "--total-levels") flag = &out.total_levels;
        if (name == "--raw") flag = &out.raw;
        if (name == "--dither") flag = &out.dither;
        if (name == "--force") flag = &out.force;
        if (name == "--allow-truncated") flag = &out.allow_truncated;
        for (const char *w :
             {"--gain", "--dither", "--seed", "--bits", "--compression", "--force", "--allow-truncated"}) {
            // Noted by name before any value is checked, and only the first is kept. It covers
            // --dither and --force, which are flags, as well as options with values, so it has to
            // come before the flag branch leaves the loop.
            if (name == w && !writing_option) writing_option = w;
        }
        if (flag) {
            // Reached only for the "=" form, such as "--quiet=1"; for a flag, a separate next
            // argument is never taken as its value.
            if (has_value) {
                message = "option " + name + " takes no value";
                return parse_result::error;
            }
            *flag = true;
            continue;
        }

        // Options with a value: the next argument, even when it starts with
        // '-' (negative gains).
        static const char *const with_value[] = {"--low-freq",    "--high-freq", "--low-gain", "--mid-gain",
                                                 "--high-gain",   "--order",     "--rate",     "--channels",
                                                 "--test-signal", "--seconds",   "--plot"};
        bool known = false;
        for (const char *w : with_value) known = known || name == w;
        // Conversion to 16 bits and output encoding.
        static const char *const with_value_encoding[] = {"--gain", "--seed", "--bits", "--compression"};
        for (const char *w : with_value_encoding) known = known || name == w;
        // The short names become long ones before the second lookup, which lists only long names,
        // so without this step -t, -o and -j would be unknown. Everything after this point,
        // messages included, uses the long form.
        if (name == "-t") name = "--type";
        if (name == "-o") name = "--output-dir";
        if (name == "-j") name = "--jobs";
        for (const char *w : {"--type", "--output-dir", "--output-pattern", "--jobs"})
            known = known || name == w;
        if (!known) {
            const std::string near = nearest_option(name);
            message = "unknown option '" + name + "' (" +
                      (near.empty() ? "" : "did you mean " + near + "? ") + "see --help)";
            return parse_result::error;
        }
        // "--plot=" counts as having a value, though an empty one: it does not take the next
        // argument, and the empty string is left to the option's own check.
        if (!has_value) {
            if (i + 1 >= argc) {
                message = "option " + name + " needs a value";
                return parse_result::error;
            }
            // Advancing i here keeps the loop from reading the value again as an option or a file
            // name.
            value = argv[++i];
        }
        const std::string bad = "bad value '" + value + "' for " + name;
        auto &s = out.settings;
        if (name == "--output-dir" || name == "--output-pattern") {
            // An empty string would look to batch_named as if the option had never been given.
            if (value.empty()) {
                message = "option " + name + " needs a folder or a pattern";
                return parse_result::error;
            }
            if (name == "--output-pattern" && value.find("{name}") == std::string::npos) {
                message = bad + ": the pattern needs {name}, or every input would get the same OUTPUT";
                return parse_result::error;
            }
            (name == "--output-dir" ? out.output_dir : out.output_pattern) = value;
            continue;
        }
        if (name == "--jobs") {
            // The lowest accepted number is 1, so a jobs value of 0 can go on meaning "not given"
            // in the check further down.
            if (!parse_int(value, 1, 1024, out.jobs)) {
                message = bad + ": expected a number of threads from 1 to 1024";
                return parse_result::error;
            }
            continue;
        }
        if (name == "--type") {
            std::string type = value;
            for (char &c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A dot or a slash suggests that a file name was taken as the type, as in "-t
            // out.flac"; refusing it here gives a clearer message than an unknown format would.
            if (type.empty() || type.find_first_of("./") != std::string::npos) {
                message = bad + ": expected a file type such as wav, flac, au, ogg or raw";
                return parse_result::error;
            }
            pending_type = type;
            continue;
        }
        // Besides the value, the matching typed mark is set, which is how a crossover the user
        // chose is later told from a default one when it does not suit the sample rate.
        if (name == "--low-freq" || name == "--high-freq") {
            double hz = 0;
            if (!parse_frequency(value, hz)) {
                message = bad + ": expected a frequency in Hz such as 880, 300Hz, 5k or 5kHz";
                return parse_result::error;
            }
            (name == "--low-freq" ? s.low_freq_hz : s.high_freq_hz) = hz;
            (name == "--low-freq" ? out.typed.low_freq : out.typed.high_freq) = true;
        } else if (name == "--low-gain" || name == "--mid-gain" || name == "--high-gain") {
            double db = 0;
            if (!parse_level(value, db)) {
                message = bad + ": expected a level in dB such as -6, 3.5 or -3dB";
                return parse_result::error;
            }
            // The level is tested as a scaled gain before it is stored, so one that cannot be
            // represented is reported against the option that gave it.
            if (!tolvane::design::scaled_gain(db)) {
                message = bad + ": the gain does not fit in 32 bits (at most about +86.6 dB)";
                return parse_result::error;
            }
            (name == "--low-gain"   ? s.low_gain_db
             : name == "--mid-gain" ? s.mid_gain_db
                                    : s.high_gain_db) = db;
        } else if (name == "--order") {
            if (!parse_int(value, 1, 4, s.order)) {
                message = bad + ": the order must be 1, 2, 3 or 4";
                return parse_result::error;
            }
        } else if (name == "--rate") {
            // parse_rate accepts nothing below 1 Hz, so a rate of 0 still means that none was
            // given.
            if (!parse_rate(value, out.rate)) {
                message = bad + ": expected a whole number of Hz such as 48000";
                return parse_result::error;
            }
        } else if (name == "--channels") {
            if (!parse_int(value, 1, 1024, out.channels)) {
                message = bad + ": expected a channel count from 1 to 1024";
                return parse_result::error;
            }
        } else if (name == "--test-signal") {
            if (value == "noise") {
                out.test_signal = signal_kind::noise;
            } else if (value == "sweep") {
                out.test_signal = signal_kind::sweep;
            } else {
                message = bad + ": expected noise or sweep";
                return parse_result::error;
            }
        } else if (name == "--seconds") {
            // parse_number writes straight into out.seconds, even for a length refused here; that
            // does no harm because the error ends the parse.
            if (!parse_number(value, out.seconds) || !(out.seconds > 0.0) || out.seconds > 86400.0) {
                message = bad + ": expected a length in seconds, more than 0 and at most 86400";
                return parse_result::error;
            }
            seconds_given = true;
        } else if (name == "--gain") {
            if (!parse_level(value, out.gain_db) || out.gain_db < -120.0 || out.gain_db > 120.0) {
                message = bad + ": expected a level in dB from -120 to 120, such as -6";
                return parse_result::error;
            }
        } else if (name == "--seed") {
            int seed = 0;
            // Zero is a valid seed, so the number cannot show whether the option was used;
            // seed_given records it for the check against --dither.
            if (!parse_int(value, 0, 2147483647L, seed)) {
                message = bad + ": expected a whole number from 0 to 2147483647";
                return parse_result::error;
            }
            out.dither_seed = static_cast<uint64_t>(seed);
            seed_given = true;
        } else if (name == "--bits") {
            if (!parse_sample_format(value, out.bits)) {
                message = bad + ": expected 16, 24, 32 or float";
                return parse_result::error;
            }
        } else if (name == "--compression") {
            if (!parse_number(value, out.compression) || out.compression < 0.0 || out.compression > 1.0) {
                message = bad + ": expected a level from 0 (least) to 1 (most compression)";
                return parse_result::error;
            }
        } else if (name == "--plot") {
            if (value.empty()) {
                message = "option --plot needs a file name";
                return parse_result::error;
            }
            out.plot_path = value;
        }
    }

    // Which positional arguments each mode takes.
    const bool generated = out.test_signal != signal_kind::none;
    // Several inputs have rules of their own and return from inside this block, so the assignment
    // of INPUT and OUTPUT below handles only a single run.
    if (batch_named(out)) {
        if (!out.output_dir.empty() && !out.output_pattern.empty()) {
            message = "--output-dir and --output-pattern cannot be used together";
            return parse_result::error;
        }
        // Picks one conflicting mode for the message, in this order, when several were given.
        const char *other = out.print_params  ? "--print-params"
                            : out.response    ? "--response"
                            : generated       ? "--test-signal"
                            : out.null_output ? "--null"
                            : out.raw         ? "--raw"
                                              : nullptr;
        if (other) {
            message = std::string(other) + " cannot be used with --output-dir or --output-pattern";
            return parse_result::error;
        }
        if (npositional == 0) {
            message = "missing INPUT: --output-dir and --output-pattern take one or more INPUT files";
            return parse_result::error;
        }
        for (size_t k = 0; k < positional.size(); ++k) {
            if (positional[k] == "-") {
                message = "'-' (stdin) cannot be one of several inputs";
                return parse_result::error;
            }
            // The second test catches a -t placed after the last input, which was never attached
            // to a file.
            if (!positional_type[k].empty() || !pending_type.empty()) {
                message =
                    "-t cannot be used with --output-dir or --output-pattern: OUTPUT names follow INPUT's";
                return parse_result::error;
            }
        }
        if (out.rate != 0 || out.channels != 0) {
            message = "--rate and --channels apply only to --raw input, --test-signal or no INPUT";
            return parse_result::error;
        }
        // A filled inputs list is what makes the caller choose the batch run; in the other modes
        // it stays empty and input and output are used instead.
        out.inputs = positional;
        return parse_result::run;
    }
    if (out.jobs != 0) {
        message = "--jobs needs several inputs: give --output-dir or --output-pattern";
        return parse_result::error;
    }
    if (out.print_params && out.response) {
        message = "--print-params and --response cannot be used together";
        return parse_result::error;
    }
    if (!out.plot_path.empty() && !out.response) {
        message = "--plot needs --response";
        return parse_result::error;
    }
    if (seed_given && !out.dither) {
        message = "--seed needs --dither";
        return parse_result::error;
    }
    if (seconds_given && !generated) {
        message = "--seconds needs --test-signal";
        return parse_result::error;
    }
    if (out.null_output && (out.print_params || out.response)) {
        message = "--null cannot be used with --print-params or --response";
        return parse_result::error;
    }
    if (out.print_params || out.response) {
        if (generated) {
            message = "--test-signal cannot be used with --print-params or --response";
            return parse_result::error;
        }
        // These modes write no audio, so an option that shapes the output is refused rather than
        // silently ignored.
        if (writing_option) {
            message = std::string(writing_option) + " applies only when equalizing to OUTPUT";
            return parse_result::error;
        }
        if (npositional > 1) {
            message = "too many arguments: --print-params and --response take at most INPUT";
            return parse_result::error;
        }
        if (npositional == 1) out.input = positional[0];
        // The sample rate must come from somewhere: "--response --rate 48000" works with no file
        // at all, and a file with a header supplies its own.
        if (out.input.empty() && out.rate == 0) {
            message = std::string(out.print_params ? "--print-params" : "--response") +
                      " needs INPUT or --rate HZ to know the sample rate";
            return parse_result::error;
        }
    } else if (generated) {
        // The signal replaces INPUT, so the one argument left is OUTPUT, and with --null there is
        // none.
        if (npositional != (out.null_output ? 0 : 1)) {
            message = out.null_output ? "--test-signal with --null takes no arguments"
                                      : "--test-signal takes one argument, OUTPUT";
            return parse_result::error;
        }
        if (!out.null_output) out.output = positional[0];
    } else if (out.null_output) {
        if (npositional != 1) {
            message = npositional == 0 ? "missing INPUT (see --help)"
                                       : "too many arguments: with --null there is no OUTPUT";
            return parse_result::error;
        }
        out.input = positional[0];
    } else {
        // The count can only be 0 or 1 when this fails, since the loop has already refused a third
        // file; the message therefore only has to say what is missing.
        if (npositional != 2) {
            message =
                npositional == 0 ? "missing INPUT and OUTPUT (see --help)" : "missing OUTPUT (see --help)";
            return parse_result::error;
        }
        out.input = positional[0];
        out.output = positional[1];
    }

    // Left over when -t came after the last file, as in "in.wav out -t flac".
    if (!pending_type.empty()) {
        message = "-t " + pending_type + " names the type of the file after it, but none follows";
        return parse_result::error;
    }
    // Types follow the files they were given for.
    if (!out.input.empty()) out.input_type = positional_type[0];
    // OUTPUT is the last file given: index 1 after an INPUT, but index 0 for a test signal, where
    // it stands alone.
    if (!out.output.empty()) out.output_type = positional_type[npositional - 1];
    // "-t raw" before INPUT means the same as --raw. It has to be applied before reads_file is
    // worked out, or the --rate and --channels that raw samples need would be refused.
    if (out.input_type == "raw") out.raw = true;
    const bool reads_file = !out.input.empty() && !out.raw;
    if (out.raw && generated) {
        message = "--raw cannot be used with --test-signal";
        return parse_result::error;
    }
    // Headerless samples say nothing about their rate or layout, so both must be given. With no
    // INPUT, as when only printing values for a rate, the channel count is not needed.
    if (out.raw && !out.input.empty() && (out.rate == 0 || out.channels == 0)) {
        message = "--raw needs --rate and --channels";
        return parse_result::error;
    }
    // A file with a header states its own rate and channels, and a typed value could contradict
    // it.
    if (reads_file && (out.rate != 0 || out.channels != 0)) {
        message = "--rate and --channels apply only to --raw input, --test-signal or no INPUT";
        return parse_result::error;
    }
    if (out.channels != 0 && !out.raw && !generated) {
        message = "--channels applies only to --raw and --test-signal";
        return parse_result::error;
    }
    // The format normally comes from the file extension, which "-" does not have.
    if (!out.raw && out.output == "-" && out.output_type.empty()) {
        message = "'-' for stdout needs -t TYPE to name the format (such as -t flac), or --raw";
        return parse_result::error;
    }
    if (generated) {
        // Only what was not typed is filled in: "--test-signal noise --rate 48000 out.wav" keeps
        // 48000 Hz and gets 2 channels.
        if (out.rate == 0) out.rate = 44100;
        if (out.channels == 0) out.channels = 2;
    }
    return parse_result::run;
}

// Copies only the settings that concern reading and converting the input. For a test signal the
// path is empty and generate says what to make; for a file with a header, rate and channels are
// still 0 here, because parse refuses them in that case.
source_request input_request(const options &opt) {
    source_request request;
    request.path = opt.input;
    request.raw = opt.raw;
    request.rate = opt.rate;
    request.channels = opt.channels;
    request.generate = opt.test_signal;
    request.seconds = opt.seconds;
    request.gain_db = opt.gain_db;
    request.dither = opt.dither;
    request.dither_seed = opt.dither_seed;
    request.allow_truncated = opt.allow_truncated;
    return request;
}

}  // namespace tolvane::cli
