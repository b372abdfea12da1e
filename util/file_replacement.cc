#include "util/file_replacement.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace util {

namespace {

// The files made beside and not yet in place, each with the process that
// made it, in static storage: the signal handler reads them as they stand
// and removes only its own process's files (a child between fork and exec
// has the same slots). Slots are taken and given back under the lock.
struct TempSlot {
    std::atomic<pid_t> owner{0}; // 0: free
    char path[PATH_MAX];
};
constexpr int kTempSlots = 32;
TempSlot temps[kTempSlots];
std::mutex tempsLock;

// The signals that end a process, from outside or by a write (a pipe that
// nothing reads, a file-size limit), and what they did before the handler
// took them over.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr int kSignals = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction previous[kSignals];
bool taken[kSignals];

void removeTempsOnSignal(int sig, siginfo_t *info, void *context)
{
    const pid_t self = ::getpid();
    for (TempSlot &t : temps)
        if (t.owner.load() == self)
            ::unlink(t.path);
    int k = 0;
    while (k < kSignals - 1 && kEndingSignals[k] != sig)
        ++k;
    const struct sigaction &before = previous[k];
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(sig, info, context);
        return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
        return;
    }
    // The signal's own end of the process, as without the handler.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

// A signal that the process ignores (nohup) stays ignored.
void takeSignals()
{
    for (int k = 0; k < kSignals; ++k) {
        if (taken[k] || ::sigaction(kEndingSignals[k], nullptr, &previous[k]) != 0 ||
            (!(previous[k].sa_flags & SA_SIGINFO) && previous[k].sa_handler == SIG_IGN))
            continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_sigaction = removeTempsOnSignal;
        act.sa_flags = SA_SIGINFO | (previous[k].sa_flags & SA_RESTART);
        sigemptyset(&act.sa_mask);
        for (int other : kEndingSignals)
            sigaddset(&act.sa_mask, other);
        taken[k] = ::sigaction(kEndingSignals[k], &act, nullptr) == 0;
    }
}

void giveSignalsBack()
{
    for (int k = 0; k < kSignals; ++k) {
        struct sigaction now;
        if (!taken[k] || ::sigaction(kEndingSignals[k], nullptr, &now) != 0)
            continue;
        // A handler that the program set meanwhile stays.
        if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == removeTempsOnSignal)
            ::sigaction(kEndingSignals[k], &previous[k], nullptr);
        taken[k] = false;
    }
}

std::string absolute(const std::string &name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    char *cwd = ::getcwd(nullptr, 0);
    const std::string path = cwd ? std::string(cwd) + "/" + name : name;
    std::free(cwd);
    return path;
}

// A slot whose file is gone (removed by a caller without discardBeside) is
// free again.
void remember(const std::string &temp)
{
    const std::string path = absolute(temp);
    if (path.size() >= PATH_MAX)
        return;
    std::lock_guard<std::mutex> guard(tempsLock);
    struct stat st;
    for (TempSlot &t : temps) {
        if (t.owner.load() != 0 && ::lstat(t.path, &st) == 0)
            continue;
        t.owner.store(0);
        std::memcpy(t.path, path.c_str(), path.size() + 1);
        t.owner.store(::getpid());
        takeSignals();
        return;
    }
}

void forget(const std::string &temp)
{
    const std::string path = absolute(temp);
    const pid_t self = ::getpid();
    std::lock_guard<std::mutex> guard(tempsLock);
    bool any = false;
    for (TempSlot &t : temps) {
        if (t.owner.load() == self && path == t.path)
            t.owner.store(0);
        any = any || t.owner.load() != 0;
    }
    if (!any)
        giveSignalsBack();
}

// For the tests of the above: whether the environment variable names the
// last part of path.
bool namedForTests(const char *variable, const std::string &path)
{
    const char *name = std::getenv(variable);
    if (!name || !*name)
        return false;
    const std::size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

// With UTIL_HOLD_BESIDE naming path, the process names the file it has made
// beside path on standard error and waits for a signal.
void holdForTests(const std::string &path, const std::string &temp)
{
    if (!namedForTests("UTIL_HOLD_BESIDE", path))
        return;
    const std::string line = temp + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) >= 0)
        ::pause();
}

// The place that a chain of symbolic links that leads to no file ends at.
std::string placeOfLink(const std::string &name)
{
    std::string place = name;
    struct stat st;
    for (int links = 0; links < 40 && ::lstat(place.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
         ++links) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(place.c_str(), &target[0], target.size());
        if (n <= 0)
            break;
        target.resize(static_cast<std::size_t>(n));
        const std::size_t slash = place.rfind('/');
        place = target[0] == '/' || slash == std::string::npos
                    ? target
                    : place.substr(0, slash + 1) + target;
    }
    return place;
}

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
        // A link that leads to no file yet is written through as well: the
        // file is made where it leads. One that leads round in a loop leads
        // nowhere and is no file to replace: opening it fails.
        if (::stat(name.c_str(), &st) != 0)
            return {errno == ELOOP ? name : placeOfLink(name), errno != ELOOP};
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

int createBeside(const std::string &path, std::string &temp, const Beside &how)
{
    // Renaming over a file asks nothing of the file itself: its write
    // protection, the user's guard against replacing it, is honoured here.
    struct stat st;
    if (how.refuseProtected && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(path.c_str(), W_OK) != 0)
        return -1;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // A signal between making the file and recording it would leave it
    // behind: the signals that end a process wait (in this thread) until the
    // handler can remove it.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEndingSignals)
        sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        const std::string name = folder + how.prefix + randomLetters(6) + how.suffix;
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // For the tests: a signal at the worst moment.
            if (namedForTests("UTIL_SIGNAL_BESIDE", path))
                ::raise(SIGTERM);
            temp = name;
            remember(name);
        } else if (errno != EEXIST) {
            break;
        }
    }
    const int err = fd < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    holdForTests(path, temp);
    return fd;
}

namespace {

// Flushes the file to the disk and, when mode is 0 or more, gives it those
// permission bits. Errors of writing back what was written show here,
// before the file takes a name.
int settle(const std::string &file, int mode)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    if (err == 0 && mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

} // namespace

int replaceWith(const std::string &temp, const std::string &path)
{
    struct stat old;
    const bool replaces = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Renaming over a file would not ask for its write protection, the
    // user's guard against replacing it (which may have come meanwhile).
    if (replaces && ::access(path.c_str(), W_OK) != 0)
        return errno;
    int err = settle(temp, replaces ? static_cast<int>(old.st_mode & 0777) : -1);
    if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err == 0)
        forget(temp);
    return err;
}

int takeFreeName(const std::string &temp, const std::string &path)
{
    if (int err = settle(temp, -1))
        return err;
    // A rename that refuses to replace, else a hard link (file systems
    // without the first), each of which fails on a name that is taken.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        forget(temp);
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(temp.c_str(), path.c_str()) != 0)
        return errno;
    discardBeside(temp);
    return 0;
}

void discardBeside(const std::string &temp)
{
    ::unlink(temp.c_str());
    forget(temp);
}

int openInPlace(const std::string &path, int flags, void (*waiting)())
{
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0 && errno == ENXIO) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
            return -1;
        if (waiting)
            waiting();
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
        if (fd < 0)
            return -1;
    }
    // Writes wait for the reader, as to any file.
    const int fl = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    if (fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

namespace {

// The signals that a write raises in its own thread besides failing.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

// Writes n bytes at data whole, at offset when it is 0 or more.
int writeAll(int fd, const char *data, std::size_t n, off_t offset)
{
    const HeldWriteSignals held;
    while (n > 0) {
        const ssize_t w = offset < 0 ? ::write(fd, data, n) : ::pwrite(fd, data, n, offset);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        data += w;
        n -= static_cast<std::size_t>(w);
        if (offset >= 0)
            offset += w;
    }
    return 0;
}

} // namespace

int writeWhole(int fd, const void *data, std::size_t n)
{
    return writeAll(fd, static_cast<const char *>(data), n, -1);
}

int writeWholeAt(int fd, const void *data, std::size_t n, off_t offset)
{
    if (offset < 0)
        return EINVAL;
    return writeAll(fd, static_cast<const char *>(data), n, offset);
}

HeldWriteSignals::HeldWriteSignals()
{
    sigset_t both;
    sigemptyset(&both);
    for (int sig : kWriteSignals)
        sigaddset(&both, sig);
    ::pthread_sigmask(SIG_BLOCK, &both, &before_);
    sigset_t waiting;
    sigemptyset(&waiting);
    ::sigpending(&waiting);
    for (int k = 0; k < 2; ++k)
        waiting_[k] = sigismember(&waiting, kWriteSignals[k]) == 1;
}

HeldWriteSignals::~HeldWriteSignals()
{
    // A write that fails at a file-size limit or on a pipe without reader
    // raises the signal in its own thread, from this process: it has served
    // as the failure. One sent from elsewhere meanwhile is raised again, to
    // take its course once the mask is as before.
    sigset_t waiting;
    sigemptyset(&waiting);
    ::sigpending(&waiting);
    for (int k = 0; k < 2; ++k) {
        const int sig = kWriteSignals[k];
        if (waiting_[k] || sigismember(&waiting, sig) != 1)
            continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        siginfo_t info;
        const timespec now{0, 0};
        if (::sigtimedwait(&one, &info, &now) == sig &&
            !(info.si_code == SI_USER && info.si_pid == ::getpid()))
            ::pthread_kill(::pthread_self(), sig);
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

} // namespace util
