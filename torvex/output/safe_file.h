// Files written whole or not at all.  A new file is made in the folder of
// the one it replaces (or takes the name of), under a name of its own, and
// gets that name only once it is complete: a write that fails (a full disk,
// a file-size limit) leaves the earlier file as it was and no part of the
// new one.
#ifndef TORVEX_OUTPUT_SAFE_FILE_H
#define TORVEX_OUTPUT_SAFE_FILE_H

#include <string>

// Creates a new empty file in the folder of path, named ".torvex-" and six
// random letters followed by suffix: a name that no file had, since the
// file is made only where none is (O_EXCL).  Its mode is 0666 less the
// umask.  Returns its descriptor, open for reading and writing, with its
// name in *temp; -1 with errno set when the folder takes no new file.
int create_beside(const std::string &path, std::string *temp, const std::string &suffix = "");

// Puts the complete file temp (made by create_beside beside path) in the
// place of path: flushes it to the disk, gives it the permission bits of
// the file at path when there is one, and renames it over path.  A file at
// path that the user may not write is not replaced (EACCES).  Returns 0,
// or the errno of the step that failed; temp is then left for the caller to
// remove.
int replace_with(const std::string &temp, const std::string &path);

// Gives the complete file temp the name path, only when no file has that
// name, after flushing it to the disk: returns 0 (temp is then gone),
// EEXIST when path exists (temp stays), or another errno.
int take_free_name(const std::string &temp, const std::string &path);

#endif
