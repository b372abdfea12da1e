#include "torvex/output/safe_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files made beside and not yet in place, each with the process that
// made it, in static storage: the signal handler reads them as they stand
// and removes only its own process's files (a child between fork and exec
// has the same slots).
struct temp_slot {
    std::atomic<pid_t> owner{0}; // 0: free
    char path[PATH_MAX];
};
constexpr int TEMP_SLOTS = 8;
temp_slot temps[TEMP_SLOTS];

// The signals that end a run from outside, and what they did before the
// handler took them over.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int NSIGNALS = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];
struct sigaction previous[NSIGNALS];
bool taken[NSIGNALS];

void remove_temps_on_signal(int sig, siginfo_t *info, void *context)
{
    const pid_t self = getpid();
    for (temp_slot &t : temps)
        if (t.owner.load() == self)
            unlink(t.path);
    int k = 0;
    while (k < NSIGNALS - 1 && ENDING_SIGNALS[k] != sig)
        k++;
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
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// The handler stands only while a file is made beside, so that the
// display's own handlers (curses) are set up as without it; a signal that
// the process ignores (nohup) stays ignored.
void take_signals()
{
    for (int k = 0; k < NSIGNALS; k++) {
        if (taken[k] || sigaction(ENDING_SIGNALS[k], nullptr, &previous[k]) != 0 ||
            (!(previous[k].sa_flags & SA_SIGINFO) && previous[k].sa_handler == SIG_IGN))
            continue;
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_sigaction = remove_temps_on_signal;
        act.sa_flags = SA_SIGINFO | (previous[k].sa_flags & SA_RESTART);
        sigemptyset(&act.sa_mask);
        for (int other : ENDING_SIGNALS)
            sigaddset(&act.sa_mask, other);
        taken[k] = sigaction(ENDING_SIGNALS[k], &act, nullptr) == 0;
    }
}

void give_signals_back()
{
    for (int k = 0; k < NSIGNALS; k++) {
        struct sigaction now;
        if (!taken[k] || sigaction(ENDING_SIGNALS[k], nullptr, &now) != 0)
            continue;
        // A handler that the program set meanwhile stays.
        if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == remove_temps_on_signal)
            sigaction(ENDING_SIGNALS[k], &previous[k], nullptr);
        taken[k] = false;
    }
}

std::string absolute(const std::string &name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    char *cwd = getcwd(nullptr, 0);
    const std::string path = cwd ? std::string(cwd) + "/" + name : name;
    free(cwd);
    return path;
}

void remember(const std::string &temp)
{
    const std::string path = absolute(temp);
    if (path.size() >= PATH_MAX)
        return;
    for (temp_slot &t : temps) {
        if (t.owner.load() != 0)
            continue;
        memcpy(t.path, path.c_str(), path.size() + 1);
        t.owner.store(getpid());
        take_signals();
        return;
    }
}

void forget(const std::string &temp)
{
    const std::string path = absolute(temp);
    const pid_t self = getpid();
    bool any = false;
    for (temp_slot &t : temps) {
        if (t.owner.load() == self && path == t.path)
            t.owner.store(0);
        any = any || t.owner.load() != 0;
    }
    if (!any)
        give_signals_back();
}

// For the tests of the above: whether the environment variable names the
// last part of path.
bool named_for_tests(const char *variable, const std::string &path)
{
    const char *name = getenv(variable);
    if (!name || !*name)
        return false;
    const size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

// With TORVEX_HOLD_BESIDE naming path, the process names the file it has
// made beside path on standard error and waits for a signal.
void hold_for_tests(const std::string &path, const std::string &temp)
{
    if (!named_for_tests("TORVEX_HOLD_BESIDE", path))
        return;
    const std::string line = temp + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) >= 0)
        pause();
}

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
    // A signal between making the file and recording it would leave it
    // behind: the signals that end a run wait until the handler can remove
    // it.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : ENDING_SIGNALS)
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const std::string folder = folder_of(path);
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; tries++) {
        const std::string name = folder + ".torvex-" + random_letters(6) + suffix;
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // For the tests: a signal at the worst moment.
            if (named_for_tests("TORVEX_SIGNAL_BESIDE", path))
                raise(SIGTERM);
            *temp = name;
            remember(name);
        } else if (errno != EEXIST) {
            break;
        }
    }
    const int err = fd < 0 ? errno : 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    hold_for_tests(path, *temp);
    return fd;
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
    if (err == 0)
        forget(temp);
    return err;
}

int take_free_name(const std::string &temp, const std::string &path)
{
    if (int err = settle(temp, -1))
        return err;
    // A rename that refuses to replace, else a hard link (file systems
    // without the first), each of which fails on a name that is taken.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        forget(temp);
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (link(temp.c_str(), path.c_str()) != 0)
        return errno;
    discard_beside(temp);
    return 0;
}

void discard_beside(const std::string &temp)
{
    unlink(temp.c_str());
    forget(temp);
}

int open_in_place(const std::string &path, int flags, void (*waiting)())
{
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0 && errno == ENXIO) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
            return -1;
        waiting();
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
        if (fd < 0)
            return -1;
    }
    // Writes wait for the reader, as to any file.
    const int fl = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int write_whole(int fd, const char *data, size_t n)
{
    struct sigaction ignore, before;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool guarded = sigaction(SIGPIPE, &ignore, &before) == 0;
    int err = 0;
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    if (guarded)
        sigaction(SIGPIPE, &before, nullptr);
    return err;
}
