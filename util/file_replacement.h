// Files written whole or not at all, by both programs and both toolboxes.
// A file that a program makes is written under a name of its own in the
// folder of the file it replaces (or whose name it takes) and renamed into
// place once it is complete, so that a write that fails (a full disk, a
// file-size limit) leaves the earlier file as it was and no part of the new
// one.
//
// Signals. A file made beside and not yet put in place is removed when a
// signal ends the process: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE or
// SIGXFSZ, which then ends it as before (the handler that the program had,
// or the signal's default action). The handler stands only while such a
// file exists, and a signal that the process ignores stays ignored. Writes
// through writeWhole, writeWholeAt or under a HeldWriteSignals never end the
// process: a file-size limit fails them with EFBIG and a pipe that nothing
// reads any more with EPIPE, whatever the program does with SIGXFSZ and
// SIGPIPE. Nothing here changes a signal's disposition or the thread's
// signal mask beyond the call (or the life of the HeldWriteSignals).
#ifndef UTIL_FILE_REPLACEMENT_H
#define UTIL_FILE_REPLACEMENT_H

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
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

// How a file beside is made: its name is prefix, six random letters and
// suffix (an ending that a library reads the file by, ".fits.gz" say).
struct Beside {
    std::string prefix = ".part-";
    std::string suffix;
    // Whether a regular file at the path that the user may not write is
    // refused already when the file beside it is made, before anything is
    // written. replaceWith refuses to put a file in its place in any case.
    bool refuseProtected = true;
};

// Creates a new empty file in the folder of path under a name that no file
// had (made only where no file is), mode 0666 less the umask. Returns its
// descriptor, open for reading and writing, with its name in temp; -1 with
// errno set when the folder takes no new file, or when path is a regular
// file that the user may not write and how.refuseProtected is set (EACCES;
// EROFS on a read-only file system). The signals that end a process wait
// while the file is made. Until replaceWith or takeFreeName puts it in place
// or discardBeside removes it, a signal that ends the process removes it
// (only in the process that made it, not in a child of it).
int createBeside(const std::string &path, std::string &temp, const Beside &how = Beside());

// Removes the file temp made by createBeside (a write that failed, or a
// scratch file that has served).
void discardBeside(const std::string &temp);

// Puts the complete file temp (made by createBeside for path) in the place
// of path: flushes it to the disk, gives it the permission bits of the
// regular file at path when there is one, and renames it over path. A
// regular file at path that the user may not write is not replaced
// (EACCES). Returns 0, or the errno of the step that failed; temp then
// stays, for the caller to remove.
int replaceWith(const std::string &temp, const std::string &path);

// Gives the complete file temp the name path, only when no file has that
// name, after flushing it to the disk: returns 0 (temp is then gone),
// EEXIST when path exists (temp stays), or another errno.
int takeFreeName(const std::string &temp, const std::string &path);

// Opens the pipe or device path for writing where it stands (O_WRONLY and
// flags). A pipe that nothing reads yet is waited for, after waiting() has
// said so (when given), so that the process does not hang on it without a
// word. Returns the descriptor, or -1 with errno set.
int openInPlace(const std::string &path, int flags, void (*waiting)());

// Writes the n bytes at data to fd whole, from its offset or at offset (0
// or more; another is refused with EINVAL, writing nothing). A file-size
// limit fails the write (EFBIG), and so does a pipe whose reader has gone
// (EPIPE): neither ends the process. Returns 0 or errno.
int writeWhole(int fd, const void *data, std::size_t n);
int writeWholeAt(int fd, const void *data, std::size_t n, off_t offset);

// While it lives, the writes of this thread that another library makes (a
// FITS library, a stream) fail at a file-size limit (EFBIG) or on a pipe
// whose reader has gone (EPIPE) instead of ending the process: SIGXFSZ and
// SIGPIPE wait in this thread, and those that its writes raised are dropped
// at the end; one sent from another process is kept. Made and ended in one
// thread, which then has the signal mask it had.
class HeldWriteSignals {
public:
    HeldWriteSignals();
    ~HeldWriteSignals();
    HeldWriteSignals(const HeldWriteSignals &) = delete;
    HeldWriteSignals &operator=(const HeldWriteSignals &) = delete;

private:
    sigset_t before_;
    bool waiting_[2]; // SIGPIPE, SIGXFSZ already waiting before
};

} // namespace util

#endif
