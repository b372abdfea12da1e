// The program end to end in polynomial mode on FITS files written by
// CFITSIO; outputs read back with CFITSIO and checked with fitsverify.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/fits.h"
#include "program.h"

using test_common::Image;
using test_common::Key;

namespace {

using dornel_test::has;
using dornel_test::kBin;

double plane(int x, int y)
{
    return 200 + 0.5 * x - 0.25 * y;
}

// A plane sky with a blank corner, a NaN pixel and two bright stars.
Image skyImage(int nx = 40, int ny = 30)
{
    return Image::from(nx, ny, [](int x, int y) {
        if (x <= 3 && y <= 3)
            return 0.0;
        if (x == 20 && y == 5)
            return std::nan("");
        if ((x == 12 && y == 15) || (x == 30 && y == 22))
            return 5000.0;
        return plane(x, y) + 0.5 * ((x * 3 + y * 5) % 3 - 1);
    });
}

class Program : public ::testing::Test {
protected:
    test_common::ProgramRun run(const std::string &args)
    {
        return test_common::run_in(scratch, "'" + kBin + "' " + args);
    }

    // The same as a user whom write protection stops
    // (test_common::run_unprivileged); the scratch folder is opened to it.
    test_common::ChildResult runUnprivileged(const std::string &args)
    {
        const std::string command = "cd '" + scratch.path() + "' && exec '" + kBin + "' " + args;
        return test_common::run_unprivileged(scratch.path(), [&] {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        });
    }

    void writePair(const std::string &name, const Image &image, int bitpix = -32, double bzero = 0)
    {
        const std::size_t slash = name.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        const std::string base = name.substr(dir.size());
        test_common::write_image(scratch.file(name), image, bitpix, bzero, 1,
                                 {{"OBSERVER", "tester"}});
        test_common::write_image(scratch.file(dir + "e." + base), Image(image.nx, image.ny, 1.0),
                                 -32, 0, 1, {{"ERRKEY", "errors"}});
    }

    test_common::BasicHdu<double> output(const std::string &name)
    {
        const test_common::Verdict verdict = test_common::fitsverify(scratch.file(name));
        EXPECT_TRUE(verdict.flawless) << name << ": " << verdict.report;
        test_common::BasicHdu<double> r = test_common::read_hdu<double>(scratch.file(name));
        EXPECT_TRUE(r.ok()) << name;
        EXPECT_EQ(-32, r.bitpix) << name;
        EXPECT_NE("<none>", r.text("DATE")) << name;
        EXPECT_EQ("ORV FITS IO class", r.text("ORIGIN")) << name;
        return r;
    }

    test_common::ScratchDir scratch;
};

} // namespace

TEST_F(Program, WritesTheFourOutputsOfThePolynomialSky)
{
    const Image image = skyImage();
    writePair("img.fits", image);
    const test_common::ProgramRun o = run("-o 1 -k 3 -r 1 img.fits");
    ASSERT_EQ(0, o.status) << o.out << o.err;
    EXPECT_TRUE(has(o.out,
                    "Saving file: cut_img.fits\nSaving file: sky_img.fits\nSaving file: simg.fits\n"
                    "Saving file: e.simg.fits\n\n"))
        << o.out;

    const test_common::BasicHdu<double> sky = output("sky_img.fits");
    const test_common::BasicHdu<double> sub = output("simg.fits");
    const test_common::BasicHdu<double> err = output("e.simg.fits");
    const test_common::BasicHdu<double> cut = output("cut_img.fits");
    EXPECT_EQ("tester", sky.text("OBSERVER"));
    EXPECT_EQ("tester", sub.text("OBSERVER"));
    EXPECT_EQ("errors", err.text("ERRKEY"));
    EXPECT_EQ("<none>", cut.text("OBSERVER")); // a fresh header

    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 40; ++x) {
            ASSERT_NEAR(plane(x, y), sky.at(x, y), 0.2) << x << "," << y;
            const double in = image(x, y);
            if (in == 0)
                ASSERT_EQ(0.0, sub.at(x, y)) << "blank stays blank at " << x << "," << y;
            else if (std::isnan(in))
                ASSERT_TRUE(std::isnan(sub.at(x, y)));
            else
                ASSERT_NEAR(static_cast<float>(in) - static_cast<float>(sky.at(x, y)), sub.at(x, y),
                            1e-4);
            ASSERT_EQ(1.0, err.at(x, y));
        }
    // The stars and their plus-shaped circles are clipped, the blank corner stays blank.
    EXPECT_EQ(0.0, cut.at(12, 15));
    EXPECT_EQ(0.0, cut.at(13, 15));
    EXPECT_EQ(0.0, cut.at(30, 23));
    EXPECT_EQ(0.0, cut.at(1, 1));
    EXPECT_NEAR(image(5, 5), cut.at(5, 5), 1e-4);
}

// Every output is written beside its place and put there once whole. Under
// a file-size limit of 20 kB (each output of a 100 x 100 image is larger) the
// first output that fails ends the run with the usual message and status
// instead of the limit's signal; it and the outputs after it are left as an
// earlier run wrote them, byte for byte, and no scratch file stays.
TEST_F(Program, AWriteThatFailsLeavesTheEarlierOutputsAsTheyWere)
{
    struct Case {
        const char *args;
        const char *fails;               // the output that fails
        std::vector<const char *> after; // it and the outputs after it
    };
    const Case cases[] = {
        {"-o 1 f.fits", "cut_f.fits", {"cut_f.fits", "sky_f.fits", "sf.fits", "e.sf.fits"}},
        {"-s -g 50,50 -i 4 -v 1 f.fits", "sky_f.fits", {"sky_f.fits", "sf.fits", "e.sf.fits"}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, std::system(("rm -rf '" + scratch.path() + "'/*").c_str()));
        writePair("f.fits", Image::from(100, 100, [](int x, int y) { return plane(x, y); }));
        const test_common::ProgramRun first = run(c.args);
        ASSERT_EQ(0, first.status) << c.args << "\n" << first.out << first.err;
        std::vector<std::string> before;
        for (const char *name : c.after)
            before.push_back(test_common::slurp(scratch.file(name)));

        std::vector<std::string> argv = {kBin};
        std::istringstream words(c.args);
        for (std::string w; words >> w;)
            argv.push_back(w);
        const test_common::LimitedRun o = test_common::run_limited(scratch, argv, 20000);
        ASSERT_EQ(0, o.signal) << c.args;
        EXPECT_EQ(2, o.status) << c.args << "\n" << o.out << o.err;
        EXPECT_TRUE(
            has(o.err, std::string("EXCEPTION: FitsException: cannot write to open file '") +
                           c.fails + "'\n"))
            << c.args << "\n"
            << o.err;
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_TRUE(before[i] == test_common::slurp(scratch.file(c.after[i])))
                << c.args << ": " << c.after[i] << " changed";
            const test_common::Verdict verdict = test_common::fitsverify(scratch.file(c.after[i]));
            EXPECT_TRUE(verdict.flawless) << c.after[i] << ": " << verdict.report;
        }
        EXPECT_EQ(std::vector<std::string>(), test_common::hidden_files(scratch.path())) << c.args;
    }
}

// The COMMENT, HISTORY and blank-keyword cards of a header, wholly blank ones
// too, as CFITSIO reads them: whole cards, in order.
std::vector<std::string> commentaryOf(const test_common::BasicHdu<double> &hdu)
{
    std::vector<std::string> found;
    for (const std::string &c : hdu.cards) {
        const std::string image = test_common::card(c);
        const std::string keyword = image.substr(0, 8);
        if (keyword == "COMMENT " || keyword == "HISTORY " || keyword == "        ")
            found.push_back(image);
    }
    return found;
}

// A header read and written keeps its commentary cards as they stand, in
// their order among each other, whatever columns 9 and 10 hold.
TEST_F(Program, CopiedHeadersKeepTheirCommentaryCardsInOrder)
{
    writePair("h.fits", skyImage());
    const std::vector<std::string> cards = {"HISTORY first",
                                            "COMMENT = c-eq",
                                            "TELESCOP= 'between'",
                                            "HISTORY = second",
                                            "        blank-keyword text",
                                            std::string(80, ' '),
                                            "HISTORY    third",
                                            "COMMENT    c-lead"};
    test_common::add_records(scratch.file("h.fits"), cards);
    test_common::add_records(scratch.file("e.h.fits"), {"COMMENT e1", "HISTORY e2", "COMMENT e3"});
    const std::vector<std::string> image =
        commentaryOf(test_common::read_hdu<double>(scratch.file("h.fits")));
    const std::vector<std::string> error =
        commentaryOf(test_common::read_hdu<double>(scratch.file("e.h.fits")));
    ASSERT_EQ(test_common::card(cards.back()), image.back());
    ASSERT_EQ(test_common::card(std::string(80, ' ')), image[image.size() - 3]);

    const test_common::ProgramRun o = run("-o 1 -k 3 -r 1 h.fits");
    ASSERT_EQ(0, o.status) << o.out << o.err;
    EXPECT_EQ(image, commentaryOf(output("sky_h.fits")));
    EXPECT_EQ(image, commentaryOf(output("sh.fits")));
    EXPECT_EQ(error, commentaryOf(output("e.sh.fits")));
    EXPECT_EQ("between", output("sh.fits").text("TELESCOP"));
}

TEST_F(Program, ReadsScaledIntegerAndDoubleImages)
{
    struct Case {
        int bitpix;
        double bzero;
    };
    const Case cases[] = {{16, 32768}, {16, 0}, {-64, 0}, {32, 0}};
    for (const Case &c : cases) {
        // Whole-numbered values fit every type exactly.
        const Image image = Image::from(32, 24, [](int x, int y) { return 500 + 2 * x + 3 * y; });
        writePair("img.fits", image, c.bitpix, c.bzero);
        const test_common::ProgramRun o = run("-o 1 -k 3 img.fits");
        ASSERT_EQ(0, o.status) << c.bitpix << "\n" << o.out << o.err;
        const test_common::BasicHdu<double> sky = output("sky_img.fits");
        const test_common::BasicHdu<double> sub = output("simg.fits");
        for (int y = 1; y <= 24; ++y)
            for (int x = 1; x <= 32; ++x) {
                ASSERT_NEAR(image(x, y), sky.at(x, y), 1e-3) << c.bitpix << " at " << x << "," << y;
                ASSERT_NEAR(0.0, sub.at(x, y), 1e-3) << c.bitpix << " at " << x << "," << y;
            }
        EXPECT_EQ("<none>", sky.text("BZERO")) << c.bitpix;
        EXPECT_EQ("<none>", sky.text("BSCALE")) << c.bitpix;
    }
}

TEST_F(Program, OutputsLandBesideTheirInput)
{
    ASSERT_EQ(0, std::system(("mkdir '" + scratch.file("data") + "'").c_str()));
    writePair("data/img.fits", skyImage());
    const test_common::ProgramRun o = run("-o 1 -k 3 -p s_ data/img.fits");
    ASSERT_EQ(0, o.status) << o.out << o.err;
    for (const char *name :
         {"data/sky_img.fits", "data/s_img.fits", "data/e.s_img.fits", "data/cut_img.fits"})
        EXPECT_TRUE(test_common::exists(scratch.file(name))) << name;
    EXPECT_FALSE(test_common::exists(scratch.file("sky_img.fits")));
}

TEST_F(Program, AFailingFileStopsTheRunWithAFailureStatus)
{
    writePair("a.fits", skyImage());
    test_common::write_image(scratch.file("b.fits"), skyImage()); // no error image
    writePair("c.fits", skyImage());
    test_common::ProgramRun o = run("-o 1 a.fits b.fits c.fits");
    EXPECT_EQ(2, o.status);
    EXPECT_TRUE(has(o.err, "EXCEPTION: FitsException: cannot open file 'e.b.fits' for reading\n"))
        << o.err;
    EXPECT_TRUE(test_common::exists(scratch.file("sa.fits")));
    EXPECT_FALSE(test_common::exists(scratch.file("sc.fits")));

    // An error image of another size.
    test_common::write_image(scratch.file("e.b.fits"), Image(40, 29, 1.0));
    o = run("-o 1 b.fits");
    EXPECT_EQ(2, o.status);
    EXPECT_TRUE(
        has(o.err,
            "EXCEPTION: the error image e.b.fits has 40 x 29 pixels, the image b.fits has 40 x 30"))
        << o.err;
    EXPECT_FALSE(test_common::exists(scratch.file("sb.fits")));

    // An image without any usable pixel.
    writePair("d.fits", Image(10, 10, 0.0));
    o = run("d.fits");
    EXPECT_EQ(2, o.status);
    EXPECT_TRUE(
        has(o.err, "EXCEPTION: d.fits: the polynomial sky cannot be fitted: no usable pixel"))
        << o.err;

    // A header alone that claims an image of 200 GB: refused as a short file
    // before any memory is asked for.
    test_common::spit(scratch.file("h.fits"),
                      test_common::header_text(
                          {"SIMPLE  =                    T", "BITPIX  =                  -32",
                           "NAXIS   =                    2", "NAXIS1  =           2147483647",
                           "NAXIS2  =                   25"}));
    o = run("h.fits");
    EXPECT_EQ(2, o.status);
    EXPECT_TRUE(has(o.err, "EXCEPTION: FitsException: FITS file 'h.fits' is truncated: its data "
                           "segment is incomplete\n"))
        << o.err;

    // Refusals whose own text names no file: a card after END in the error
    // image's header, and a file that is no FITS at all; and an image of
    // 64-bit integers (BITPIX 64, which CFITSIO writes), valid FITS that the
    // program does not read: named as such, not as an invalid file to
    // repair.
    const auto failsWith = [&](const std::string &args, const std::string &said) {
        const test_common::ProgramRun r = run(args);
        EXPECT_EQ(2, r.status) << args;
        EXPECT_TRUE(has(r.err, "EXCEPTION: " + said + "\n")) << r.err;
    };
    std::string header = test_common::slurp(scratch.file("e.c.fits"));
    header.replace(header.find("END     ") + 3 * 80, 8, "JUNKCARD");
    test_common::spit(scratch.file("e.c.fits"), header);
    failsWith("-o 1 c.fits", "the error image e.c.fits cannot be read as a two-dimensional FITS "
                             "image (repair or replace it): FitsException: Header corrupted "
                             "after END");
    test_common::spit(scratch.file("text.fits"), std::string(2880, 'x'));
    failsWith("text.fits", "the image text.fits cannot be read as a two-dimensional FITS image "
                           "(repair or replace it): FitsException: FITS file not SIMPLE");
    EXPECT_FALSE(test_common::exists(scratch.file("sc.fits")));
    writePair("long.fits", skyImage(), LONGLONG_IMG);
    failsWith("-o 1 long.fits", "the image long.fits cannot be read: FITS file has BITPIX 64 "
                                "(64-bit integers), which is not read (only BITPIX 8, 16, 32, "
                                "-32 and -64 are); convert it to BITPIX -64, -32 or 32");
    EXPECT_FALSE(test_common::exists(scratch.file("slong.fits")));
}

TEST_F(Program, OutputNamesNeverReplaceAnInput)
{
    writePair("img.fits", skyImage());
    writePair("sky_img.fits", skyImage());
    const std::string before = test_common::slurp(scratch.file("img.fits"));
    const std::string errBefore = test_common::slurp(scratch.file("e.img.fits"));
    const std::string skyBefore = test_common::slurp(scratch.file("sky_img.fits"));
    struct Case {
        const char *args;
        const char *complaint;
    };
    const Case cases[] = {
        // The clash is named, and the prefix only where it makes a name.
        {"-p '' img.fits", "Error: the sky-subtracted image img.fits of img.fits would overwrite "
                           "the input image img.fits; choose another prefix (now '')!\n"},
        {"-p e. img.fits",
         "Error: the sky-subtracted image e.img.fits of img.fits would overwrite the input error "
         "image e.img.fits; choose another prefix (now 'e.')!\n"},
        {"-p sky_ img.fits",
         "Error: the sky-subtracted image sky_img.fits of img.fits would overwrite the sky model "
         "sky_img.fits of img.fits; choose another prefix (now 'sky_')!\n"},
        {"-p cut_ img.fits",
         "Error: the clipped image cut_img.fits of img.fits would overwrite the sky-subtracted "
         "image cut_img.fits of img.fits; choose another prefix (now 'cut_')!\n"},
        {"img.fits sky_img.fits", "Error: the sky model sky_img.fits of img.fits would overwrite "
                                  "the input image sky_img.fits!\n"},
        {"-s -v 1 -g 20,15 -i 2 img.fits sky_binspline-img.fits",
         "Error: the reduced sky sky_binspline-img.fits of img.fits would overwrite the input "
         "image sky_binspline-img.fits!\n"},
        {"-p '' ./img.fits",
         "Error: the sky-subtracted image ./img.fits of ./img.fits would overwrite the input "
         "image ./img.fits; choose another prefix (now '')!\n"},
        {"--write_config_file img.fits img.fits",
         "the configuration file img.fits would overwrite the input file"},
        {"--write_config_file e.img.fits img.fits", "would overwrite the input file e.img.fits"},
        {"--write_config_file ./sky_img.fits img.fits",
         "would be overwritten by the output file sky_img.fits"},
        {"--write_config_file img.fits", "would overwrite the FITS file img.fits"},
        {"--write_config_file sky_img.fits", "would overwrite the FITS file sky_img.fits"},
    };
    for (const Case &c : cases) {
        const test_common::ProgramRun o = run(c.args);
        EXPECT_EQ(1, o.status) << c.args;
        EXPECT_TRUE(has(o.err, c.complaint)) << c.args << ": " << o.err;
        EXPECT_FALSE(test_common::exists(scratch.file("cut_img.fits"))) << c.args;
        EXPECT_FALSE(test_common::exists(scratch.file("simg.fits"))) << c.args;
    }
    EXPECT_TRUE(before == test_common::slurp(scratch.file("img.fits"))) << "img.fits changed";
    EXPECT_TRUE(errBefore == test_common::slurp(scratch.file("e.img.fits")))
        << "e.img.fits changed";
    EXPECT_TRUE(skyBefore == test_common::slurp(scratch.file("sky_img.fits")))
        << "sky_img.fits changed";
}

// An output name may be a hard or symbolic link to an input (image, error
// image, configuration file read) or to the configuration file to write:
// refused before anything is written, as a clash of names is.
TEST_F(Program, OutputsThatAreLinksToAnInputAreRefused)
{
    struct Case {
        const char *link;   // "ln" or "ln -s"
        const char *target; // a file, or for "ln -s" one not made yet
        const char *name;   // the link
        const char *args;
        const char *complaint;
    };
    const Case cases[] = {
        {"ln", "img.fits", "simg.fits", "img.fits",
         "the sky-subtracted image simg.fits of img.fits would overwrite the input image "
         "img.fits; choose another prefix (now 's')"},
        {"ln", "e.img.fits", "e.simg.fits", "img.fits",
         "the copy of the error image e.simg.fits of img.fits would overwrite the input error "
         "image e.img.fits; choose another prefix (now 's')"},
        {"ln", "img.fits", "cut_img.fits", "-p s_ img.fits",
         "the clipped image cut_img.fits of img.fits would overwrite the input image img.fits!"},
        {"ln", "run.cfg", "sky_img.fits", "--read_config_file run.cfg img.fits",
         "the sky model sky_img.fits of img.fits would overwrite the input configuration file "
         "run.cfg!"},
        {"ln", "keep.cfg", "sky_img.fits", "--write_config_file keep.cfg img.fits",
         "the configuration file keep.cfg would be overwritten by the output file sky_img.fits"},
        {"ln", "other.fits", "sky_img.fits", "img.fits other.fits",
         "the sky model sky_img.fits of img.fits would overwrite the input image other.fits!"},
        {"ln -s", "img.fits", "simg.fits", "img.fits",
         "the sky-subtracted image simg.fits of img.fits would overwrite the input image "
         "img.fits; choose another prefix (now 's')"},
        // A link that leads nowhere yet leads to the sky model once that is
        // written: the image would then replace it.
        {"ln -s", "sky_img.fits", "simg.fits", "-o 2 img.fits",
         "the sky-subtracted image simg.fits of img.fits would overwrite the sky model "
         "sky_img.fits of img.fits; choose another prefix (now 's')"},
    };
    // Every file of the folder with its checksum.
    const auto listing = [this] {
        return test_common::output_of("cd '" + scratch.path() +
                                      "' && find . ! -type d ! -name stdout ! -name stderr | "
                                      "sort | xargs md5sum 2>&1");
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, std::system(("rm -rf '" + scratch.file("") + "'*").c_str()));
        writePair("img.fits", skyImage());
        writePair("other.fits", skyImage(20, 10));
        test_common::spit(scratch.file("run.cfg"), "order = 1\n");
        test_common::spit(scratch.file("keep.cfg"), "order = 3\n");
        ASSERT_EQ(0, std::system(("cd '" + scratch.path() + "' && " + c.link + " " + c.target +
                                  " " + c.name)
                                     .c_str()));
        const std::string before = listing();
        const test_common::ProgramRun o = run(c.args);
        const std::string label = std::string(c.link) + " " + c.target + " " + c.name + "; " +
                                  c.args + "\n" + o.out + o.err;
        EXPECT_EQ(1, o.status) << label;
        EXPECT_TRUE(has(o.err, std::string("Error: ") + c.complaint)) << label;
        EXPECT_EQ(before, listing()) << label;
    }
}

// Write protection guards an output against being replaced, and a new file
// lands in the folder of the file its name leads to: an output or a
// configuration file to write that is write-protected, or whose folder
// (through a link, that of the file the link leads to) takes no new file,
// is refused before anything is written, so that no image gets only some of
// its outputs. Root passes every such check: the runs are another user's.
TEST_F(Program, OutputsThatCannotBeReplacedAreRefusedBeforeAnyIsWritten)
{
    struct Case {
        const char *setup; // shell commands in the scratch folder
        const char *args;
        std::string complaint;
    };
    char *real = realpath(scratch.path().c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    const std::string closed = std::string(real) + "/ro";
    free(real);
    const Case cases[] = {
        {"ln -s ro/sky.fits sky_img.fits", "-o 1 img.fits",
         "the output file sky_img.fits cannot be written: the folder " + closed +
             " takes no new files"},
        {"cp img.fits simg.fits && chmod 444 simg.fits", "-o 1 img.fits",
         "the output file simg.fits cannot be written: the file is write-protected"},
        {"echo 'order = 3' > keep.cfg && chmod 444 keep.cfg",
         "--write_config_file keep.cfg -o 1 img.fits",
         "the configuration file keep.cfg cannot be written: the file is write-protected"},
        {"true", "--write_config_file ro/run.cfg -o 1 img.fits",
         "the configuration file ro/run.cfg cannot be written: the folder ro takes no new files"},
        {"ln -s loop sky_img.fits && ln -s sky_img.fits loop", "-o 1 img.fits",
         "the output file sky_img.fits cannot be written: it is a symbolic link that leads round "
         "in a loop"},
    };
    const auto listing = [this] {
        return test_common::output_of("cd '" + scratch.path() +
                                      "' && find . ! -type d | sort | xargs md5sum");
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, std::system(("chmod -R u+w '" + scratch.path() + "' && rm -rf '" +
                                  scratch.file("") + "'* && mkdir '" + scratch.file("ro") + "'")
                                     .c_str()));
        writePair("img.fits", skyImage());
        test_common::spit(scratch.file("ro/sky.fits"), "an earlier sky");
        ASSERT_EQ(
            0, std::system(("cd '" + scratch.path() + "' && chmod 555 ro && " + c.setup).c_str()));
        const std::string before = listing();
        const test_common::ChildResult o = runUnprivileged(c.args);
        const std::string label = std::string(c.setup) + "; " + c.args + "\n" + o.out + o.err;
        EXPECT_EQ(1, o.status) << label;
        EXPECT_TRUE(has(o.err, "Error: " + c.complaint + "!\n")) << label;
        EXPECT_FALSE(has(o.out, "Saving file")) << label;
        EXPECT_EQ(before, listing()) << label;
    }
    ASSERT_EQ(0, std::system(("chmod -R u+w '" + scratch.path() + "'").c_str()));
}

// A pipe cannot take a FITS file, which is written at offsets: an output
// that is one is refused before anything is written. The configuration file
// may be written to a pipe, and to standard output; its look for a FITS file
// it would overwrite reads regular files only, and so does not wait for a
// pipe (or a terminal) to deliver.
TEST_F(Program, APipeTakesTheConfigurationFileButNoImage)
{
    writePair("img.fits", skyImage());
    ASSERT_EQ(0, mkfifo(scratch.file("simg.fits").c_str(), 0666));
    test_common::ProgramRun o = run("-o 1 img.fits");
    EXPECT_EQ(1, o.status) << o.out << o.err;
    EXPECT_TRUE(has(o.err, "Error: the output file simg.fits cannot be written: it is a pipe, "
                           "which cannot take a FITS file!\n"))
        << o.err;
    EXPECT_FALSE(test_common::exists(scratch.file("cut_img.fits")));
    EXPECT_FALSE(test_common::exists(scratch.file("sky_img.fits")));

    // A run that waited for ever would be ended after 60 s (status 124).
    o = test_common::run_in(scratch, "timeout 60 '" + kBin +
                                         "' -o 3 --write_config_file simg.fits & "
                                         "timeout 60 cat simg.fits > piped.cfg; wait $!");
    EXPECT_EQ(1, o.status) << o.out << o.err;
    EXPECT_TRUE(has(test_common::slurp(scratch.file("piped.cfg")), "order\t= 3\t# order\n"))
        << o.out << o.err;
    o = test_common::run_in(scratch, "{ timeout 60 '" + kBin +
                                         "' -o 3 --write_config_file /dev/stdout; echo status $? "
                                         ">&2; } | cat");
    EXPECT_TRUE(has(o.err, "status 1\n")) << o.err;
    EXPECT_TRUE(has(o.out, "order\t= 3\t# order\n")) << o.out;
    EXPECT_TRUE(has(o.out, "Error: Please enter input file!")) << o.out;
}

// An image named again under another spelling of its folder writes the same
// outputs, and the run goes on; named again through a link to it, it has
// outputs of its own, which are checked like any other.
TEST_F(Program, AnImageNamedAgainThroughALinkHasItsOwnOutputsChecked)
{
    writePair("img.fits", skyImage());
    const auto shell = [this](const std::string &command) {
        ASSERT_EQ(0, std::system(("cd '" + scratch.path() + "' && " + command).c_str())) << command;
    };
    shell("ln -s . here");
    for (const char *args : {"-o 1 img.fits ./img.fits", "-o 1 img.fits here/img.fits"}) {
        const test_common::ProgramRun o = run(args);
        EXPECT_EQ(0, o.status) << args << "\n" << o.out << o.err;
    }

    shell("rm -f sky_img.fits simg.fits e.simg.fits cut_img.fits && ln -s img.fits link.fits && "
          "ln -s e.img.fits e.link.fits && ln e.img.fits e.slink.fits");
    const std::string errBefore = test_common::slurp(scratch.file("e.img.fits"));
    const test_common::ProgramRun o = run("-o 1 img.fits link.fits");
    EXPECT_EQ(1, o.status) << o.out << o.err;
    EXPECT_TRUE(has(o.err,
                    "Error: the copy of the error image e.slink.fits of link.fits would overwrite "
                    "the input error image e.img.fits"))
        << o.err;
    EXPECT_FALSE(has(o.out, "Saving file")) << o.out;
    EXPECT_TRUE(errBefore == test_common::slurp(scratch.file("e.img.fits")))
        << "e.img.fits changed";
}

// A prefix may name a folder: the error copy goes beside the sky-subtracted
// image, and an image whose outputs cannot all be written gets none of them.
TEST_F(Program, APrefixWithAFolderWritesAllOutputsThereOrNone)
{
    struct Case {
        const char *prefix;
        const char *folder;              // made before the run, or nullptr
        std::vector<std::string> output; // the files beside the prefix, from the scratch folder
    };
    const Case cases[] = {
        {"out/", nullptr, {}},
        {"out/", "work/out", {"work/out/sky.fits", "work/out/e.sky.fits"}},
        {"../", nullptr, {"sky.fits", "e.sky.fits"}},
        {"out/s_", "work/out", {"work/out/s_sky.fits", "work/out/e.s_sky.fits"}},
    };
    const auto listing = [this] {
        return test_common::output_of("cd '" + scratch.path() +
                                      "' && find . -type f ! -name stdout ! -name stderr | sort");
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, std::system(("rm -rf '" + scratch.file("") + "'* && mkdir '" +
                                  scratch.file("work") + "'")
                                     .c_str()));
        writePair("work/sky.fits", skyImage());
        if (c.folder) {
            ASSERT_EQ(0, std::system(("mkdir '" + scratch.file(c.folder) + "'").c_str()));
        }
        const std::string before = listing();
        const test_common::ProgramRun o = test_common::run_in(
            scratch, "cd work && '" + kBin + "' -o 1 -k 3 -p '" + c.prefix + "' sky.fits");
        const std::string label = std::string(c.prefix) + (c.folder ? " with " : " without ") +
                                  "the folder\n" + o.out + o.err;
        if (c.output.empty()) {
            EXPECT_EQ(1, o.status) << label;
            EXPECT_TRUE(has(o.err, "Error: the output file out/sky.fits cannot be written: there "
                                   "is no folder out!"))
                << label;
            EXPECT_EQ(before, listing()) << label;
            continue;
        }
        ASSERT_EQ(0, o.status) << label;
        for (const char *name : {"work/sky_sky.fits", "work/cut_sky.fits"})
            EXPECT_TRUE(test_common::exists(scratch.file(name))) << label << name;
        EXPECT_NEAR(0.0, output(c.output[0]).at(5, 5), 2) << label; // sky subtracted
        const test_common::BasicHdu<double> err = output(c.output[1]);
        EXPECT_EQ("errors", err.text("ERRKEY")) << label;
        EXPECT_EQ(1.0, err.at(7, 9)) << label;
    }
}

// In an integer image a pixel that holds BLANK is undefined: the sky leaves
// it out as it leaves out the blank marker, and the outputs keep it blank.
// Each run is compared with one on the same image in float with the blank
// marker at those pixels.
TEST_F(Program, BlankPixelsOfIntegerImagesCountAsBlank)
{
    const auto inBlock = [](long x, long y) { return x >= 10 && x < 15 && y >= 10 && y < 15; };
    const auto value = [](long x, long y) {
        return std::round(plane(static_cast<int>(x), static_cast<int>(y)) + (x * 7 + y * 3) % 5);
    };
    struct Case {
        const char *args;
        float marker;
        bool errorBlank; // BLANK in the error image instead of the image
    };
    const Case cases[] = {
        {"-o 1", 0, false},
        {"-o 1 -n -5", -5, false},
        {"-s -g 20,15 -i 2 -n -5", 0, false},
        {"-o 1 -k 3 -r 1 -n -5", -5, true},
    };
    for (const Case &c : cases) {
        const Image withMarker = Image::from(40, 30, [&](int x, int y) {
            return inBlock(x, y) ? static_cast<double>(c.marker) : value(x, y);
        });
        writePair("ref.fits", withMarker);
        if (c.errorBlank) {
            test_common::write_image(scratch.file("int.fits"), Image::from(40, 30, value));
            test_common::write_short_image(
                scratch.file("e.int.fits"), 40, 30, [](long, long) { return 1; }, inBlock);
        } else {
            test_common::write_short_image(scratch.file("int.fits"), 40, 30, value, inBlock);
            test_common::write_image(scratch.file("e.int.fits"), Image(40, 30, 1.0));
        }
        const std::string args = c.args;
        const test_common::ProgramRun ref = run(args + " ref.fits");
        const test_common::ProgramRun o = run(args + " int.fits");
        ASSERT_EQ(0, ref.status) << args << "\n" << ref.out << ref.err;
        ASSERT_EQ(0, o.status) << args << "\n" << o.out << o.err;

        const auto sky = output("sky_int.fits"), sub = output("sint.fits"),
                   err = output("e.sint.fits");
        const auto refSky = output("sky_ref.fits"), refSub = output("sref.fits");
        for (int y = 1; y <= 30; ++y)
            for (int x = 1; x <= 40; ++x) {
                ASSERT_NEAR(refSky.at(x, y), sky.at(x, y), 1e-3) << args << " at " << x << "," << y;
                ASSERT_NEAR(plane(x, y), sky.at(x, y), 5) << args << " at " << x << "," << y;
                const bool blank = inBlock(x, y);
                // Without an error a pixel is left out of the sky, not out of the image.
                const double expected = blank && c.errorBlank ? static_cast<float>(value(x, y)) -
                                                                    static_cast<float>(sky.at(x, y))
                                                              : refSub.at(x, y);
                ASSERT_NEAR(expected, sub.at(x, y), 1e-3) << args << " at " << x << "," << y;
                ASSERT_EQ(blank && c.errorBlank ? c.marker : 1.0, err.at(x, y))
                    << args << " at " << x << "," << y;
            }
    }
}

// NaN as the blank value: BLANK pixels of an integer image, NaN pixels and
// pixels without an error are blank as they are for a finite value, and hold
// NaN in the outputs, while no finite pixel (0 here) is blank. The sky is the
// one of the same images with the finite blank value -5.
TEST_F(Program, NaNIsABlankValueFromTheCommandLineAndConfigurationFiles)
{
    const auto inBlock = [](long x, long y) { return x >= 10 && x < 15 && y >= 10 && y < 15; };
    const auto noError = [](long x, long y) { return x == 30 && y == 20; };
    const auto value = [](long x, long y) {
        if (x == 25 && y == 8)
            return 0.0;
        return std::round(plane(static_cast<int>(x), static_cast<int>(y)) + (x * 7 + y * 3) % 5);
    };
    const auto withBlanks = [&](double blank) {
        return Image::from(40, 30,
                           [&](int x, int y) { return inBlock(x, y) ? blank : value(x, y); });
    };
    test_common::write_short_image(scratch.file("int.fits"), 40, 30, value, inBlock);
    test_common::write_short_image(
        scratch.file("e.int.fits"), 40, 30, [](long, long) { return 1; }, noError);
    test_common::write_image(scratch.file("flt.fits"), withBlanks(std::nan("")));
    test_common::write_image(scratch.file("e.flt.fits"), Image::from(40, 30, [&](int x, int y) {
                                 return noError(x, y) ? std::nan("") : 1.0;
                             }));
    test_common::write_image(scratch.file("ref.fits"), withBlanks(-5));
    test_common::write_short_image(
        scratch.file("e.ref.fits"), 40, 30, [](long, long) { return 1; }, noError);
    test_common::spit(scratch.file("nan.cfg"), "order = 1\nkappa = 3\nradius = 1\nnan = nan\n");

    const std::string settings = "-o 1 -k 3 -r 1 ";
    const test_common::ProgramRun ref = run(settings + "-n -5 ref.fits");
    ASSERT_EQ(0, ref.status) << ref.out << ref.err;
    const auto refSky = output("sky_ref.fits"), refSub = output("sref.fits"),
               refCut = output("cut_ref.fits"), refErr = output("e.sref.fits");
    const auto sameOrNaN = [](double refValue, double value) {
        return refValue == -5 ? std::isnan(value) : std::fabs(refValue - value) < 1e-3;
    };
    const std::string runs[] = {settings + "-n nan int.fits", "--read_config_file nan.cfg int.fits",
                                settings + "-n NaN --write_config_file w.cfg int.fits",
                                "--read_config_file w.cfg int.fits", settings + "-n nan flt.fits"};
    for (const std::string &args : runs) {
        const test_common::ProgramRun o = run(args);
        ASSERT_EQ(0, o.status) << args << "\n" << o.out << o.err;
        EXPECT_TRUE(has(o.out, " | nan\n")) << "the option table shows it\n" << o.out;
        const std::string name = has(args, "flt") ? "flt.fits" : "int.fits";
        const auto sky = output("sky_" + name), sub = output("s" + name),
                   cut = output("cut_" + name), err = output("e.s" + name);
        for (int y = 1; y <= 30; ++y)
            for (int x = 1; x <= 40; ++x) {
                const std::string at = args + " at " + std::to_string(x) + "," + std::to_string(y);
                ASSERT_NEAR(refSky.at(x, y), sky.at(x, y), 1e-3) << at;
                ASSERT_NEAR(plane(x, y), sky.at(x, y), 5) << at;
                ASSERT_TRUE(sameOrNaN(refSub.at(x, y), sub.at(x, y))) << at << ": " << sub.at(x, y);
                // A NaN error leaves the pixel out of the sky, not out of the image.
                if (!(name == "flt.fits" && noError(x, y))) {
                    ASSERT_TRUE(sameOrNaN(refCut.at(x, y), cut.at(x, y)))
                        << at << ": " << cut.at(x, y);
                }
                ASSERT_TRUE(sameOrNaN(refErr.at(x, y), err.at(x, y))) << at;
            }
        // The pixel of value 0 is data: the sky is subtracted from it.
        EXPECT_NEAR(-sky.at(25, 8), sub.at(25, 8), 1e-3) << args;
    }
    const std::string written = test_common::slurp(scratch.file("w.cfg"));
    EXPECT_TRUE(has(written, "\nnan\t= nan\t")) << written;
}

// A symbolic link named as an output is written through, also one that
// leads to no file yet: the file it leads to is replaced or made, and the
// link stays a link.
TEST_F(Program, OutputsAreWrittenThroughSymbolicLinks)
{
    writePair("img.fits", skyImage());
    ASSERT_EQ(0, mkdir(scratch.file("out").c_str(), 0755));
    test_common::spit(scratch.file("out/sky.fits"), "an earlier sky");
    ASSERT_EQ(0, symlink("out/sky.fits", scratch.file("sky_img.fits").c_str()));
    ASSERT_EQ(0, symlink("out/sub.fits", scratch.file("simg.fits").c_str()));
    const test_common::ProgramRun o = run("-o 1 img.fits");
    ASSERT_EQ(0, o.status) << o.out << o.err;
    for (const char *link : {"sky_img.fits", "simg.fits"}) {
        struct stat st;
        ASSERT_EQ(0, lstat(scratch.file(link).c_str(), &st)) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    ASSERT_TRUE(test_common::exists(scratch.file("out/sub.fits")));
    EXPECT_NEAR(plane(20, 20), output("out/sky.fits").at(20, 20), 0.5);
    EXPECT_NEAR(0, output("out/sub.fits").at(20, 20), 2);
    EXPECT_TRUE(test_common::hidden_files(scratch.path()).empty());
    EXPECT_TRUE(test_common::hidden_files(scratch.file("out")).empty());
}

// SIGINT, SIGTERM, SIGHUP or SIGQUIT while an output (an image's, or the
// configuration file) is being written ends the run as the signal does
// (killed by it) and removes the file it was being written into: the
// earlier file stays as it was, and no scratch file is left. The run is held,
// for the test, once its file is made beside the output named in
// UTIL_HOLD_BESIDE.
TEST_F(Program, ASignalWhileAnOutputIsWrittenLeavesNoScratchFile)
{
    writePair("img.fits", skyImage());
    const struct {
        int signal;
        const char *held;
    } cases[] = {{SIGINT, "sky_img.fits"},
                 {SIGTERM, "simg.fits"},
                 {SIGHUP, "run.cfg"},
                 {SIGQUIT, "sky_img.fits"}};
    for (const auto &c : cases) {
        for (const char *f : {"sky_img.fits", "simg.fits", "run.cfg"})
            test_common::spit(scratch.file(f), std::string("an earlier ") + f);
        const pid_t pid =
            test_common::start_program(scratch, {kBin, "-o", "1", "--write_config_file",
                                                 "run.cfg", "img.fits"},
                                       {std::string("UTIL_HOLD_BESIDE=") + c.held});
        // The run names the file it holds on standard error.
        std::string temp;
        EXPECT_TRUE(test_common::wait_until([&] {
            const std::string err = test_common::slurp(scratch.file("stderr"));
            const std::size_t at = err.find(".part-"), end = err.find('\n', at);
            if (at == std::string::npos || end == std::string::npos)
                return false;
            temp = err.substr(at, end - at);
            return true;
        })) << c.held;
        EXPECT_EQ(std::vector<std::string>{temp}, test_common::hidden_files(scratch.path()))
            << c.held;
        kill(pid, c.signal);
        const test_common::LimitedRun o = test_common::finish_program(scratch, pid);
        EXPECT_EQ(c.signal, o.signal) << c.held << "\n" << o.out << o.err;
        EXPECT_TRUE(test_common::hidden_files(scratch.path()).empty()) << c.held;
        EXPECT_EQ(std::string("an earlier ") + c.held, test_common::slurp(scratch.file(c.held)));
    }
}

// A signal the moment a file is made beside an output, before the run has
// noted it, removes it all the same: the signal waits until the file can be
// removed. The run sends itself SIGTERM there, for the test, for the output
// named in UTIL_SIGNAL_BESIDE.
TEST_F(Program, ASignalAsAScratchFileIsMadeLeavesNone)
{
    writePair("img.fits", skyImage());
    for (const char *held : {"sky_img.fits", "simg.fits", "run.cfg"}) {
        for (const char *f : {"sky_img.fits", "simg.fits", "run.cfg"})
            test_common::spit(scratch.file(f), std::string("an earlier ") + f);
        const test_common::LimitedRun o = test_common::finish_program(
            scratch, test_common::start_program(
                         scratch, {kBin, "-o", "1", "--write_config_file", "run.cfg", "img.fits"},
                         {std::string("UTIL_SIGNAL_BESIDE=") + held}));
        EXPECT_EQ(SIGTERM, o.signal) << held << "\n" << o.out << o.err;
        EXPECT_TRUE(test_common::hidden_files(scratch.path()).empty()) << held;
        EXPECT_EQ(std::string("an earlier ") + held, test_common::slurp(scratch.file(held)));
    }
}
