// Files tolvane-eq writes appear whole or not at all: the data goes to a
// temporary file beside the target, is flushed to disk, and is renamed over
// the target only when everything has been written. Where Linux allows it
// the temporary file has no name until then (O_TMPFILE, then linkat), so
// even a killed run leaves nothing behind; elsewhere it is a hidden named
// file, removed on failure and on SIGINT, SIGTERM and SIGHUP. The target is
// left as it was. When the target is a symbolic link, the file it points
// to is replaced and the link stays.
#ifndef TOLVANE_EQ_ATOMIC_FILE_H
#define TOLVANE_EQ_ATOMIC_FILE_H

#include <string>
#include <vector>

#include "fd_io.h"

namespace tolvane::cli {

struct atomic_file {
    std::string path;           // the file to create or replace, links resolved
    std::string temp_path;      // the temporary file, while it has a name
    bool unnamed = false;       // an O_TMPFILE file, named only at commit
    std::string temp_template;  // "folder/.name.XXXXXX"
    io_channel io;              // open on the temporary file
    bool replaces = false;      // `path` existed before
    // Said when the file replaced had an owner, a group, an ACL or extended
    // attributes the new one could not be given ("OUTPUT: ...").
    std::vector<std::string> notes;
};

// Checks that `requested` (followed through links) is a regular file or
// does not exist, and creates the temporary file with the permissions it
// has (or would get), and its owner and group where the process may set
// them, its access ACL and its user.* extended attributes, as `cp -a`
// would. What cannot be copied never leaves a wider permission.
bool atomic_begin(const std::string &requested, atomic_file &f, std::string &error);

// Flushes and closes the temporary file and renames it over `path`.
bool atomic_commit(atomic_file &f, std::string &error);

// Closes and removes the temporary file; `path` is left as it was.
void atomic_abort(atomic_file &f);

// Writes `data` to `path` atomically (used for charts).
bool write_file_atomically(const std::string &path, const std::string &data, std::string &error);

// Removes the temporary file on SIGINT, SIGTERM and SIGHUP.
void install_cleanup_handlers();

}  // namespace tolvane::cli

#endif
