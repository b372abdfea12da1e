#include "torvex/output/safe_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string random_letters(int n)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937_64 draw(static_cast<unsigned long long>(
                                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                (static_cast<unsigned long long>(getpid()) << 32) ^
                                std::random_device{}());
    std::string s;
    for (int i = 0; i < n; i++)
        s += letters[draw() % (sizeof letters - 1)];
    return s;
}

} // namespace

int create_beside(const std::string &path, std::string *temp, const std::string &suffix)
{
    const std::string folder = folder_of(path);
    for (int tries = 0; tries < 100; tries++) {
        const std::string name = folder + ".torvex-" + random_letters(6) + suffix;
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// Flushes the file to the disk and, when mode is 0 or more, gives it those
// permission bits.  Errors of writing back what was written show here,
// before the file takes a name.
int settle(const std::string &file, int mode)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    if (err == 0 && mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

} // namespace

int replace_with(const std::string &temp, const std::string &path)
{
    struct stat old;
    const bool replaces = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Renaming over a file would not ask for its write protection, the
    // user's guard against replacing it.
    if (replaces && access(path.c_str(), W_OK) != 0)
        return errno;
    int err = settle(temp, replaces ? static_cast<int>(old.st_mode & 0777) : -1);
    if (err == 0 && rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    return err;
}

int take_free_name(const std::string &temp, const std::string &path)
{
    if (int err = settle(temp, -1))
        return err;
    // A rename that refuses to replace, else a hard link (file systems
    // without the first), each of which fails on a name that is taken.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (link(temp.c_str(), path.c_str()) != 0)
        return errno;
    unlink(temp.c_str());
    return 0;
}
