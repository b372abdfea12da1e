// The editor of the program on a terminal: set-ups typed in tmux, the type
// prompt, and the work typed when the run cannot go on to the fit.
#include "common/program.h"
#include "common/scratch.h"
#include "common/tmux.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace test_common;

namespace {

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

class EditorRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A ps that lists nothing: a key window that another run on the
        // machine has open must not count for these runs.
        ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
        spit(dir.file("bin/ps"), "#!/bin/sh\nexit 0\n");
        chmod(dir.file("bin/ps").c_str(), 0755);
    }

    // Starts torvex with the arguments in the window "w", without an X
    // display; its exit status goes to the file "status".
    void start(const std::string &args = "")
    {
        spit(dir.file("run.sh"), "cd '" + dir.path() + "' || exit 1\nenv -u DISPLAY PATH='" +
                                     dir.file("bin") + "':\"$PATH\" '" TORVEX_BIN "' " + args +
                                     "\necho $? > status\n");
        tmux.start("w", dir.file("run.sh"));
    }
    // Types the lines, each with Enter; the terminal keeps them until
    // torvex reads them.
    void type(std::initializer_list<const char *> lines)
    {
        for (const char *line : lines)
            tmux.keys("w", line, true);
    }
    bool shows(const std::string &text) { return tmux.wait_for("w", text); }
    // The exit status, once torvex has ended; -1 when it does not.
    int status()
    {
        if (!wait_until([&] { return !slurp(dir.file("status")).empty(); }))
            return -1;
        return std::stoi(slurp(dir.file("status")));
    }
    bool exists(const std::string &name) { return access(dir.file(name).c_str(), F_OK) == 0; }

    ScratchDir dir;
    Tmux tmux{dir};
};

TEST_F(EditorRun, WorkTypedIsKeptWhenTheDisplayIsRefused)
{
    // Without a parameter file, a whole set-up typed in the editor; the
    // default display "both" cannot run without an X display.
    start();
    ASSERT_TRUE(shows("Enter template file name:")) << tmux.screen("w");
    type({"", "B) model.fits", "H) 1 20 1 20", "N sersic", "M 1", "1) 10 12 1 1", "3) 16.5 1",
          "4) 3 1", "5) 2 1", "Q"});
    ASSERT_EQ(status(), 1) << tmux.screen("w");
    EXPECT_NE(tmux.screen("w").find("no X display is set (DISPLAY).\n"
                                    "   Set \"O) regular\" (or \"O) curses\") in the parameter "
                                    "file torvex.01\n"),
              std::string::npos)
        << tmux.screen("w");
    const std::string kept = slurp(dir.file("torvex.01"));
    for (const char *line : {"B) model.fits ", "H) 1    20   1    20 ", "O) both ",
                             " 0)     sersic ", " 1) 10.0000 12.0000 1 1 ", " 3) 16.5000    1 "})
        EXPECT_NE(kept.find(line), std::string::npos) << line << "\n" << kept;

    // Corrected as the message says, the file runs: the model is made.
    std::string fixed = kept;
    fixed.replace(fixed.find("O) both   "), 10, "O) regular");
    fixed.replace(fixed.find("S) 1"), 4, "S) 0");
    spit(dir.file("torvex.01"), fixed);
    const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' torvex.01");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(exists("model.fits"));
}

TEST_F(EditorRun, WorkTypedIsKeptWhenAValueIsRefusedAfterTheEditor)
{
    // A Sersic without R_e and index: refused once the editor has ended.
    start();
    ASSERT_TRUE(shows("Enter template file name:")) << tmux.screen("w");
    type({"", "O) regular", "N sersic", "M 1", "3) 16 1", "Q"});
    ASSERT_EQ(status(), 1) << tmux.screen("w");
    EXPECT_TRUE(shows("-- The set-up from the editor is in the parameter file torvex.01:\n"
                      "   \"torvex torvex.01\" opens it in the editor again (its S) is 1) to\n"))
        << tmux.screen("w");
    const std::string kept = slurp(dir.file("torvex.01"));
    for (const char *line : {"O) regular ", " 0)     sersic ", " 3) 16.0000    1 "})
        EXPECT_NE(kept.find(line), std::string::npos) << line << "\n" << kept;
    // The lines that were never given are not written as values of 0: run
    // as it is, the kept file is refused for them again.
    for (const char *line : {" 1) ", " 4) ", " 5) "})
        EXPECT_EQ(kept.find(line), std::string::npos) << line << "\n" << kept;
    const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' torvex.01");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("-- Component 1 (sersic), parameter 4 (Effective radius Re): No line 4) "
                         "gives it, and it has no default; refused.\n"),
              std::string::npos)
        << r.out;
}

TEST_F(EditorRun, UnknownTypeIsAnsweredAndAnEmptyLineLeavesThePrompt)
{
    spit(dir.file("one.param"), "B) model.fits\nH) 1 20 1 20\nO) regular\nS) 1\n0) sersic\n"
                                "1) 10 10 1 1\n3) 16 1\n4) 3 1\n5) 2 1\n");
    start("one.param");
    ASSERT_TRUE(shows("Enter item, initial value(s), fit switch(es) ==>")) << tmux.screen("w");
    int round = 0;
    for (const char *command : {"N", "N bogus", "0) bogus"}) {
        // Every word that names no type is answered, q and R too; an empty
        // line leaves the prompt.
        type({command, "q", "R", ""});
        round++;
        ASSERT_TRUE(wait_until([&] {
            const std::string s = tmux.screen("w");
            return count(s, "-- No object added.") == round &&
                   count(s, "-- Unknown object type \"R\".  The types are: nuker, sersic,") ==
                       round;
        })) << command
            << "\n"
            << tmux.screen("w");
    }
    EXPECT_EQ(count(tmux.screen("w"), "-- Unknown object type \"bogus\"."), 2);
    type({"Q"});
    ASSERT_EQ(status(), 0) << tmux.screen("w");
    // The run wrote its own restart file; the set-up of the editor was not
    // written beside it.
    EXPECT_TRUE(exists("torvex.01"));
    EXPECT_FALSE(exists("torvex.02"));
}

TEST_F(EditorRun, CtrlDCancelsThePromptItIsTypedAt)
{
    // One Ctrl-D (the end of input on a terminal) at the file-name prompt
    // leaves it without a file, at the type prompt without a new object;
    // the editor goes on reading the terminal, and the set-up typed after
    // them is rendered.  At the editor's own prompt it leaves the editor.
    start();
    ASSERT_TRUE(shows("Enter template file name:")) << tmux.screen("w");
    tmux.keys("w", "\x04");
    ASSERT_TRUE(shows("Currently modifying object number:  0")) << tmux.screen("w");
    type({"N"});
    ASSERT_TRUE(shows("Enter new object name:")) << tmux.screen("w");
    tmux.keys("w", "\x04");
    ASSERT_TRUE(wait_until(
        [&] { return count(tmux.screen("w"), "Currently modifying object number:  0") == 2; }))
        << tmux.screen("w");
    type({"O) regular", "B) model.fits", "H) 1 20 1 20", "N sersic", "M 1", "1) 10 12 1 1",
          "3) 16.5 1", "4) 3 1", "5) 2 1"});
    ASSERT_TRUE(shows("Currently modifying object number:  1")) << tmux.screen("w");
    tmux.keys("w", "\x04");
    ASSERT_EQ(status(), 0) << tmux.screen("w");
    EXPECT_TRUE(exists("model.fits"));
    EXPECT_EQ(count(tmux.screen("w"), "-- No object added."), 0);
}

} // namespace
