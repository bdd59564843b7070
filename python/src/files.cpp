#include "files.h"

#include <pybind11/stl.h>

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
    return row.section == cli::help_section::settings || row.section == cli::help_section::precision ||
           row.section == cli::help_section::output;
}

// Paths and messages cross as the file system's bytes, so that any file
// name works; Python decodes them as os.fsdecode() does.
py::str fs_text(const std::string &s) {
    PyObject *text = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// What the run says, line by line, without the tool's name in front.
class collected final : public cli::messages {
public:
    collected() : messages(false) {}
    void print(const std::string &text) override {
        const std::string prefix = cli::message_line("");
        const std::string name = prefix.substr(0, prefix.size() - 1);
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            if (line.compare(0, name.size(), name) == 0) line.erase(0, name.size());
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
        const size_t equals = a.find('=');
        const cli::option_row *row =
            a.compare(0, 2, "--") == 0 ? cli::find_option(a.substr(2, equals - 2)) : nullptr;
        if (row == nullptr || !file_setting(*row) || (row->value == nullptr) != (equals == std::string::npos))
            throw py::value_error("not an argument for a file setting: " + a);
    }
}

// The tool's parser keeps its place in process-wide variables.
std::mutex &parse_lock() {
    static std::mutex lock;
    return lock;
}

// Reads "tolvane-eq ARGS... -- FILES..." as the tool reads its command line.
bool parse_command(const std::vector<std::string> &args, const std::vector<std::string> &files,
                   cli::options &opt, std::string &error) {
    std::vector<const char *> argv{"tolvane-eq"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back("--");
    for (const std::string &f : files) argv.push_back(f.c_str());
    std::lock_guard<std::mutex> lock(parse_lock());
    if (cli::parse(static_cast<int>(argv.size()), argv.data(), opt, error) == cli::parse_result::run)
        return true;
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
        py::gil_scoped_release unlocked;
        r = cli::run_one(opt, m);
        if (r.status == 0) cli::print_report(r, false, m);
    } else {
        cli::fail(r, cli::kUsageError, error);
    }
    return report_dict(r, source, destination, m.lines);
}

py::tuple plan_batch(const std::vector<std::string> &sources, const std::optional<std::string> &out_dir,
                     const std::optional<std::string> &pattern, const std::vector<std::string> &args) {
    check_arguments(args);
    std::vector<std::string> all = args;
    if (out_dir) all.push_back("--output-dir=" + *out_dir);
    if (pattern) all.push_back("--output-pattern=" + *pattern);
    cli::options opt;
    std::string error;
    std::vector<std::string> outputs;
    int status = cli::kUsageError;
    if (parse_command(all, sources, opt, error)) {
        py::gil_scoped_release unlocked;
        status = cli::plan_batch(opt, false, outputs, error);
    }
    py::list names;
    for (const std::string &o : outputs) names.append(py::bytes(o));
    return py::make_tuple(status, status != 0 ? py::object(fs_text(error)) : py::object(py::none()), names);
}

py::list options() {
    py::list rows;
    for (const cli::option_row &row : cli::option_table()) {
        rows.append(py::make_tuple(row.name,
                                   row.value ? py::object(py::str(row.value)) : py::object(py::none()),
                                   row.help, file_setting(row)));
    }
    return rows;
}

}  // namespace

void define_files(py::module_ &m) {
    m.def("_equalize_file", &equalize_file, "source"_a, "destination"_a, "arguments"_a,
          "_equalize_file(source, destination, arguments)\n--\n\n"
          "One file through tolvane-eq's pipeline (tolvane.equalize_file calls it).");
    m.def("_plan_batch", &plan_batch, "sources"_a, "out_dir"_a, "pattern"_a, "arguments"_a,
          "_plan_batch(sources, out_dir, pattern, arguments)\n--\n\n"
          "The outputs of a batch, checked as tolvane-eq checks them (tolvane.batch calls it).");
    m.def("_options", &options,
          "_options()\n--\n\n"
          "tolvane-eq's options: (name, value, help, file_setting) for each.");
}

}  // namespace tolvane::python
