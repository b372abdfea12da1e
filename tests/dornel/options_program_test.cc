// The program's option set end to end: echo, option table, usage text,
// configuration files and exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/fits.h"
#include "program.h"

namespace {

using dornel_test::has;
using dornel_test::kBin;

// The usage text the program prints, kept byte for byte. Each option has a short letter (the two
// configuration-file options have none), a long name, a type tag and the built-in default in
// brackets, then an indented description and a blank line. It is expected at the very start of
// standard error when there are no arguments, and on standard output after the table when files
// are missing or a command-line option is refused.
const char *const kUsage = "    -s, --spline <FLAG>                  [false]\n"
                           "        spline \n\n"
                           "    -g, --galcenter <INTARRAY>           [1070,1077]\n"
                           "        galaxy center (spline) \n\n"
                           "    -o, --order <INT>                    [2]\n"
                           "        order \n\n"
                           "    -r, --radius <INT>                   [0]\n"
                           "        cutting radius \n\n"
                           "    -i, --intervall <INT>                [8]\n"
                           "        intervall (spline) \n\n"
                           "    -m, --medrad <INT>                   [0]\n"
                           "        median radius (spline) \n\n"
                           "    -v, --verbose <INT>                  [0]\n"
                           "        verbose level \n\n"
                           "    -n, --nan <FLOAT>                    [0.]\n"
                           "        not a number \n\n"
                           "    -k, --kappa <DOUBLE>                 [0.]\n"
                           "        clipping factor kappa (both skies) \n\n"
                           "    -t, --tresh <DOUBLE>                 [1000.]\n"
                           "        treshold \n\n"
                           "    -p, --prefix <STRING>                [s]\n"
                           "        prefix of the sky-subtracted image \n\n"
                           "    --read_config_file <STRING>          []\n"
                           "        input config filename \n\n"
                           "    --write_config_file <STRING>         []\n"
                           "        output config filename \n\n";

// One row of the option table: name, short letter, default, value.
std::string row(const char *name, char letter, const std::string &def, const std::string &value)
{
    // The name is left-aligned in 16 columns and the default right-aligned in 26, so row("order",
    // 'o', "2", "3") gives "order" plus 11 blanks, " | o | ", 25 blanks and "2", then " | 3\n". A
    // longer default widens its column rather than being cut, and only this part is bounded by the
    // buffer.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-16s | %c | %26s | ", name, letter, def.c_str());
    // The value is appended after formatting, so its length is not limited by the buffer.
    return buf + value + "\n";
}

// The table of the built-in settings (names in alphabetical order).
std::string builtinTable()
{
    // The default column shows the default text exactly as the usage has it ("0.", "1000.",
    // "false"). The value column shows the parsed value as printed ("0", "1000", "FALSE"). The
    // configuration-file options show a blank letter and empty texts.
    return row("galcenter", 'g', "1070,1077", "1070,1077") + row("intervall", 'i', "8", "8") +
           row("kappa", 'k', "0.", "0") + row("medrad", 'm', "0", "0") +
           row("nan", 'n', "0.", "0") + row("order", 'o', "2", "2") + row("prefix", 'p', "s", "s") +
           row("radius", 'r', "0", "0") + row("read_config_file", ' ', "", "") +
           row("spline", 's', "false", "FALSE") + row("tresh", 't', "1000.", "1000") +
           row("verbose", 'v', "0", "0") + row("write_config_file", ' ', "", "");
}

// Each test gets a fresh scratch folder, and every run starts inside it, so relative names in the
// arguments and the names passed to scratch.file() refer to the same files.
class Options : public ::testing::Test {
protected:
    test_common::ProgramRun run(const std::string &args)
    {
        // Only the binary path is put in single quotes; the arguments follow as written, so a test
        // that needs an empty word quotes it itself, as in -p ''.
        return test_common::run_in(scratch, "'" + kBin + "' " + args);
    }
    test_common::ScratchDir scratch;
};

} // namespace

// With no arguments at all, standard output holds only the echoed command line and the table. The
// usage and the text after it go to standard error, and the run ends with 255.
TEST_F(Options, WithoutArgumentsPrintsTableAndUsageAndEnds255)
{
    const test_common::ProgramRun o = run("");
    EXPECT_EQ(255, o.status);
    EXPECT_EQ("\n" + kBin + " \n\n" + builtinTable() + "\n", o.out);
    // A position of 0 means the usage is the very first thing on standard error, not just
    // somewhere in it.
    EXPECT_EQ(0u, o.err.find(kUsage)) << o.err;
    EXPECT_GT(o.err.size(), std::string(kUsage).size()); // and the banner
}

// With options but no input file, the usage and the error go to standard output, unlike the
// no-argument case, and the status is 1.
TEST_F(Options, WithoutFilesPrintsUsageAndEnds1)
{
    const test_common::ProgramRun o = run("-o 3 -k 2.5");
    EXPECT_EQ(1, o.status);
    std::string table = builtinTable();
    // Only the value column changes: the default column still shows the built-in "2", while the
    // value column takes the "3" from the command line. The kappa row below becomes 2.5 in the
    // same way.
    table.replace(table.find(row("order", 'o', "2", "2")), row("order", 'o', "2", "2").size(),
                  row("order", 'o', "2", "3"));
    table.replace(table.find(row("kappa", 'k', "0.", "0")), row("kappa", 'k', "0.", "0").size(),
                  row("kappa", 'k', "0.", "2.5"));
    // The echo repeats the arguments in their order, each followed by one blank, so "-o 3 -k 2.5 "
    // ends in a space.
    EXPECT_EQ("\n" + kBin + " -o 3 -k 2.5 \n\n" + table + "\n" + kUsage +
                  "Error: Please enter input file!\n",
              o.out);
}

TEST_F(Options, ConfigurationFileGivesTheDefaultsOfTheCommandLine)
{
    // The file mixes the forms a reader must accept. These are a comment line, a trailing #
    // comment, no blanks around '=' (tresh), a double-quoted value whose quotes are dropped, and a
    // write_config_file line that must not take effect.
    test_common::spit(scratch.file("run.cfg"),
                      "# settings\n"
                      "kappa = 2.123456789   # more digits than the table shows\n"
                      "spline = true\n"
                      "galcenter = 5,6\n"
                      "tresh=1234.56789\n"
                      "nan = 0.1\n"
                      "prefix = \"sub_\"\n"
                      "write_config_file = never.cfg\n");
    // Reading a configuration without naming an image still ends with status 1.
    test_common::ProgramRun o = run("--read_config_file run.cfg");
    EXPECT_EQ(1, o.status);
    EXPECT_TRUE(has(o.out, "reading config file: run.cfg\n\n")) << o.out;
    // The defaults carry every digit of the file; the value column shows six.
    EXPECT_TRUE(has(o.out, row("kappa", 'k', "2.123456789", "2.12346"))) << o.out;
    // A value read from the file becomes the new default, so the default column shows "true" where
    // the built-in table shows "false".
    EXPECT_TRUE(has(o.out, row("spline", 's', "true", "TRUE"))) << o.out;
    // An integer array read from a file is shown with a blank after each comma in the default
    // column, but without it in the value column.
    EXPECT_TRUE(has(o.out, row("galcenter", 'g', "5, 6", "5,6"))) << o.out;
    // 1234.56789 shows as 1234.57 in the value column, six significant digits, while the default
    // keeps every digit.
    EXPECT_TRUE(has(o.out, row("tresh", 't', "1234.56789", "1234.57"))) << o.out;
    EXPECT_TRUE(has(o.out, row("nan", 'n', "0.1", "0.1"))) << o.out;
    EXPECT_TRUE(has(o.out, row("prefix", 'p', "sub_", "sub_"))) << o.out;
    // The write_config_file entry of the file is ignored: the row stays empty and the run writes
    // no file of that name.
    EXPECT_TRUE(has(o.out, row("write_config_file", ' ', "", ""))) << o.out;
    EXPECT_FALSE(test_common::exists(scratch.file("never.cfg")));

    // The run has the values as written: a configuration written from it
    // holds them unchanged.
    o = run("--read_config_file run.cfg --write_config_file again.cfg");
    const std::string again = test_common::slurp(scratch.file("again.cfg"));
    // Written entries take the form name, tab, "= ", value, tab, so the full 2.123456789 read from
    // run.cfg survives the write.
    EXPECT_TRUE(has(again, "kappa\t= 2.123456789\t")) << again;
    EXPECT_TRUE(has(again, "tresh\t= 1234.56789\t")) << again;
    EXPECT_TRUE(has(again, "nan\t= 0.1\t")) << again;

    // The flag toggles the value that came from the file; the command line wins.
    o = run("--read_config_file run.cfg -s -k 1 --read_config_file run.cfg");
    // -s inverts the default that run.cfg set (true becomes FALSE). Reading run.cfg a second time
    // changes only the defaults, so it undoes neither -s nor -k 1.
    EXPECT_TRUE(has(o.out, row("spline", 's', "true", "FALSE"))) << o.out;
    EXPECT_TRUE(has(o.out, row("kappa", 'k', "2.123456789", "1"))) << o.out;
    EXPECT_TRUE(has(o.out, row("read_config_file", ' ', "", "run.cfg"))) << o.out;

    // Without a file the flag turns spline mode on.
    o = run("-s");
    // With the built-in default false, -s gives TRUE.
    EXPECT_TRUE(has(o.out, row("spline", 's', "false", "TRUE"))) << o.out;
}

TEST_F(Options, ASwitchInAConfigurationFileReadsAsWritten)
{
    // "off" switched the spline sky on, as every text but nine did.
    const struct {
        const char *text, *value;
    } cases[] = {{"off", "FALSE"}, {"OFF", "FALSE"}, {"No", "FALSE"}, {"f", "FALSE"},
                 {"0", "FALSE"},   {"on", "TRUE"},   {"Yes", "TRUE"}, {"T", "TRUE"},
                 {"1", "TRUE"},    {"", "TRUE"}};
    // run.cfg is rewritten for each case, so every run reads exactly one spline line.
    for (const auto &c : cases) {
        test_common::spit(scratch.file("run.cfg"), std::string("spline = ") + c.text + "\n");
        const test_common::ProgramRun o = run("--read_config_file run.cfg");
        // Status 1 is expected because no image is named, not because the switch text is refused.
        EXPECT_EQ(1, o.status) << c.text << "\n" << o.err;
        // The default column shows the parsed switch in lower case, whatever spelling the file
        // used.
        const char *def = std::string(c.value) == "TRUE" ? "true" : "false";
        EXPECT_TRUE(has(o.out, row("spline", 's', def, c.value))) << c.text << "\n" << o.out;
    }
    // A written file reads back both ways.
    for (const char *flag : {"", "-s "}) {
        // The first pass writes spline FALSE and the second, with -s, writes TRUE; each file is
        // then read back by the next run.
        run(std::string(flag) + "--write_config_file out.cfg");
        const test_common::ProgramRun o = run("--read_config_file out.cfg");
        // A non-empty flag string means -s was given, so TRUE is expected.
        const char *value = *flag ? "TRUE" : "FALSE";
        EXPECT_TRUE(has(o.out, row("spline", 's', *flag ? "true" : "false", value))) << o.out;
    }
}

TEST_F(Options, WrittenConfigurationReadsBackToTheSameSettings)
{
    // Every option gets a value that differs from its built-in default, so a value lost on the way
    // back would show.
    const test_common::ProgramRun first = run("-o 3 -r 2 -k 2.5 -n -1 -p pre_ -g 100,200 -i 5 -m 2 "
                                              "-v 1 -t 900 -s --write_config_file out.cfg");
    EXPECT_EQ(1, first.status);
    EXPECT_TRUE(has(first.out, "writing config file: out.cfg\n\n")) << first.out;
    // Entries appear in usage order, not the table's alphabetical order. Each is "name\t= value\t#
    // description", with the description's trailing blank dropped.
    EXPECT_EQ("spline\t= TRUE\t# spline\n"
              "galcenter\t= 100,200\t# galaxy center (spline)\n"
              "order\t= 3\t# order\n"
              "radius\t= 2\t# cutting radius\n"
              "intervall\t= 5\t# intervall (spline)\n"
              "medrad\t= 2\t# median radius (spline)\n"
              "verbose\t= 1\t# verbose level\n"
              "nan\t= -1\t# not a number\n"
              "kappa\t= 2.5\t# clipping factor kappa (both skies)\n"
              "tresh\t= 900\t# treshold\n"
              "prefix\t= pre_\t# prefix of the sky-subtracted image\n"
              "read_config_file\t= \t# input config filename\n"
              "write_config_file\t= out.cfg\t# output config filename\n",
              test_common::slurp(scratch.file("out.cfg")));

    // The file just written carries write_config_file = out.cfg, but reading it does not write the
    // file again.
    const test_common::ProgramRun second = run("--read_config_file out.cfg");
    // Every value of the table is the same; only the file names differ.
    const auto values = [](const std::string &out) {
        // Builds one line per table row from " | " onward, which drops the name, letter and
        // default columns.
        std::string rows;
        std::size_t pos = 0;
        // The first " | " of a row locates its line; pos then jumps to the line's end, so rows
        // with three separators are taken once.
        while ((pos = out.find(" | ", pos)) != std::string::npos) {
            const std::size_t start = out.rfind('\n', pos) + 1, end = out.find('\n', pos);
            const std::string line = out.substr(start, end - start);
            // The configuration-file rows are skipped because the two runs name different files.
            if (!has(line, "config_file"))
                rows += line.substr(line.rfind(" | ")) + "\n";
            pos = end;
        }
        return rows;
    };
    EXPECT_EQ(values(first.out), values(second.out));
    EXPECT_TRUE(has(second.out, row("write_config_file", ' ', "", ""))) << second.out;
}

TEST_F(Options, ErrorsAndTheirStatuses)
{
    test_common::spit(scratch.file("unknown.cfg"), "order = 3\nspeed = 2\n");
    // galcenter takes two elements, so three are refused.
    test_common::spit(scratch.file("three.cfg"), "galcenter = 1,2,3\n");
    // Writes to /dev/full fail for lack of space, which produces the status-2 write failure below.
    // ASSERT stops the test if the link cannot be made.
    ASSERT_EQ(0, symlink("/dev/full", scratch.file("full.cfg").c_str()));
    struct Case {
        const char *args;
        int status;
        const char *stream; // "out" or "err"
        const char *text;
    };
    // Setting errors end with 1. A failure once images or the configuration file are being read or
    // written ends with 2.
    const Case cases[] = {
        {"--read_config_file", 1, "err", "EXCEPTION: option --read_config_file needs a file name"},
        {"--read_config_file unknown.cfg img.fits", 1, "err",
         "\nEXCEPTION: Configuration file unknown.cfg, line 2 ('speed = 2'): Unknown long option "
         "'speed' encountered!\n"},
        {"--read_config_file three.cfg img.fits", 1, "err",
         "EXCEPTION: Configuration file three.cfg, line 1 ('galcenter = 1,2,3'): Too many "
         "elements in IntArrayOption galcenter!"},
        {"-o -1 img.fits", 1, "err", "Error: option order must not be negative (it is -1)!\n"},
        {"-i -2 img.fits", 1, "err", "Error: option intervall must not be negative (it is -2)!\n"},
        {"-m -3 img.fits", 1, "err", "Error: option medrad must not be negative (it is -3)!\n"},
        {"--write_config_file nodir/x.cfg img.fits", 1, "err",
         "Error: the configuration file nodir/x.cfg cannot be written: there is no folder "
         "nodir!\n"},
        // A configuration file that takes no byte (a link to /dev/full).
        {"-o 0 --write_config_file full.cfg img.fits", 2, "err",
         "EXCEPTION: Cannot write file full.cfg completely (No space left on device)\n"},
        {"img.fits", 2, "err",
         "EXCEPTION: FitsException: cannot open file 'img.fits' for reading\n"},
    };
    for (const Case &c : cases) {
        const test_common::ProgramRun o = run(c.args);
        EXPECT_EQ(c.status, o.status) << c.args << "\n" << o.out << o.err;
        // The case picks the stream to search: "out" means standard output, anything else standard
        // error.
        EXPECT_TRUE(has(std::string(c.stream) == "out" ? o.out : o.err, c.text)) << c.args << "\n"
                                                                                 << o.out << o.err;
    }
}

TEST_F(Options, UnreadableConfigurationFileReadsAsEmptyWithAWarning)
{
    // A configuration file that cannot be opened is a warning, not an error; the status is 1 only
    // because no image is named.
    const test_common::ProgramRun o = run("--read_config_file missing.cfg");
    EXPECT_EQ(1, o.status);
    EXPECT_TRUE(has(o.err, "Warning: cannot open config file missing.cfg")) << o.err;
    // The built-in values come back as texts.
    EXPECT_TRUE(has(o.out, row("galcenter", 'g', "1070, 1077", "1070,1077"))) << o.out;
    EXPECT_TRUE(has(o.out, row("tresh", 't', "1000", "1000"))) << o.out;
    EXPECT_TRUE(has(o.out, row("kappa", 'k', "0", "0"))) << o.out;
}

// A mistyped option or configuration line ends the run before any image is
// read or written: a script must not take a run with other settings than
// those asked for for a success.
TEST_F(Options, BadOptionsAndMalformedConfigurationLinesEndTheRunBeforeAnyImage)
{
    // A valid image and its e. error image exist, so any output file found afterwards could only
    // come from a run that went past its option checks.
    test_common::write_image(scratch.file("img.fits"), 24, 20,
                             [](long x, long y) { return 200.0 + x - y; });
    test_common::write_image(scratch.file("e.img.fits"), 24, 20, [](long, long) { return 1.0; });
    test_common::spit(scratch.file("noequals.cfg"), "kappa = 3\norder 3\n");
    test_common::spit(scratch.file("trailing.cfg"), "order = 3 junk\n");
    test_common::spit(scratch.file("twowords.cfg"), "the order = 3\n");
    test_common::spit(scratch.file("bogus.cfg"), "# settings\nbogus = 1\n");
    test_common::spit(scratch.file("notnumber.cfg"), "order = 3\n\nkappa = x\n");
    test_common::spit(scratch.file("nan.cfg"), "kappa = nan\n");
    test_common::spit(scratch.file("maybe.cfg"), "order = 3\nspline = maybe\n");
    struct Case {
        const char *args;
        const char *message;
        bool usage; // printed for a command-line error
    };
    // A refused command-line option is reported as "Caught exception : " and prints the usage. A
    // refused configuration line starts with a newline and "EXCEPTION:", and prints no usage. The
    // "--order=x" case shows that "=" is not split off a long option.
    const Case cases[] = {
        {"--spine img.fits", "Caught exception : Unknown long option 'spine' encountered!\n", true},
        {"-o two img.fits", "Caught exception : Value 'two' of option order is not an integer!\n",
         true},
        {"--order=x img.fits", "Caught exception : Unknown long option 'order=x' encountered!\n",
         true},
        // NaN passes every comparison as false: -k nan would clip nothing.
        {"-k nan img.fits", "Caught exception : Value 'nan' of option kappa is not a number!\n",
         true},
        {"--tresh NAN img.fits",
         "Caught exception : Value 'NAN' of option tresh is not a number!\n", true},
        {"-n blank img.fits", "Caught exception : Value 'blank' of option nan is not a number!\n",
         true},
        {"--read_config_file noequals.cfg img.fits",
         "\nEXCEPTION: Configuration file noequals.cfg, line 2 ('order 3'): no '=' between name "
         "and value!\n",
         false},
        {"--read_config_file trailing.cfg img.fits",
         "\nEXCEPTION: Configuration file trailing.cfg, line 1 ('order = 3 junk'): text after "
         "the value (a value with blanks stands in double quotes)!\n",
         false},
        {"--read_config_file twowords.cfg img.fits",
         "\nEXCEPTION: Configuration file twowords.cfg, line 1 ('the order = 3'): more than one "
         "word before '='!\n",
         false},
        {"--read_config_file bogus.cfg img.fits",
         "\nEXCEPTION: Configuration file bogus.cfg, line 2 ('bogus = 1'): Unknown long option "
         "'bogus' encountered!\n",
         false},
        {"--read_config_file notnumber.cfg img.fits",
         "\nEXCEPTION: Configuration file notnumber.cfg, line 3 ('kappa = x'): Value 'x' of option "
         "kappa is not a number!\n",
         false},
        {"--read_config_file nan.cfg img.fits",
         "\nEXCEPTION: Configuration file nan.cfg, line 1 ('kappa = nan'): Value 'nan' of option "
         "kappa is not a number!\n",
         false},
        {"--read_config_file maybe.cfg img.fits",
         "\nEXCEPTION: Configuration file maybe.cfg, line 2 ('spline = maybe'): Value 'maybe' of "
         "option spline is not a switch (true/false, yes/no, on/off, t/f, y/n, 1/0)!\n",
         false},
    };
    for (const Case &c : cases) {
        const test_common::ProgramRun o = run(c.args);
        // Every refusal here ends with 1, whether it comes from the command line or a file.
        EXPECT_EQ(1, o.status) << c.args << "\n" << o.out << o.err;
        EXPECT_TRUE(has(o.err, c.message)) << c.args << "\n" << o.err;
        EXPECT_EQ(c.usage, has(o.out, kUsage)) << c.args << "\n" << o.out;
        EXPECT_FALSE(has(o.out, "Saving file")) << c.args << "\n" << o.out;
        // None of the four outputs of img.fits may exist after a refused run.
        for (const char *output : {"sky_img.fits", "simg.fits", "e.simg.fits", "cut_img.fits"})
            EXPECT_FALSE(test_common::exists(scratch.file(output))) << c.args << ": " << output;
    }
}

// The configuration file is written only once the run is accepted: a run
// refused for its settings or its file names leaves the file as it was.
TEST_F(Options, ARefusedRunLeavesTheConfigurationFileToWriteAsItWas)
{
    test_common::write_image(scratch.file("img.fits"), 24, 20,
                             [](long x, long y) { return 200.0 + x - y; });
    test_common::write_image(scratch.file("e.img.fits"), 24, 20, [](long, long) { return 1.0; });
    // The content the file must still hold after each refused run.
    const std::string kept = "order = 3\n";
    struct Case {
        const char *args; // after --write_config_file keep.cfg
        const char *message;
    };
    // "-m -1" names no image, yet it is still refused before the configuration file is written.
    const Case cases[] = {
        {"-p nodir/ img.fits", "Error: the output file nodir/img.fits cannot be written: there is "
                               "no folder nodir!\n"},
        {"-p '' img.fits", "Error: the sky-subtracted image img.fits of img.fits would "
                           "overwrite the input image img.fits"},
        {"-o -1 img.fits", "Error: option order must not be negative (it is -1)!\n"},
        {"-m -1", "Error: option medrad must not be negative (it is -1)!\n"},
        {"-o two img.fits", "Caught exception : Value 'two' of option order is not an integer!\n"},
    };
    for (const Case &c : cases) {
        // keep.cfg is restored before each case, so one case cannot hide a change made by another.
        test_common::spit(scratch.file("keep.cfg"), kept);
        const test_common::ProgramRun o =
            run("--write_config_file keep.cfg " + std::string(c.args));
        EXPECT_EQ(1, o.status) << c.args << "\n" << o.out << o.err;
        EXPECT_TRUE(has(o.err, c.message)) << c.args << "\n" << o.err;
        // A refused run must not even announce the write.
        EXPECT_FALSE(has(o.out, "writing config file")) << c.args << "\n" << o.out;
        EXPECT_EQ(kept, test_common::slurp(scratch.file("keep.cfg"))) << c.args;
        EXPECT_FALSE(test_common::exists(scratch.file("sky_img.fits"))) << c.args;
    }

    // Accepted, the same run writes it before the first image.
    const test_common::ProgramRun o = run("--write_config_file keep.cfg -o 1 img.fits");
    // Status 0: this run is accepted and writes its outputs.
    EXPECT_EQ(0, o.status) << o.out << o.err;
    // The configuration message must come before the first image is saved.
    EXPECT_LT(o.out.find("writing config file: keep.cfg"), o.out.find("Saving file"));
    // The accepted run replaces "order = 3" with its own setting.
    EXPECT_TRUE(has(test_common::slurp(scratch.file("keep.cfg")), "order\t= 1\t"));
}
