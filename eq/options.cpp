/*
 * Turns argv into filled-in options, or into one message about the first thing wrong.
 * read_arguments runs getopt_long over tables built from the option table and passes each option
 * to its row's handler, while the parser object collects the files and the rows given. Only then
 * are the rules between options checked, the files assigned as INPUT and OUTPUT, the mode worked
 * out, and the options checked against that mode. getopt_long keeps its position in global
 * variables, so two parses must not run at once.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "batch.h"
#include "option_table.h"

namespace tolvane::cli {

namespace {

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the usual table. Two swapped letters cost 2: "odrer" to "order".
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous line's value; it is saved before being overwritten
            // because the next column needs it as its diagonal.
            const size_t up = row[j];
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
    // With nothing but dashes the search gives npos, which min cuts to the length, so the whole
    // text goes.
    lower.erase(0, std::min(lower.find_first_not_of('-'), lower.size()));
    lower = "--" + lower;
    std::string prefixed;
    int prefixes = 0;
    for (const option_row &row : option_table()) {
        const std::string o = std::string("--") + row.name;
        // At least two characters must follow the dashes before a prefix counts. --comp fits only
        // --compression; --low fits two options and falls through to the edit distance.
        if (lower.size() > 3 && o.compare(0, lower.size(), lower) == 0) {
            prefixed = o;
            ++prefixes;
        }
    }
    if (prefixes == 1) return prefixed;
    std::string best;
    // A third of the name's letters may be wrong, but at least 2; the 1 is added because the test
    // below is strict. "--odrer" has 5 letters, so 2 edits are allowed and --order is found. On a
    // tie the earlier row wins.
    size_t best_distance = std::max<size_t>(2, (lower.size() - 2) / 3) + 1;
    for (const option_row &row : option_table()) {
        const std::string o = std::string("--") + row.name;
        const size_t d = edit_distance(lower, o);
        if (d < best_distance) {
            best_distance = d;
            best = o;
        }
    }
    return best;
}

std::string unknown_option(const std::string &name) {
    const std::string near = nearest_option(name);
    return "unknown option '" + name + "' (" + (near.empty() ? "" : "did you mean " + near + "? ") +
           "see --help)";
}

// An argument as getopt_long saw it: "--name=value" is "--name".
std::string option_name_of(const std::string &arg) {
    return arg.compare(0, 2, "--") == 0 ? arg.substr(0, arg.find('=')) : arg;
}

struct file_argument {
    std::string path;
    std::string type;  // the -t TYPE before it
};

// What one parse gathers. state refers to the caller's options, so handlers write straight into
// them and they must outlive the parser.
struct parser {
    explicit parser(options &o) : state{o} {}
    parse_state state;
    std::vector<file_argument> files;
    std::vector<const option_row *> given;  // in the order first given

    void add_file(const char *path) {
        files.push_back({path, state.pending_type});
        state.pending_type.clear();
    }
    // Whether any of `names` ("a|b") was given.
    [[nodiscard]] bool given_any(const std::string &names) const {
        // Whole pieces are compared, not prefixes. In "print-params|response" the first piece ends
        // at 12, the next starts at 13 and ends at 21, and at = 22 ends the loop.
        return std::any_of(given.begin(), given.end(), [&](const option_row *row) {
            const std::string name = row->name;
            for (size_t at = 0; at <= names.size();) {
                const size_t end = std::min(names.find('|', at), names.size());
                if (names.compare(at, end - at, name) == 0) return true;
                at = end + 1;
            }
            return false;
        });
    }
    bool apply(const option_row &row, const char *value, std::string &message) {
        // A repeated option is listed once, at its first place, but its handler runs each time, so
        // the last value stands.
        if (std::find(given.begin(), given.end(), &row) == given.end()) given.push_back(&row);
        state.name = std::string("--") + row.name;
        state.value = value ? value : "";
        if (row.handle(state)) return true;
        message = state.error;
        return false;
    }
};

// The getopt_long tables: long options have codes from 256 on, their
// index in the option table.
constexpr int kLongCode = 256;

// Codes follow the row order, so row_of can turn one back into a row by subtracting 256. The name
// pointers are borrowed from the constant table.
struct getopt_tables {
    std::vector<option> longs;
    std::string shorts = "-:";  // positional arguments in order; ':' for a missing value
    getopt_tables() {
        int code = kLongCode;
        for (const option_row &row : option_table()) {
            longs.push_back({row.name, row.value ? required_argument : no_argument, nullptr, code++});
            if (row.short_name) shorts += std::string(1, row.short_name) + (row.value ? ":" : "");
        }
        longs.push_back({nullptr, 0, nullptr, 0});
    }
};

// code must not be 0: rows without a short name hold 0 there and would match.
const option_row *row_of(int code) {
    const table<option_row> rows = option_table();
    if (code >= kLongCode) return &rows.rows[code - kLongCode];
    for (const option_row &row : rows) {
        if (row.short_name == code) return &row;
    }
    return nullptr;
}

// What getopt_long refused in `arg`: `code` is '?' (not an option, or a
// value it does not take) or ':' (a value missing).
std::string refusal(int code, const std::string &arg, int short_option) {
    const std::string name = option_name_of(arg);
    const bool is_long = arg.compare(0, 2, "--") == 0;
    // A long option is looked up by its text, so an abbreviated --ord finds no row and ends as an
    // unknown option with --order suggested. A short one is known only by its character.
    const option_row *row = is_long ? find_option(name.substr(2)) : row_of(short_option);
    if (code == '?' && row && is_long && !row->value && arg.find('=') != std::string::npos)
        return "option " + name + " takes no value";
    if (code == ':' && row) return std::string("option --") + row->name + " needs a value";
    return unknown_option(name);
}

// Reads every option through its handler; the rest are files. Stops at
// --help and --version.
bool read_arguments(int argc, const char *const *argv, parser &p, std::string &message) {
    static const getopt_tables tables;
    // Positional arguments come back in order, so getopt_long moves none.
    char *const *args = const_cast<char *const *>(argv);
    optind = 0;  // a fresh scan
    opterr = 0;  // the messages are ours
    for (;;) {
        // Read before the call, which moves optind past the option and any separate value: for
        // "--order 3" it goes from 1 to 3 while the option stands at 1.
        const int at = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, args, tables.shorts.c_str(), tables.longs.data(), nullptr);
        if (code == -1) break;
        if (code == 1) {
            p.add_file(optarg);
            continue;
        }
        const std::string arg = at < argc ? argv[at] : "";
        const option_row *row = code == '?' || code == ':' ? nullptr : row_of(code);
        // getopt_long takes any unambiguous abbreviation; the tool names
        // its options in full.
        if (row && code >= kLongCode && option_name_of(arg) != std::string("--") + row->name) row = nullptr;
        if (!row) {
            message = refusal(code, arg, optopt);
            return false;
        }
        if (!p.apply(*row, row->value ? optarg : nullptr, message)) return false;
        // Rules and files are not checked after this, so --help works on any line whose earlier
        // options were good.
        if (p.state.result != parse_result::run) return true;
    }
    // What follows "--" is taken as files, even names that start with a dash.
    for (int i = optind; i < argc; ++i) p.add_file(argv[i]);
    return true;
}

bool check_rules(const parser &p, std::string &message) {
    for (const option_rule &rule : option_rules()) {
        if (!p.given_any(rule.option)) continue;
        const bool others = p.given_any(rule.others);
        // A rule holds when a needed option is there or an excluded one is not. --plot without
        // --response has needs true and others false, so its message is used.
        if (rule.needs ? others : !others) continue;
        message = rule.message;
        return false;
    }
    return true;
}

bool take_batch_inputs(parser &p, unsigned &mode, std::string &message) {
    const options &o = p.state.out;
    if (!o.files_from.empty()) {
        std::vector<std::string> listed;
        if (!read_input_names(o.files_from, o.files_from_nul, listed, message)) return false;
        for (std::string &name : listed) p.files.push_back({std::move(name), ""});
    } else if (p.files.empty()) {
        message = "missing INPUT: --output-dir and --output-pattern take one or more INPUT files";
        return false;
    }
    // Command-line names come first, then the listed ones, and "-" is refused from either. Types
    // are not carried over, since check_modes refuses -t in batch mode.
    for (const file_argument &f : p.files) {
        if (f.path == "-") {
            message = "'-' (stdin) cannot be one of several inputs";
            return false;
        }
        p.state.out.inputs.push_back(f.path);
    }
    mode = mode_batch;
    return true;
}

bool take_print_input(parser &p, std::string &message) {
    options &o = p.state.out;
    if (p.files.size() > 1) {
        message = "too many arguments: --print-params and --response take at most INPUT";
        return false;
    }
    if (p.files.size() == 1) o.input = p.files[0].path;
    // A rate of 0 means none was given, as parse_rate accepts nothing below 1.
    if (o.input.empty() && o.rate == 0) {
        message = std::string(o.print_params ? "--print-params" : "--response") +
                  " needs INPUT or --rate HZ to know the sample rate";
        return false;
    }
    return true;
}

// INPUT and OUTPUT of one run, as many as the mode takes.
bool take_files(parser &p, std::string &message) {
    options &o = p.state.out;
    const size_t n = p.files.size();
    if (n > 2) {
        message = "too many arguments: '" + p.files[2].path + "'";
        return false;
    }
    if (o.print_params || o.response) return take_print_input(p, message);
    if (o.test_signal != signal_kind::none) {
        // The expected count depends on --null: no file with it, just OUTPUT without.
        if (n != (o.null_output ? 0U : 1U)) {
            message = o.null_output ? "--test-signal with --null takes no arguments"
                                    : "--test-signal takes one argument, OUTPUT";
            return false;
        }
        if (!o.null_output) o.output = p.files[0].path;
    } else if (o.null_output) {
        if (n != 1) {
            message =
                n == 0 ? "missing INPUT (see --help)" : "too many arguments: with --null there is no OUTPUT";
            return false;
        }
        o.input = p.files[0].path;
    } else {
        if (n != 2) {
            message = n == 0 ? "missing INPUT and OUTPUT (see --help)" : "missing OUTPUT (see --help)";
            return false;
        }
        o.input = p.files[0].path;
        o.output = p.files[1].path;
    }
    return true;
}

// Gives exactly one mode bit, and needs o.input and o.raw to be final. Without INPUT a print run
// counts as rate alone, even with --raw. Batch runs do not come here.
unsigned mode_of(const options &o) {
    if (o.print_params || o.response) {
        if (o.input.empty()) return mode_print_rate;
        return o.raw ? mode_print_raw : mode_print_file;
    }
    if (o.test_signal != signal_kind::none) return mode_test_signal;
    return o.raw ? mode_equalize_raw : mode_equalize;
}

bool assign_files(parser &p, unsigned &mode, std::string &message) {
    options &o = p.state.out;
    if (p.given_any("output-dir|output-pattern")) return take_batch_inputs(p, mode, message);
    if (!take_files(p, message)) return false;
    if (!p.state.pending_type.empty()) {
        message = "-t " + p.state.pending_type + " names the type of the file after it, but none follows";
        return false;
    }
    // Types follow the files they were given for.
    if (!o.input.empty()) o.input_type = p.files[0].type;
    // OUTPUT is the last file, whether it stands alone after --test-signal or second after INPUT.
    if (!o.output.empty()) o.output_type = p.files.back().type;
    // -t raw before INPUT acts like --raw for the whole run. It must come before mode_of, or
    // --rate and --channels would be refused as belonging to another mode.
    if (o.input_type == "raw") o.raw = true;
    mode = mode_of(o);
    return true;
}

// Every option given belongs to the mode, in the order they were given.
bool check_modes(const parser &p, unsigned mode, std::string &message) {
    for (const option_row *row : p.given) {
        // mode is a single bit, so 0 means the option does not belong: --seconds has only bit 4,
        // and 4 & 1 is 0 for a plain equalize run.
        if (row->modes & mode) continue;
        message = row->misplaced ? row->misplaced
                                 : std::string("--") + row->name + " applies only when equalizing to OUTPUT";
        return false;
    }
    return true;
}

bool check_stream_formats(const options &o, std::string &message) {
    if (o.raw && !o.input.empty() && (o.rate == 0 || o.channels == 0)) {
        message = "--raw needs --rate and --channels";
        return false;
    }
    if (!o.raw && o.output == "-" && o.output_type.empty()) {
        message = "'-' for stdout needs -t TYPE to name the format (such as -t flac), or --raw";
        return false;
    }
    return true;
}

}  // namespace

parse_result parse(int argc, const char *const *argv, options &out, std::string &message) {
    parser p(out);
    if (!read_arguments(argc, argv, p, message)) return parse_result::error;
    if (p.state.result != parse_result::run) return p.state.result;
    unsigned mode = 0;
    // The order matters: conflicts between options are reported before file counts, and
    // assign_files sets the mode that check_modes reads. After an error, out may be partly filled.
    if (!check_rules(p, message) || !assign_files(p, mode, message) || !check_modes(p, mode, message) ||
        !check_stream_formats(out, message)) {
        return parse_result::error;
    }
    // Defaults wait until the checks are done, because until then 0 has to mean "not given".
    if (out.test_signal != signal_kind::none) {
        if (out.rate == 0) out.rate = 44100;
        if (out.channels == 0) out.channels = 2;
    }
    return parse_result::run;
}

}  // namespace tolvane::cli
