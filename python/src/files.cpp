/*
 * Gives Python the command-line tool's file pipeline: equalizing one file, planning a batch and
 * making its folders, and reading the batch command line. Settings travel as option strings, which
 * the tool's parser turns into cli::options under one process-wide lock; run_one() or
 * check_batch() then works from those with the GIL released. Parse and run failures come back as a
 * status with an error text, while an argument that is not a file setting raises ValueError.
 * Results are turned into Python objects after the GIL is held again.
 */
#include "files.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eq/batch.h"
#include "eq/option_table.h"
#include "eq/options.h"
#include "eq/report.h"
#include "eq/run_one.h"

namespace tolvane::python {

namespace {

namespace cli = tolvane::cli;

// The options a file run takes from Python: the settings, the conversion to
// 16 bits and the output encoding. The others name files, choose a mode or
// talk to a terminal.
bool file_setting(const cli::option_row &row) {
    // check_arguments(), the settings list of the batch command, command_option() and options()
    // all rest on this test, so moving an option to another section changes what Python may pass.
    return row.section == cli::help_section::settings || row.section == cli::help_section::precision ||
           row.section == cli::help_section::output;
}

// Paths and messages cross as the file system's bytes, so that any file
// name works; Python decodes them as os.fsdecode() does.
py::str fs_text(const std::string &s) {
    // Returns a new reference, which reinterpret_steal takes over without counting it again. The
    // GIL must be held.
    PyObject *text = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// What the run says, line by line, without the tool's name in front.
class collected final : public cli::messages {
public:
    collected() : messages(false) {}
    void print(const std::string &text) override {
        // The tool's name is found by formatting an empty message and cutting off its last
        // character, so it follows whatever message_line() puts in front.
        const std::string prefix = cli::message_line("");
        const std::string name = prefix.substr(0, prefix.size() - 1);
        // "a\nb\n" gives "a" and "b" with no empty line at the end, while an empty line in the
        // middle is kept. Text without a final newline still gives its last line, because min()
        // turns npos into the text's size.
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            if (line.compare(0, name.size(), name) == 0) line.erase(0, name.size());
            // Runs while equalize_file() has released the GIL, so it stores plain strings and must
            // not create Python objects; report_dict() converts them later.
            lines.push_back(std::move(line));
            at = end + 1;
        }
    }
    std::vector<std::string> lines;
};

// Each argument is --NAME (a flag) or --NAME=VALUE of a file setting, so
// no value can be read as another option or as a file.
void check_arguments(const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        // For "--NAME=3" equals is 6 and the name is the 4 characters from index 2. Without "=" it
        // is npos, and npos - 2 is still long enough for substr() to take the rest.
        const size_t equals = a.find('=');
        const cli::option_row *row =
            a.compare(0, 2, "--") == 0 ? cli::find_option(a.substr(2, equals - 2)) : nullptr;
        // The last test refuses both a flag with a value and a valued option without one. The
        // latter would take the next argument as its value, possibly the "--" that keeps file
        // names apart from options.
        if (row == nullptr || !file_setting(*row) || (row->value == nullptr) != (equals == std::string::npos))
            throw py::value_error("not an argument for a file setting: " + a);
    }
}

// The tool's parser keeps its place in process-wide variables.
std::mutex &parse_lock() {
    // Both parse_command() and parse_batch_command() must lock this same mutex. A local static is
    // initialized once even when threads arrive together.
    static std::mutex lock;
    return lock;
}

// Reads "tolvane-eq ARGS... -- FILES..." as the tool reads its command line.
bool parse_command(const std::vector<std::string> &args, const std::vector<std::string> &files,
                   cli::options &opt, std::string &error) {
    // The pointers borrow from `args` and `files`, so neither may change until the parse is done.
    std::vector<const char *> argv{"tolvane-eq"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    // Ends the options, so a file whose name starts with a dash is still read as a file.
    argv.push_back("--");
    for (const std::string &f : files) argv.push_back(f.c_str());
    std::lock_guard<std::mutex> lock(parse_lock());
    if (cli::parse(static_cast<int>(argv.size()), argv.data(), opt, error) == cli::parse_result::run)
        return true;
    // The parser can finish with something other than a run and leave no message; callers still
    // need a text to report.
    if (error.empty()) error = "not a file run";
    return false;
}

py::list text_list(const std::vector<std::string> &items) {
    py::list out;
    for (const std::string &s : items) out.append(fs_text(s));
    return out;
}

py::dict report_dict(const cli::report &r, const std::string &source, const std::optional<std::string> &dest,
                     const std::vector<std::string> &notes) {
    py::dict d;
    d["source"] = fs_text(source);
    // Both branches are wrapped in py::object because ?: needs one common type and py::str and
    // py::none are different ones.
    d["destination"] = dest ? py::object(fs_text(*dest)) : py::object(py::none());
    d["status"] = r.status;
    d["error"] = r.status != 0 ? py::object(fs_text(r.error)) : py::object(py::none());
    d["rate"] = r.rate;
    d["channels"] = r.channels;
    d["frames"] = r.frames_written;
    d["clipped"] = r.clipped();
    d["truncated"] = r.truncated.empty() ? py::object(py::none()) : py::object(fs_text(r.truncated));
    d["not_kept"] = text_list(r.not_kept);
    d["notes"] = text_list(notes);
    d["seconds"] = r.seconds;
    return d;
}

py::dict equalize_file(const std::string &source, const std::optional<std::string> &destination,
                       const std::vector<std::string> &args) {
    // Checks the caller's arguments alone; options added below, here and in plan_batch(), do not
    // pass through it.
    check_arguments(args);
    std::vector<std::string> all = args;
    std::vector<std::string> files{source};
    if (destination) {
        files.push_back(*destination);
    } else {
        all.emplace_back("--null");
    }
    cli::options opt;
    std::string error;
    cli::report r;
    collected m;
    if (parse_command(all, files, opt, error)) {
        // Nothing in this block may touch Python. The GIL comes back when the block ends, also by
        // an exception, before report_dict() needs it.
        py::gil_scoped_release unlocked;
        r = cli::run_one(opt, m);
        // The report's lines join those the run printed, so both reach Python in "notes".
        if (r.status == 0) cli::print_report(r, false, m);
    } else {
        // A command that does not parse is put into the report like a failed run, so Python gets
        // the same dict in both cases.
        cli::fail(r, cli::kUsageError, error);
    }
    return report_dict(r, source, destination, m.lines);
}

py::tuple plan_batch(const std::vector<std::string> &sources, const std::optional<std::string> &out_dir,
                     const std::optional<std::string> &pattern, const std::vector<std::string> &args,
                     bool make_folders) {
    check_arguments(args);
    std::vector<std::string> all = args;
    // Joined with "=", so a folder or pattern that starts with a dash stays a value.
    if (out_dir) all.push_back("--output-dir=" + *out_dir);
    if (pattern) all.push_back("--output-pattern=" + *pattern);
    cli::options opt;
    std::string error;
    std::vector<std::string> outputs;
    // Stays in place when the parse fails, which is why the parse needs no else branch.
    int status = cli::kUsageError;
    if (parse_command(all, sources, opt, error)) {
        py::gil_scoped_release unlocked;
        status = cli::check_batch(opt, false, outputs, error);
        // Folders are made only after the whole batch has passed its check, so a refused batch
        // leaves none behind from here.
        if (status == 0 && make_folders) status = cli::make_batch_folders(opt, outputs, error);
    }
    py::list names;
    // Returned as bytes, so the paths reach Python exactly as they were planned, with no decoding.
    for (const std::string &o : outputs) names.append(py::bytes(o));
    return py::make_tuple(status, status != 0 ? py::object(fs_text(error)) : py::object(py::none()), names);
}

// Makes the folders for outputs planned earlier, for instance by plan_batch() with make_folders
// off. Nothing is parsed or checked again: the options keep their defaults apart from the two
// naming fields, so the arguments should be those the plan was made with. The GIL stays held
// throughout.
py::tuple make_batch_folders(const std::optional<std::string> &out_dir,
                             const std::optional<std::string> &pattern,
                             const std::vector<std::string> &outputs) {
    cli::options opt;
    opt.output_dir = out_dir.value_or("");
    opt.output_pattern = pattern.value_or("");
    std::string error;
    const int status = cli::make_batch_folders(opt, outputs, error);
    return py::make_tuple(status, status != 0 ? py::object(fs_text(error)) : py::object(py::none()));
}

// The command line of python3 -m tolvane.batch: the tool's batch options
// and settings, read by the tool's parser, and the command's own --scheduler
// and --local, taken out first. Options are found as getopt_long finds
// them (a value may be the next argument, even "-3dB"; short ones may be
// joined), so nothing else is read differently.
struct batch_command {
    // The first element fills the place of argv[0]; options go after it.
    std::vector<std::string> tool_args{"tolvane-eq"};  // what the tool's parser reads
    std::vector<std::string> settings;                 // the file settings, as --NAME or --NAME=VALUE
    // Points at the table's rows without copying them, so the table must stay in place while the
    // command is read.
    std::vector<const cli::option_row *> given;
    std::optional<std::string> scheduler, local;
    bool resume = false;
    // Once set, split_batch_command() stops at that argument, so the first error is the one
    // reported.
    std::string error;
};

const cli::option_row *short_option(char c) {
    for (const cli::option_row &row : cli::option_table())
        if (row.short_name == c) return &row;
    return nullptr;
}

constexpr const char *kOwnOptions[] = {"scheduler", "local"};

// Writes a setting under the table's name and joined to its value, however it was typed: "--NAME
// -3dB" becomes "--NAME=-3dB". That is the form check_arguments() accepts.
void note_given(batch_command &c, const cli::option_row &row, const std::string &value) {
    c.given.push_back(&row);
    if (file_setting(row))
        c.settings.push_back(std::string("--") + row.name + (row.value ? "=" + value : ""));
}

// One argument that starts with "--" at args[i]; moves i past its value.
void read_long(batch_command &c, const std::vector<std::string> &args, size_t &i) {
    const std::string &a = args[i];
    const size_t equals = a.find('=');
    // For "--local=x" equals is 7, so the name is the 5 characters "local" and the value starts at
    // index 8.
    const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const bool inline_value = equals != std::string::npos;
    // The command's own options return before tool_args is touched, since the tool's parser is not
    // meant to see them.
    if (name == "resume") {
        if (inline_value) c.error = "option --resume takes no value";
        c.resume = true;
        return;
    }
    for (const char *own : kOwnOptions) {
        if (name != own) continue;
        // A value is missing only when nothing follows: the next argument is taken even if it
        // starts with a dash, and "--local=" counts as given, with an empty value.
        if (!inline_value && i + 1 == args.size()) {
            c.error = "option --" + name + " needs a value";
            return;
        }
        (name == "scheduler" ? c.scheduler : c.local) = inline_value ? a.substr(equals + 1) : args[++i];
        return;
    }
    c.tool_args.push_back(a);
    const cli::option_row *row = cli::find_option(name);
    if (row == nullptr) return;  // the tool's parser names it
    std::string value = inline_value ? a.substr(equals + 1) : "";
    // The value is consumed here so that split_batch_command() does not read it as an option or as
    // the "--" marker. If none follows, the tool's parser receives the option without a value and
    // judges it.
    if (row->value && !inline_value && i + 1 < args.size()) c.tool_args.push_back(value = args[++i]);
    note_given(c, *row, value);
}

// Joined short options ("-qo DIR", "-oDIR") at args[i].
void read_shorts(batch_command &c, const std::vector<std::string> &args, size_t &i) {
    const std::string &a = args[i];
    // The group goes to the tool's parser as it was typed; the loop below only works out which
    // options it holds and whether it takes the next argument.
    c.tool_args.push_back(a);
    for (size_t j = 1; j < a.size(); ++j) {
        const cli::option_row *row = short_option(a[j]);
        // Without a row there is no telling whether the remaining letters are options or a value,
        // so reading stops and the tool's parser deals with the group.
        if (row == nullptr) return;
        if (!row->value) {
            note_given(c, *row, "");
            continue;
        }
        // A valued option ends the group. In "-oDIR" the rest, "DIR", is the value; in "-qo DIR"
        // nothing is left after "o", so the next argument is taken.
        std::string value = a.substr(j + 1);
        if (value.empty() && i + 1 < args.size()) c.tool_args.push_back(value = args[++i]);
        note_given(c, *row, value);
        return;
    }
}

batch_command split_batch_command(const std::vector<std::string> &args) {
    batch_command c;
    for (size_t i = 0; i < args.size() && c.error.empty(); ++i) {
        const std::string &a = args[i];
        // The marker and all that follows are copied unread, so names after it may start with a
        // dash.
        if (a == "--") {
            c.tool_args.insert(c.tool_args.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (a.compare(0, 2, "--") == 0) {
            read_long(c, args, i);
        } else if (a.size() > 1 && a[0] == '-') {
            read_shorts(c, args, i);
        } else {
            c.tool_args.push_back(a);
        }
    }
    return c;
}

// Which of the tool's options the command takes: the file settings, where
// the outputs go, the list of inputs (--files-from, -0), -q, --help and --version.
bool command_option(const cli::option_row &row) {
    const std::string name = row.name;
    return file_setting(row) || name == "output-dir" || name == "output-pattern" || name == "files-from" ||
           name == "nul-separated" || name == "quiet" || name == "help" || name == "version";
}

// Reads the batch command into a dict. Every refusal sets "status" and "error" and returns before
// "action" is set, so a refused command has no "action". The checks go from the split, through
// options the command does not take, to the tool's own parse.
py::dict parse_batch_command(const std::vector<std::string> &args) {
    batch_command c = split_batch_command(args);
    py::dict d;
    const auto given = [&](const char *name) {
        // Wrapped in std::string to compare the text; == on two C strings would compare addresses.
        return std::any_of(c.given.begin(), c.given.end(),
                           [&](const cli::option_row *r) { return name == std::string(r->name); });
    };
    const auto refuse = [&](const std::string &message) {
        d["status"] = cli::kUsageError;
        d["error"] = fs_text(message);
        return d;
    };
    if (!c.error.empty()) return refuse(c.error);
    for (const cli::option_row *row : c.given) {
        if (!command_option(*row))
            return refuse(std::string("option --") + row->name + " is tolvane-eq's alone (see --help)");
    }
    d["status"] = 0;
    d["error"] = py::none();
    // Answered before the parse, so neither needs inputs or a naming option, and an unknown option
    // beside them is not reported. Help wins when both are given.
    if (given("help") || given("version")) {
        d["action"] = given("help") ? "help" : "version";
        return d;
    }
    if (c.scheduler && c.local) return refuse("--scheduler and --local cannot be used together (see --help)");
    // Without -o or --output-pattern the rest is still read as a batch, so
    // that a bad option is named before the missing naming.
    const bool named = given("output-dir") || given("output-pattern");
    // Put right after the program name, because at the end it could fall behind a "--" and be read
    // as a file. The folder is never used: a command that parses this way is refused just below.
    if (!named) c.tool_args.insert(c.tool_args.begin() + 1, "--output-dir=.");
    std::vector<const char *> argv;
    // The pointers are taken after the insert above, which can move the strings; tool_args must
    // not change from here until the parse is done.
    for (const std::string &a : c.tool_args) argv.push_back(a.c_str());
    cli::options opt;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(parse_lock());
        if (cli::parse(static_cast<int>(argv.size()), argv.data(), opt, error) != cli::parse_result::run)
            return refuse(error);
    }
    if (!named)
        return refuse("missing -o DIR or --output-pattern PATTERN: where each output goes (see --help)");
    d["action"] = "run";
    py::list inputs;
    for (const std::string &in : opt.inputs) inputs.append(py::bytes(in));
    d["inputs"] = inputs;
    // Decided by what was typed, not by the parsed field, so None means that the option was not
    // given.
    d["output_dir"] = given("output-dir") ? py::object(py::bytes(opt.output_dir)) : py::object(py::none());
    d["output_pattern"] =
        given("output-pattern") ? py::object(py::bytes(opt.output_pattern)) : py::object(py::none());
    d["quiet"] = opt.quiet;
    // Taken from the split, not from `opt`, so the list can be passed on as the arguments of
    // _equalize_file or _plan_batch.
    d["settings"] = text_list(c.settings);
    d["scheduler"] = c.scheduler ? py::object(fs_text(*c.scheduler)) : py::object(py::none());
    d["local"] = c.local ? py::object(fs_text(*c.local)) : py::object(py::none());
    d["resume"] = c.resume;
    return d;
}

py::list options() {
    py::list rows;
    // The last item of each tuple tells Python which options check_arguments() lets through.
    for (const cli::option_row &row : cli::option_table()) {
        rows.append(py::make_tuple(row.name,
                                   row.value ? py::object(py::str(row.value)) : py::object(py::none()),
                                   row.help, file_setting(row)));
    }
    return rows;
}

}  // namespace

// The conversions come from pybind11/stl.h: None becomes an empty optional, and a list of strings
// a vector. The signature line and "--" that open each docstring follow CPython's form for text
// signatures, so they should change along with the parameters.
void define_files(py::module_ &m) {
    m.def("_equalize_file", &equalize_file, "source"_a, "destination"_a, "arguments"_a,
          "_equalize_file(source, destination, arguments)\n--\n\n"
          "One file through tolvane-eq's pipeline (tolvane.equalize_file calls it).");
    m.def("_plan_batch", &plan_batch, "sources"_a, "out_dir"_a, "pattern"_a, "arguments"_a,
          "make_folders"_a = true,
          "_plan_batch(sources, out_dir, pattern, arguments, make_folders=True)\n--\n\n"
          "The outputs of a batch, checked as tolvane-eq checks them (tolvane.batch calls it).");
    m.def("_make_batch_folders", &make_batch_folders, "out_dir"_a, "pattern"_a, "outputs"_a,
          "_make_batch_folders(out_dir, pattern, outputs)\n--\n\n"
          "The folders a batch writes to, made when missing: (status, error).");
    m.def("_parse_batch_command", &parse_batch_command, "arguments"_a,
          "_parse_batch_command(arguments)\n--\n\n"
          "python3 -m tolvane.batch's command line, read by tolvane-eq's parser.");
    m.def("_options", &options,
          "_options()\n--\n\n"
          "tolvane-eq's options: (name, value, help, file_setting) for each.");
}

}  // namespace tolvane::python
