// The program end to end in spline mode: clipping lines, outputs and the
// diagnostic files at each verbosity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/fits.h"
#include "program.h"

using test_common::Image;

namespace {

using dornel_test::has;
using dornel_test::kBin;

double plane(int x, int y)
{
    return 100 + 0.2 * x + 0.1 * y;
}

class SplineProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A plane sky with three bright stars of a few pixels each.
        const Image image = Image::from(60, 40, [](int x, int y) {
            double v = plane(x, y);
            for (const int *s : {star1, star2, star3}) {
                const int dx = x - s[0], dy = y - s[1];
                if (dx * dx + dy * dy <= 2)
                    v += 500;
            }
            return v;
        });
        test_common::write_image(scratch.file("img.fits"), image);
        test_common::write_image(scratch.file("e.img.fits"), Image(60, 40, 1.0));
    }
    test_common::ProgramRun run(const std::string &args)
    {
        return test_common::run_in(scratch, "'" + kBin + "' " + args);
    }
    bool exists(const std::string &name) const { return test_common::exists(scratch.file(name)); }
    void verify(const std::string &name)
    {
        const test_common::Verdict verdict = test_common::fitsverify(scratch.file(name));
        EXPECT_TRUE(verdict.flawless) << verdict.report;
    }

    static constexpr int star1[2] = {20, 20}, star2[2] = {45, 10}, star3[2] = {30, 33};
    test_common::ScratchDir scratch;
};

const char *const kDiagnostics[] = {"sky_binspline-img.fits", "sky_binspline_bin-img.fits",
                                    "sky_binspline_median-img.fits"};

} // namespace

TEST_F(SplineProgram, WithoutClippingOneSplineAndNoClippedImage)
{
    const test_common::ProgramRun o = run("-s -g 30,20 -i 2 img.fits");
    ASSERT_EQ(0, o.status) << o.out << o.err;
    EXPECT_FALSE(has(o.out, "notnan"));
    const std::size_t first = o.out.find("double median");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, o.out.find("double median", first + 1)) << "one spline only";
    EXPECT_TRUE(
        has(o.out, "Saving file: sky_img.fits\nSaving file: simg.fits\nSaving file: e.simg.fits\n"))
        << o.out;
    EXPECT_FALSE(exists("cut_img.fits"));
    for (const char *d : kDiagnostics)
        EXPECT_FALSE(exists(d)) << d;
    for (const char *name : {"sky_img.fits", "simg.fits", "e.simg.fits"})
        verify(name);
    // Far from the stars the sky is the plane and the subtracted image 0.
    const test_common::BasicHdu<double> sky =
        test_common::read_hdu<double>(scratch.file("sky_img.fits"));
    const test_common::BasicHdu<double> sub =
        test_common::read_hdu<double>(scratch.file("simg.fits"));
    EXPECT_NEAR(plane(5, 38), sky.at(5, 38), 0.1);
    EXPECT_NEAR(0.0, sub.at(5, 38), 0.1);
    EXPECT_GT(sub.at(20, 20), 300.0);
}

TEST_F(SplineProgram, ClippingLinesAndFilesAtEachVerbosity)
{
    struct Case {
        int verbose;
        bool cut;
        int diagnostics; // how many of the three files
    };
    for (const Case &c : {Case{0, false, 0}, Case{1, true, 1}, Case{3, true, 3}}) {
        const test_common::ProgramRun o =
            run("-s -g 30,20 -i 1 -k 3 -v " + std::to_string(c.verbose) + " img.fits");
        ASSERT_EQ(0, o.status) << o.out << o.err;
        // 2400 pixels; the stars (5 pixels each) and some of their
        // surroundings go in the first clipping pass, then the count holds.
        EXPECT_TRUE(has(o.out, "0) notnan = 2400\n")) << o.out;
        EXPECT_TRUE(has(o.out, "1) notnan = ")) << o.out;
        EXPECT_TRUE(has(o.out, "2) notnan = ")) << o.out;
        // The progress of every pass ends its line; the closing rule has its own.
        const std::string rule = "\n " + std::string(54, '-') + "\n";
        int rules = 0;
        for (std::size_t at = o.out.find(rule); at != std::string::npos;
             at = o.out.find(rule, at + 1), ++rules)
            EXPECT_EQ("100% ", o.out.substr(at >= 5 ? at - 5 : 0, 5)) << o.out;
        EXPECT_GE(rules, 2) << o.out;
        EXPECT_EQ(c.cut, exists("cut_img.fits")) << c.verbose;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(i < c.diagnostics, exists(kDiagnostics[i])) << c.verbose << " " << i;
        if (c.cut) {
            verify("cut_img.fits");
            const test_common::BasicHdu<double> cut =
                test_common::read_hdu<double>(scratch.file("cut_img.fits"));
            EXPECT_EQ(0.0, cut.at(20, 20));
            EXPECT_NEAR(plane(5, 38), cut.at(5, 38), 1e-4);
        }
        for (int i = 0; i < c.diagnostics; ++i)
            verify(kDiagnostics[i]);
        // Once the stars are clipped the sky is the plane, also under them.
        const test_common::BasicHdu<double> sky =
            test_common::read_hdu<double>(scratch.file("sky_img.fits"));
        EXPECT_NEAR(plane(20, 20), sky.at(20, 20), 0.5);
        EXPECT_NEAR(plane(45, 10), sky.at(45, 10), 0.5);
        std::system(("rm -f '" + scratch.path() + "'/cut_* '" + scratch.path() + "'/sky_binspline*")
                        .c_str());
    }
}

TEST_F(SplineProgram, TheBlankValueOptionHasNoEffect)
{
    ASSERT_EQ(0, run("-s -g 30,20 -i 2 img.fits").status);
    const std::string plain = test_common::slurp(scratch.file("simg.fits"));
    EXPECT_FALSE(plain.empty());
    test_common::spit(scratch.file("plain.fits"), plain);
    for (const char *blank : {"101.5", "nan"}) {
        ASSERT_EQ(0, run(std::string("-s -g 30,20 -i 2 -n ") + blank + " img.fits").status)
            << blank;
        const test_common::BasicHdu<double> a =
            test_common::read_hdu<double>(scratch.file("simg.fits"));
        // Same pixels (the headers differ in their DATE only).
        EXPECT_EQ(test_common::read_hdu<double>(scratch.file("plain.fits")).pix, a.pix) << blank;
    }
}

TEST_F(SplineProgram, AnImageTooSmallForTheGridFailsThatFile)
{
    const test_common::ProgramRun o = run("-s -g 30,20 -i 8 img.fits");
    EXPECT_EQ(2, o.status);
    EXPECT_TRUE(
        has(o.err,
            "EXCEPTION: img.fits: the spline sky needs at least two median nodes along each axis"))
        << o.err;
    EXPECT_FALSE(exists("sky_img.fits"));
}

// Pixels that are not finite (a flagged saturated core of +inf, a single
// infinite pixel in bins of one pixel) are left out of the bins, as the
// polynomial sky leaves them out: the sky stays the smooth sky around them,
// and only those pixels stay infinite in the subtracted image.
TEST_F(SplineProgram, InfinitePixelsAreLeftOutOfTheBins)
{
    const double inf = HUGE_VAL;
    struct Case {
        const char *args;
        int x0, x1, y0, y1; // the infinite pixels
        double value;
    };
    const Case cases[] = {
        {"-s -g 62,62 -i 2", 60, 64, 60, 64, inf},
        {"-s -g 62,62 -i 0", 62, 62, 62, 62, inf},
        {"-s -g 62,62 -i 2", 60, 64, 60, 64, -inf},
        {"-s -g 62,62 -i 2 -k 3", 60, 64, 60, 64, inf},
    };
    for (const Case &c : cases) {
        const std::string label = std::string(c.args) + (c.value > 0 ? " +inf" : " -inf");
        const auto inside = [&c](int x, int y) {
            return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        };
        const Image image = Image::from(128, 128, [&](int x, int y) {
            return inside(x, y) ? c.value : plane(x, y) + 0.5 * ((x * 7 + y * 3) % 5 - 2) / 2.0;
        });
        test_common::write_image(scratch.file("flag.fits"), image);
        test_common::write_image(scratch.file("e.flag.fits"), Image(128, 128, 1.0));
        const test_common::ProgramRun o = run(std::string(c.args) + " flag.fits");
        ASSERT_EQ(0, o.status) << label << "\n" << o.out << o.err;
        const test_common::BasicHdu<double> sky =
            test_common::read_hdu<double>(scratch.file("sky_flag.fits"));
        const test_common::BasicHdu<double> subtracted =
            test_common::read_hdu<double>(scratch.file("sflag.fits"));
        ASSERT_TRUE(sky.ok() && subtracted.ok()) << label;
        double worst = 0;
        for (int y = 1; y <= 128; ++y)
            for (int x = 1; x <= 128; ++x) {
                ASSERT_TRUE(std::isfinite(sky.at(x, y))) << label << " at " << x << "," << y;
                worst = std::max(worst, std::fabs(sky.at(x, y) - plane(x, y)));
                if (inside(x, y))
                    EXPECT_EQ(c.value, subtracted.at(x, y)) << label;
                else
                    ASSERT_TRUE(std::isfinite(subtracted.at(x, y))) << label;
            }
        EXPECT_LT(worst, 1.0) << label;
        verify("sky_flag.fits");
    }
}
