// The restart file and the fit.log entry.
#include "torvex/input/menu.h"
#include "torvex/output/fitlog.h"
#include "torvex/output/outmenu.h"

#include "common/fits.h"
#include "fit_helpers.h"
#include "parfile_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_common;

namespace {

// Each test gets a chain of three components, gal then star then sky, and a fresh scratch folder.
// The entries are written for a cut whose pixel (1, 1) is image pixel (101, 51).
class FitLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        output_stage("gal.fits", "block.fits");

        strcpy(gal.objtype, "sersic");
        // Indices 1 and 2 are the centre in cut pixels, 3 the magnitude, 4 R_e, 5 the index, 8 the
        // axis ratio and 9 the angle. With the offset (101, 51), x prints as 10 + 101 - 1 = 110
        // and y as 20 + 51 - 1 = 70, and the angle 135 prints as -45.
        const float ga[] = {0, 10, 20, 17.5f, 8, 3.5f, 0, 0, 0.8f, 135, 0};
        std::copy(ga, ga + 11, gal.a);
        strcpy(star.objtype, "psf");
        star.a[1] = 5.5f;
        star.a[2] = 6.5f;
        star.a[3] = 19.25f;
        strcpy(sky.objtype, "sky");
        sky.a[1] = 1.5f;
        sky.a[2] = 0.01f;
        sky.a[3] = -0.02f;
        gal.next = &star;
        star.next = &sky;
    }
    // Puts pfunc back to printf so that an output redirection made during one test does not carry
    // into the next.
    void TearDown() override { pfunc = printf; }

    // Renders the whole chain through fprintpar into a string. sig holds ten slots per component
    // after index 0, so the star's slots start at 11 and the sky's at 21.
    std::string entry(double chisq, int ndof, const std::vector<double> &sig)
    {
        return stream_text(
            [&](FILE *f) { fprintpar(101, 51, &gal, f, "torvex.07", sig.data(), chisq, ndof); });
    }

    ScratchDir dir;
    fitpars gal, star, sky;
};

// Each entry is framed by this 77-dash line, both before it and after it.
const std::string rule(77, '-');

TEST_F(FitLog, EntryHasTheExactLayout)
{
    std::vector<double> sig(31, 0.0);
    sig[1] = 0.1;  // sersic x
    sig[3] = 0.05; // sersic magnitude
    sig[4] = 0.2;  // sersic R_e
    sig[21] = 0.5; // sky level
    // The star's centre prints as (5.5 + 100, 6.5 + 50) = (105.50, 56.50). sqrt(200/50) = 2 scales
    // each uncertainty: x 0.1 becomes 0.20, R_e 0.2 becomes 0.40, and the sky's 0.5 becomes
    // 1.00e+00.
    std::string expected =
        rule + "\n\n" +
        "Input image     : gal.fits[101:140,51:80] \n"
        "Init. par. file : gal.param \n"
        "Restart file    : torvex.07 \n"
        "Output image    : block.fits \n\n"
        " sersic   : (110.00, 70.00)   17.50   8.00    3.50    0.80   -45.00  0.00 \n" +
        std::string(14, ' ') + "(0.20, 0.00)   0.10    0.40    0.00    0.00   0.00   0.00 \n" +
        " psf      : (105.50, 56.50)   19.25    \n" + std::string(14, ' ') +
        "(0.00, 0.00)   0.00  \n" +
        " sky      : [120.50, 65.50]   1.50e+00   1.00e-02   -2.00e-02\n" + std::string(29, ' ') +
        "1.00e+00   0.00e+00   0.00e+00\n" +
        " Chi^2 = 200.00000,  ndof = 50\n"
        " Chi^2/nu = 4.000 \n\n" +
        rule + "\n";
    // chi^2/nu = 4 doubles every uncertainty.
    EXPECT_EQ(entry(200, 50, sig), expected);
    EXPECT_EQ(gal.a[9], -45); // normalised and kept

    // A fit says how it ended below its reduced chi^2; one that took no
    // step says what its values are.
    const std::string reduced = " Chi^2/nu = 4.000 \n";
    // Each way a fit can end maps to the lines written just after the reduced chi^2. Only
    // no_step_accepted adds a second line.
    const struct {
        fit_end end;
        const char *lines;
    } ends[] = {
        {fit_end::converged, " Fit ended: converged\n"},
        {fit_end::iteration_limit, " Fit ended: iteration limit\n"},
        {fit_end::stopped_by_user, " Fit ended: stopped by user\n"},
        {fit_end::numerical_failure, " Fit ended: numerical failure\n"},
        {fit_end::no_step_accepted,
         " Fit ended: no step accepted\n"
         " No step of the fit lowered Chi^2: start values, not a fit.\n"},
    };
    for (const auto &e : ends) {
        std::string with_end = expected;
        // The end lines go directly after the Chi^2/nu line, and the rest of the expected text
        // stays as it is.
        with_end.insert(with_end.find(reduced) + reduced.size(), e.lines);
        EXPECT_EQ(stream_text([&](FILE *f) {
                      // The two trailing arguments ask for the end line. The five-argument form
                      // used by entry() writes none.
                      fprintpar(101, 51, &gal, f, "torvex.07", sig.data(), 200, 50, true, e.end);
                  }),
                  with_end);
    }
}

// Each profile type writes exactly two lines, values and uncertainties, between its name and the
// Chi^2 line. The name is padded so that ": (" starts 11 characters after the newline.
TEST_F(FitLog, EveryTypeWritesValueAndUncertaintyLines)
{
    const char *types[] = {"sersic", "moffat", "devauc",   "expdisk",
                           "nuker",  "king",   "gaussian", "psf"};
    for (const char *t : types) {
        strcpy(gal.objtype, t);
        // With the chain cut to this one component, a sig of 11 slots covers every parameter.
        gal.next = nullptr;
        std::string e = entry(1, 1, std::vector<double>(11, 0.0));
        SCOPED_TRACE(t);
        size_t at = e.find("\n " + std::string(t));
        ASSERT_NE(at, std::string::npos) << e;
        size_t end = e.find(" Chi^2 =");
        EXPECT_EQ(std::count(e.begin() + at + 1, e.begin() + end, '\n'), 2);
        EXPECT_EQ(e.compare(at + 11, 9, ": (110.00"), 0) << e;
    }
}

// With ndof = 0, chi^2/nu is inf. The magnitude's nonzero sigma becomes inf, while the zero sigmas
// still print 0.00 and never nan.
TEST_F(FitLog, WithoutDegreesOfFreedomOnlyFreeUncertaintiesBlowUp)
{
    std::vector<double> sig(31, 0.0);
    sig[3] = 0.05;
    std::string e = entry(10, 0, sig);
    EXPECT_NE(e.find(" Chi^2/nu = inf \n"), std::string::npos);
    EXPECT_NE(e.find("(0.00, 0.00)   inf"), std::string::npos) << e;
    EXPECT_EQ(e.find("nan"), std::string::npos) << e;
}

// fitlog returns 0 on success and appends. The first entry's closing rule and the second's opening
// rule stand on adjacent lines.
TEST_F(FitLog, AppendsToFitLog)
{
    InDir in(dir.path());
    std::vector<double> sig(31, 0.0);
    EXPECT_EQ(fitlog(101, 51, &gal, "torvex.01", sig.data(), 200, 50), 0);
    EXPECT_EQ(fitlog(101, 51, &gal, "torvex.02", sig.data(), 200, 50), 0);
    std::string log = slurp("fit.log");
    EXPECT_EQ(log.find(rule + "\n\nInput image"), 0u);
    EXPECT_LT(log.find("Restart file    : torvex.01"), log.find("Restart file    : torvex.02"));
    EXPECT_NE(log.find(rule + "\n" + rule + "\n\nInput image"), std::string::npos);
    EXPECT_NE(log.find("Restart file    : torvex.02"), std::string::npos);
}

// Runs that end at the same time take turns at the log, so that every entry
// is kept: processes that add their entries at once to a large log lose
// none.
TEST_F(FitLog, RunsEndingAtOnceKeepEveryEntry)
{
    InDir in(dir.path());
    // A 1 MiB prefix that must come through byte for byte, ahead of every appended entry.
    const std::string earlier(1 << 20, '#');
    spit("fit.log", earlier + "\n");
    std::vector<double> sig(31, 0.0);
    constexpr int kRuns = 8, kEntries = 5;
    std::vector<pid_t> children;
    for (int r = 0; r < kRuns; r++) {
        // Each child writes its five entries and leaves through _exit, so gtest's exit handlers
        // and the stdio buffers copied from the parent do not run twice. A failed append shows up
        // as exit status 1.
        const pid_t pid = fork();
        if (pid == 0) {
            for (int e = 0; e < kEntries; e++) {
                const std::string name = "run" + std::to_string(r) + "." + std::to_string(e);
                if (fitlog(101, 51, &gal, name.c_str(), sig.data(), 200, 50) != 0)
                    _exit(1);
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string log = slurp("fit.log");
    EXPECT_EQ(log.compare(0, earlier.size(), earlier), 0);
    for (int r = 0; r < kRuns; r++)
        for (int e = 0; e < kEntries; e++) {
            const std::string line =
                "Restart file    : run" + std::to_string(r) + "." + std::to_string(e) + " \n";
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    // After the concurrent appends, no hidden file is left in the folder.
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>());
}

// The entry is appended where the log stands, so that the log keeps what it
// is: another name of it (a hard link, as a pipeline may keep beside its
// runs) sees the entry, and its mode stays.
TEST_F(FitLog, AnEntryIsAppendedWhereTheLogStands)
{
    InDir in(dir.path());
    spit("fit.log", "earlier\n");
    ASSERT_EQ(chmod("fit.log", 0640), 0);
    // A second name for the same file. It sees the entry only if fitlog writes into the existing
    // file rather than putting a new file in its place.
    ASSERT_EQ(link("fit.log", "kept.log"), 0);
    std::vector<double> sig(31, 0.0);
    ASSERT_EQ(fitlog(101, 51, &gal, "torvex.01", sig.data(), 200, 50), 0);
    const std::string log = slurp("kept.log");
    EXPECT_EQ(log.rfind("earlier\n", 0), 0u);
    EXPECT_NE(log.find("Restart file    : torvex.01"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat("fit.log", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The link count of 2 shows that fit.log is still the same file that kept.log names.
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>());
}

// A folder that has been removed: nothing can be created in it.
class GoneDir {
public:
    // dir_ is declared before in_, so the folder exists before InDir enters it and is destroyed
    // only after InDir leaves. The rmdir then takes away the current folder.
    GoneDir() : in_(dir_.path()) { rmdir(dir_.path().c_str()); }

private:
    ScratchDir dir_;
    InDir in_;
};

TEST_F(FitLog, UnwritableLogIsReported)
{
    GoneDir gone;
    std::vector<double> sig(31, 0.0);
    testing::internal::CaptureStderr();
    // When fit.log cannot be opened, fitlog returns 1 and names the file on stderr.
    EXPECT_EQ(fitlog(101, 51, &gal, "torvex.01", sig.data(), 200, 50), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot open fit.log"),
              std::string::npos);
}

// torvex.01 and torvex.03 exist and torvex.04 is a directory, so the first free names are 02 and
// then 05. Once 06 to 99 are taken, the number grows to three digits: torvex.100.
TEST_F(FitLog, RestartFileTakesTheFirstFreeNumber)
{
    InDir in(dir.path());
    spit("torvex.01", "keep 1");
    spit("torvex.03", "keep 3");
    ASSERT_EQ(mkdir("torvex.04", 0777), 0);
    input.create = 1;
    char name[RESTART_NAME_SIZE];

    // Here the offsets are added as they are: the centre is written as 10 + 100 = 110 and 20 + 50
    // = 70. Afterwards input.create reads 0, and the file equals menu_text of that state.
    EXPECT_EQ(outmenu(&gal, name, 100, 50, 12.5f, 40), 0);
    EXPECT_STREQ(name, "torvex.02");
    EXPECT_EQ(input.create, 0);
    std::string text = slurp("torvex.02");
    EXPECT_EQ(text, menu_text(input, gal, 100, 50, 12.5f, 40));
    EXPECT_NE(text.find(" 1) 110.0000 70.0000"), std::string::npos);
    EXPECT_NE(text.find("P) 0 "), std::string::npos);

    EXPECT_EQ(outmenu(&gal, name, 0, 0, 0, 0), 0);
    EXPECT_STREQ(name, "torvex.05");
    for (int n = 6; n <= 99; n++) {
        snprintf(name, sizeof name, "torvex.%02d", n);
        spit(name, "keep");
    }
    EXPECT_EQ(outmenu(&gal, name, 0, 0, 0, 0), 0);
    EXPECT_STREQ(name, "torvex.100");
    EXPECT_EQ(slurp("torvex.01"), "keep 1");
    EXPECT_EQ(slurp("torvex.03"), "keep 3");
    EXPECT_EQ(slurp("torvex.99"), "keep");
}

TEST_F(FitLog, UnwritableRestartFileIsReported)
{
    GoneDir gone;
    char name[RESTART_NAME_SIZE];
    testing::internal::CaptureStderr();
    EXPECT_EQ(outmenu(&gal, name, 0, 0, 0, 0), 1);
    std::string msg = testing::internal::GetCapturedStderr();
    EXPECT_NE(msg.find("Cannot create the restart file torvex.01"), std::string::npos) << msg;
    // On failure the name buffer is set to "none" and 1 is returned.
    EXPECT_STREQ(name, "none");
}

// A full disk, played by a limit on the file size: the restart file is cut
// short.  A short parameter file reads as one with fewer components, so it
// must neither stay behind nor be named in fit.log.
TEST_F(FitLog, RestartFileCutShortIsRemoved)
{
    InDir in(dir.path());
    char name[RESTART_NAME_SIZE];
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // A 200-byte file size limit is smaller than the restart file, so its write fails partway.
    small.rlim_cur = 200;
    // SIGXFSZ is ignored so that exceeding the limit makes the write fail instead of killing the
    // test process.
    auto was = signal(SIGXFSZ, SIG_IGN);
    testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int r = outmenu(&gal, name, 0, 0, 0, 0);
    // The limit and the handler are restored before any assertion, so that gtest itself can write
    // again.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, was);
    std::string msg = testing::internal::GetCapturedStderr();

    EXPECT_EQ(r, 1);
    EXPECT_NE(msg.find("Cannot write the restart file torvex.01"), std::string::npos) << msg;
    EXPECT_STREQ(name, "none");
    // The partial torvex.01 must no longer exist.
    EXPECT_NE(access("torvex.01", F_OK), 0);
}

} // namespace
