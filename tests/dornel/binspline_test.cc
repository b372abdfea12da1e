// The double-median spline sky on synthetic skies with known truth.
#include "dornel/binspline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "common/fits.h"
#include "dornel/sky_error.h"
#include "dornel/spline_sky.h"

using namespace test_common;
using orv::MArray;

namespace {

// The other blank marker: the window medians below leave out NaN pixels just as they leave out
// pixels equal to 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// h is the half-width of a bin and r that of a median block in bins: h = 2 gives the 5 x 5 pixel
// bins and r = 1 the 3 x 3 bin blocks that the tests below name. nan = 0 makes 0 the blank value.
Parameter settings(int cx, int cy, int h, int r, int verbose, const std::string &file)
{
    Parameter p;
    p.cx = cx;
    p.cy = cy;
    p.intervall = h;
    p.medrad = r;
    p.verbose = verbose;
    p.nan = 0;
    p.current_file = file;
    return p;
}

// The sky a binspline run gives, with what it printed on standard output and error.
struct Result {
    MArray<float, 2> sky;
    std::string out, err;
};

// Runs binspline on image with a sky of the same shape and captures its output. On a throw, both
// captures are ended before the exception goes on, so that a later capture in the same test does
// not find one still open.
Result runBinspline(const MArray<float, 2> &image, Parameter p)
{
    Result r;
    r.sky.makeReference(MArray<float, 2>(image.shape()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        binspline(image, r.sky, p);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        throw;
    }
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

} // namespace

// A constant and a plane sky must come back within 0.1% at every pixel, whatever the grid,
// including centres far outside the image.
TEST(Binspline, ReproducesConstantAndPlaneSkiesEverywhere)
{
    struct Case {
        const char *what;
        int nx, ny, cx, cy, h, r;
    };
    // h = 3 gives bins of 7 x 7 pixels. Only the second case has blocks of 3 x 3 bins; the others
    // take a median node per bin.
    const Case cases[] = {
        {"centred", 80, 60, 40, 30, 3, 0},
        {"second-median blocks", 80, 60, 40, 30, 2, 1},
        {"fewer than 100 rows", 30, 20, 12, 9, 2, 0},
        {"tall", 20, 90, 10, 45, 2, 0},
        {"default centre outside", 60, 50, 1070, 1077, 3, 0},
        {"centre far outside below left", 60, 50, -500, -3000, 3, 0},
        {"centre outside right", 60, 50, 200, 25, 3, 0},
    };
    // Truth functions of the pixel position, counted from 1.
    const std::function<double(int, int)> skies[] = {
        [](int, int) { return 50.0; }, [](int x, int y) { return 100 + 0.3 * x - 0.2 * y; }};
    for (const Case &c : cases) {
        for (const auto &truth : skies) {
            const Result r =
                runBinspline(array(c.nx, c.ny, truth), settings(c.cx, c.cy, c.h, c.r, 0, "x.fits"));
            for (int y = 1; y <= c.ny; ++y)
                for (int x = 1; x <= c.nx; ++x)
                    ASSERT_NEAR(truth(x, y), r.sky(x, y), 1e-3 * truth(x, y))
                        << c.what << " at " << x << "," << y;
            // A grid that fits needs no warning.
            EXPECT_EQ("", r.err) << c.what;
        }
    }
}

// The numbers of the progress line between "spline interpolation....." and
// the closing rule, which must hold nothing else and end the line.
std::vector<int> progressOf(const std::string &out)
{
    // The progress numbers lie between these two markers; close begins with the newline that ends
    // the progress line.
    const std::string open = "spline interpolation.....\n", close = "\n ---";
    // When open is missing, from is npos, and a search from npos also gives npos, so both
    // expectations fail and no number is read.
    const std::size_t from = out.find(open), to = out.find(close, from);
    EXPECT_NE(std::string::npos, from) << out;
    EXPECT_NE(std::string::npos, to) << out;
    std::vector<int> numbers;
    if (from == std::string::npos || to == std::string::npos)
        return numbers;
    const std::string line = out.substr(from + open.size(), to - from - open.size());
    std::size_t at = 0;
    // Each number must be followed by "% ". For the line "50% 100% ": the first "% " is at 2,
    // giving 50 and at = 4; the next is at 7, giving 100 and at = 9, the end. Text after the last
    // "% " finds no sign and fails.
    while (at < line.size()) {
        const std::size_t sign = line.find("% ", at);
        EXPECT_NE(std::string::npos, sign) << line;
        if (sign == std::string::npos)
            break;
        numbers.push_back(std::stoi(line.substr(at, sign - at)));
        at = sign + 2;
    }
    return numbers;
}

TEST(Binspline, ProgressRunsInWholePercentUpTo100AndPrintsTheStages)
{
    // Rows that are no multiple of 100 once made the numbers run past 100
    // (to 125 for 250 rows, 102 for 2048).
    for (const int rows : {30, 100, 250, 2048}) {
        // One column of bins 3 pixels wide, with the centre in the middle row.
        const Result r = runBinspline(array(10, rows, [](int, int) { return 7.0; }),
                                      settings(5, rows / 2, 1, 0, 0, "x.fits"));
        const std::vector<int> progress = progressOf(r.out);
        ASSERT_FALSE(progress.empty()) << rows;
        EXPECT_EQ(100, progress.back()) << rows;
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) &&
                    std::adjacent_find(progress.begin(), progress.end()) == progress.end())
            << rows << ": each percentage once, rising";
        // From 100 rows on, each percentage 1 to 100 appears exactly once; below that, there is
        // one number per row.
        if (rows >= 100) {
            EXPECT_EQ(100u, progress.size()) << rows << ": every percentage from 1";
            EXPECT_EQ(1, progress.front()) << rows;
        } else {
            EXPECT_EQ(static_cast<std::size_t>(rows), progress.size()) << "one per row";
        }
    }

    // A second small run, to check the stage headings.
    const Result r = runBinspline(array(12, 30, [](int, int) { return 7.0; }),
                                  settings(6, 15, 1, 0, 0, "x.fits"));
    for (const char *line :
         {" ------------------ double median bicubic spline interpolation ------------------\n",
          "\n1st medianing...\n", "\n2nd medianing...\n"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << line;
    // The binning diameter line appears only above verbosity 0.
    EXPECT_EQ(std::string::npos, r.out.find("binning diam")) << "verbosity 0";
}

TEST(Binspline, FirstMediansAreTheMediansOfTheirWindows)
{
    test_common::ScratchDir scratch;
    // A fixed seed makes the noise, and so each median, the same from run to run.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 3);
    // E = 2h + 1 is the bin width, so bin centres lie every 5 pixels from the centre (21, 19).
    const int nx = 45, ny = 40, h = 2, E = 5, cx = 21, cy = 19;
    MArray<float, 2> image =
        array(nx, ny, [&](int x, int y) { return 200 + 0.1 * x + noise(rng) + 0 * y; });
    // Blank and NaN pixels inside some windows, and one blank window.
    image(21, 19) = 0;
    image(22, 20) = kNaN;
    image(26, 24) = kNaN;
    image(27, 24) = 0;
    // The pixels of the whole bin centred at (16, 29).
    for (int y = 27; y <= 31; ++y)
        for (int x = 14; x <= 18; ++x)
            image(x, y) = 0;
    // Verbosity 3 writes the bin, median and spline images beside img.fits in the scratch folder,
    // named after it.
    const Result r = runBinspline(image, settings(cx, cy, h, 0, 3, scratch.file("img.fits")));
    const test_common::BasicHdu<double> bins =
        test_common::read_hdu<double>(scratch.file("sky_binspline_bin-img.fits"));
    ASSERT_TRUE(bins.ok());
    int checked = 0;
    // The bin centres run from 1 and 4 in steps of 5. X = 1 and any centre within h of the low
    // edge are skipped, since their windows would leave the image. That leaves X = 6 to 41 (8
    // columns) and Y = 4 to 34 (7 rows), the 56 checked at the end.
    for (int Y = cy - 3 * E; Y <= ny - h; Y += E)
        for (int X = cx - 4 * E; X <= nx - h; X += E) {
            if (X <= h || Y <= h)
                continue;
            std::vector<float> v;
            for (int y = Y - h; y <= Y + h; ++y)
                for (int x = X - h; x <= X + h; ++x)
                    if (image(x, y) != 0 && !std::isnan(image(x, y)))
                        v.push_back(image(x, y));
            std::sort(v.begin(), v.end());
            double median = 0;
            // An empty window takes the blank value 0. An even count takes the mean of the two
            // middle values, in float.
            if (!v.empty())
                median =
                    v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0f;
            EXPECT_NEAR(median, bins.at(X, Y), 1e-4) << X << "," << Y;
            ++checked;
        }
    EXPECT_EQ(8 * 7, checked);
    EXPECT_EQ(0.0, bins.at(16, 29)); // the blank window
    // The other two diagnostic images must pass fitsverify.
    for (const char *word : {"sky_binspline_median-img.fits", "sky_binspline-img.fits"}) {
        const test_common::Verdict verdict = test_common::fitsverify(scratch.file(word));
        EXPECT_TRUE(verdict.flawless) << verdict.report;
    }
    EXPECT_EQ(11, test_common::read_hdu<double>(scratch.file("sky_binspline-img.fits")).nx);
    EXPECT_EQ(10, test_common::read_hdu<double>(scratch.file("sky_binspline-img.fits")).ny);
}

TEST(Binspline, ANodeWithoutValidBinsTakesItsNeighboursMean)
{
    // Single-pixel bins and second-median blocks of 203 x 203 bins (too wide
    // for the widening search), 3 x 3 nodes at 102, 305 and 508: the middle
    // node's block is blank.
    const auto plane = [](int x, int y) { return 300 + 0.05 * x + 0.02 * y; };
    // The blank square, 204 to 406 on both axes, is exactly the block of the middle node at 305
    // (305 ± 101).
    const MArray<float, 2> image = array(610, 610, [&](int x, int y) {
        return (x >= 204 && x <= 406 && y >= 204 && y <= 406) ? 0.0 : plane(x, y);
    });
    const Result r = runBinspline(image, settings(102, 102, 0, 101, 0, "field.fits"));
    EXPECT_NE(std::string::npos, r.err.find("Warning: 1 of 9 median nodes of field.fits hold no "
                                            "valid bin; each took the mean of its "
                                            "nearest valid nodes"))
        << r.err;
    // The plane must still come back, checked every 9 pixels, including over the blank block.
    for (int y = 1; y <= 610; y += 9)
        for (int x = 1; x <= 610; x += 9)
            ASSERT_NEAR(plane(x, y), r.sky(x, y), 1e-3 * plane(x, y)) << x << "," << y;
}

TEST(Binspline, ACentreAtTheEndOfIntGivesTheSkyOfTheSameGridNearer)
{
    // Single-pixel bins and blocks of 3 x 3: nodes every 3 pixels, at 1, 4,
    // 7, ... for both centres (2^31 - 1 is 1 more than a multiple of 3). The
    // blank corner leaves the first nodes without a valid bin, so that the
    // widening search around them runs past the lowest bin index of int.
    const auto plane = [](int x, int y) { return 120 + 0.4 * x - 0.7 * y; };
    const MArray<float, 2> image =
        array(38, 16, [&](int x, int y) { return x <= 9 && y <= 9 ? 0.0 : plane(x, y); });
    const Result nearer = runBinspline(image, settings(1, 1, 0, 1, 0, "a"));
    const Result far = runBinspline(image, settings(INT_MAX, INT_MAX, 0, 1, 0, "a"));
    // Both centres give the same nodes, so the skies must agree pixel for pixel.
    for (int y = 1; y <= 16; ++y)
        for (int x = 1; x <= 38; ++x)
            ASSERT_NEAR(nearer.sky(x, y), far.sky(x, y), 1e-3) << x << "," << y;
}

TEST(Binspline, GridsTooSmallForASplineFailClearly)
{
    struct Case {
        const char *what;
        MArray<float, 2> image;
        Parameter p;
        const char *message;
    };
    // Each case must throw a SkyError whose message holds the given text. The widest case gives h
    // and r of INT_MAX, for which 2h + 1 does not fit in an int.
    const Case cases[] = {
        {"one node row", array(30, 20, [](int, int) { return 5.0; }),
         settings(15, 10, 8, 0, 0, "a"),
         "the spline sky needs at least two median nodes along each axis, the grid has 1 x 1"},
        {"blocks wider than the image", array(30, 30, [](int, int) { return 5.0; }),
         settings(15, 15, 2, 4, 0, "a"),
         "the spline sky needs at least two median nodes along each axis"},
        {"all blank", array(30, 30, [](int, int) { return 0.0; }), settings(15, 15, 2, 0, 0, "a"),
         "no bin of 5 x 5 pixels inside the image holds a valid pixel"},
        {"widest bins and blocks", array(30, 30, [](int, int) { return 5.0; }),
         settings(15, 15, INT_MAX, INT_MAX, 1, "a"),
         "the spline sky needs at least two median nodes"},
        {"centre 2^31 one-pixel bins away", array(30, 30, [](int, int) { return 5.0; }),
         settings(INT_MIN, 15, 0, 0, 0, "a"),
         "the galaxy centre -2147483648,15 lies too far from the image"},
        {"centre 2^31 one-pixel bins above", array(30, 30, [](int, int) { return 5.0; }),
         settings(15, INT_MIN + 1, 0, 1, 0, "a"), "lies too far from the image"},
    };
    // runBinspline has ended the captures before the SkyError reaches here. Any other exception
    // leaves the test and fails it.
    for (const Case &c : cases) {
        try {
            runBinspline(c.image, c.p);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const SkyError &e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message))
                << c.what << ": " << e.what();
        }
    }
}

TEST(Nonan, BoundingBoxOfNonBlankElements)
{
    // Indices run from -2 to 5 along x and from 3 to 9 along y.
    MArray<double, 2> a(orv::Range(-2, 5), orv::Range(3, 9));
    a = 0.0;
    int x0, x1, y0, y1;
    nonan(a, x0, x1, y0, y1, 0.0);
    EXPECT_EQ(6, x0); // inverted: last + 1 .. first - 1
    EXPECT_EQ(-3, x1);
    EXPECT_EQ(10, y0);
    EXPECT_EQ(2, y1);
    a(0, 4) = 1;
    // NaN is not equal to the marker 0, so it counts as data and widens the box to (3, 7).
    a(3, 7) = std::numeric_limits<double>::quiet_NaN(); // not blank
    nonan(a, x0, x1, y0, y1, 0.0);
    EXPECT_EQ(0, x0);
    EXPECT_EQ(3, x1);
    EXPECT_EQ(4, y0);
    EXPECT_EQ(7, y1);
    // A NaN marker marks nothing.
    nonan(a, x0, x1, y0, y1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(-2, x0);
    EXPECT_EQ(5, x1);
    EXPECT_EQ(3, y0);
    EXPECT_EQ(9, y1);

    // Every element is blank (2.0) except (1, 1).
    MArray<float, 2> f(4, 3);
    f = 2.0f;
    f(1, 1) = 0;
    nonan(f, x0, x1, y0, y1, 2.0f);
    EXPECT_EQ(1, x0);
    EXPECT_EQ(1, x1);
    EXPECT_EQ(1, y0);
    EXPECT_EQ(1, y1);
}

TEST(SplineSky, TheClippingLoopStopsAtItsCap)
{
    // A plane with bright stars: the first clipping pass removes them.
    MArray<float, 2> image = array(40, 30, [](int x, int y) { return 50 + 0.1 * x + 0.2 * y; });
    // Stars of +400 at (7, 5), (14, 10) and so on to (35, 25).
    for (int i = 1; i <= 5; ++i)
        image(7 * i, 5 * i) += 400;
    const MArray<float, 2> err = array(40, 30, [](int, int) { return 1.0; });
    Parameter p = settings(0, 0, 2, 0, 0, "");
    p.galcenter[0] = 20;
    p.galcenter[1] = 15;
    p.kappa = 3;
    p.nan = 7; // has no effect: spline mode blanks with 0
    MArray<float, 2> sky(40, 30);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    spline_sky(image, err, sky, "dir/", "img.fits", p, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err2 = testing::internal::GetCapturedStderr();
    // Pass 0 counts all 40 x 30 = 1200 pixels. The first clipping removes the 5 stars, leaving
    // 1195.
    EXPECT_NE(std::string::npos, out.find("0) notnan = 1200\n")) << out;
    EXPECT_NE(std::string::npos, out.find("1) notnan = 1195\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("2) notnan")) << out;
    EXPECT_NE(std::string::npos,
              err2.find("Warning: the clipping of dir/img.fits stopped after 1 passes"))
        << err2;
    // spline_sky takes the centre from galcenter, sets the blank value to 0 and sets current_file
    // to the folder followed by the name.
    EXPECT_EQ(20, p.cx);
    EXPECT_EQ(15, p.cy);
    EXPECT_EQ(0.0f, p.nan);
    EXPECT_EQ("dir/img.fits", p.current_file);

    // Without the cap the loop runs on until the count stops falling.
    testing::internal::CaptureStdout();
    // With no cap given, the loop runs until the count stops falling.
    spline_sky(image, err, sky, "dir/", "img.fits", p);
    const std::string full = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, full.find("2) notnan = ")) << full;
    // Under the star at (7, 5) the plane is 50 + 0.7 + 1 = 51.7.
    EXPECT_NEAR(50 + 0.1 * 7 + 0.2 * 5, sky(7, 5), 0.05); // under a clipped star
}

namespace {

// What a fresh binspline gives and prints for the image as it is.
Result fresh(const MArray<float, 2> &image, const Parameter &p)
{
    return runBinspline(image, p);
}

// Compares the bytes of each float, for arrays of the same shape indexed from 1. This is stricter
// than ==: NaN matches NaN, and 0 does not match -0.
bool sameBits(const MArray<float, 2> &a, const MArray<float, 2> &b)
{
    for (int y = 1; y <= a.length(2); ++y)
        for (int x = 1; x <= a.length(1); ++x)
            if (std::memcmp(&a(x, y), &b(x, y), sizeof(float)) != 0)
                return false;
    return true;
}

} // namespace

TEST(BinSpline, EveryPassGivesAndPrintsWhatAFreshSplineDoes)
{
    // Bins of 5 x 5 pixels, blocks of 3 x 3 bins; the first bin column lies
    // at x = 3 (bin -9, pixels 1 to 5), the centre of the first median
    // node's block.
    const int nx = 120, ny = 100;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 1);
    MArray<float, 2> image =
        array(nx, ny, [&](int x, int y) { return 200 + 0.2 * x - 0.1 * y + noise(rng); });
    // Above verbosity 0 the diagnostic images go beside the input.
    ScratchDir scratch;
    // At verbosity 2 each pass also writes the diagnostic images into the scratch folder, and the
    // fresh run writes them again.
    for (int verbose : {0, 2}) {
        MArray<float, 2> work(image.shape());
        work = image;
        const Parameter p = settings(48, 52, 2, 1, verbose, scratch.file("x.fits"));
        BinSpline spline(p);
        MArray<float, 2> sky(image.shape());
        // Changes between the passes, each told pixel by pixel.
        const auto change = [&](int x0, int x1, int y0, int y1, float value) {
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    work(x, y) = value;
                    spline.changed(x, y);
                }
        };
        const std::function<void()> steps[] = {
            [] {},                                   // the first pass
            [&] { change(60, 61, 40, 41, 0.0f); },   // a few pixels: one bin
            [] {},                                   // nothing: the sky stands
            [&] { change(1, 5, 1, ny, 0.0f); },      // the first bin column: a smaller grid
            [&] { change(33, 77, 33, 72, 0.0f); },   // whole blocks: widening searches
            [&] { change(78, 92, 33, 72, 400.0f); }, // bins those searches found
            [&] { change(33, 77, 33, 72, 250.0f); }, // back, brighter
            [&] { change(1, 5, 1, ny, 190.0f); },    // the column back: the grid as it was
        };
        int pass = 0;
        for (const auto &step : steps) {
            step();
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            spline.pass(work, sky);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            // A new binspline on the same pixels is the reference. Its sky must match bit for bit,
            // and its output character for character.
            const Result truth = fresh(work, p);
            EXPECT_TRUE(sameBits(truth.sky, sky)) << "pass " << pass << " verbose " << verbose;
            EXPECT_EQ(truth.out, out) << "pass " << pass << " verbose " << verbose;
            EXPECT_EQ(truth.err, err) << "pass " << pass;
            ++pass;
        }
    }
}

TEST(SplineSky, TheClippingPassesGiveTheSkyOfFreshSplines)
{
    // A large galaxy the clipping eats into pass after pass, and stars.
    const int nx = 150, ny = 130;
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0, 2);
    const MArray<float, 2> image = array(nx, ny, [&](int x, int y) {
        double v = 100 + 0.05 * x + noise(rng) + 400 * std::exp(-std::hypot(x - 70, y - 60) / 25);
        // A sparse pattern of +500 stars for the clipping to take.
        if ((x * 13 + y * 29) % 151 == 0)
            v += 500;
        return v;
    });
    const MArray<float, 2> err = array(nx, ny, [](int, int) { return 2.0; });
    Parameter p = settings(0, 0, 2, 1, 0, "");
    p.galcenter[0] = 70;
    p.galcenter[1] = 60;
    p.kappa = 2;
    MArray<float, 2> sky(nx, ny);
    testing::internal::CaptureStdout();
    spline_sky(image, err, sky, "", "img.fits", p);
    const std::string out = testing::internal::GetCapturedStdout();

    // The loop done with a fresh spline for every pass.
    MArray<float, 2> work(nx, ny), truth(nx, ny);
    work = image;
    // Counting starts from all pixels, as the "0) notnan" line does.
    long previous = nx * ny;
    std::string expected = "0) notnan = " + std::to_string(previous) + "\n";
    int passes = 0;
    // The clipping loop of spline_sky, with a fresh spline for every pass. It ends when the count
    // no longer falls or at kMaxClipPasses.
    for (int j = 1; j <= kMaxClipPasses; ++j) {
        const Result r = fresh(work, p);
        expected += r.out;
        truth = r.sky;
        long n = 0;
        for (int y = 1; y <= ny; ++y)
            for (int x = 1; x <= nx; ++x) {
                // Each pass clips from the original image, so a pixel clipped before comes back
                // when the new sky lies close enough. Only pixels more than kappa errors above the
                // sky are clipped, to 0; the difference is taken in double.
                work(x, y) = static_cast<double>(image(x, y) - truth(x, y)) >
                                     p.kappa * static_cast<double>(err(x, y))
                                 ? 0.0f
                                 : image(x, y);
                // A pixel is counted when its value is not 0, so an image pixel that is exactly 0
                // counts as blank too.
                n += work(x, y) != 0.0f;
            }
        expected += std::to_string(j) + ") notnan = " + std::to_string(n) + "\n";
        passes = j;
        if (n >= previous)
            break;
        previous = n;
    }
    // More than three passes, so that later passes start from a sky already clipped several times.
    EXPECT_GT(passes, 3);
    EXPECT_TRUE(sameBits(truth, sky));
    EXPECT_EQ(expected, out);
}
