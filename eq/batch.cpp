/*
 * Works out where each input of a batch is written, refuses plans that would put one file over
 * another, and equalizes the inputs on several threads. run_batch goes through plan_batch, which
 * has check_batch judge the names before make_batch_folders touches the disk, so a batch refused
 * there leaves no new folder. Inputs, outputs and exit codes belong together by index throughout.
 * run_jobs hands those indexes to the threads, and files that ran out of memory beside others are
 * set aside and run again one by one after the threads are joined.
 */
#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "formats.h"
#include "run_one.h"

namespace tolvane::cli {

namespace {

// The search goes on behind the text just put in, so a `to` that contains `from` cannot make it
// loop for ever.
void replace_all(std::string &s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Two names for one file, as far as the names alone tell (a/./b and a/b).
std::string normal_form(const std::string &path) {
    // Works on the text alone: ".." and symbolic links stay as they are, and check_inputs_kept
    // compares existing files by device and inode as well. For example, ./a//b.wav becomes
    // a//b.wav here and a/b.wav below.
    std::string p = path;
    replace_all(p, "/./", "/");
    while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
    std::string squeezed;
    for (char c : p) {
        if (!(c == '/' && !squeezed.empty() && squeezed.back() == '/')) squeezed += c;
    }
    return squeezed;
}

}  // namespace

std::string batch_output(const std::string &input, const std::string &folder, const std::string &pattern) {
    // in/song.wav splits into "in" and "song.wav". For /song.wav the folder is "/" and not an
    // empty string, and for a bare song.wav it is ".".
    const size_t slash = input.rfind('/');
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : input.substr(0, slash);
    if (pattern.empty()) {
        // The folder counts only when there is no pattern. Trailing slashes go, so out/ and out
        // both give out/song.wav, while a lone "/" is kept.
        std::string f = folder;
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        return f + "/" + base;
    }
    // Only the last dot splits the name, and not when it comes first: take.1.wav gives take.1 and
    // wav, while .hidden is all name and has no extension.
    const size_t dot = base.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    // One pass, so a name holding "{ext}" is not replaced again.
    std::string out;
    // Near the end of the pattern, compare sees only the characters that are left, so a cut-off
    // "{nam" is copied as it stands. With in/song.wav, "{dir}/{name}_eq.{ext}" gives
    // in/song_eq.wav.
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 6, "{name}") == 0) {
            out += has_ext ? base.substr(0, dot) : base;
            i += 6;
        } else if (pattern.compare(i, 5, "{ext}") == 0) {
            out += has_ext ? base.substr(dot + 1) : "";
            i += 5;
        } else if (pattern.compare(i, 5, "{dir}") == 0) {
            out += dir;
            i += 5;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

std::string unknown_placeholder(const std::string &pattern) {
    // The search resumes right after the opening brace, not after the closing one, so in
    // "{a{name}" the inner brace is still looked at by itself.
    for (size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + 1)) {
        const size_t close = pattern.find('}', open);
        // Without a closing brace after this one, no later opening brace can have one either.
        if (close == std::string::npos) return "";
        const std::string word = pattern.substr(open + 1, close - open - 1);
        if (word == "dir" || word == "name" || word == "ext") continue;
        // A brace around anything but a word is part of a name.
        if (!word.empty() &&
            word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_") ==
                std::string::npos)
            return "{" + word + "}";
    }
    return "";
}

std::pair<std::string, std::string> colliding_outputs(const std::vector<std::string> &inputs,
                                                      const std::vector<std::string> &outputs) {
    // Maps each OUTPUT in its normal form to the index of the first input that gave it. emplace
    // leaves an existing entry alone, so on a clash at->second is the earlier input and i the
    // later one.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto [at, fresh] = seen.emplace(normal_form(outputs[i]), i);
        if (!fresh) return {inputs[at->second], inputs[i]};
    }
    return {};
}

namespace {

std::string parent_folder(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool read_input_names(const std::string &path, bool nul, std::vector<std::string> &names,
                      std::string &error) {
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char end = nul ? '\0' : '\n';
    // Kept outside the read loop, since a name can begin in one buffer and end in the next.
    std::string name;
    char buffer[65536];
    int err = fd < 0 ? errno : 0;
    while (err == 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != end) {
                name += buffer[i];
            } else if (!name.empty()) {
                names.push_back(std::move(name));
                // A moved-from string holds an unspecified value, so it is cleared before the next
                // name is gathered in it.
                name.clear();
            }
        }
    }
    // The read error is already saved in err, as close may change errno. stdin was not opened here
    // and stays open.
    if (fd >= 0 && !from_stdin) close(fd);
    if (err != 0) {
        error = (from_stdin ? std::string("stdin") : path) +
                ": cannot read the names of the inputs: " + std::strerror(err);
        return false;
    }
    if (!name.empty()) names.push_back(std::move(name));
    return true;
}

bool make_output_folder(const std::string &folder, std::string &error) {
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as a folder.
    if (stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = folder + ": not a folder";
        return false;
    }
    // Another process can make the folder after the stat above, hence EEXIST counts as success.
    // The umask narrows 0777.
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return true;
    error = folder + ": cannot make the folder: " + std::strerror(errno);
    return false;
}

void run_jobs(size_t count, int threads, const std::function<void(size_t)> &job) {
    // hardware_concurrency may return 0 when it cannot tell, so at least one thread is assumed.
    // With 8 threads asked for and 3 jobs, n ends as 3.
    size_t n = threads > 0 ? static_cast<size_t>(threads) : std::max(1U, std::thread::hardware_concurrency());
    n = std::min(n, count);
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        // fetch_add gives each index to exactly one thread, so a long job holds up only its own
        // thread. A worker ends when it draws an index of count or more.
        for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    std::vector<std::thread> pool;
    // Where the system cannot start as many threads, the ones it did start
    // (or this one alone) share the work.
    try {
        pool.reserve(n);
        // Starts at 1 because the calling thread is a worker too.
        for (size_t t = 1; t < n; ++t) pool.emplace_back(worker);
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    worker();
    // The threads use next, count and job by reference, so they must end before this function
    // returns. Destroying a thread that is not joined would also end the program.
    for (auto &t : pool) t.join();
}

namespace {

// Writing an OUTPUT over another input would change what that input's run
// reads, depending on which of the two runs first. Files are the same when
// their names are (as far as the names tell) or, for files that exist,
// their device and inode are.
std::string check_inputs_kept(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs,
                              bool replace_own_input) {
    std::map<std::string, size_t> by_name;
    std::map<std::pair<dev_t, ino_t>, size_t> by_inode;
    for (size_t j = 0; j < inputs.size(); ++j) {
        by_name.emplace(normal_form(inputs[j]), j);
        struct stat st {};
        if (stat(inputs[j].c_str(), &st) == 0) by_inode.emplace(std::make_pair(st.st_dev, st.st_ino), j);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Can hold two matches that differ: when two inputs are hard links to one file, the name
        // may find this input itself and the inode the earlier one. The batch is then refused even
        // with replace_own_input.
        std::vector<size_t> same;
        if (const auto at = by_name.find(normal_form(outputs[i])); at != by_name.end())
            same.push_back(at->second);
        struct stat st {};
        if (stat(outputs[i].c_str(), &st) == 0) {
            const auto at = by_inode.find(std::make_pair(st.st_dev, st.st_ino));
            if (at != by_inode.end()) same.push_back(at->second);
        }
        for (const size_t j : same) {
            // With the pattern "{name}_eq.{ext}" and the inputs a.wav and a_eq.wav, output 0 is
            // a_eq.wav, which is input 1.
            if (j != i) return inputs[i] + " would be written over " + inputs[j] + ", another input";
            if (!replace_own_input)
                return inputs[i] +
                       " would be written over itself, and a run repeated after a failure "
                       "would equalize it twice: write the outputs elsewhere";
        }
    }
    return {};
}

}  // namespace

// The folders the outputs go to: --output-dir, or each folder
// --output-pattern names.
int make_batch_folders(const options &opt, const std::vector<std::string> &outputs, std::string &error) {
    // Each folder is listed once. The first one that cannot be made ends the work, and those made
    // before it stay.
    std::vector<std::string> folders;
    if (!opt.output_dir.empty()) folders.push_back(opt.output_dir);
    if (!opt.output_pattern.empty()) {
        for (const std::string &o : outputs) {
            const std::string f = parent_folder(o);
            if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
        }
    }
    for (const std::string &f : folders) {
        if (!make_output_folder(f, error)) return kProcessingError;
    }
    return 0;
}

int check_batch(const options &opt, bool replace_own_input, std::vector<std::string> &outputs,
                std::string &error) {
    // Rebuilt from scratch in the order of the inputs, and left filled when a check below fails.
    outputs.clear();
    for (const std::string &in : opt.inputs)
        outputs.push_back(batch_output(in, opt.output_dir, opt.output_pattern));
    const auto [first, second] = colliding_outputs(opt.inputs, outputs);
    if (!first.empty()) {
        error = first + " and " + second + " would both be written to " +
                batch_output(second, opt.output_dir, opt.output_pattern);
        return kUsageError;
    }
    error = check_inputs_kept(opt.inputs, outputs, replace_own_input);
    if (!error.empty()) return kUsageError;
    for (const std::string &out : outputs) {
        // The format found is dropped; the loop is there so that an unusable name or encoding
        // stops the batch before the first file is processed.
        int format = 0;
        if (!output_format_for(out, format, error) ||
            !choose_encoding(out, opt.bits, opt.compression, format, error))
            return kUsageError;
    }
    return 0;
}

int plan_batch(const options &opt, bool replace_own_input, std::vector<std::string> &outputs,
               std::string &error) {
    if (const int code = check_batch(opt, replace_own_input, outputs, error); code != 0) return code;
    return make_batch_folders(opt, outputs, error);
}

int run_batch(const options &opt, messages &m, batch_status &status, bool show_status) {
    std::vector<std::string> outputs;
    std::string error;
    // A run repeated after a failure would equalize a file written over
    // itself twice: the tool refuses it as the Python batch does.
    if (const int code = plan_batch(opt, false, outputs, error); code != 0) {
        m.error(error);
        return code;
    }

    // A file counts as failed until its run says otherwise, so one ended by an exception keeps
    // this value. The threads need no lock here, as each writes only the element of the index it
    // was given.
    std::vector<int> codes(opt.inputs.size(), kProcessingError);
    // A file that runs out of memory beside others runs again once they are
    // done, alone, so that how many threads could start does not decide
    // which files fail.
    const bool beside_others = opt.jobs != 1 && opt.inputs.size() > 1;
    std::vector<size_t> again;
    std::mutex again_mutex;
    const auto wait = [&](size_t i) {
        const std::lock_guard<std::mutex> lock(again_mutex);
        again.push_back(i);  // room reserved below
    };
    const auto run_file = [&](size_t i, bool may_wait) {
        try {
            request one = opt;
            one.input = opt.inputs[i];
            one.output = outputs[i];
            one.progress = false;
            const report r = run_one(one, m);
            // Leaves without calling file_done, so a file that waits is counted once, after its
            // second run.
            if (may_wait && r.out_of_memory) return wait(i);
            print_report(r, opt.verbose, m);
            codes[i] = r.status;
        } catch (const std::bad_alloc &) {
            // Out of memory even for the report.
            if (may_wait) return wait(i);
        } catch (const std::exception &) {
            // The file counts as failed.
        }
        status.file_done();
    };
    // wait is called when memory is short, and a push_back that had to allocate could then throw
    // out of the job, which run_jobs does not allow. A file waits at most once, so this much room
    // is enough.
    again.reserve(opt.inputs.size());
    status.start(show_status, stderr, opt.inputs.size());
    run_jobs(opt.inputs.size(), opt.jobs, [&](size_t i) { run_file(i, beside_others); });
    // The threads are joined by now, so `again` is read without the lock. A second failure is
    // final.
    for (const size_t i : again) run_file(i, false);
    status.finish();
    std::string failed;
    size_t count = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 0) continue;
        failed += (count++ ? ", " : "") + opt.inputs[i];
    }
    // The result is kProcessingError for one failed file or many, whatever the status of each was.
    if (count == 0) return 0;
    m.error(std::to_string(count) + " of " + std::to_string(codes.size()) + " files failed: " + failed);
    return kProcessingError;
}

}  // namespace tolvane::cli
