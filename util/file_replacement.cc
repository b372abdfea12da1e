#include "util/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace util {

namespace {

std::string randomLetters(int n)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mutex lock;
    static std::mt19937_64 draw(static_cast<unsigned long long>(
                                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                (static_cast<unsigned long long>(::getpid()) << 32) ^
                                std::random_device{}());
    std::lock_guard<std::mutex> guard(lock);
    std::string s;
    for (int i = 0; i < n; ++i)
        s += letters[draw() % (sizeof letters - 1)];
    return s;
}

} // namespace

FileTarget writeTarget(const std::string &name)
{
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0)
        return {name, true};
    std::string path = name;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(name.c_str(), &st) != 0)
            return {name, true}; // a link that leads nowhere is replaced
        // A link that leads to something without a path of its own (as
        // /dev/stdout does to a pipe) is written where it stands.
        char *real = ::realpath(name.c_str(), nullptr);
        if (!real)
            return {name, false};
        path = real;
        std::free(real);
    }
    return {path, S_ISREG(st.st_mode)};
}

int createBeside(const std::string &path, std::string &temp)
{
    // Renaming over a file asks nothing of the file itself: its write
    // protection, the user's guard against replacing it, is honoured here.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0)
        return -1;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = folder + ".part-" + randomLetters(6);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int replaceWith(const std::string &temp, const std::string &path)
{
    // Errors of writing back what was written show here, before the rename
    // drops the earlier file.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    struct stat old;
    if (err == 0 && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 0777) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    return err;
}

} // namespace util
