// Programs and functions run in child processes, with what they print.
#ifndef TESTS_COMMON_PROGRAM_H
#define TESTS_COMMON_PROGRAM_H

#include "common/scratch.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace test_common {

// For a child process that ends where it stands (a death test, a fatal
// error): what it has not freed then is no leak, so the leak check is off.
inline void skip_leak_check()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
}

struct ProgramRun {
    int status = -1; // exit status, or -1 when the program did not exit
    std::string out, err;
};

// Runs the shell command line in the folder dir.  Its standard input is the
// text input (written to the file "stdin" there), or /dev/null without one;
// its standard output and error go to the files "stdout" and "stderr" of the
// folder, which stay for the test to look at.  A command that ends in
// "2>&1" has both in out.
inline ProgramRun run_in(const ScratchDir &dir, const std::string &command,
                         const std::string *input = nullptr)
{
    if (input)
        spit(dir.file("stdin"), *input);
    const std::string cmd = "cd '" + dir.path() + "' && (" + command + ") < " +
                            (input ? "stdin" : "/dev/null") + " > stdout 2> stderr";
    const int st = std::system(cmd.c_str());
    ProgramRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir.file("stdout"));
    r.err = slurp(dir.file("stderr"));
    return r;
}

// What a shell command line prints on its standard output.
inline std::string output_of(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

struct ChildResult {
    int status = -1; // exit status, or -1 when the child did not exit
    int signal = 0;  // the signal that ended it, when one did
    std::string out, err;
    double seconds = 0;
};

// The dispositions of the signals that end a process, the signal mask and
// the signals waiting, as text.
inline std::string signalState()
{
    std::string state;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        struct sigaction now;
        sigaction(sig, nullptr, &now);
        const std::uintptr_t handler = (now.sa_flags & SA_SIGINFO)
                                           ? reinterpret_cast<std::uintptr_t>(now.sa_sigaction)
                                           : reinterpret_cast<std::uintptr_t>(now.sa_handler);
        sigset_t mask, waiting;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&waiting);
        char text[96];
        std::snprintf(text, sizeof text, "%d: %ju %d %d\n", sig, static_cast<uintmax_t>(handler),
                      sigismember(&mask, sig), sigismember(&waiting, sig));
        state += text;
    }
    return state;
}

// Runs body in a child process with its standard output and error sent to
// files, and returns what it printed, its status and how long it took.  A
// body that returns exits with status 0.  The child frees nothing it does
// not reach the end of, so its leaks are not checked.
inline ChildResult run_child(const std::function<void()> &body)
{
    char out[] = "/tmp/child_out.XXXXXX", err[] = "/tmp/child_err.XXXXXX";
    const int fo = mkstemp(out), fe = mkstemp(err);
    fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        skip_leak_check();
        dup2(fo, 1);
        dup2(fe, 2);
        body();
        _exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ChildResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    close(fo);
    close(fe);
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(out);
    unlink(err);
    return r;
}

// Runs body in a child process as run_child does, as a user whom write
// protection stops. Root, whom it does not stop, becomes nobody (user and
// group 65534) in the child, and folder is first opened to every user (mode
// 0777) so that the child may make files there; it stays so, and the root
// test process can still remove it. Another user runs body as itself. What
// body prints is flushed when it returns. A child that cannot give up root
// ends with status 125 before body runs.
inline ChildResult run_unprivileged(const std::string &folder, const std::function<void()> &body)
{
    const bool root = geteuid() == 0;
    if (root && chmod(folder.c_str(), 0777) != 0) {
        ChildResult r;
        r.status = 125;
        return r;
    }
    return run_child([&] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        body();
        std::fflush(nullptr);
    });
}

struct LimitedRun {
    int status = -1; // exit status, or -1 when the program did not exit
    int signal = 0;  // the signal that ended it, when one did
    std::string out, err;
};

// Starts the program argv[0] with its arguments in the folder dir, in the
// background, and returns its process id.  Its environment is the test's
// with the "NAME=value" entries of env added; standard input is /dev/null,
// standard output and error go to the files stdout and stderr of the
// folder.  The signals that end a run from outside (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) and those of a write (SIGPIPE, SIGXFSZ) are in their
// default state, whatever the test process does with them (a signal that
// ends the program leaves no core file), and its files are limited to limit
// bytes as the shell's "ulimit -f" limits them (RLIMIT_FSIZE).
inline pid_t start_program(const ScratchDir &dir, const std::vector<std::string> &argv,
                           const std::vector<std::string> &env = {},
                           rlim_t limit = RLIM_INFINITY)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const std::string folder = dir.path(), out = dir.file("stdout"), err = dir.file("stderr");
    // Emptied before the program starts, so that what a test waits for in
    // them is this run's.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Between fork and exec only calls that are safe there.
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || o < 0 || e < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaction(sig, &dfl, nullptr);
            sigaddset(&set, sig);
        }
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        struct rlimit r;
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
        const struct rlimit no_core = {0, 0};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (o >= 0)
        close(o);
    if (e >= 0)
        close(e);
    return pid;
}

// Waits for the program that start_program started in dir to end: its exit
// status or the signal that ended it, and what it printed.
inline LimitedRun finish_program(const ScratchDir &dir, pid_t pid)
{
    int wstatus = 0;
    LimitedRun r;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
        if (WIFEXITED(wstatus))
            r.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus))
            r.signal = WTERMSIG(wstatus);
    }
    r.out = slurp(dir.file("stdout"));
    r.err = slurp(dir.file("stderr"));
    return r;
}

// Runs the program argv[0] with its arguments in the folder dir as
// start_program does, its files limited to limit bytes, with the signal of
// that limit in its default state: a program that does not guard against
// it is ended by it.
inline LimitedRun run_limited(const ScratchDir &dir, const std::vector<std::string> &argv,
                              rlim_t limit)
{
    return finish_program(dir, start_program(dir, argv, {}, limit));
}

// Waits until ready() holds (a file appears, a program says something),
// looking again every few milliseconds, for at most the given seconds.
// Returns whether it came to hold.
inline bool wait_until(const std::function<bool()> &ready, double seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(5000);
    }
    return true;
}

// The files of a folder whose names begin with a dot (scratch files left
// behind), "." and ".." left out.
inline std::vector<std::string> hidden_files(const std::string &folder)
{
    std::vector<std::string> found;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.' && name != "." && name != "..")
                found.push_back(name);
        }
        closedir(d);
    }
    return found;
}

} // namespace test_common

#endif
