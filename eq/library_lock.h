// libsndfile keeps the reason an open failed, and its format queries, in
// one place for the whole process, and the output layer keeps its
// temporary names in one table for its signal handlers (atomic_file.h):
// files equalized at once take turns at opening and finishing under this.
#ifndef TOLVANE_EQ_LIBRARY_LOCK_H
#define TOLVANE_EQ_LIBRARY_LOCK_H

#include <mutex>

namespace tolvane::cli {

std::mutex &library_lock();

}  // namespace tolvane::cli

#endif
