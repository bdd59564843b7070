/*
 * Holds the process's one shared mutex, created on first use.
 */
#include "library_lock.h"

namespace tolvane::cli {

std::mutex &library_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace tolvane::cli
