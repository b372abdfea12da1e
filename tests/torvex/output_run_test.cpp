// The program end to end: where its outputs land (pipes, devices and links
// written where they stand, never replaced by a file), what is refused
// before the fit, runs that wait and say so, and a run ended by a signal
// while it writes.
#include "common/fits.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_common;

namespace {

// A sky plane with seeded noise and its sigma image, fitted by a sky
// component: a short fit whose every output is written.
class OutputRun : public ::testing::Test {
protected:
    void SetUp() override { make_inputs(dir.path()); }

    static void make_inputs(const std::string &folder)
    {
        write_image(folder + "/data.fits", 60, 50,
                    with_noise([](long x, long y) { return 100 + 0.05 * x - 0.03 * y; }, 5, 7),
                    {{"EXPTIME", "1"}, {"GAIN", "2"}});
        write_image(folder + "/sigma.fits", 60, 50, [](long, long) { return 5.0f; });
    }

    // The parameter file with the output (B) named out.
    static std::string param(const std::string &out = "block.fits")
    {
        Settings s;
        s.sigma = "sigma.fits";
        std::string p = param_file(s, "0) sky\n1) 90 1\n2) 0 1\n3) 0 1\nZ) 0\n");
        return p.replace(p.find("B) block.fits"), 13, "B) " + out);
    }

    // Starts the run in the background, with the environment entries env.
    pid_t start(const std::vector<std::string> &env = {}) const
    {
        spit(dir.file("run.param"), param());
        return start_program(dir, {TORVEX_BIN, "run.param"}, env);
    }

    ScratchDir dir;
};

bool is_kind(const std::string &path, mode_t kind)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Everything a pipe carries until its writer closes it.
std::string drain(const std::string &pipe)
{
    const int fd = open(pipe.c_str(), O_RDONLY);
    std::string all;
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        all.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return all;
}

// A character device that reads as empty and takes every write (as
// /dev/null), made in the folder when the test may make devices, else
// /dev/null itself.
std::string null_device(const ScratchDir &dir, const std::string &name)
{
    if (mknod(dir.file(name).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        return name;
    return "/dev/null";
}

// A pipe, a device or a symbolic link named as an output (the image B or
// fit.log) is written where it stands, through the link: it stays what it
// is, and the file the link leads to (made there when it does not exist
// yet) takes the output.  A pipe that nothing reads yet is waited for,
// after a message that says so.
TEST_F(OutputRun, PipesDevicesAndLinksAreWrittenWhereTheyStand)
{
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::string block = "block.fits"; // B
        std::string pipe;                 // an output that is a pipe
        const char *waiting = "";         // its message
    };
    const std::string device = null_device(dir, "mynull");
    const Case cases[] = {
        {"the image a pipe", "pipe.fits", "pipe.fits",
         "-- The output image pipe.fits is a pipe that nothing reads yet: waiting for a\n"
         "   reader to take the block."},
        {"the image a device", device, "", ""},
        {"the image a link to a file", "link.fits", "", ""},
        {"the image a link to no file yet", "dangling.fits", "", ""},
        {"fit.log a pipe", "block.fits", "fit.log",
         "-- The log fit.log is a pipe that nothing reads yet: waiting for a reader to\n"
         "   take the summary of this run."},
    };
    for (const Case &c : cases) {
        for (const char *f : {"pipe.fits", "link.fits", "dangling.fits", "fit.log", "out/real.fits",
                              "out/new.fits", "torvex.01", "block.fits"})
            unlink(dir.file(f).c_str());
        ASSERT_EQ(mkfifo(dir.file("pipe.fits").c_str(), 0644), 0);
        spit(dir.file("out/real.fits"), "an earlier block");
        ASSERT_EQ(symlink("out/real.fits", dir.file("link.fits").c_str()), 0);
        ASSERT_EQ(symlink("out/new.fits", dir.file("dangling.fits").c_str()), 0);
        if (c.pipe == "fit.log") {
            ASSERT_EQ(mkfifo(dir.file("fit.log").c_str(), 0644), 0);
        }

        spit(dir.file("run.param"), param(c.block));
        const pid_t pid = start_program(dir, {TORVEX_BIN, "run.param"});
        std::string carried;
        if (!c.pipe.empty()) {
            EXPECT_TRUE(wait_until([&] { return slurp(dir.file("stdout")).find(c.waiting) !=
                                                 std::string::npos; }))
                << c.what << "\n"
                << slurp(dir.file("stdout"));
            carried = drain(dir.file(c.pipe));
        }
        const LimitedRun r = finish_program(dir, pid);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;

        std::string block = c.block == "link.fits"       ? "out/real.fits"
                            : c.block == "dangling.fits" ? "out/new.fits"
                                                         : c.block;
        if (c.pipe == "pipe.fits") {
            EXPECT_TRUE(is_kind(dir.file("pipe.fits"), S_IFIFO)) << c.what;
            spit(dir.file("carried.fits"), carried);
            block = "carried.fits";
        }
        if (c.block == device) {
            EXPECT_TRUE(device == "/dev/null" || is_kind(dir.file(device), S_IFCHR)) << c.what;
        } else {
            EXPECT_EQ(count_hdus(dir.file(block)), 4) << c.what;
            const Verdict v = fitsverify(dir.file(block));
            EXPECT_TRUE(v.flawless) << c.what << "\n" << v.report;
        }
        for (const char *link : {"link.fits", "dangling.fits"})
            EXPECT_TRUE(is_kind(dir.file(link), S_IFLNK)) << c.what << ": " << link;
        if (c.pipe == "fit.log") {
            EXPECT_TRUE(is_kind(dir.file("fit.log"), S_IFIFO)) << c.what;
            EXPECT_NE(carried.find("Restart file    : torvex.01"), std::string::npos) << carried;
        } else {
            EXPECT_NE(slurp(dir.file("fit.log")).find("Output image    : " + c.block + " \n"),
                      std::string::npos)
                << c.what;
        }
        EXPECT_TRUE(exists(dir.file("torvex.01"))) << c.what;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>()) << c.what;
        EXPECT_EQ(hidden_files(dir.file("out")), std::vector<std::string>()) << c.what;
    }
    // A device named as the log takes the summary where it stands; a pipe
    // of a restart file's name is passed over like any file of that name.
    const std::string log_device = null_device(dir, "fit.log.dev");
    unlink(dir.file("fit.log").c_str());
    ASSERT_EQ(symlink(log_device.c_str(), dir.file("fit.log").c_str()), 0);
    unlink(dir.file("torvex.01").c_str());
    ASSERT_EQ(mkfifo(dir.file("torvex.01").c_str(), 0644), 0);
    const ProgramRun r = run_torvex(dir, param());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(log_device == "/dev/null" || is_kind(dir.file(log_device), S_IFCHR));
    EXPECT_TRUE(is_kind(dir.file("torvex.01"), S_IFIFO));
    EXPECT_NE(slurp(dir.file("torvex.02")).find(" 0)        sky"), std::string::npos);
}

// An output or a log that cannot be written, and a current folder that
// takes no restart file, are refused before the fit with the reason, and
// nothing is written.  Root passes every permission check: the runs are
// another user's.
TEST_F(OutputRun, OutputsThatCannotBeWrittenAreRefusedBeforeTheFit)
{
    ASSERT_EQ(mkdir(dir.file("closed").c_str(), 0755), 0);
    make_inputs(dir.file("closed"));
    spit(dir.file("closed/run.param"), param());
    ASSERT_EQ(chmod(dir.file("closed").c_str(), 0555), 0);
    char *real = realpath(dir.path().c_str(), nullptr);
    const std::string closed = std::string(real) + "/closed";
    free(real);
    struct Case {
        const char *what;
        std::function<void()> setup;
        std::string command; // in the folder; "" for a run on the parameter file
        std::string block;
        std::string said;
    };
    const Case cases[] = {
        {"fit.log write-protected", [&] { spit(dir.file("fit.log"), "an earlier entry\n"),
                                          chmod(dir.file("fit.log").c_str(), 0444); },
         "", "block.fits",
         "-- ERROR: The log fit.log, to which every run appends its summary, cannot take\n"
         "   it: it may not be written.  Allow writing it, or move it away."},
        // No permission would let a folder take the summary.
        {"fit.log a folder", [&] { mkdir(dir.file("fit.log").c_str(), 0755); }, "", "block.fits",
         "cannot take\n   it: it is a folder.  Move it away, or run torvex in another folder.\n"},
        {"a folder that takes no new file", [] {}, "cd closed && '" TORVEX_BIN "' run.param",
         "block.fits",
         "-- ERROR: The current folder " + closed +
             " takes no new file (Permission denied):\n"
             "   the run writes its restart file torvex.NN and fit.log there."},
        {"the image a pipe that may not be written",
         [&] { mkfifo(dir.file("pipe.fits").c_str(), 0444); }, "", "pipe.fits",
         "-- ERROR: The output image pipe.fits cannot be written:\n"
         "   it is a pipe that may not be written.  Choose another output name (B)."},
        {"the image a socket",
         [&] {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             snprintf(a.sun_path, sizeof a.sun_path, "%s", dir.file("sock.fits").c_str());
             bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
             close(s);
         },
         "", "sock.fits",
         "-- ERROR: The output image sock.fits cannot be written:\n"
         "   it is a socket, which takes no file."},
        {"the image a link into no folder",
         [&] { symlink("nowhere/out.fits", dir.file("dangling.fits").c_str()); }, "",
         "dangling.fits",
         "-- ERROR: The output image dangling.fits is a symbolic link\n"
         "   into a folder that does not exist.  Choose another output name (B)."},
        {"the image a link that leads round in a loop",
         [&] {
             symlink("loop.fits", dir.file("dangling.fits").c_str());
             symlink("dangling.fits", dir.file("loop.fits").c_str());
         },
         "", "dangling.fits",
         "-- ERROR: The output image dangling.fits is a symbolic link\n"
         "   that leads round in a loop.  Choose another output name (B)."},
    };
    for (const Case &c : cases) {
        for (const char *f : {"fit.log", "pipe.fits", "sock.fits", "dangling.fits", "loop.fits"}) {
            unlink(dir.file(f).c_str());
            rmdir(dir.file(f).c_str());
        }
        c.setup();
        spit(dir.file("run.param"), param(c.block));
        const std::string command = c.command.empty() ? "'" TORVEX_BIN "' run.param" : c.command;
        const ChildResult child = run_unprivileged(dir.path(), [&] { run_in(dir, command); });
        ASSERT_NE(child.status, 125) << "cannot give up root";
        const std::string out = slurp(dir.file("stdout"));
        EXPECT_NE(out.find(c.said), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("Iteration"), std::string::npos) << c.what;
        for (const char *made : {"block.fits", "torvex.01", "closed/torvex.01", "closed/block.fits",
                                 "nowhere"})
            EXPECT_FALSE(exists(dir.file(made))) << c.what << ": " << made;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>()) << c.what;
    }
    chmod(dir.file("closed").c_str(), 0755);
}

// A run waiting for another run's lock on fit.log says so, and appends its
// entry once the lock is free.
TEST_F(OutputRun, ARunWaitingForTheLogsLockSaysSo)
{
    spit(dir.file("fit.log"), "an earlier entry\n");
    // Not inherited by the run, which would hold the lock through it.
    const int held = open(dir.file("fit.log").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const pid_t pid = start();
    const char *waiting =
        "-- Waiting for fit.log: another run holds its lock while it appends its summary.";
    EXPECT_TRUE(wait_until(
        [&] { return slurp(dir.file("stdout")).find(waiting) != std::string::npos; }))
        << slurp(dir.file("stdout"));
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0); // still waiting
    EXPECT_EQ(slurp(dir.file("fit.log")), "an earlier entry\n");
    close(held);
    const LimitedRun r = finish_program(dir, pid);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string log = slurp(dir.file("fit.log"));
    EXPECT_EQ(log.rfind("an earlier entry\n", 0), 0u) << log;
    EXPECT_NE(log.find("Restart file    : torvex.01"), std::string::npos) << log;
}

// A script that appends to fit.log takes the lock that torvex takes (an
// exclusive flock(2) lock), with the flock command: a run waits for it, and
// both entries are kept whole.
TEST_F(OutputRun, AScriptTakesTheLogsLockWithTheFlockCommand)
{
    spit(dir.file("fit.log"), "an earlier entry\n");
    ASSERT_EQ(mkfifo(dir.file("release").c_str(), 0600), 0);
    // The script holds the lock until a line comes through the pipe.
    ASSERT_EQ(std::system(("cd '" + dir.path() +
                           "' && flock fit.log sh -c 'echo \"a script entry\" >> fit.log; "
                           ": > held; read go < release' > /dev/null 2>&1 &")
                              .c_str()),
              0);
    ASSERT_TRUE(wait_until([&] { return exists(dir.file("held")); }));
    const pid_t pid = start();
    EXPECT_TRUE(wait_until([&] {
        return slurp(dir.file("stdout")).find("-- Waiting for fit.log") != std::string::npos;
    })) << slurp(dir.file("stdout"));
    EXPECT_EQ(slurp(dir.file("fit.log")), "an earlier entry\na script entry\n");
    // The script's turn ends (a reader that is gone makes this fail, not hang).
    const int release = open(dir.file("release").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(release, 0);
    if (release >= 0) {
        EXPECT_EQ(write(release, "go\n", 3), 3);
        close(release);
    }
    const LimitedRun r = finish_program(dir, pid);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string log = slurp(dir.file("fit.log"));
    EXPECT_EQ(log.rfind("an earlier entry\na script entry\n", 0), 0u) << log;
    EXPECT_NE(log.find("Restart file    : torvex.01"), std::string::npos) << log;
}

// SIGINT, SIGTERM, SIGHUP or SIGQUIT while an output is being written ends
// the run as the signal does (killed by it), and removes the file it was
// being written into: the earlier output stays as it was, and no scratch
// file is left.  The run is held, for the test, once its file is made beside the
// output named in UTIL_HOLD_BESIDE.
TEST_F(OutputRun, ASignalWhileAnOutputIsWrittenLeavesNoScratchFile)
{
    const struct {
        int signal;
        const char *held; // the output whose file is being written
    } cases[] = {{SIGINT, "block.fits"},
                 {SIGTERM, "torvex.01"},
                 {SIGHUP, "fit.log"},
                 {SIGQUIT, "block.fits"}};
    for (const auto &c : cases) {
        unlink(dir.file("torvex.01").c_str());
        unlink(dir.file("fit.log").c_str());
        spit(dir.file("block.fits"), "an earlier block");
        const pid_t pid = start({std::string("UTIL_HOLD_BESIDE=") + c.held});
        // The run names the file it holds on standard error.
        std::string temp;
        EXPECT_TRUE(wait_until([&] {
            const std::string err = slurp(dir.file("stderr"));
            const size_t at = err.find(".torvex-"), end = err.find('\n', at);
            if (at == std::string::npos || end == std::string::npos)
                return false;
            temp = err.substr(at, end - at);
            return true;
        })) << c.held;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{temp}) << c.held;
        kill(pid, c.signal);
        const LimitedRun r = finish_program(dir, pid);
        EXPECT_EQ(r.signal, c.signal) << c.held << "\n" << r.out << r.err;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>()) << c.held;
        // The outputs are written in turn: the block, the restart file, the log.
        const std::string held = c.held;
        EXPECT_EQ(slurp(dir.file("block.fits")) == "an earlier block", held == "block.fits")
            << held;
        EXPECT_EQ(exists(dir.file("torvex.01")), held == "fit.log") << held;
        EXPECT_FALSE(exists(dir.file("fit.log"))) << c.held;
    }
}

// A signal the moment a file is made beside an output, before the run has
// noted it, removes it all the same: the signal waits until the file can be
// removed.  The run sends itself SIGTERM there, for the test, for the output
// named in UTIL_SIGNAL_BESIDE.
TEST_F(OutputRun, ASignalAsAScratchFileIsMadeLeavesNone)
{
    for (const char *held : {"block.fits", "torvex.01", "fit.log"}) {
        unlink(dir.file("torvex.01").c_str());
        unlink(dir.file("fit.log").c_str());
        spit(dir.file("block.fits"), "an earlier block");
        const LimitedRun r =
            finish_program(dir, start({std::string("UTIL_SIGNAL_BESIDE=") + held}));
        EXPECT_EQ(r.signal, SIGTERM) << held << "\n" << r.out << r.err;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>()) << held;
        EXPECT_EQ(slurp(dir.file("block.fits")) == "an earlier block",
                  std::string(held) == "block.fits")
            << held;
    }
}

} // namespace
