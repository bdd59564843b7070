/*
 * Decides whether short input ends the run: refusal fills error and leaves why_ unchanged, while
 * acceptance records the reason.
 */
#include "truncation.h"

namespace tolvane::cli {

bool truncation::found(const std::string &name, const std::string &why, std::string &error,
                       const std::string &detail) {
    if (!allowed_) {
        error = name + ": " + why + detail + " (--allow-truncated equalizes the frames that are there)";
        return false;
    }
    why_ = why;
    return true;
}

}  // namespace tolvane::cli
