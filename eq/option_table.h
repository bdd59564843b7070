// The option table: every option of tolvane-eq, once. The parser, --help
// (and the man page made from it) and the suggestions for a mistyped name
// all read it; adding an option is a row here and, when it takes a value,
// its handler in option_table.cpp.
#ifndef TOLVANE_EQ_OPTION_TABLE_H
#define TOLVANE_EQ_OPTION_TABLE_H

#include <cstddef>
#include <string>

#include "options.h"

namespace tolvane::cli {

// What a command line asks for, once its options are read: an option
// belongs to some of these.
enum mode : unsigned {
    mode_equalize = 1U << 0,      // INPUT (read through its header) to OUTPUT, or --null
    mode_equalize_raw = 1U << 1,  // --raw INPUT to OUTPUT
    mode_test_signal = 1U << 2,   // a generated signal to OUTPUT
    mode_print_file = 1U << 3,    // --print-params or --response on INPUT's rate
    mode_print_raw = 1U << 4,     // ... on raw INPUT, whose rate is given
    mode_print_rate = 1U << 5,    // ... on --rate alone
    mode_batch = 1U << 6,         // many INPUTs (--output-dir or --output-pattern)
    all_modes = (1U << 7) - 1,
};

// What a handler works on: the options so far, the option's name as
// given ("--low-freq") and its value.
struct parse_state {
    explicit parse_state(options &o) : out(o) {}
    options &out;
    std::string name;
    std::string value;
    std::string error;                        // set by a handler that fails
    std::string pending_type;                 // -t TYPE, for the next file
    parse_result result = parse_result::run;  // help or version end the parse
};

using option_handler = bool (*)(parse_state &s);

enum class help_section { settings, precision, output, batch, modes };

// Laid out as the rows read, not to save padding.
struct option_row {         // NOLINT(clang-analyzer-optin.performance.Padding)
    const char *name;       // the long name, without "--"
    char short_name;        // 0 when it has none
    const char *value;      // what --help calls its value ("HZ"); nullptr for a flag
    help_section section;   // where --help lists it
    const char *help;       // its lines in --help, '\n' between them
    unsigned modes;         // the modes it belongs to (all_modes: every one)
    const char *misplaced;  // the message when given in another mode
    bool writes_audio;      // only matters when audio is written
    option_handler handle;  // reads the value, or sets the flag
};

// A constant table's rows.
template <class Row>
struct table {
    const Row *rows;
    size_t count;
    [[nodiscard]] const Row *begin() const { return rows; }
    [[nodiscard]] const Row *end() const { return rows + count; }
};

table<option_row> option_table();

// A rule between two options: `option` needs one of `others` ("a|b"), or
// cannot be used with any of them.
struct option_rule {
    const char *option;
    const char *others;
    bool needs;
    const char *message;
};

// Checked in this order once every option has been read.
table<option_rule> option_rules();

// The row of long option `name` (without "--"), or nullptr.
const option_row *find_option(const std::string &name);

}  // namespace tolvane::cli

#endif
