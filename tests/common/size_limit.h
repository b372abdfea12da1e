// A writer run under a file-size limit, where a write beyond it fails, so
// that a test sees what a failed write leaves.
#ifndef TESTS_COMMON_SIZE_LIMIT_H
#define TESTS_COMMON_SIZE_LIMIT_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>

#include "common/program.h"
#include "orv/fits/ascio.h"
#include "orv/fits/fits_exception.h"

// Runs write in a process of its own whose files may grow to `limit` bytes
// only, with the signal of that limit (SIGXFSZ) at its default, as the
// shell's "ulimit -f" leaves it: a writer that does not turn the limit into
// a failed write ends the process ("the process failed"). Gives what it
// threw ("IOException: " and the message, or the what() of an
// orv::FitsException; "returned" when it threw nothing), or "the signals
// were changed" when the write left a signal's disposition or the signal
// mask otherwise than it found them, and what after() gives there
// afterwards.
inline std::pair<std::string, std::string> underSizeLimit(long limit,
                                                          const std::function<void()> &write,
                                                          const std::function<std::string()> &after)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {"no pipe", ""};
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return {"no process", ""};
    }
    if (child == 0) {
        close(pipeEnds[0]);
        std::string thrown = "returned";
        const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        const rlimit noCore{0, 0};
        std::signal(SIGXFSZ, SIG_DFL);
        sigset_t limitSignal;
        sigemptyset(&limitSignal);
        sigaddset(&limitSignal, SIGXFSZ);
        sigprocmask(SIG_UNBLOCK, &limitSignal, nullptr);
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
            thrown = "no limit";
        } else {
            const std::string before = test_common::signalState();
            try {
                write();
            } catch (const orv::IOException &e) {
                thrown = std::string("IOException: ") + e.what();
            } catch (const orv::FitsException &e) {
                thrown = e.what();
            } catch (...) {
                thrown = "another exception";
            }
            if (test_common::signalState() != before)
                thrown = "the signals were changed";
        }
        const std::string text = thrown + '\0' + after();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(pipeEnds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string text;
    char block[4096];
    for (ssize_t n; (n = read(pipeEnds[0], block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const std::size_t cut = text.find('\0');
    if (!WIFEXITED(status) || cut == std::string::npos)
        return {"the process failed", ""};
    return {text.substr(0, cut), text.substr(cut + 1)};
}

#endif
