// Files written whole or not at all.  A file that a program makes is written
// under a name of its own in the folder of the file it replaces (or whose
// name it takes) and renamed into place once it is complete, so that a
// write that fails (a full disk, a file-size limit) leaves the earlier file
// as it was and no part of the new one. A file made beside and not yet put
// in place is removed when the process is ended by SIGINT, SIGTERM or
// SIGHUP, which then ends it as before (the handler that the program had,
// or the signal's default action); the handler stands only while such a
// file exists.
#ifndef UTIL_FILE_REPLACEMENT_H
#define UTIL_FILE_REPLACEMENT_H

#include <string>

namespace util {

// Where writing under a name lands, and how.
struct FileTarget {
    // The file to replace: the name itself, or the file that a symbolic link
    // of that name leads to (so that the link stays a link; a link that
    // leads to no file yet leads to the place where the file is made).
    std::string path;
    // False for a file that cannot be replaced by renaming (a device, a
    // pipe, also through a link such as /dev/stdout): it is written where
    // it stands; and for a symbolic link that leads round in a loop, which
    // cannot be opened.
    bool replace;
};
FileTarget writeTarget(const std::string &name);

// Creates a new empty file in the folder of path under a name that no file
// had (".part-" and six random letters; made only where no file is), mode
// 0666 less the umask.  Returns its descriptor, open for reading and
// writing, with its name in temp; -1 with errno set when the folder takes
// no new file, or when path is a regular file that the user may not write
// (EACCES; EROFS on a read-only file system), which is so refused before
// anything is written. Until replaceWith puts it in place or discardBeside
// removes it, a signal that ends the process removes it.
int createBeside(const std::string &path, std::string &temp);

// Removes the file temp made by createBeside (a write that failed).
void discardBeside(const std::string &temp);

// Puts the complete file temp (made by createBeside for path) in the place
// of path: flushes it to the disk, gives it the permission bits of the
// regular file at path when there is one, and renames it over path.
// Returns 0, or the errno of the step that failed; temp then stays, for
// the caller to remove.
int replaceWith(const std::string &temp, const std::string &path);

} // namespace util

#endif
