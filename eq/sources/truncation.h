// The one rule for input that holds less than it should: a file cut short,
// a frame that does not decode, stray bytes at the end of raw samples.
// Without --allow-truncated that ends the run with an error naming the
// option; with it, the frames that are there are equalized and the end of
// the run says why the input is short.
#ifndef TOLVANE_EQ_SOURCES_TRUNCATION_H
#define TOLVANE_EQ_SOURCES_TRUNCATION_H

#include <string>

namespace tolvane::cli {

class truncation {
public:
    explicit truncation(bool allowed) : allowed_(allowed) {}

    // Input `name` is short for `why`. Returns false, with `error` set
    // ("NAME: why[detail] (--allow-truncated ...)"), when that is an error;
    // true when what is there may be used. A later reason replaces an
    // earlier one: it is the more exact of the two.
    bool found(const std::string &name, const std::string &why, std::string &error,
               const std::string &detail = "");

    [[nodiscard]] bool found_any() const { return !why_.empty(); }
    [[nodiscard]] const std::string &why() const { return why_; }

private:
    bool allowed_;
    std::string why_;
};

}  // namespace tolvane::cli

#endif
