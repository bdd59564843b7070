// Many inputs in one run: the OUTPUT name for each, and the threads that
// work through them.
#ifndef TOLVANE_EQ_BATCH_H
#define TOLVANE_EQ_BATCH_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "messages.h"
#include "options.h"
#include "progress.h"

namespace tolvane::cli {

// OUTPUT for `input`: in `folder` under the input's own name, or `pattern`
// with {dir}, {name} and {ext} replaced by the input's folder ("." when it
// has none), its name without the extension and the extension.
std::string batch_output(const std::string &input, const std::string &folder, const std::string &pattern);

// The first two inputs that would be written to one OUTPUT, or an empty
// pair when every OUTPUT is different.
std::pair<std::string, std::string> colliding_outputs(const std::vector<std::string> &inputs,
                                                      const std::vector<std::string> &outputs);

// The first "{word}" of `pattern` that is not {dir}, {name} or {ext}, or "".
std::string unknown_placeholder(const std::string &pattern);

// The names listed in `path` ("-": stdin), each ended by a newline or, with
// `nul`, by a NUL byte (the last may lack it); empty names are skipped.
// False with `error` when the list cannot be read.
bool read_input_names(const std::string &path, bool nul, std::vector<std::string> &names, std::string &error);

// Makes `folder` when it does not exist yet (not its parents).
bool make_output_folder(const std::string &folder, std::string &error);

// The OUTPUT of every input, once everything the names decide is checked
// (no two inputs written to one OUTPUT, none written over another input,
// or with `replace_own_input` false over itself; formats known) and the
// folders of --output-dir or --output-pattern are made. Returns 0, or the exit status with `error`.
int plan_batch(const options &opt, bool replace_own_input, std::vector<std::string> &outputs,
               std::string &error);

// plan_batch in two steps, for a caller with more to check between them:
// the names, then the folders (made when missing, not their parents).
int check_batch(const options &opt, bool replace_own_input, std::vector<std::string> &outputs,
                std::string &error);
int make_batch_folders(const options &opt, const std::vector<std::string> &outputs, std::string &error);

// Calls job(0) ... job(count - 1) on `threads` threads (0: one per core),
// or on as many as the system lets it start, each index once. `job` must
// not throw.
void run_jobs(size_t count, int threads, const std::function<void(size_t)> &job);

// Several inputs: each is equalized into its own OUTPUT on a pool of
// threads; a file that fails is reported and does not stop the others.
// `status` is the line that counts the files (drawn when `show_status`).
// Returns the exit status.
int run_batch(const options &opt, messages &m, batch_status &status, bool show_status);

}  // namespace tolvane::cli

#endif
