/*
 * Tests the option parser: its usage listing, its option table and summary strings, writing
 * configuration files and reading them back through a ConfigFileReader, how failed or refused
 * writes are reported, and repeated registrations and deleteOptions. SmallProgram builds a parser
 * of four options bound to its own members, while OptionSet from the fixture header supplies ten
 * options of every type. Tests that write a file use the fixture's temporary path, removed in
 * TearDown, or a ScratchDir. Writes under a file-size limit, or as another user, run in a child
 * process so that the limit or identity never reaches the test runner.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/program.h"
#include "common/scratch.h"
#include "option_fixture.h"
#include "util/command_line_reader.h"
#include "util/config_file_reader.h"
#include "util/option_parser.h"

namespace {

using namespace util;

// Builds the padding of an expected column layout, so that each count of blanks can be checked
// against the column widths.
std::string blanks(int n)
{
    return std::string(static_cast<std::size_t>(n), ' ');
}

// Gives each test its own temporary path and removes it afterwards; std::remove's result is
// ignored, so a test that never wrote the file still tears down quietly.
class OptionParserTest : public testing::Test {
protected:
    std::string path = uniqueTempPath();
    void TearDown() override { std::remove(path.c_str()); }
};

// The members are initialised in declaration order, so every option exists before the constructor
// registers it. The registration order is order, read_config_file, scale, quiet. The scale option
// binds no destination, and the parser is made with no reader.
struct SmallProgram {
    int order = 0;
    std::string config;
    bool quiet = false;
    IntOption orderOption{"order", "2", "order of the polynomial sky fit in each coordinate", 'o',
                          &order};
    StringOption configOption{"read_config_file", "", "input config filename", 0, &config};
    // The usage text holds a tab and a line end, and it is long enough to be wrapped, so the
    // listing must both wrap it and turn those characters into spaces.
    DoubleArrayOption scaleOption{
        "a_very_long_option_name",
        "1,2",
        "The scale factors of the two axes, given as a comma separately, list "
        "of two numbers; see\tthe\nmanual.",
        'l',
        2,
        nullptr};
    BoolOption quietOption{"quiet", "false", "", 'q', &quiet};
    OptionParser parser{nullptr};
    SmallProgram()
    {
        parser.addOption(&orderOption);
        parser.addOption(&configOption);
        parser.addOption(&scaleOption);
        parser.addOption(&quietOption);
    }
};

TEST(OptionParser, UsageListing)
{
    SmallProgram program;
    // Each entry's flags column is padded to 35 characters, and the default follows in brackets.
    // For example, "-o, --order <INT>" is 17 characters plus 18 blanks, while the 43-character
    // scale entry overflows with no padding. The usage text follows on lines indented by 8. The
    // quiet option, whose usage is empty, still gets an indented blank line.
    const std::string expected =
        "    -o, --order <INT>" + blanks(18) + "  [2]\n" + blanks(8) +
        "order of the polynomial sky fit in each coordinate \n\n" +
        "    --read_config_file <STRING>" + blanks(8) + "  []\n" + blanks(8) +
        "input config filename \n\n" + "    -l, --a_very_long_option_name <DOUBLEARRAY>  [1,2]\n" +
        blanks(8) +
        "The scale factors of the two axes, given as a comma separately, \n" + // 71 columns
        blanks(8) + "list of two numbers; see the manual. \n\n" + "    -q, --quiet <FLAG>" +
        blanks(17) + "  [false]\n" + blanks(8) + "\n\n";
    std::ostringstream first, second;
    program.parser.printUsage(first);
    // Printing twice must give the same text, so printUsage may leave no state behind.
    program.parser.printUsage(second);
    EXPECT_EQ(expected, first.str());
    EXPECT_EQ(expected, second.str());
    // getUsage returns the text as registered, with its tab and line end, while only the listing
    // reflows it.
    EXPECT_EQ(
        "The scale factors of the two axes, given as a comma separately, list of two numbers; "
        "see\tthe\nmanual.",
        program.scaleOption.getUsage());
}

TEST(OptionParser, OptionTableAndSummary)
{
    SmallProgram program;
    // The bound value is changed behind the parser's back, so the table's last column, showing the
    // current value 4, differs from the default column, showing 2.
    program.order = 4;
    std::ostringstream table;
    table << program.parser;
    // The rows are sorted by name. Names are padded to 16 characters, and longer ones are not cut.
    // Defaults are right-aligned in 26 columns, a missing short character shows as a blank, and a
    // flag's value prints as FALSE even though its default is written false.
    EXPECT_EQ("a_very_long_option_name | l | " + blanks(23) + "1,2 | 1,2\n" + "order" + blanks(11) +
                  " | o | " + blanks(25) + "2 | 4\n" + "quiet" + blanks(11) + " | q | " +
                  blanks(21) + "false | FALSE\n" + "read_config_file |   | " + blanks(26) + " | \n",
              table.str());
    // The summary joins name=value pairs in name order with "; ". Passing true appends each
    // option's usage after " # ", even when the usage is empty, as for quiet.
    EXPECT_EQ("a_very_long_option_name=1,2; order=4; quiet=FALSE; read_config_file=",
              program.parser.toString(false));
    EXPECT_EQ("a_very_long_option_name=1,2 # " + program.scaleOption.getUsage() +
                  "; order=4 # order of the polynomial sky fit in each coordinate; quiet=FALSE # ; "
                  "read_config_file= # input config filename",
              program.parser.toString(true));

    // A parser with no options prints nothing and returns nullptr for any name.
    OptionParser empty(nullptr);
    std::ostringstream nothing;
    nothing << empty;
    empty.printUsage(nothing);
    EXPECT_EQ("", nothing.str());
    EXPECT_EQ(nullptr, empty.getOption("order"));
    EXPECT_EQ(&program.orderOption, program.parser.getOption("order"));
}

TEST_F(OptionParserTest, WrittenConfigurationLayout)
{
    OptionSet set;
    // With both flags true, the lines follow registration order and carry their usage comments.
    // With both false, they are sorted by name and carry none.
    set.parser.writeConfig(path, true, true);
    EXPECT_EQ("verbose\t= FALSE\t# talk more\n"
              "order\t= 2\t# order of the polynomial\n"
              "nan\t= 0\t# blank marker\n"
              "kappa\t= 0\t# clipping factor\n"
              "prefix\t= s\t# prefix of output names\n"
              "galcenter\t= 1070,1077\t# galaxy center\n"
              "weights\t= 1,1,1\t# weights\n"
              "scales\t= 0.5,2\t# scales\n"
              "box\t= 1:10,1:20\t# fit box\n"
              "config\t= \t# config file name\n",
              test_common::slurp(path));
    set.parser.writeConfig(path, false, false);
    EXPECT_EQ(
        "box\t= 1:10,1:20\nconfig\t= \ngalcenter\t= 1070,1077\nkappa\t= 0\nnan\t= 0\norder\t= 2\n"
        "prefix\t= s\nscales\t= 0.5,2\nverbose\t= FALSE\nweights\t= 1,1,1\n",
        test_common::slurp(path));
    EXPECT_EQ("Cannot open file /nonexistent-dir/x.cfg for writing (No such file or directory)",
              utilError([&] { set.parser.writeConfig("/nonexistent-dir/x.cfg", true, true); }));
}

TEST_F(OptionParserTest, EveryTypeReadsBackUnchanged)
{
    // The values sit at the edges of each type: spaces, '#', quotes and tabs in strings, an empty
    // string, negative zero, infinities, subnormal doubles, and a reversed range. Each set is
    // written with all four flag combinations and read back.
    const std::vector<std::vector<std::pair<const char *, const char *>>> settings = {
        {{"verbose", "toggle"},
         {"order", "-17"},
         {"nan", "0.1"},
         {"kappa", "0.33333333333333331"},
         {"prefix", "a b # \"c\"\t d"},
         {"config", "\"leading quote"},
         {"galcenter", "-5,7"},
         {"weights", "0.1,1e-30,3.4e38"},
         {"scales", "1e300,-2.5e-300"},
         {"box", "3:1,-2:2"}},
        {{"prefix", ""},
         {"config", "x\"y"},
         {"kappa", "-0"},
         {"nan", "-inf"},
         {"weights", "inf,-0,1e-45"}},
        {{"prefix", "\""}, {"config", "#"}, {"kappa", "1e-320"}},
    };
    for (const auto &values : settings) {
        OptionSet written;
        for (const auto &v : values)
            written.parser.getOption(v.first)->setValue(v.second);
        for (bool usage : {true, false}) {
            for (bool order : {true, false}) {
                written.parser.writeConfig(path, usage, order);
                OptionSet read;
                ConfigFileReader reader(path);
                read.parser.changeReader(&reader);
                read.parser.parseOptions();
                EXPECT_EQ(written.parser.toString(false), read.parser.toString(false))
                    << test_common::slurp(path);
                EXPECT_EQ(written.prefix, read.prefix);
                EXPECT_EQ(written.config, read.config);
                EXPECT_EQ(written.verbose, read.verbose);
                // Negative zero compares equal to zero, so only the sign bit shows whether -0
                // survived the round trip.
                EXPECT_EQ(std::signbit(written.kappa), std::signbit(read.kappa));
                EXPECT_EQ(written.kappa, read.kappa);
                EXPECT_EQ(written.nan, read.nan);
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(written.weights[i], read.weights[i]);
                    EXPECT_EQ(std::signbit(written.weights[i]), std::signbit(read.weights[i]));
                }
                EXPECT_EQ(written.scales[0], read.scales[0]);
                EXPECT_EQ(written.scales[1], read.scales[1]);
                EXPECT_EQ(written.box.toString(), read.box.toString());
            }
        }
    }
}

TEST_F(OptionParserTest, ValuesThatCannotBeWrittenLeaveNoFile)
{
    OptionSet set;
    // A line end would split the value over two lines of the file. The write is refused with this
    // message, and the check that follows shows that no file was created.
    set.parser.getOption("prefix")->setValue("two\nlines");
    EXPECT_EQ(
        "Value of option prefix holds a line end and cannot be written to a configuration file!",
        utilError([&] { set.parser.writeConfig(path, true, true); }));
    EXPECT_FALSE(std::ifstream(path).is_open());
}

// A file that cannot take the whole text is a failure that names it. A
// regular file is written beside and put in place once whole, so that the
// earlier file stays as it was (no cut line, order = 1 of order = 12, reads
// back as a setting) and nothing of the new one is left; it keeps the
// earlier file's permission bits when it is written.
TEST_F(OptionParserTest, AFileThatCannotBeWrittenCompletelyIsReported)
{
    OptionSet set;
    // /dev/full opens for writing but fails every write with ENOSPC, so the failure is reported
    // after the open.
    EXPECT_EQ("Cannot write file /dev/full completely (No space left on device)",
              utilError([&] { set.parser.writeConfig("/dev/full", true, true); }));

    test_common::ScratchDir dir;
    const std::string file = dir.file("settings.cfg");
    const std::string earlier = "order\t= 12\n";
    test_common::spit(file, earlier);
    ASSERT_EQ(0, chmod(file.c_str(), 0640));
    // The work runs in a child process so that the 20-byte limit and the ignored SIGXFSZ stay out
    // of the test runner. With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of
    // ending the process.
    const test_common::ChildResult limited = test_common::run_child([&] {
        // A file-size limit of 20 bytes cuts the file inside its first line.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = 20;
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string error = utilError([&] { set.parser.writeConfig(file, true, true); });
        limit.rlim_cur = before;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::printf("%s", error.c_str());
        std::fflush(stdout);
    });
    EXPECT_EQ("Cannot write file " + file + " completely (File too large); it is left as it was",
              limited.out);
    // Only the scratch file beside was cut, so the earlier text is intact and no hidden file
    // remains.
    EXPECT_EQ(earlier, test_common::slurp(file));
    EXPECT_EQ(std::vector<std::string>(), test_common::hidden_files(dir.path()));

    // Without a limit the same write goes through. The permission bits set to 0640 above must
    // carry over to the file that replaces the earlier one.
    set.parser.writeConfig(file, true, true);
    EXPECT_NE(std::string::npos, test_common::slurp(file).find("order\t= 2\t"));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_EQ(std::vector<std::string>(), test_common::hidden_files(dir.path()));
}

// Write protection guards a file against being replaced, which renaming
// over it would not ask for: a write-protected file is refused with the
// reason before anything is written, and stays as it was. A pipe is
// written where it stands, also through a link that leads to it as
// /dev/stdout does (to /proc/self/fd/1, which has no path of its own).
TEST(OptionParser, AWriteProtectedFileIsRefusedAndAPipeIsWrittenWhereItStands)
{
    test_common::ScratchDir dir;
    const std::string file = dir.file("keep.cfg"), earlier = "order\t= 12\n";
    test_common::spit(file, earlier);
    ASSERT_EQ(0, chmod(file.c_str(), 0444));
    OptionSet set;
    // Root passes every permission check: the write runs as another user.
    const test_common::ChildResult refused = test_common::run_unprivileged(dir.path(), [&] {
        std::printf("%s", utilError([&] { set.parser.writeConfig(file, false, true); }).c_str());
    });
    EXPECT_EQ(0, refused.status);
    EXPECT_EQ("Cannot open file " + file + " for writing (Permission denied)", refused.out);
    EXPECT_EQ(earlier, test_common::slurp(file));
    EXPECT_EQ(std::vector<std::string>(), test_common::hidden_files(dir.path()));

    const std::string plain = dir.file("plain.cfg"), link = dir.file("pipe.cfg");
    set.parser.writeConfig(plain, false, true);
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    // The link leads to the pipe's write end through /proc/self/fd. The pipe must receive the text
    // directly, and the link must not be renamed over. The text is small enough to sit in the
    // pipe's buffer until it is read below.
    ASSERT_EQ(0, symlink(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), link.c_str()));
    const std::string error = utilError([&] { set.parser.writeConfig(link, false, true); });
    // Closing the write end lets the read loop see end of file once the buffered text is drained.
    close(ends[1]);
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        piped.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    EXPECT_EQ("", error);
    EXPECT_EQ(test_common::slurp(plain), piped);
    struct stat st;
    EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link was replaced";
}

TEST_F(OptionParserTest, UsageTextsStayOnTheirCommentLine)
{
    int value = 0;
    // The usage text holds a line end followed by something that looks like a setting. Written on
    // one comment line, it cannot be read back as order = 9.
    IntOption option("order", "2", "first line\norder = 9", 'o', &value);
    OptionParser parser(nullptr);
    parser.addOption(&option);
    parser.writeConfig(path, true, true);
    EXPECT_EQ("order\t= 2\t# first line order = 9\n", test_common::slurp(path));
}

TEST(OptionParser, LaterRegistrationsReplaceLookups)
{
    int first = 0, second = 0;
    IntOption a("order", "1", "first", 'o', &first);
    IntOption b("order", "2", "second", 'r', &second);
    OptionParser parser(nullptr);
    parser.addOption(&a);
    parser.addOption(&b);
    // "--order 5" goes to b, the later registration of that name. "-o 6" still reaches a through
    // its own character, and "-r 7" then overrides b's 5. The table lists only b under the name,
    // but the usage lists both.
    const char *words[] = {"prog", "--order", "5", "-o", "6", "-r", "7"};
    CommandLineReader reader(7, words);
    parser.changeReader(&reader);
    parser.parseOptions();
    EXPECT_EQ(6, first); // still reachable through its character
    EXPECT_EQ(7, second);
    std::ostringstream table, usage;
    table << parser;
    parser.printUsage(usage);
    EXPECT_EQ("order" + blanks(11) + " | r | " + blanks(25) + "2 | 7\n", table.str());
    EXPECT_NE(std::string::npos, usage.str().find("-o, --order"));
    EXPECT_NE(std::string::npos, usage.str().find("-r, --order"));
}

TEST(OptionParser, DeleteOptionsFreesEachOnceAndForgetsThem)
{
    OptionParser parser(nullptr);
    int bound[2] = {0, 0};
    // Both options share a name and character, and verbose is registered twice. deleteOptions must
    // free each distinct pointer once and then leave the parser empty.
    parser.addOption(new IntArrayOption("galcenter", "1,2", "", 'g', 2, bound));
    parser.addOption(
        new IntArrayOption("galcenter", "3,4", "", 'g', 2, bound)); // replaces the lookup
    Option *flag = new BoolOption("verbose", "false", "", 'v', nullptr);
    parser.addOption(flag);
    parser.addOption(flag); // registered twice
    // The copy is taken before the deletion and holds the same pointers, so it returns the very
    // object that was registered.
    OptionParser copy(parser);
    EXPECT_EQ(flag, copy.getOption("verbose"));
    parser.deleteOptions();
    EXPECT_EQ(nullptr, parser.getOption("verbose"));
    std::ostringstream out;
    out << parser;
    parser.printUsage(out);
    EXPECT_EQ("", out.str());
}

} // namespace
