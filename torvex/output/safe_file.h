// Files written whole or not at all.  A new file is made in the folder of
// the one it replaces (or takes the name of), under a name of its own, and
// gets that name only once it is complete: a write that fails (a full disk,
// a file-size limit) leaves the earlier file as it was and no part of the
// new one.  A file made here and not yet put in place is removed when the
// process is ended by SIGINT, SIGTERM or SIGHUP, which then ends it as
// before (the previous handler, or the signal's default action).
#ifndef TORVEX_OUTPUT_SAFE_FILE_H
#define TORVEX_OUTPUT_SAFE_FILE_H

#include <string>

// Creates a new empty file in the folder of path, named ".torvex-" and six
// random letters followed by suffix: a name that no file had, since the
// file is made only where none is (O_EXCL).  Its mode is 0666 less the
// umask.  Returns its descriptor, open for reading and writing, with its
// name in *temp; -1 with errno set when the folder takes no new file.
// Until replace_with or take_free_name puts it in place, or discard_beside
// removes it, a signal that ends the process removes it.
int create_beside(const std::string &path, std::string *temp, const std::string &suffix = "");

// Removes the file temp made by create_beside (a failure, or a scratch
// file that has served).
void discard_beside(const std::string &temp);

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

// Opens the pipe or device path for writing where it stands (O_WRONLY and
// flags).  A pipe that nothing reads yet is waited for, after waiting() has
// said so; the process does not hang on it without a word.  Returns the
// descriptor, or -1 with errno set.
int open_in_place(const std::string &path, int flags, void (*waiting)());

// Writes the n bytes at data to fd whole.  A pipe whose reader has gone is
// a failed write (EPIPE), not a signal that ends the run.  Returns 0 or
// errno.
int write_whole(int fd, const char *data, size_t n);

#endif
