// tolvane-eq: equalizes audio files with the tolvane library, prints the
// record values for a set of settings, or measures and charts the response.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>

#include "atomic_file.h"
#include "batch.h"
#include "fd_io.h"
#include "messages.h"
#include "options.h"
#include "print_modes.h"
#include "progress.h"
#include "report.h"
#include "run_one.h"
#include "tolvane.h"

namespace {

namespace cli = tolvane::cli;

// The tool's messages go to stderr, above the line that counts the files
// while many are equalized at once.
class stderr_messages final : public cli::messages {
public:
    stderr_messages(cli::batch_status &status, bool quiet) : messages(quiet), status_(status) {}
    void print(const std::string &lines) override { status_.print(lines); }

private:
    cli::batch_status &status_;
};

int run(int argc, char **argv) {
    cli::options opt;
    cli::batch_status status;
    std::string message;
    switch (cli::parse(argc, argv, opt, message)) {
        case cli::parse_result::help: (void)std::fputs(cli::usage(), stdout); return 0;
        case cli::parse_result::version:
            std::printf("tolvane-eq %s (%s)\n", TOLVANE_VERSION_STRING, sf_version_string());
            return 0;
        case cli::parse_result::error: stderr_messages(status, false).error(message); return cli::kUsageError;
        case cli::parse_result::run: break;
    }
    stderr_messages out(status, opt.quiet);
    const bool terminal = !opt.quiet && isatty(STDERR_FILENO);
    if (!opt.inputs.empty() || !opt.files_from.empty()) return cli::run_batch(opt, out, status, terminal);
    if (opt.print_params || opt.response) return cli::run_print_mode(opt, out);
    cli::request one = opt;
    one.progress = terminal;
    const cli::report r = cli::run_one(one, out);
    cli::print_report(r, opt.verbose, out);
    return r.status;
}

// A standard descriptor the caller closed would go to the next file the
// tool opens, and a message meant for stderr would land in that file: each
// closed one is taken by /dev/null first.
bool open_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, since those below are open.
        if (open("/dev/null", O_RDWR) != fd) return false;
        cli::note_standard_closed(fd);  // audio is not written to /dev/null unasked
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (!open_closed_standard_descriptors()) return cli::kProcessingError;
    cli::install_cleanup_handlers();
    // What run_one does not turn into a report of its own (memory or threads
    // running out while parsing or printing) is still one line and exit 2.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        (void)std::fputs("tolvane-eq: out of memory\n", stderr);
    } catch (const std::system_error &e) {
        (void)std::fprintf(stderr, "tolvane-eq: %s\n", e.what());
    }
    return cli::kProcessingError;
}
