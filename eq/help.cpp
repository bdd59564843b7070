// The --help text: the usage lines and what the tool does, then every
// option of the table under its heading. The man page is made from it.
#include <string>

#include "option_table.h"
#include "options.h"

namespace tolvane::cli {

namespace {

// Ends in a single newline; the blank line before the first heading comes from help_text(), which
// puts a newline ahead of every heading.
constexpr const char *kIntro =
    "usage: tolvane-eq [options] INPUT OUTPUT\n"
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
    "INPUT `-` reads stdin: WAV, W64, AU, AIFF, FLAC, MP3, Ogg and raw stream\n"
    "through a pipe; CAF does not (libsndfile seeks in it). OUTPUT `-` writes\n"
    "stdout in the format -t names: au, flac, ogg and raw stream; wav and aiff\n"
    "need a file.\n";

// Each section's heading, and what follows its options.
const struct {
    // help_text() prints the sections in the order of these rows, and an option appears only if
    // its section has a row here: one filed under a section missing from this table would not show
    // in --help.
    help_section section;
    const char *heading;
    const char *after;
} kSections[] = {
    {help_section::settings, "Settings:",
     "A default crossover at or above half the sample rate moves to 0.49 x the\n"
     "rate (the low one below the high one), with a note; a typed one is an error.\n"
     "Frequencies take 300, 300Hz, 5k or 5kHz, levels -3 or -3dB, in any case.\n"},
    {help_section::precision, "Precision and level:",
     "The equalizer works on 16-bit samples: input with more bits (24/32-bit, float,\n"
     "lossy) is rounded to nearest, and the tool says so. Samples that clip, in that\n"
     "conversion or at the equalizer's +-32700 limit, are counted on stderr.\n"},
    {help_section::output, "Output:",
     "Tags, the bext chunk and the channel layout are copied; what the output\n"
     "format cannot hold is named on stderr. When OUTPUT is a symbolic link, the\n"
     "file it points to is replaced.\n"},
    {help_section::batch, "Many files:", ""},
    {help_section::modes, "Modes and formats:", ""},
};

constexpr const char *kExitStatus =
    "Exit status: 0 on success, 1 for a bad command line or settings, 2 when\n"
    "reading, processing or writing fails (for several inputs: when any one did).\n";

// Descriptions start in this column; a longer name and value put theirs on
// the next line.
constexpr size_t kDescriptionColumn = 21;

// Lays out one option as its names, its value and its help text. A missing short name or value is
// left out together with its separator, but help must point to a string, since it is read up to
// its terminator.
std::string option_lines(const option_row &row) {
    std::string name = row.short_name ? std::string("-") + row.short_name + ", " : "";
    name += std::string("--") + row.name + (row.value ? std::string(" ") + row.value : "");
    std::string text = "  " + name;
    const std::string indent(kDescriptionColumn, ' ');
    // The 2 keeps at least two spaces between name and description. "  --rate HZ" is 11 characters
    // and is padded to 21; "  --output-pattern PATTERN" is 26, so its description starts on the
    // next line.
    if (text.size() + 2 > kDescriptionColumn) {
        text += "\n" + indent;
    } else {
        text.resize(kDescriptionColumn, ' ');
    }
    // A newline inside the help text is followed by the indent, so continuation lines stay in the
    // description column.
    for (const char *c = row.help; *c; ++c) text += *c == '\n' ? "\n" + indent : std::string(1, *c);
    return text + "\n";
}

// Goes through the whole option table once per section, so rows of different sections may be mixed
// in it; within a section they keep the table's order.
std::string help_text() {
    std::string text = kIntro;
    for (const auto &section : kSections) {
        text += std::string("\n") + section.heading + "\n";
        for (const option_row &row : option_table()) {
            if (row.section == section.section) text += option_lines(row);
        }
        text += section.after;
    }
    return text + "\n" + kExitStatus;
}

}  // namespace

const char *usage() {
    // Static because the returned pointer has to outlive the call; the text is built on the first
    // call and reused after that.
    static const std::string text = help_text();
    return text.c_str();
}

}  // namespace tolvane::cli
