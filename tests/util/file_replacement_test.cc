// The writer of both programs and both toolboxes: writes that fail instead
// of ending the process, scratch files removed by every signal that ends
// it, and the caller's signals as they were. Each case runs in a process
// of its own, with the signals at their defaults, as a shell starts one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/program.h"
#include "common/scratch.h"
#include "util/file_replacement.h"

namespace {

using test_common::ChildResult;
using test_common::hidden_files;
using test_common::ScratchDir;
using test_common::signalState;
using test_common::slurp;
using test_common::spit;

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// Runs body in a child process whose ending signals are at their defaults
// and unblocked, and that leaves no core file.
ChildResult inFreshProcess(const std::function<void()> &body)
{
    return test_common::run_child([&] {
        sigset_t all;
        sigemptyset(&all);
        for (int sig : kEnding) {
            std::signal(sig, SIG_DFL);
            sigaddset(&all, sig);
        }
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        body();
        std::fflush(nullptr);
    });
}

void limitFiles(rlim_t bytes)
{
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// A pipe whose reader has gone: its end to write to.
int pipeWithoutReader()
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    return ends[1];
}

// Writes all of n bytes with plain write(2), as a library of its own would;
// 0 or errno.
int plainWrite(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0)
            return errno;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

TEST(FileReplacement, AFileSizeLimitOrAPipeWithoutReaderFailsTheWrite)
{
    // At their defaults, SIGXFSZ and SIGPIPE would end the process. The
    // writes fail with the reason, the process goes on, and the signals are
    // as before: none waits, none is blocked.
    ScratchDir dir;
    const std::string file = dir.file("out.dat");
    const std::string block(8192, 'x');
    const struct {
        const char *what;
        std::function<int()> write;
        const char *reason;
    } cases[] = {
        {"writeWhole beyond the limit",
         [&] {
             const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             return util::writeWhole(fd, block.data(), block.size());
         },
         "File too large"},
        {"writeWholeAt beyond the limit",
         [&] {
             const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             return util::writeWholeAt(fd, block.data(), 100, 2000);
         },
         "File too large"},
        {"writeWhole into a pipe without reader",
         [&] { return util::writeWhole(pipeWithoutReader(), block.data(), block.size()); },
         "Broken pipe"},
        {"another library's write beyond the limit",
         [&] {
             const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             const util::HeldWriteSignals held;
             return plainWrite(fd, block.data(), block.size());
         },
         "File too large"},
        {"another library's write into a pipe without reader",
         [&] {
             const int fd = pipeWithoutReader();
             const util::HeldWriteSignals held;
             return plainWrite(fd, block.data(), block.size());
         },
         "Broken pipe"},
    };
    for (const auto &c : cases) {
        const ChildResult r = inFreshProcess([&] {
            limitFiles(1000);
            const std::string before = signalState();
            const int err = c.write();
            std::printf("%s|%s", std::strerror(err),
                        signalState() == before ? "as before" : signalState().c_str());
        });
        EXPECT_EQ(0, r.status) << c.what << ": ended by signal " << r.signal;
        EXPECT_EQ(std::string(c.reason) + "|as before", r.out) << c.what;
    }
}

TEST(FileReplacement, ASignalSentFromElsewhereWhileWritesAreHeldIsKept)
{
    // SIGPIPE sent by another process while the writes of the thread hold
    // it reaches the process's handler once they are done.
    static volatile sig_atomic_t caught = 0;
    const ChildResult r = inFreshProcess([] {
        std::signal(SIGPIPE, [](int) { caught = caught + 1; });
        {
            const util::HeldWriteSignals held;
            const pid_t sender = fork();
            if (sender == 0) {
                kill(getppid(), SIGPIPE);
                _exit(0);
            }
            waitpid(sender, nullptr, 0);
            std::printf("%d ", static_cast<int>(caught));
        }
        std::printf("%d", static_cast<int>(caught));
    });
    EXPECT_EQ("0 1", r.out);
}

TEST(FileReplacement, EverySignalThatEndsTheProcessRemovesTheScratchFile)
{
    // The process ends as the signal ends it, and the file beside is gone;
    // SIGPIPE and SIGXFSZ come from real writes of the program's own, which
    // the writer does not hold.
    ScratchDir dir;
    const std::string file = dir.file("out.txt");
    const std::string block(8192, 'x');
    struct Case {
        int signal;
        std::function<void()> cause;
    };
    std::vector<Case> cases;
    for (int sig : kEnding)
        cases.push_back({sig, [sig] { raise(sig); }});
    cases.push_back({SIGPIPE, [&] { plainWrite(pipeWithoutReader(), block.data(), 10); }});
    cases.push_back({SIGXFSZ, [&] {
                         limitFiles(1000);
                         const int fd = open(dir.file("other").c_str(), O_WRONLY | O_CREAT, 0644);
                         plainWrite(fd, block.data(), block.size());
                     }});
    for (const Case &c : cases) {
        spit(file, "earlier");
        const ChildResult r = inFreshProcess([&] {
            std::string temp;
            if (util::createBeside(file, temp) < 0)
                _exit(3);
            c.cause();
            _exit(4);
        });
        EXPECT_EQ(c.signal, r.signal) << strsignal(c.signal) << ": status " << r.status;
        EXPECT_EQ(std::vector<std::string>(), hidden_files(dir.path())) << strsignal(c.signal);
        EXPECT_EQ("earlier", slurp(file));
        unlink(dir.file("other").c_str());
    }
}

TEST(FileReplacement, TheCallersSignalsStayAsTheyWere)
{
    // A handler of the caller's and an ignored signal (nohup) stay so after
    // the file is put in place or discarded; while it exists, an ignored
    // signal stays ignored and a handler of the caller's still runs.
    ScratchDir dir;
    const std::string file = dir.file("out.txt");
    static volatile sig_atomic_t interrupted = 0;
    const ChildResult r = inFreshProcess([&] {
        std::signal(SIGINT, [](int) { interrupted = 1; });
        std::signal(SIGHUP, SIG_IGN);
        const std::string before = signalState();
        std::string temp;
        int fd = util::createBeside(file, temp);
        raise(SIGHUP);
        std::printf("%d ", test_common::exists(temp));
        util::writeWhole(fd, "new", 3);
        close(fd);
        std::printf("%d ", util::replaceWith(temp, file));
        std::printf("%s ", signalState() == before ? "as before" : "changed");
        fd = util::createBeside(file, temp);
        close(fd);
        util::discardBeside(temp);
        std::printf("%s ", signalState() == before ? "as before" : "changed");
        // The caller's handler runs; the file beside is removed first.
        fd = util::createBeside(file, temp);
        close(fd);
        raise(SIGINT);
        std::printf("%d %d ", static_cast<int>(interrupted), test_common::exists(temp));
        util::discardBeside(temp);
        std::printf("%s", signalState() == before ? "as before" : "changed");
    });
    EXPECT_EQ(0, r.status) << r.signal;
    EXPECT_EQ("1 0 as before as before 1 0 as before", r.out);
    EXPECT_EQ("new", slurp(file));
    EXPECT_EQ(std::vector<std::string>(), hidden_files(dir.path()));
}

TEST(FileReplacement, OnlyTheProcessThatMadeAScratchFileRemovesIt)
{
    // A child of the writer (forked to run another program, say) that a
    // signal ends leaves the writer's file alone.
    ScratchDir dir;
    const std::string file = dir.file("out.txt");
    const ChildResult r = inFreshProcess([&] {
        std::string temp;
        const int fd = util::createBeside(file, temp);
        const pid_t child = fork();
        if (child == 0)
            raise(SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        std::printf("%d %d ", WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                    test_common::exists(temp));
        util::writeWhole(fd, "whole", 5);
        close(fd);
        std::printf("%d", util::replaceWith(temp, file));
    });
    EXPECT_EQ(std::to_string(SIGTERM) + " 1 0", r.out);
    EXPECT_EQ("whole", slurp(file));
}

} // namespace
