// The program end to end: fits of synthetic images with known truth and
// seeded noise, made here, and the failure paths of a fit.
#include "common/fits.h"
#include "profile_truth.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace test_common;

namespace {

// The sky plane of a sky component with level a1 at the fit region's centre
// (xc, yc) and slopes a2, a3.
struct Plane {
    double a1, a2, a3, xc, yc;
    double at(long x, long y) const { return a1 + a2 * (x - xc) + a3 * (y - yc); }
};

const char *sky_block = "0) sky\n1) %g 1\n2) %g 1\n3) %g 1\nZ) 0\n";

std::string sky_component(double a1, double a2, double a3)
{
    char buf[256];
    snprintf(buf, sizeof buf, sky_block, a1, a2, a3);
    return buf;
}

// A 60 x 50 sky plane with Gaussian noise of sigma 5 and a sigma image of 5.
class SkyFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_image(dir.file("data.fits"), 60, 50,
                    with_noise([this](long x, long y) { return truth.at(x, y); }, 5, 12345),
                    {{"EXPTIME", "1"}, {"GAIN", "2"}});
        write_image(dir.file("sigma.fits"), 60, 50, [](long, long) { return 5.0f; });
        s.sigma = "sigma.fits";
    }

    // A run of the settings s on the sky start.
    ProgramRun run() const { return run_torvex(dir, param_file(s, start)); }

    // The model HDU of the block a run wrote.
    Hdu fitted_model() const { return read_hdu(dir.file("block.fits"), 3); }

    ScratchDir dir;
    Settings s;
    Plane truth{100, 0.05, -0.03, 30.5, 25.5};
    const std::string start = sky_component(90, 0, 0);
};

TEST_F(SkyFit, RecoversThePlaneWithItsUncertainties)
{
    ProgramRun r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Iteration : 1 "), std::string::npos);
    EXPECT_NE(r.out.find("COUNTDOWN = 99 "), std::string::npos);

    ASSERT_EQ(count_hdus(dir.file("block.fits")), 4);
    Hdu data = read_hdu(dir.file("block.fits"), 2), model = fitted_model(),
        resid = read_hdu(dir.file("block.fits"), 4);
    const long npix = 60 * 50;
    EXPECT_EQ(model.raw("NDOF"), std::to_string(npix - 3));
    double chi2nu = std::stod(model.raw("CHI2NU"));
    EXPECT_NEAR(chi2nu, 1, 0.1);

    // Least squares on a uniform grid with equal weights: the level's error
    // is sigma / sqrt(N), a slope's sigma / sqrt(sum of squared offsets).
    double sxx = 50 * 60 * (60 * 60 - 1) / 12.0, syy = 60 * 50 * (50 * 50 - 1) / 12.0;
    const struct {
        const char *key;
        double truth, error;
    } params[] = {
        {"1_SKY", truth.a1, 5 / std::sqrt(double(npix))},
        {"1_DSKYDX", truth.a2, 5 / std::sqrt(sxx)},
        {"1_DSKYDY", truth.a3, 5 / std::sqrt(syy)},
    };
    for (const auto &p : params) {
        Fitted f = card(model, p.key);
        EXPECT_NEAR(f.error, p.error * std::sqrt(chi2nu), 0.02 * p.error) << p.key;
        EXPECT_LT(std::fabs(f.value - p.truth), 3 * f.error) << p.key;
    }
    EXPECT_EQ(model.text("1_XCENT"), "30.5000");

    // The residual is data minus model, exactly, pixel by pixel.
    for (long y = 1; y <= 50; y++)
        for (long x = 1; x <= 60; x++)
            ASSERT_EQ(resid.at(x, y), data.at(x, y) - model.at(x, y)) << x << "," << y;
    Verdict v = fitsverify(dir.file("block.fits"));
    EXPECT_TRUE(v.clean) << v.report;

    // The fit.log entry and the restart file carry the result.
    std::string log = slurp(dir.file("fit.log"));
    EXPECT_NE(log.find("Restart file    : torvex.01"), std::string::npos) << log;
    EXPECT_NE(log.find(" ndof = " + std::to_string(npix - 3)), std::string::npos) << log;
}

TEST_F(SkyFit, MaskedAndUndefinedPixelsLeaveTheFit)
{
    // Six pixels of a FITS mask (three of them not finite numbers), two
    // undefined data pixels, and a pixel list in a text file for a second
    // run.
    write_image(dir.file("mask.fits"), 60, 50, [](long x, long y) {
        return (x == 3 && y == 4) || (x == 10 && y == 10) ? 1.0f
               : (x == 20 && y == 5)                      ? 7.0f
               : (x == 40 && y == 40)                     ? -INFINITY
               : (x == 41 && y == 41)                     ? NAN
               : (x == 42 && y == 42)                     ? INFINITY
                                                          : 0.5f;
    });
    auto noisy = with_noise([this](long x, long y) { return truth.at(x, y); }, 5, 7);
    write_image(dir.file("data.fits"), 60, 50, [&](long x, long y) {
        float v = noisy(x, y);
        return (x == 30 && y == 30) || (x == 31 && y == 40) ? NAN : v;
    });
    s.mask = "mask.fits";
    ProgramRun r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Hdu model = fitted_model();
    EXPECT_EQ(model.raw("NDOF"), std::to_string(60 * 50 - 6 - 2 - 3));
    EXPECT_NEAR(std::stod(model.raw("CHI2NU")), 1, 0.1);

    spit(dir.file("mask.txt"), "# bad pixels\n3 4\n10 10\n10 10\n55.5 49.9\n");
    s.mask = "mask.txt";
    r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("No masking image used"), std::string::npos);
    model = fitted_model();
    EXPECT_EQ(model.raw("NDOF"), std::to_string(60 * 50 - 3 - 2 - 3));

    // A list written with commas lists no position: each line is named, and
    // the run is refused before the fit, which would mask nothing.
    spit(dir.file("mask.txt"), "3,4\n10,10\n");
    const std::string log = slurp(dir.file("fit.log"));
    r = run();
    EXPECT_EQ(r.status, 1);
    for (const char *said : {"mask.txt, line 1 refused (not two numbers x y): 3,4\n",
                             "mask.txt, line 2 refused (not two numbers x y): 10,10\n",
                             "The mask file mask.txt lists no pixel position"})
        EXPECT_NE(r.out.find(said), std::string::npos) << said << r.out;
    EXPECT_EQ(slurp(dir.file("fit.log")), log);
}

TEST_F(SkyFit, BlankPixelsOfIntegerImagesLeaveTheFit)
{
    // 16-bit data and sigma images whose BLANK pixels (-32768) are no
    // numbers: nine of the data, two more of the sigma image.
    auto data_blank = [](long x, long y) { return x % 20 == 7 && y % 20 == 3; };
    auto sigma_blank = [](long x, long y) { return (x == 1 && y == 1) || (x == 60 && y == 50); };
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 5);
    write_short_image(dir.file("data.fits"), 60, 50,
                      [&](long x, long y) { return truth.at(x, y) + noise(rng); }, data_blank,
                      {{"EXPTIME", "1"}});
    write_short_image(
        dir.file("sigma.fits"), 60, 50, [](long, long) { return 5.0; }, sigma_blank);
    ProgramRun r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Hdu data = read_hdu(dir.file("block.fits"), 2), model = fitted_model(),
        resid = read_hdu(dir.file("block.fits"), 4);
    EXPECT_EQ(model.raw("NDOF"), std::to_string(60 * 50 - 9 - 2 - 3));
    EXPECT_NEAR(std::stod(model.raw("CHI2NU")), 1, 0.1);
    Fitted level = card(model, "1_SKY");
    EXPECT_LT(std::fabs(level.value - truth.a1), 3 * level.error);
    // The data section keeps its BLANK pixels blank; their residual is no
    // number.
    EXPECT_EQ(data.bitpix, SHORT_IMG);
    for (long y = 1; y <= 50; y++)
        for (long x = 1; x <= 60; x++)
            if (data_blank(x, y)) {
                EXPECT_EQ(data.at(x, y), -32768) << x << "," << y;
                EXPECT_TRUE(std::isnan(resid.at(x, y))) << x << "," << y;
            }
    Verdict v = fitsverify(dir.file("block.fits"));
    EXPECT_TRUE(v.clean) << v.report;
}

TEST_F(SkyFit, SmallerMaskMasksNothingBeyondItsEdge)
{
    // The mask covers the first 40 x 50 pixels and marks two of them.
    write_image(dir.file("mask.fits"), 40, 50, [](long x, long y) {
        return (x == 3 && y == 4) || (x == 40 && y == 50) ? 1.0f : 0.0f;
    });
    s.mask = "mask.fits";
    ProgramRun r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-- WARNING:  The pixel mask is not the same size as the data."),
              std::string::npos);
    Hdu model = fitted_model();
    EXPECT_EQ(model.raw("NDOF"), std::to_string(60 * 50 - 2 - 3));
}

TEST_F(SkyFit, EstimatedSigmaImageWithoutOne)
{
    // No sigma image: it is made from the data (gain 2, read noise 5.24),
    // so chi^2 is no longer about 1 but the fit still lands on the truth.
    s.sigma = "none";
    ProgramRun r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-- No sigma image.  Creating one using: GAIN=2.00, RDNOISE=5.24"),
              std::string::npos);
    Hdu model = fitted_model();
    Fitted level = card(model, "1_SKY");
    EXPECT_LT(std::fabs(level.value - truth.a1), 3 * level.error);
}

// The sigma image made from the data follows the detector keywords; one
// whose value is unusable is refused with a warning, and the next keyword
// or the default stands in: chi^2/nu is that of the values used.
TEST_F(SkyFit, DetectorKeywordsOutsideTheirDomainsAreRefusedWithAWarning)
{
    // Counts of 1000 from a gain of 4 and a read noise of 5 (the sky is
    // smooth, so its smoothed data are about the level).
    const double level = 1000, gain = 4, noise = std::sqrt(level * gain + 25) / gain;
    const auto data = with_noise([&](long x, long y) { return level + truth.at(x, y) - truth.a1; },
                                 static_cast<float>(noise), 2024);
    const struct {
        std::vector<std::string> cards;
        const char *said; // the warning, after "-- WARNING: The "
        const char *used; // the values the sigma image is made with
        double chi2nu;    // (true noise / noise of the values used)^2
    } cases[] = {
        {{"GAIN    = 4", "RDNOISE = 5", "NCOMBINE= -5"},
         "number of combined exposures NCOMBINE = -5 is not\n   a whole number from 1 to "
         "3.4e38;\n   it is refused and the default 1 is used.",
         "GAIN=4.00, RDNOISE=5.00, NCOMBINE=1.0",
         1},
        {{"GAIN    = NaN", "CCDGAIN = 4", "RDNOISE = 5"},
         "gain GAIN = NaN is not\n   a positive number a float can hold (1.18e-38 to "
         "3.4e38);\n   it is refused and the gain 4 of CCDGAIN is used.",
         "GAIN=4.00, RDNOISE=5.00, NCOMBINE=1.0",
         1},
        {{"GAIN    = 4", "RDNOISE = -5"},
         "read noise RDNOISE = -5 is not\n   0 or a positive number a float can hold "
         "(1.18e-38 to 3.4e38);\n   it is refused and the default 5.24 is used.",
         "GAIN=4.00, RDNOISE=5.24, NCOMBINE=1.0",
         1},
        {{"GAIN    = 0", "RDNOISE = 5"},
         "gain GAIN = 0 is not\n   a positive number a float can hold (1.18e-38 to "
         "3.4e38);\n   it is refused and the default 7 is used.",
         "GAIN=7.00, RDNOISE=5.00, NCOMBINE=1.0",
         noise * noise / ((level * 7 + 25) / 49)},
    };
    s.sigma = "none";
    for (const auto &c : cases) {
        write_image(dir.file("data.fits"), 60, 50, data, {{"EXPTIME", "1"}});
        add_records(dir.file("data.fits"), c.cards);
        const ProgramRun r = run();
        ASSERT_EQ(r.status, 0) << c.cards[0] << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("-- WARNING: The ") + c.said), std::string::npos)
            << c.cards[0] << "\n"
            << r.out;
        EXPECT_NE(r.out.find(std::string("Creating one using: ") + c.used), std::string::npos)
            << c.cards[0] << "\n"
            << r.out;
        EXPECT_NEAR(std::stod(fitted_model().raw("CHI2NU")), c.chi2nu, 0.1) << c.cards[0];
    }
}

TEST_F(SkyFit, ConstraintsHoldTheFit)
{
    // A line refused, or a short line that ends the reading, is named on
    // its own; the file was read, so it is not reported as missing, and the
    // constraint before the line holds.
    const struct {
        const char *last, *said;
    } cases[] = {
        {"1 re 3 4",
         "-- Constraint file line 3 refused (the component type has no such parameter): 1 re 3 4"},
        {"1 2 0", "-- Constraint file line 3 has fewer than four words; the rest of the file is "
                  "not read: 1 2 0"},
        // A ratio that can never be met would double the level every step.
        {"1/1 sky 2 3",
         "-- Constraint file line 3 refused (a component paired with itself): 1/1 sky 2 3"},
    };
    s.cons = "cons.txt";
    for (const auto &c : cases) {
        spit(dir.file("cons.txt"),
             std::string("# keep the level low\n1 sky 80 to 95\n") + c.last + "\n");
        ProgramRun r = run();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("No constraint file found"), std::string::npos) << r.out;
        EXPECT_NEAR(card(fitted_model(), "1_SKY").value, 95, 1e-4) << c.last;
        // At the bound that it may not pass, the level is at its minimum:
        // the gain beyond the bound is none to be had.
        EXPECT_EQ(fitted_model().text("FITEND"), "converged") << c.last << r.out;
    }
}

TEST_F(SkyFit, RegionsAgainstTheImage)
{
    // A region of one column or one row is fitted as any other: the level
    // at its centre is found, and the slope across it, with which chi^2
    // does not change, is held.
    const char *outside = "The fitting region has either zero width or is completely outside of "
                          "image.";
    const struct {
        int x1, x2, y1, y2;
        int status;
        const char *message;
        const char *fitsect; // of a run that fits, with its size and centre
        long nx, ny;
        double cx, cy;
    } cases[] = {
        {70, 80, 1, 10, 2, outside, nullptr, 0, 0, 0, 0},
        {6, 5, 1, 10, 2, outside, nullptr, 0, 0, 0, 0},
        {5, 5, 1, 50, 0, "Chi^2 does not change with parameter 2 of component 1 (sky)",
         "[5:5,1:50]", 1, 50, 5, 25.5},
        {1, 60, 7, 7, 0, "Chi^2 does not change with parameter 3 of component 1 (sky)",
         "[1:60,7:7]", 60, 1, 30.5, 7},
        {0, 80, -3, 20, 0, "-- WARNING: Fitting box exceeds image boundary; vignetting to fit.",
         "[1:60,1:20]", 60, 20, 30.5, 10.5},
    };
    for (const auto &c : cases) {
        s.x1 = c.x1;
        s.x2 = c.x2;
        s.y1 = c.y1;
        s.y2 = c.y2;
        remove(dir.file("block.fits").c_str());
        ProgramRun r = run();
        EXPECT_EQ(r.status, c.status) << c.x1 << " " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (!c.fitsect) {
            EXPECT_NE(access(dir.file("block.fits").c_str(), F_OK), 0);
            continue;
        }
        Hdu model = fitted_model();
        EXPECT_EQ(model.text("FITSECT"), c.fitsect);
        EXPECT_EQ(model.nx, c.nx);
        EXPECT_EQ(model.ny, c.ny);
        const Fitted level = card(model, "1_SKY");
        const double at = truth.a1 + truth.a2 * (c.cx - truth.xc) + truth.a3 * (c.cy - truth.yc);
        EXPECT_GT(level.error, 0) << c.fitsect;
        EXPECT_LT(std::fabs(level.value - at), 3 * level.error) << c.fitsect;
    }
}

TEST_F(SkyFit, AFileWithARefusedLineIsNotFitted)
{
    // A value that does not read whole, a line short of a value, a value
    // out of its range, a type that names none: the run names every such
    // line and ends before anything is fitted or written, an older output
    // left as it was.  A line
    // with an unknown key is refused where it stands, and the run goes on.
    spit(dir.file("block.fits"), "an older output");
    const struct {
        const char *setting, *component; // after S) (line 14), after the sky
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"J) 26,5\n",
         "1) 90.5 one\n",
         1,
         {"line 15: J) The value must be a number; 26,5 refused.",
          "line 21: Component 1 (sky), parameter 1: The fit switch must be a whole number; 'one' "
          "refused.",
          "\n-- Correct the parameter file run.param (2 lines refused, named above);\n"
          "   quitting now.\n"}},
        {"K) 0.1\n",
         "",
         1,
         {"line 15: K) takes 2 values (dx dy); the line gives 1, refused.",
          "(1 line refused, named above)"}},
        {"",
         "1) 1e300 1\n",
         1,
         {"line 20: Component 1 (sky), parameter 1: The value must be a finite number; '1e300' "
          "refused."}},
        {"K) 0 0\n", "", 1, {"line 15: K) The plate scale must be above 0 in x and y; 0 refused."}},
        // A mistyped type: a fit without that component is none anybody asked for.
        {"",
         "0) sersik\n3) 15 1\n",
         1,
         {"line 20: Unknown object type \"sersik\": the object and its parameter lines are "
          "skipped."}},
        {"11) 5 1\n", "", 0, {"line 15 refused (unknown key \"11)\"): 11) 5 1"}},
    };
    for (const auto &c : cases) {
        std::string param = param_file(s, start) + c.component;
        param.insert(param.find("S) 0\n") + 5, c.setting);
        ProgramRun r = run_torvex(dir, param);
        EXPECT_EQ(r.status, c.status) << param << r.out << r.err;
        for (const std::string &said : c.said)
            EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
        EXPECT_NE(r.out.find("-- Parameter file run.param, " + c.said[0]), std::string::npos);
        if (c.status == 0)
            continue;
        EXPECT_EQ(r.out.find("IMAGE and TORVEX"), std::string::npos) << r.out; // no menu
        EXPECT_EQ(slurp(dir.file("block.fits")), "an older output") << param;
        EXPECT_NE(access(dir.file("fit.log").c_str(), F_OK), 0) << param;
        EXPECT_NE(access(dir.file("torvex.01").c_str(), F_OK), 0) << param;
    }
}

TEST_F(SkyFit, FailuresEndWithAMessageAndAStatus)
{
    // Every pixel masked: no degrees of freedom.
    write_image(dir.file("mask.fits"), 60, 50, [](long, long) { return 1.0f; });
    write_image(dir.file("small_sigma.fits"), 30, 50, [](long, long) { return 5.0f; });
    write_image(dir.file("zero_sigma.fits"), 60, 50, [](long, long) { return 0.0f; });
    // Sigma images far too small for the data, whole (no pixel far below the
    // rest): weights 1e38 make the start's chi^2 infinite in single
    // precision.  The same plane in units 1e19 times smaller, with its own
    // sigma image, gives a finite chi^2, but the slopes' derivatives (up to
    // 29.5) times the weights 4e36 overflow its curvature.
    write_image(dir.file("tiny_sigma.fits"), 60, 50, [](long, long) { return 1e-19f; });
    write_image(
        dir.file("flux.fits"), 60, 50,
        with_noise([this](long x, long y) { return 1e-19 * truth.at(x, y); }, 5e-19, 12345));
    write_image(dir.file("flux_sigma.fits"), 60, 50, [](long, long) { return 5e-19f; });
    // One data pixel whose square no float holds (beyond 1.8e19): chi^2 is
    // not a number because of the data, whatever the start values.
    write_image(dir.file("big.fits"), 60, 50, [this](long x, long y) {
        return x == 7 && y == 9 ? 2e19 : truth.at(x, y);
    });
    const struct {
        const char *what;
        Settings s;
        std::string comps;
        int status;
        const char *message;
    } cases[] = {
        {"all masked", {"data.fits", "sigma.fits", "mask.fits"}, start, 2, "(NDOF = -3)"},
        {"sigma of another size",
         {"data.fits", "small_sigma.fits"},
         start,
         1,
         "-- ERROR: The sigma image small_sigma.fits is 30 x 50 pixels, the data image 60 x 50."},
        {"sigma all zero",
         {"data.fits", "zero_sigma.fits"},
         start,
         1,
         "-- ERROR: The sigma image zero_sigma.fits has no pixel"},
        {"sigma far too small: chi^2",
         {"data.fits", "tiny_sigma.fits"},
         start,
         3,
         "-- ERROR: Chi^2 of the initial model is not a finite number,\n"
         "   though the model and its residuals are: the sigma image's values are too\n"
         "   small for the data's scale, and their weights 1/sigma^2 overflow the sums\n"
         "   (the smallest sigma used is 1e-19).  Quitting now."},
        {"sigma far too small: curvature",
         {"flux.fits", "flux_sigma.fits"},
         sky_component(9e-18, 0, 0),
         3,
         "-- ERROR: The curvature of Chi^2 of the initial model is not a finite number,\n"
         "   though the model and its residuals are: the sigma image's values are too\n"
         "   small for the data's scale, and their weights 1/sigma^2 overflow the sums\n"
         "   (the smallest sigma used is 5e-19).  Quitting now."},
        {"a data pixel too large to square",
         {"big.fits", "sigma.fits"},
         start,
         3,
         "-- ERROR: Chi^2 of the initial model is not a number (inf): the data pixel\n"
         "   (7, 9) of big.fits holds 2e+19, whose residual a float cannot square\n"
         "   (it is beyond 1.84e+19).  It is the only such pixel of the fit region."},
        {"chi^2 not a number",
         {"data.fits", "sigma.fits"},
         "0) sersic\n1) 30 25 1 1\n3) -45 1\n4) 5 1\n5) 2 1\n8) 0.8 1\n9) 0 1\nZ) 0\n" + start,
         3,
         "-- ERROR: Chi^2 of the initial model is not a number"},
        {"a magnitude past 1e30 counts",
         {"data.fits", "sigma.fits"},
         "0) sersic\n1) 30 25 1 1\n3) -100 1\n4) 5 1\n5) 2 1\n8) 0.8 1\n9) 0 1\nZ) 0\n" + start,
         1,
         "-- Component 1 (sersic), parameter 3: The magnitude asks for more than 1e30 counts"},
    };
    for (const auto &c : cases) {
        ProgramRun r = run_torvex(dir, param_file(c.s, c.comps));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(access(dir.file("fit.log").c_str(), F_OK), -1) << c.what;
    }
}

TEST_F(SkyFit, UnconstrainedParametersStillGiveTheOutputs)
{
    // Two sky levels that only their sum constrains: the curvature matrix of
    // the finished fit is singular.
    std::string comps = sky_component(50, 0, 0) + sky_component(40, 0, 0);
    for (int slot : {2, 3})
        for (size_t at = 0;
             (at = comps.find(std::to_string(slot) + ") 0 1", at)) != std::string::npos;)
            comps.replace(at, 6, std::to_string(slot) + ") 0 0");
    ProgramRun r = run_torvex(dir, param_file(s, comps));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-- WARNING: The curvature matrix is singular"), std::string::npos)
        << r.out;
    Hdu model = fitted_model();
    Fitted a = card(model, "1_SKY"), b = card(model, "2_SKY");
    EXPECT_NEAR(a.value + b.value, truth.a1, 0.5);
    EXPECT_EQ(a.error, 0);
    EXPECT_NE(slurp(dir.file("fit.log")).find("Chi^2"), std::string::npos);
}

TEST_F(SkyFit, ParametersThatChi2DoesNotSeeAreHeld)
{
    // A King profile far outside the region and a point source without a
    // PSF image change no pixel: their free parameters are held, with a
    // warning, and the sky is fitted as if they were not there.
    const std::string comps =
        "0) king\n1) 200 200 1 1\n3) 18 1\n4) 3 1\n5) 20 1\n6) 2 1\n8) 0.8 1\n9) 10 1\n"
        "10) 0 0\nZ) 0\n0) psf\n1) 20 20 1 1\n3) 18 1\nZ) 0\n" +
        start;
    ProgramRun r = run_torvex(dir, param_file(s, comps));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-- WARNING: Chi^2 does not change with parameters 1, 2, 3, 4, 5, 6, 8, 9 "
                         "of component 1 (king),"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("-- WARNING: Chi^2 does not change with parameters 1, 2, 3 of component "
                         "2 (psf),"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("The curvature matrix is singular"), std::string::npos) << r.out;
    Hdu model = fitted_model();
    EXPECT_EQ(model.text("1_XCENT"), "200.0000 +/- 0.0000");
    EXPECT_EQ(model.text("1_Rc"), "3.0000 +/- 0.0000");
    EXPECT_EQ(model.text("2_MAG"), "18.0000 +/- 0.0000");
    // Eleven held and three fitted parameters are free: NDOF counts them all.
    EXPECT_EQ(model.raw("NDOF"), std::to_string(60 * 50 - 14));
    Fitted level = card(model, "3_SKY");
    EXPECT_NEAR(level.error, 5 / std::sqrt(60.0 * 50) * std::sqrt(std::stod(model.raw("CHI2NU"))),
                1e-3);
    EXPECT_LT(std::fabs(level.value - truth.a1), 3 * level.error);
    // The log says which values are held ones, not fitted.
    const std::string log = slurp(dir.file("fit.log"));
    EXPECT_NE(log.find(" Component 1 (king) held, not fitted: parameters 1, 2, 3, 4, 5, 6, 8, 9\n"
                       "   (Chi^2 does not change with them).\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" Component 2 (psf) held, not fitted: parameters 1, 2, 3\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Component 3 (sky) held"), std::string::npos) << log;
}

TEST_F(SkyFit, AComponentOnEmptySkyIsHeld)
{
    // A round Gaussian of magnitude 24 (6 counts, FWHM 3) with every slot
    // free on the sky plane, started at its level, which holds no light
    // for it.  What its light could do to chi^2 at the start is computed
    // here from the data: with b the sum of (data - sky) * image / sigma^2
    // and A that of (image / sigma)^2, scaled to its best brightness
    // b / A >= 0 it would lower chi^2 by b^2 / A, or by nothing where
    // b <= 0; where b <= 0 its light adds A - 2 b to chi^2.  Where the
    // first is less than 1, and so is the second, it is held where it
    // starts, named in a warning (which gives that gain) and in fit.log,
    // with uncertainties of 0, and the sky is fitted as without it.  Where
    // the data dip under it so that its light adds more than 1, its
    // brightness alone is fitted, fainter, until its light adds less than
    // 1, and chi^2 ends within 1 of that of the sky alone.
    const std::string sky = sky_component(100, 0, 0);
    ProgramRun alone = run_torvex(dir, param_file(s, sky));
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    const Fitted level = card(fitted_model(), "1_SKY");
    const double chi2_alone = std::stod(fitted_model().raw("CHISQ"));
    const Hdu data = read_hdu(dir.file("data.fits"));
    const double flux = std::pow(10.0, (26 - 24) / 2.5), w = 3 / 2.354820045;
    auto share = [w](long x, double c) {
        const double k = 1 / (w * std::sqrt(2.0));
        return 0.5 * (std::erf((x + 0.5 - c) * k) - std::erf((x - 0.5 - c) * k));
    };
    struct sums {
        double b = 0, a = 0;
    };
    auto light = [&](double xc, double yc) {
        sums l;
        for (long y = 1; y <= 50; y++)
            for (long x = 1; x <= 60; x++) {
                const double m = flux * share(x, xc) * share(y, yc);
                l.b += (data.at(x, y) - 100) * m / 25;
                l.a += m * m / 25;
            }
        return l;
    };
    // One place where the noise holds no light for it and hardly dips,
    // one where it holds a little, and one where it dips well below the
    // sky.
    double none[2] = {0, 0}, little[2] = {0, 0}, dip[2] = {0, 0}, gain = 0, excess = 0;
    for (int y = 10; y <= 40; y += 5)
        for (int x = 10; x <= 50; x += 5) {
            const sums l = light(x, y);
            const double g = l.b > 0 ? l.b * l.b / l.a : 0, e = l.a - 2 * l.b;
            if (l.b <= 0 && e < 0.8 && !none[0])
                none[0] = x, none[1] = y;
            if (g > 0.2 && g < 0.9 && !little[0])
                little[0] = x, little[1] = y, gain = g;
            if (l.b <= 0 && e > 1.5 && !dip[0])
                dip[0] = x, dip[1] = y, excess = e;
        }
    ASSERT_TRUE(none[0] && little[0] && dip[0]);
    const std::string fitted_but_brightness =
        "cannot constrain its parameters 1, 2, 4, 8, 9,\n   which are held where they are "
        "(uncertainties 0).\n   Its brightness is fitted: where it is, its light raises Chi^2 by ";
    const struct {
        const double *at;
        std::string said;
    } cases[] = {
        {none, "less than 1, and the data hold no light for it, so they\n   cannot constrain "
               "its parameters 1, 2, 3, 4, 8, 9,\n   which are held where they are"},
        {little, "and even at its best brightness by "},
        {dip, fitted_but_brightness},
    };
    for (const auto &c : cases) {
        char gaussian[256];
        snprintf(gaussian, sizeof gaussian,
                 "0) gaussian\n1) %g %g 1 1\n3) 24 1\n4) 3 1\n8) 1 1\n9) 10 1\n10) 0 0\nZ) 0\n",
                 c.at[0], c.at[1]);
        ProgramRun r = run_torvex(dir, param_file(s, gaussian + sky));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const size_t at = r.out.find("-- WARNING: The light of component 1 (gaussian) is lost "
                                     "in the noise: it changes\n   Chi^2 by ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string rest = r.out.substr(at);
        EXPECT_NE(rest.find(c.said), std::string::npos) << rest;
        const size_t by = rest.find(c.said) + c.said.size();
        if (c.at == little) {
            EXPECT_NEAR(std::stod(rest.substr(by)), gain, 0.05 * gain) << rest;
            EXPECT_NE(rest.find("parameters 1, 2, 3, 4, 8, 9,\n   which are held where they are"),
                      std::string::npos)
                << rest;
        }
        if (c.at == dip) {
            EXPECT_NEAR(std::stod(rest.substr(by)), excess, 0.1 * excess) << rest;
        }
        EXPECT_EQ(r.out.find("Start it brighter"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("No step of the fit"), std::string::npos) << r.out;
        const Hdu model = fitted_model();
        EXPECT_EQ(model.text("FITEND"), "converged");
        if (c.at == dip) {
            EXPECT_GT(card(model, "1_MAG").value, 25) << r.out;
            EXPECT_LT(std::stod(model.raw("CHISQ")), chi2_alone + 1) << r.out;
        } else {
            EXPECT_EQ(model.text("1_MAG"), "24.0000 +/- 0.0000");
        }
        EXPECT_EQ(card(model, "1_XCENT").value, c.at[0]);
        EXPECT_EQ(model.text("1_FWHM"), "3.0000 +/- 0.0000");
        const Fitted with = card(model, "2_SKY");
        EXPECT_LT(std::fabs(with.value - level.value), 0.1 * level.error);
        const std::string log = slurp(dir.file("fit.log"));
        EXPECT_NE(log.find(" Component 1 (gaussian) held, not fitted: parameters 1, 2, 3, 4, 8, 9\n"
                           "   (its light is lost in the noise).\n",
                           log.rfind("Input image")),
                  std::string::npos)
            << log;
    }
}

TEST_F(SkyFit, LightJustBelowTheThresholdIsToldAsBelowIt)
{
    // A round Gaussian of fixed brightness whose light changes chi^2 by
    // 0.999 (measured on its image rendered alone first, with the sigma of
    // 5): it is lost in the noise, and the warning must not round its light
    // up to the threshold.
    auto gaussian = [](double mag) {
        char buf[256];
        snprintf(buf, sizeof buf,
                 "0) gaussian\n1) 30 25 1 1\n3) %.9g 0\n4) 4 0\n8) 1 0\n9) 0 0\n10) 0 0\nZ) 0\n",
                 mag);
        return std::string(buf);
    };
    Settings alone = s;
    alone.create = 1;
    ProgramRun r = run_torvex(dir, param_file(alone, gaussian(20)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Hdu image = read_hdu(dir.file("block.fits"), 1);
    double light = 0;
    for (float v : image.pix)
        light += (v / 5.0) * (v / 5.0);
    ASSERT_GT(light, 10);
    // The light goes with the square of the flux.
    const double mag = 20 + 2.5 * std::log10(std::sqrt(light / 0.999));
    r = run_torvex(dir, param_file(s, gaussian(mag) + start));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Chi^2 by 0.999, less than 1, so the data cannot constrain its "
                         "parameters\n   1, 2, which are held"),
              std::string::npos)
        << r.out;
    const std::string log = slurp(dir.file("fit.log"));
    EXPECT_NE(log.find(" Component 1 (gaussian) held, not fitted: parameters 1, 2\n"
                       "   (its light is lost in the noise).\n"),
              std::string::npos)
        << log;
}

// The files of a folder, by name.
std::vector<std::string> files_in(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SkyFit, OutputThatCannotBeCreatedIsRefusedBeforeTheFit)
{
    // An older output stays where it is; nothing is fitted or written.
    spit(dir.file("old.fits"), "an older output");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    const struct {
        const char *line, *said;
    } cases[] = {
        {"B) /nonexistent/out.fits",
         "-- ERROR: The output image /nonexistent/out.fits cannot be written"},
        {"B) out.fits.gz", "-- ERROR: The output image out.fits.gz cannot be written"},
        {"B) out.fits[1]", "-- ERROR: The output image out.fits[1] cannot be written"},
        {"B) old.fits.gz", "-- ERROR: The output image old.fits.gz cannot be written"},
        {"B)", "-- ERROR: No output image is named (B)."},
        {"", "-- ERROR: No output image is named (B)."}, // no B line at all
        {"B) sub", "-- ERROR: The output image sub is a folder."},
        {"B) sub/", "-- ERROR: The output image sub/ is a folder."},
        // Names that CFITSIO reads as more than a file name: found before
        // the fit, not when the output is written (or sent to the terminal).
        {"B) !old.fits", "-- ERROR: The output image !old.fits cannot be written as the file of "
                         "that name:\n   CFITSIO reads a leading ! as the order to overwrite."},
        {"B) stdout", "-- ERROR: The output image stdout cannot be written as the file of that "
                      "name:\n   CFITSIO reads it as the standard output or input."},
        {"B) -", "-- ERROR: The output image - cannot be written as the file"},
        {"B) mem://out.fits", "-- ERROR: The output image mem://out.fits cannot be written as the "
                              "file of that name:\n   CFITSIO reads the part up to :// as a kind "
                              "of access"},
        {"B) file://out.fits", "-- ERROR: The output image file://out.fits cannot be written as"},
        {"B) out.fits(old.fits)", "-- ERROR: The output image out.fits(old.fits) cannot be "
                                  "written as the file of that name:\n   CFITSIO reads what "
                                  "follows the file name as an extension, a filter or a "
                                  "template."},
        {"B) out.fits+1", "-- ERROR: The output image out.fits+1 cannot be written as the file"},
        // The output parser names the file by what stands before the (.
        {"B) out(1).fits", "-- ERROR: The output image out(1).fits cannot be written as the file"},
    };
    for (const auto &c : cases) {
        std::string param = param_file(s, start);
        param.replace(param.find("B) block.fits"), 13, c.line);
        std::vector<std::string> expected = files_in(dir.path());
        for (const char *made : {"run.param", "stdout", "stderr"})
            if (std::find(expected.begin(), expected.end(), made) == expected.end())
                expected.push_back(made);
        std::sort(expected.begin(), expected.end());
        ProgramRun r = run_torvex(dir, param);
        EXPECT_EQ(r.status, 1) << c.line << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.line << "\n" << r.out;
        EXPECT_EQ(r.out.find("Iteration"), std::string::npos) << c.line;
        // No output, restart file, log or scratch file.
        EXPECT_EQ(files_in(dir.path()), expected) << c.line;
    }
    EXPECT_EQ(slurp(dir.file("old.fits")), "an older output");
}

TEST_F(SkyFit, OutputNamingAnInputIsRefusedWithNothingLeftBehind)
{
    // Two components, so that the list holds a node of its own: the
    // refusal frees it (a leak checker would otherwise end the run with its
    // own status, over the message).
    const std::string two = start + sky_component(1, 0, 0);
    const std::string data_before = slurp(dir.file("data.fits"));
    for (const char *input : {"data.fits", "sigma.fits"}) {
        std::string param = param_file(s, two);
        param.replace(param.find("B) block.fits"), 13, std::string("B) ") + input);
        ProgramRun r = run_torvex(dir, param);
        EXPECT_EQ(r.status, 1) << input << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("-- ERROR: The output image ") + input + " is the "),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "") << input;
    }
    EXPECT_EQ(slurp(dir.file("data.fits")), data_before);
}

TEST_F(SkyFit, OutputThatFailsAfterTheFitKeepsTheRestartFileAndTheLog)
{
    // Files may grow to 20 kB (40 blocks of 512 bytes): enough for the
    // restart file and the log, not for the output block.  The signal that
    // the limit raises is left as the shell has it: torvex must not die of
    // it.
    spit(dir.file("run.param"), param_file(s, start));
    const ProgramRun r = run_in(dir, "ulimit -f 40 && '" TORVEX_BIN "' run.param");
    ASSERT_NE(r.status, -1);
    EXPECT_EQ(r.status, 1);
    const std::string out = slurp(dir.file("stdout"));
    EXPECT_NE(out.find("Iteration : 1 "), std::string::npos);
    EXPECT_NE(out.find("-- ERROR: The output image block.fits could not be written"),
              std::string::npos)
        << out;
    EXPECT_NE(slurp(dir.file("stderr")).find("FITSIO status = "), std::string::npos);
    EXPECT_EQ(access(dir.file("block.fits").c_str(), F_OK), -1); // the part written is gone
    const std::string restart = slurp(dir.file("torvex.01"));
    const size_t level = restart.find("\n 1) ");
    ASSERT_NE(level, std::string::npos) << restart;
    EXPECT_NEAR(std::stod(restart.substr(level + 5)), truth.a1, 1) << restart; // fitted
    const std::string log = slurp(dir.file("fit.log"));
    EXPECT_NE(log.find("Output image    : block.fits (not written)"), std::string::npos) << log;
    EXPECT_NE(log.find("Restart file    : torvex.01"), std::string::npos) << log;
}

// Every file a run writes is written beside its place and put there once
// whole.  Under a file-size limit (20 kB: enough for the restart file, not
// for the block) a run that fails leaves the earlier output, and the earlier
// log when the log cannot take its entry, byte for byte as they were, and
// no scratch file behind; the signal of the limit does not end the run.
TEST_F(SkyFit, AWriteThatFailsLeavesTheEarlierFilesAsTheyWere)
{
    ProgramRun first = run();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string block = slurp(dir.file("block.fits"));
    const std::vector<std::string> torvex = {TORVEX_BIN, "run.param"};

    // The block is too large: it fails, the restart file and the entry are
    // written.
    std::string log = slurp(dir.file("fit.log"));
    LimitedRun r = run_limited(dir, torvex, 20000);
    ASSERT_EQ(r.signal, 0) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("-- ERROR: The output image block.fits could not be written; the earlier "
                         "file of\n   that name is left as it was."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("FITSIO status = "), std::string::npos) << r.err;
    // The messages name the output, not the scratch file it is written into.
    EXPECT_NE(r.out.find("-- ERROR: Cannot write the image block.fits:"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(".torvex-"), std::string::npos) << r.out;
    EXPECT_TRUE(slurp(dir.file("block.fits")) == block) << "block.fits changed";
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>());
    EXPECT_NE(slurp(dir.file("torvex.02")).find("\n 1) "), std::string::npos);
    const std::string grown = slurp(dir.file("fit.log"));
    EXPECT_EQ(grown.compare(0, log.size(), log), 0) << grown;
    EXPECT_NE(grown.find("Output image    : block.fits (not written)", log.size()),
              std::string::npos)
        << grown;

    // The log is larger than the limit: it cannot take the entry either.
    log = grown + std::string(25000, '#') + "\n";
    spit(dir.file("fit.log"), log);
    r = run_limited(dir, torvex, 20000);
    ASSERT_EQ(r.signal, 0) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("-- ERROR: Cannot write fit.log: File too large.  The log is left as it "
                         "was; the summary\n   of this run is not logged."),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(slurp(dir.file("fit.log")) == log) << "fit.log changed";
    EXPECT_TRUE(slurp(dir.file("block.fits")) == block) << "block.fits changed";
    EXPECT_TRUE(exists(dir.file("torvex.03")));
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>());
}

// A replaced output keeps the permission bits of the file it replaces, and
// a log that is a link to a file stays a link, its file grown by the entry.
TEST_F(SkyFit, AReplacedOutputKeepsItsModeAndALinkedLogStaysALink)
{
    spit(dir.file("block.fits"), "an earlier output\n");
    ASSERT_EQ(chmod(dir.file("block.fits").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("logs").c_str(), 0777), 0);
    spit(dir.file("logs/fit.log"), "an earlier entry\n");
    ASSERT_EQ(chmod(dir.file("logs/fit.log").c_str(), 0640), 0);
    ASSERT_EQ(symlink("logs/fit.log", dir.file("fit.log").c_str()), 0);

    ProgramRun r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_hdus(dir.file("block.fits")), 4);
    const Verdict verdict = fitsverify(dir.file("block.fits"));
    EXPECT_TRUE(verdict.flawless) << verdict.report;
    struct stat st;
    ASSERT_EQ(stat(dir.file("block.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(dir.file("fit.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("logs/fit.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::string log = slurp(dir.file("logs/fit.log"));
    EXPECT_EQ(log.rfind("an earlier entry\n", 0), 0u) << log;
    EXPECT_NE(log.find("Restart file    : torvex.01"), std::string::npos) << log;
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>());
    EXPECT_EQ(hidden_files(dir.file("logs")), std::vector<std::string>());
}

// A log that is a symbolic link to no file would take the summary into
// whatever file of that name the run makes (its own restart file): refused
// before anything is fitted or written, as the other links are.
TEST_F(SkyFit, ALogThatIsALinkToNoFileIsRefused)
{
    for (const char *target : {"torvex.01", "block.fits", "nowhere/fit.log"}) {
        unlink(dir.file("fit.log").c_str());
        ASSERT_EQ(symlink(target, dir.file("fit.log").c_str()), 0);
        ProgramRun r = run();
        EXPECT_EQ(r.status, 1) << target << "\n" << r.out << r.err;
        EXPECT_FALSE(exists(dir.file("torvex.01"))) << target;
        EXPECT_FALSE(exists(dir.file("block.fits"))) << target;
        EXPECT_EQ(r.out.find("Iteration"), std::string::npos) << target;
    }
    // The link to a file the run would make is named as such.
    ProgramRun r = run();
    EXPECT_NE(r.out.find("-- ERROR: The log fit.log, to which every run appends its summary, is "
                         "a\n   symbolic link to nowhere/fit.log, which does not exist."),
              std::string::npos)
        << r.out;
}

TEST_F(SkyFit, OutputNamedLikeTheLogIsRefused)
{
    // The run appends its log entry to fit.log after writing the output:
    // the log would be lost and the output no FITS file.  Refused before
    // the fit whether the log exists yet or not.
    const std::string log = "an earlier entry\n";
    const struct {
        const char *output;
        bool log_exists;
    } cases[] = {{"fit.log", true}, {"fit.log", false}, {"./fit.log", false}, {"fit.log[1]", true}};
    for (const auto &c : cases) {
        remove(dir.file("fit.log").c_str());
        if (c.log_exists)
            spit(dir.file("fit.log"), log);
        std::string param = param_file(s, start);
        param.replace(param.find("B) block.fits"), 13, std::string("B) ") + c.output);
        ProgramRun r = run_torvex(dir, param);
        EXPECT_EQ(r.status, 1) << c.output << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("-- ERROR: The output image ") + c.output +
                             " is the log fit.log"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Iteration"), std::string::npos) << c.output;
        if (c.log_exists)
            EXPECT_EQ(slurp(dir.file("fit.log")), log) << c.output;
        else
            EXPECT_EQ(access(dir.file("fit.log").c_str(), F_OK), -1) << c.output;
    }
}

// The run appends its summary to fit.log: a fit.log that is, through a link,
// one of the run's files would have the summary appended to that file.
// Refused before the fit, and no file changes.
TEST_F(SkyFit, ALogThatIsAnInputOrTheOutputIsRefused)
{
    write_image(dir.file("psf.fits"), 8, 8, [](long x, long y) {
        return static_cast<float>(std::exp(-((x - 4.5) * (x - 4.5) + (y - 4.5) * (y - 4.5)) / 4));
    });
    write_image(dir.file("mask.fits"), 60, 50, [](long, long) { return 0.0f; });
    spit(dir.file("block.fits"), "an earlier output\n");
    s.psf = "psf.fits";
    s.mask = "mask.fits";
    const struct {
        const char *target;
        bool hard;
        const char *said;
    } cases[] = {
        {"data.fits", false, "the\n   data image data.fits."},
        {"data.fits", true, "the\n   data image data.fits."},
        {"sigma.fits", false, "the\n   sigma image sigma.fits."},
        {"psf.fits", true, "the\n   PSF image psf.fits."},
        {"mask.fits", false, "the\n   bad-pixel mask mask.fits."},
        {"run.param", false, "the\n   parameter file run.param."},
        {"block.fits", false, "The output image block.fits is the log fit.log"},
        {"new.fits", false, "The output image new.fits is the log fit.log"}, // made by the run
    };
    const char *files[] = {"data.fits", "sigma.fits", "psf.fits", "mask.fits", "block.fits"};
    std::map<std::string, std::string> before;
    for (const char *f : files)
        before[f] = slurp(dir.file(f));
    for (const auto &c : cases) {
        remove(dir.file("fit.log").c_str());
        const std::string target = dir.file(c.target);
        ASSERT_EQ(0, c.hard ? link(target.c_str(), dir.file("fit.log").c_str())
                            : symlink(c.target, dir.file("fit.log").c_str()))
            << c.target;
        std::string param = param_file(s, start);
        if (std::string(c.target) == "new.fits")
            param.replace(param.find("B) block.fits"), 13, "B) new.fits");
        const ProgramRun r = run_torvex(dir, param);
        EXPECT_EQ(r.status, 1) << c.target << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.target << "\n" << r.out;
        EXPECT_EQ(r.out.find("Iteration"), std::string::npos) << c.target;
        for (const char *f : files)
            EXPECT_TRUE(before[f] == slurp(dir.file(f))) << f << " changed by a run with its log "
                                                         << "linked to " << c.target;
        EXPECT_EQ(param, slurp(dir.file("run.param"))) << c.target;
        EXPECT_FALSE(exists(dir.file("new.fits"))) << c.target;
        EXPECT_FALSE(exists(dir.file("torvex.01"))) << c.target;
    }
}

TEST_F(SkyFit, FoldersNamedAsOptionalInputsAreReportedAndSkipped)
{
    // A folder opens for reading but holds no lines: it is reported as a
    // file that cannot be read, and the run goes on without it.
    ASSERT_EQ(mkdir(dir.file("somedir").c_str(), 0755), 0);
    write_image(dir.file("psf.fits"), 8, 8, [](long x, long y) {
        return static_cast<float>(std::exp(-((x - 4.5) * (x - 4.5) + (y - 4.5) * (y - 4.5)) / 4));
    });
    const struct {
        const char *line, *replaces, *said;
    } cases[] = {
        {"F) somedir", "F) none", "-- No masking image used."},
        {"G) somedir", "G) none", "-- No constraint file found, or error in constraint file."},
        {"D) psf.fits somedir\nE) 2", "D) none\nE) 1",
         "-- No CCD charge diffusion kernel applied."},
    };
    for (const auto &c : cases) {
        std::string param = param_file(s, start);
        param.replace(param.find(c.replaces), strlen(c.replaces), c.line);
        ProgramRun r = run_torvex(dir, param);
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.line << "\n" << r.out;
        EXPECT_NEAR(card(fitted_model(), "1_SKY").value, truth.a1, 1) << c.line;
    }
}

TEST_F(SkyFit, AFitThatTakesNoStepSaysSo)
{
    // Constraints that pin every free parameter: no step can lower chi^2,
    // and the parameters written are where the fit started.
    spit(dir.file("cons.txt"), "1 sky 95 to 95\n1 2 0 to 0\n1 3 0 to 0\n");
    s.cons = "cons.txt";
    ProgramRun r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-- WARNING: No step of the fit lowered Chi^2, so the parameters are "
                         "still\n   the start values"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(fitted_model().text("1_SKY").substr(0, 7), "95.0000");
    EXPECT_EQ(fitted_model().text("FITEND"), "no step accepted");
    // Below the reduced chi^2, before the closing rule.
    const std::string log = slurp(dir.file("fit.log"));
    const std::string note = " Fit ended: no step accepted\n"
                             " No step of the fit lowered Chi^2: start values, not a fit.\n";
    const size_t at = log.find(note);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.compare(log.rfind('\n', at - 2) + 1, 12, " Chi^2/nu = "), 0) << log;
    EXPECT_EQ(log.compare(at + note.size(), 3, "\n--"), 0) << log;

    // So does a fit whose every free parameter is held: nothing is fitted.
    s.cons = "none";
    r = run_torvex(dir, param_file(s, "0) king\n1) 200 200 1 1\n3) 18 1\n4) 3 1\n5) 20 1\n"
                                      "6) 2 1\n8) 0.8 1\n9) 10 1\n10) 0 0\nZ) 0\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-- WARNING: No step of the fit lowered Chi^2"), std::string::npos)
        << r.out;
    EXPECT_EQ(fitted_model().text("FITEND"), "no step accepted");

    // A fit that moves has neither, and converges.
    s.cons = "none";
    r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("No step of the fit"), std::string::npos) << r.out;
    EXPECT_EQ(fitted_model().text("FITEND"), "converged");
    const std::string all = slurp(dir.file("fit.log"));
    const size_t third = all.find("torvex.03");
    EXPECT_EQ(all.find("No step of the fit", third), std::string::npos) << all;
    EXPECT_NE(all.find(" Fit ended: converged\n", third), std::string::npos) << all;
}

TEST(BoxyFit, LargeBoxinessFitsAndBeyondItsBoundIsRefused)
{
    // A round spot on a sky, fitted with the boxiness held at a large value:
    // the powers of the radius outgrow a double in the corners, which left
    // the curvature not a number and ended the run.  Past the bound the
    // value is refused, and with it the file: nothing is fitted or written.
    ScratchDir dir;
    write_image(dir.file("data.fits"), 40, 40,
                with_noise(
                    [](long x, long y) {
                        const double r2 = (x - 20.3) * (x - 20.3) + (y - 19.8) * (y - 19.8);
                        return 100 + 500 * std::exp(-r2 / 8);
                    },
                    5, 4242));
    write_image(dir.file("sigma.fits"), 40, 40, [](long, long) { return 5.0f; });
    Settings s;
    s.sigma = "sigma.fits";
    s.x2 = s.y2 = 40;
    const auto components = [](const char *c) {
        return std::string("0) gaussian\n1) 20 20 1 1\n3) 16 1\n4) 4 1\n8) 0.8 1\n"
                           "9) 0 1\n10) ") +
               c + " 0\nZ) 0\n" + sky_component(100, 0, 0);
    };
    ProgramRun r = run_torvex(dir, param_file(s, components("300")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Numerical Recipes"), std::string::npos) << r.out;
    Hdu model = read_hdu(dir.file("block.fits"), 3);
    EXPECT_EQ(model.text("1_C"), "300.0000 +/- 0.0000");
    EXPECT_NEAR(card(model, "1_XCENT").value, 20.3, 0.05);
    EXPECT_NEAR(card(model, "1_YCENT").value, 19.8, 0.05);

    const std::string block = slurp(dir.file("block.fits")), log = slurp(dir.file("fit.log"));
    r = run_torvex(dir, param_file(s, components("1001")));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("-- Parameter file run.param, line 21: Component 1 (gaussian), parameter "
                         "10: The diskiness/boxiness must be from -1.9 to 1000; '1001' refused."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Iteration"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir.file("block.fits")), block);
    EXPECT_EQ(slurp(dir.file("fit.log")), log);
    EXPECT_NE(access(dir.file("torvex.02").c_str(), F_OK), 0);
}

// ---- a Sersic galaxy on a sky -------------------------------------------

const char *sersic_block = "0) sersic\n1) %g %g 1 1\n3) %g 1\n4) %g 1\n5) %g 1\n"
                           "8) %g 1\n9) %g 1\n10) 0 0\nZ) 0\n";

std::string sersic_component(double x, double y, double mag, double re, double n, double q,
                             double pa)
{
    char buf[256];
    snprintf(buf, sizeof buf, sersic_block, x, y, mag, re, n, q, pa);
    return buf;
}

TEST(SersicFit, RecoversTheGalaxyFromNoisyData)
{
    ScratchDir dir;
    // The noiseless galaxy, rendered by a create-only run.
    const double x0 = 33.3, y0 = 30.6, mag = 16.5, re = 6.5, n = 1.8, q = 0.65, pa = 35;
    Settings make;
    make.data = "none";
    make.x2 = 64;
    make.y2 = 60;
    make.create = 1;
    ProgramRun r = run_torvex(dir, param_file(make, sersic_component(x0, y0, mag, re, n, q, pa)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Hdu galaxy = read_hdu(dir.file("block.fits"), 1);
    ASSERT_EQ(galaxy.nx, 64);
    ASSERT_EQ(galaxy.ny, 60);

    // Data: galaxy + sky 40 + noise of sqrt(10 + counts / 2), and that sigma.
    const double sky = 40;
    std::mt19937 rng(2024);
    std::normal_distribution<double> unit(0, 1);
    auto sigma_at = [&](long x, long y) { return std::sqrt(10 + (galaxy.at(x, y) + sky) / 2); };
    write_image(dir.file("data.fits"), 64, 60, [&](long x, long y) {
        return static_cast<float>(galaxy.at(x, y) + sky + sigma_at(x, y) * unit(rng));
    });
    write_image(dir.file("sigma.fits"), 64, 60,
                [&](long x, long y) { return static_cast<float>(sigma_at(x, y)); });

    Settings fit;
    fit.sigma = "sigma.fits";
    fit.x2 = 64;
    fit.y2 = 60;
    r = run_torvex(dir, param_file(fit, sersic_component(34.2, 29.9, 16.9, 8, 2.5, 0.75, 50) +
                                            sky_component(38, 0, 0)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Hdu model = read_hdu(dir.file("block.fits"), 3);
    double chi2nu = std::stod(model.raw("CHI2NU"));
    EXPECT_NEAR(chi2nu, 1, 0.1);
    EXPECT_EQ(model.raw("NDOF"), std::to_string(64 * 60 - 10));
    const struct {
        const char *key;
        double truth;
    } params[] = {
        {"1_XCENT", x0}, {"1_YCENT", y0}, {"1_MAG", mag}, {"1_RE", re},    {"1_N", n},
        {"1_AR", q},     {"1_PA", pa},    {"2_SKY", sky}, {"2_DSKYDX", 0}, {"2_DSKYDY", 0},
    };
    std::map<std::string, double> fitted;
    for (const auto &p : params) {
        Fitted f = card(model, p.key);
        fitted[p.key] = f.value;
        EXPECT_GT(f.error, 0) << p.key;
        EXPECT_LT(std::fabs(f.value - p.truth), 4 * f.error)
            << p.key << " = " << f.value << " +/- " << f.error;
    }

    // The restart file holds the fitted values, in image coordinates, to
    // more digits than the header's four decimals.
    std::string restart = slurp(dir.file("torvex.02"));
    const struct {
        const char *line; // the line, after the one the search starts from
        int nth;          // the value of it
        const char *key;
    } lines[] = {{"\n 1) ", 0, "1_XCENT"},
                 {"\n 1) ", 1, "1_YCENT"},
                 {"\n 4) ", 0, "1_RE"},
                 {"# Object number: 2", -1, nullptr},
                 {"\n 1) ", 0, "2_SKY"}};
    size_t at = 0;
    for (const auto &l : lines) {
        at = restart.find(l.line, at);
        ASSERT_NE(at, std::string::npos) << l.line << "\n" << restart;
        if (!l.key)
            continue;
        double v[2] = {NAN, NAN};
        sscanf(restart.c_str() + at + strlen(l.line), "%lf %lf", &v[0], &v[1]);
        EXPECT_NEAR(v[l.nth], fitted[l.key], 5.01e-5) << l.key << "\n" << restart;
    }
    EXPECT_NE(restart.find("P) 0 "), std::string::npos);
}

TEST(SersicFit, FitRegionCoordinatesAndBack)
{
    // A galaxy at (120, 80) fitted in the region [101:160,51:110]: the
    // header and the restart file give image coordinates.
    ScratchDir dir;
    Settings make;
    make.data = "none";
    make.x2 = 200;
    make.y2 = 150;
    make.create = 1;
    ProgramRun r = run_torvex(dir, param_file(make, sersic_component(120, 80, 17, 4, 1.5, 0.8, 0)));
    ASSERT_EQ(r.status, 0) << r.out;
    Hdu galaxy = read_hdu(dir.file("block.fits"), 1);
    write_image(dir.file("data.fits"), 200, 150,
                [&](long x, long y) { return galaxy.at(x, y) + 10.0f; });
    Settings fit;
    fit.x1 = 101;
    fit.x2 = 160;
    fit.y1 = 51;
    fit.y2 = 110;
    r = run_torvex(dir, param_file(fit, sersic_component(121, 79, 17.2, 4.5, 1.5, 0.8, 0) +
                                            sky_component(10, 0, 0)));
    ASSERT_EQ(r.status, 0) << r.out;
    Hdu model = read_hdu(dir.file("block.fits"), 3);
    EXPECT_NEAR(card(model, "1_XCENT").value, 120, 0.01);
    EXPECT_NEAR(card(model, "1_YCENT").value, 80, 0.01);
    EXPECT_EQ(model.text("2_XCENT"), "130.5000");
    EXPECT_NE(r.out.find(" sky      : [130.50,  80.50]"), std::string::npos) << r.out;
    EXPECT_NE(slurp(dir.file("torvex.02")).find(" 1) 120.0"), std::string::npos);

    // An absolute range of a position is in image coordinates too.
    spit(dir.file("cons"), "1 x 119 to 119.5\n1 y 80.5 to 81\n");
    fit.cons = "cons";
    r = run_torvex(dir, param_file(fit, sersic_component(121, 79, 17.2, 4.5, 1.5, 0.8, 0) +
                                            sky_component(10, 0, 0)));
    ASSERT_EQ(r.status, 0) << r.out;
    model = read_hdu(dir.file("block.fits"), 3);
    EXPECT_NEAR(card(model, "1_XCENT").value, 119.5, 1e-3);
    EXPECT_NEAR(card(model, "1_YCENT").value, 80.5, 1e-3);
}

// ---- the example fit under constraints -----------------------------------

TEST(ExampleFit, TheCompleteExampleFitsTheFilesShippedWithIt)
{
    // example.param, run as its comment says in a copy of the examples:
    // its image and PSF are there, and the fit of the bulge, the disk and
    // the sky from the file's start reaches the truth the image was made
    // with (bulge at (50.3, 49.8), magnitude 14.5, R_e 3, n 3, q 0.85, PA 40;
    // disk magnitude 14.8, Rs 10, q 0.5, PA 35; sky 100) within four of its
    // uncertainties.
    ScratchDir dir;
    for (const char *f : {"example.param", "galaxy.fits", "psf.fits"})
        spit(dir.file(f), slurp(std::string(EXAMPLES_DIR "/") + f));
    const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' example.param");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *missing : {"No input data image", "PSF image not found", "WARNING"})
        EXPECT_EQ(r.out.find(missing), std::string::npos) << missing << "\n" << r.out;
    const Hdu model = read_hdu(dir.file("imgblock.fits"), 3);
    EXPECT_EQ(model.text("FITEND"), "converged");
    EXPECT_NEAR(std::stod(model.raw("CHI2NU")), 1, 0.05);
    const struct {
        const char *key;
        double truth;
    } truth[] = {{"1_XCENT", 50.3}, {"1_YCENT", 49.8}, {"1_MAG", 14.5}, {"1_RE", 3},
                 {"1_N", 3},        {"1_AR", 0.85},    {"1_PA", 40},    {"2_MAG", 14.8},
                 {"2_RS", 10},      {"2_AR", 0.5},     {"2_PA", 35},    {"3_SKY", 100}};
    for (const auto &t : truth) {
        const Fitted f = card(model, t.key);
        EXPECT_LT(std::fabs(f.value - t.truth), 4 * f.error)
            << t.key << " = " << f.value << " +/- " << f.error;
    }
}

TEST(ExampleFit, TheQuickStartRowsOfTheReadmeAreWhatTheRunPrints)
{
    // The README shows the fit.log entry of "torvex fit.param" on the
    // example galaxy: its rows must be those of a run, to the last digit,
    // so that a change of the fit that moves them fails here rather than
    // leaving the README behind.
    const std::string readme = slurp(README_MD);
    const size_t start = readme.find("\n     sersic   :");
    ASSERT_NE(start, std::string::npos) << "no quick-start rows in " README_MD;
    std::vector<std::string> rows;
    std::istringstream block(readme.substr(start + 1));
    for (std::string line; std::getline(block, line) && line.rfind("    ", 0) == 0;)
        rows.push_back(line.substr(4)); // without the indentation of a code block
    ASSERT_GE(rows.size(), 5u);

    ScratchDir dir;
    for (const char *f : {"fit.param", "sersic_galaxy.fits"})
        spit(dir.file(f), slurp(std::string(EXAMPLES_DIR "/") + f));
    const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' fit.param");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The entry's lines, without the blanks that end some of them.
    std::vector<std::string> logged;
    std::istringstream log(slurp(dir.file("fit.log")));
    for (std::string line; std::getline(log, line);)
        logged.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    auto at = std::find(logged.begin(), logged.end(), rows[0]);
    ASSERT_NE(at, logged.end()) << rows[0] << "\n" << slurp(dir.file("fit.log"));
    for (const std::string &row : rows) {
        ASSERT_NE(at, logged.end()) << row;
        EXPECT_EQ(*at++, row);
    }
}

TEST(ExampleFit, ConstraintsNeitherFreezeTheFitNorActOnOtherParameters)
{
    // The example galaxy (truth: x 32.6, magnitude 15, R_e 5, sky 100) from
    // the example's start (x 33, magnitude 15.5, R_e 7, sky 90).
    ScratchDir dir;
    spit(dir.file("sersic_galaxy.fits"), slurp(EXAMPLES_DIR "/sersic_galaxy.fits"));
    std::string param = slurp(EXAMPLES_DIR "/fit.param");
    param.replace(param.find("G) none"), 7, "G) cons");
    spit(dir.file("fit.param"), param);
    const char *no_such = "line 1 refused (the component type has no such parameter)";
    const struct {
        const char *line, *said, *key;
        double value;
    } cases[] = {
        // Names the sky does not have: refused, and the fit is free.
        {"2 y 1 to 2", no_such, nullptr, 0},
        {"2 mag 10 to 12", no_such, nullptr, 0},
        {"1-2 y -0.5 0.5", no_such, nullptr, 0},
        // Ranges that exclude the start: the fit starts at the nearest bound.
        {"2 sky 50 to 60", "the start value 90 is outside its", "2_SKY", 60},
        {"1 mag 10 to 12", "the start value 15.5 is outside its", "1_MAG", 12},
        {"1 re 8 to 10", "the start value 7 is outside its", "1_RE", 8},
    };
    for (const auto &c : cases) {
        spit(dir.file("cons"), std::string(c.line) + "\n");
        const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' fit.param");
        ASSERT_EQ(r.status, 0) << c.line << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.line << "\n" << r.out;
        EXPECT_EQ(r.out.find("No step of the fit"), std::string::npos) << c.line;
        Hdu model = read_hdu(dir.file("fitblock.fits"), 3);
        if (c.key) {
            EXPECT_NEAR(card(model, c.key).value, c.value, 1e-3) << c.line;
        } else {
            EXPECT_NEAR(std::stod(model.raw("CHI2NU")), 1, 0.1) << c.line;
            EXPECT_NEAR(card(model, "2_DSKYDY").value, 0, 0.01) << c.line;
        }
        // The galaxy has moved from its start towards its true centre.
        EXPECT_NEAR(card(model, "1_XCENT").value, 32.6, 0.2) << c.line;
    }
}

TEST(ExampleFit, AStartOutsideAPositionConstraintIsToldInImageCoordinates)
{
    // The fit region starts at (21, 21); the start (33, 30.5) and the
    // ranges are image coordinates, as the fit's result is.
    ScratchDir dir;
    spit(dir.file("sersic_galaxy.fits"), slurp(EXAMPLES_DIR "/sersic_galaxy.fits"));
    std::string param = slurp(EXAMPLES_DIR "/fit.param");
    param.replace(param.find("G) none"), 7, "G) cons");
    param.replace(param.find("H) 1    64   1    64"), 20, "H) 21 60 21 60");
    spit(dir.file("fit.param"), param);
    spit(dir.file("cons"), "1 x 34 to 50\n1 y 20 to 29\n");
    const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' fit.param");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *note : {"parameter 1: the start value 33 is outside its\n"
                             "   constraint; the fit starts from 34.",
                             "parameter 2: the start value 30.5 is outside its\n"
                             "   constraint; the fit starts from 29."})
        EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
    Hdu model = read_hdu(dir.file("fitblock.fits"), 3);
    EXPECT_NEAR(card(model, "1_XCENT").value, 34, 1e-3);
    EXPECT_NEAR(card(model, "1_YCENT").value, 29, 1e-3);
}

TEST(ExampleFit, DataPixelsThatAreNoFiniteNumbersAreLeftOutAndKeptAsRead)
{
    // Three sky pixels of the example galaxy made +inf, -inf and NaN leave
    // the fit as three NaN pixels do, to the last digit, with a line that
    // counts them; the output's data section holds them as read.
    ScratchDir dir;
    std::string param = slurp(EXAMPLES_DIR "/fit.param");
    spit(dir.file("fit.param"), param);
    struct Result {
        std::string out, chisq, ndof, sky;
    };
    auto fit_with = [&](std::vector<float> bad) {
        spit(dir.file("sersic_galaxy.fits"), slurp(EXAMPLES_DIR "/sersic_galaxy.fits"));
        fitsfile *f = nullptr;
        int st = 0;
        ffopen(&f, dir.file("sersic_galaxy.fits").c_str(), READWRITE, &st);
        for (size_t i = 0; i < bad.size(); i++) // pixels (5, 60), (6, 60), ...
            ffppr(f, TFLOAT, 59 * 64 + 5 + static_cast<long>(i), 1, &bad[i], &st);
        ffclos(f, &st);
        EXPECT_EQ(st, 0);
        const ProgramRun run = run_in(dir, "'" TORVEX_BIN "' fit.param");
        Result r;
        r.out = run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const Hdu model = read_hdu(dir.file("fitblock.fits"), 3);
        r.chisq = model.raw("CHISQ");
        r.ndof = model.raw("NDOF");
        r.sky = model.text("2_SKY");
        return r;
    };
    const char *three = "-- WARNING: 3 pixels of the fit region have a data value that is not a "
                        "finite\n   number (NaN, BLANK or an infinity); they are left out of the "
                        "fit.";
    const Result nan = fit_with({NAN, NAN, NAN});
    EXPECT_EQ(nan.ndof, std::to_string(64 * 64 - 10 - 3));
    EXPECT_NE(nan.out.find(three), std::string::npos) << nan.out;

    const Result inf = fit_with({INFINITY, -INFINITY, NAN});
    EXPECT_NE(inf.out.find(three), std::string::npos) << inf.out;
    EXPECT_EQ(inf.chisq, nan.chisq);
    EXPECT_EQ(inf.ndof, nan.ndof);
    EXPECT_EQ(inf.sky, nan.sky);
    const Hdu galaxy = read_hdu(dir.file("sersic_galaxy.fits"));
    const Hdu data = read_hdu(dir.file("fitblock.fits"), 2);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.at(5, 60), INFINITY);
    EXPECT_EQ(data.at(6, 60), -INFINITY);
    EXPECT_TRUE(std::isnan(data.at(7, 60)));
    EXPECT_EQ(data.at(8, 60), galaxy.at(8, 60));

    // A clean image says nothing of data pixels.
    const Result clean = fit_with({});
    EXPECT_EQ(clean.out.find("data value that is not"), std::string::npos) << clean.out;
}

TEST(ExampleFit, SigmaPixelsThatCannotWeighAreLeftOut)
{
    // The example galaxy with a sigma image of sqrt(data), a pixel or two of
    // which are bad: a pixel whose sigma is not a positive number with a
    // finite weight 1/sigma^2, or is more than 1e10 times below the median
    // sigma of the image, leaves the fit as one whose sigma is not a number
    // does, so the fit is that one's to the last digit.
    ScratchDir dir;
    spit(dir.file("sersic_galaxy.fits"), slurp(EXAMPLES_DIR "/sersic_galaxy.fits"));
    const Hdu galaxy = read_hdu(dir.file("sersic_galaxy.fits"));
    ASSERT_TRUE(galaxy.ok());
    std::string param = slurp(EXAMPLES_DIR "/fit.param");
    param.replace(param.find("C) none"), 7, "C) sigma.fits");
    spit(dir.file("fit.param"), param);
    auto good = [&](long x, long y) { return std::sqrt(static_cast<float>(galaxy.at(x, y))); };
    // The sigma of pixels (1, 1), (2, 1), ... on the sky (about 10), in the
    // corner where the sky's slopes weigh most, replaced by the given values.
    struct Result {
        std::string out, chisq, ndof, sky;
    };
    auto fit_with = [&](std::vector<float> bad) {
        write_image(dir.file("sigma.fits"), 64, 64, [&](long x, long y) {
            const long i = x - 1;
            return y == 1 && i < static_cast<long>(bad.size()) ? bad[i] : good(x, y);
        });
        const ProgramRun run = run_in(dir, "'" TORVEX_BIN "' fit.param");
        Result r;
        r.out = run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (run.status != 0)
            return r;
        const Hdu model = read_hdu(dir.file("fitblock.fits"), 3);
        r.chisq = model.raw("CHISQ");
        r.ndof = model.raw("NDOF");
        r.sky = model.text("2_SKY");
        return r;
    };
    const char *one =
        "-- WARNING: 1 pixel of the fit region has a sigma that cannot weigh it: not a\n"
        "   positive number whose weight 1/sigma^2 is finite, or more than 1e10 "
        "times\n   below the median sigma of the image; it is left out of the fit.";
    const Result nan = fit_with({NAN});
    EXPECT_EQ(nan.ndof, std::to_string(64 * 64 - 10 - 1));
    EXPECT_NE(nan.out.find(one), std::string::npos) << nan.out;

    // The smallest sigma of the rest of the image is about 10.
    const struct {
        const char *what;
        float value;
    } cases[] = {
        {"negative", -5},
        {"weight overflows", 1e-30f},
        {"weight denormal", 1e-20f},
        {"infinite", INFINITY},
        {"minus infinity", -INFINITY},
        // Weights that the fit's single-precision products cannot take:
        // chi^2 of the start would be infinite, or its curvature.
        {"1e20 times the weight of the rest", 1e-19f},
        {"weight 1e37", 3e-19f},
        {"curvature overflows", 5e-19f},
        {"curvature overflows too", 1e-18f},
        // Finite, but a single pixel would outweigh the image.
        {"weight 1e34", 1e-17f},
        {"just below 1e-10 of the median", 9e-10f},
    };
    for (const auto &c : cases) {
        const Result r = fit_with({c.value});
        EXPECT_NE(r.out.find(one), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.chisq, nan.chisq) << c.what;
        EXPECT_EQ(r.ndof, nan.ndof) << c.what;
        EXPECT_EQ(r.sky, nan.sky) << c.what;
    }

    // A zero (of either sign) is no bad pixel but a missing value: it takes
    // the image's smallest usable sigma and stays in the fit.  A negative
    // pixel beside it lends it no magnitude and leaves the fit, and so does
    // a tiny one.
    float smallest = INFINITY;
    for (long y = 1; y <= 64; y++)
        for (long x = 1; x <= 64; x++)
            if (y != 1 || x > 3)
                smallest = std::min(smallest, good(x, y));
    char low[128];
    snprintf(low, sizeof low, "-- WARNING: Sigma image has 0. values.  Set to a low value of %.2e.",
             smallest);
    const char *two = "-- WARNING: 2 pixels of the fit region have a sigma that cannot weigh them: "
                      "not a\n   positive number whose weight 1/sigma^2 is finite, or more than "
                      "1e10 times\n   below the median sigma of the image; they are left out of "
                      "the fit.";
    for (float zero : {0.0f, -0.0f}) {
        const Result r = fit_with({zero, -0.5f, 1e-12f});
        EXPECT_NE(r.out.find(low), std::string::npos) << low << "\n" << r.out;
        EXPECT_NE(r.out.find(two), std::string::npos) << r.out;
        EXPECT_EQ(r.ndof, std::to_string(64 * 64 - 10 - 2));
        EXPECT_NE(r.chisq, nan.chisq);
    }
    const Result r = fit_with({-5, 1e-30f});
    EXPECT_NE(r.out.find(two), std::string::npos) << r.out;
    EXPECT_EQ(r.ndof, std::to_string(64 * 64 - 10 - 2));
}

// ---- every profile type on a sky -----------------------------------------

// One component type: its true shape and radial profile (counts per pixel
// at the radius along the major axis, computed here from the profile's
// definition), the lines 3 to 7 of its block with start values away from
// the truth, and the true values of its own header cards.
struct ProfileCase {
    const char *type;
    truth::Ellipse shape;
    std::function<double(double)> profile;
    const char *start;
    std::vector<std::pair<const char *, double>> own;
};

double flux_of(double mag)
{
    return std::pow(10.0, (26 - mag) / 2.5);
}

// Zeropoint 26 and plate scale 0.1 x 0.1: 21 mag per pixel is one count.
double per_pixel(double mu)
{
    return std::pow(10.0, (mu - 21) / -2.5);
}

TEST(ProfileFit, EachTypeRecoversItsTruth)
{
    const double sigma_g = 5 / 2.35482;
    const double moffat_rd = 4 / (2 * std::sqrt(std::pow(2.0, 1 / 2.5) - 1));
    truth::Sersic devauc{24.2, 23.7, 16, 5, 4, 0.7, 25};
    devauc.prepare();
    const ProfileCase cases[] = {
        {"expdisk",
         {24.3, 23.6, 0.6, 30},
         [](double r) { return flux_of(16) / (2 * M_PI * 4 * 4 * 0.6) * std::exp(-r / 4); },
         "3) 16.4 1\n4) 5 1\n",
         {{"MAG", 16}, {"Rs", 4}}},
        {"gaussian",
         {23.8, 24.4, 0.7, -50},
         [=](double r) {
             return flux_of(16.5) / (2 * M_PI * sigma_g * sigma_g * 0.7) *
                    std::exp(-r * r / (2 * sigma_g * sigma_g));
         },
         "3) 16.9 1\n4) 6 1\n",
         {{"MAG", 16.5}, {"FWHM", 5}}},
        {"moffat",
         {24.6, 23.9, 0.8, 70},
         [=](double r) {
             return flux_of(16) * 1.5 / (M_PI * moffat_rd * moffat_rd * 0.8) *
                    std::pow(1 + r * r / (moffat_rd * moffat_rd), -2.5);
         },
         "3) 16.3 1\n4) 5 1\n5) 3.2 1\n",
         {{"MAG", 16}, {"FWHM", 4}, {"POW", 2.5}}},
        {"king",
         {24.1, 24.2, 0.75, 10},
         [](double r) {
             if (r >= 15)
                 return 0.0;
             const double w = 1 / std::sqrt(1 + r * r / 9) - 1 / std::sqrt(1 + 225 / 9.0);
             return per_pixel(13.5) * w * w;
         },
         "3) 13.8 1\n4) 3.5 1\n5) 13 1\n6) 2.3 1\n",
         {{"MU0", 13.5}, {"Rc", 3}, {"Rt", 15}, {"alpha", 2}}},
        {"nuker",
         {23.7, 24.3, 0.8, -20},
         [](double r) {
             // alpha 2, beta 3, gamma 0.5, Rb 5
             return std::pow(2.0, (3 - 0.5) / 2) * per_pixel(15.5) * std::pow(5 / r, 0.5) *
                    std::pow(1 + (r / 5) * (r / 5), (0.5 - 3) / 2);
         },
         "3) 15.8 1\n4) 6 1\n5) 2.5 1\n6) 2.6 1\n7) 0.7 1\n",
         {{"MU", 15.5}, {"Rb", 5}, {"alpha", 2}, {"beta", 3}, {"gamma", 0.5}}},
        {"devauc",
         {devauc.x0, devauc.y0, devauc.q, devauc.pa},
         [&](double r) { return devauc.of_radius(r, 26); },
         "3) 16.4 1\n4) 6 1\n",
         {{"MAG", 16}, {"Re", 5}}},
    };
    const long N = 48;
    const double sky = 50;
    unsigned seed = 7;
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.type);
        ScratchDir dir;
        // Pixel means: finely near the centre, where the profiles curve most.
        auto light = [&](long x, long y) {
            const int k = std::hypot(x - c.shape.x0, y - c.shape.y0) < 4 ? 40 : 6;
            return truth::pixel_mean(
                [&](double u, double v) { return c.profile(c.shape.radius(u, v)); }, x, y, k);
        };
        std::vector<double> model(N * N);
        for (long y = 1; y <= N; y++)
            for (long x = 1; x <= N; x++)
                model[(y - 1) * N + (x - 1)] = light(x, y);
        auto sigma_at = [&](long x, long y) {
            return std::sqrt(10 + (model[(y - 1) * N + (x - 1)] + sky) / 2);
        };
        std::mt19937 rng(seed++);
        std::normal_distribution<double> unit(0, 1);
        write_image(dir.file("data.fits"), N, N, [&](long x, long y) {
            return static_cast<float>(model[(y - 1) * N + (x - 1)] + sky +
                                      sigma_at(x, y) * unit(rng));
        });
        write_image(dir.file("sigma.fits"), N, N,
                    [&](long x, long y) { return static_cast<float>(sigma_at(x, y)); });

        char head[160], tail[96];
        snprintf(head, sizeof head, "0) %s\n1) %g %g 1 1\n", c.type, c.shape.x0 + 0.6,
                 c.shape.y0 - 0.5);
        snprintf(tail, sizeof tail, "8) %g 1\n9) %g 1\n10) 0 0\nZ) 0\n", c.shape.q + 0.1,
                 c.shape.pa + 10);
        Settings fit;
        fit.sigma = "sigma.fits";
        fit.x2 = fit.y2 = N;
        ProgramRun r = run_torvex(
            dir, param_file(fit, std::string(head) + c.start + tail + sky_component(45, 0, 0)));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Hdu h = read_hdu(dir.file("block.fits"), 3);
        EXPECT_NEAR(std::stod(h.raw("CHI2NU")), 1, 0.1);
        std::vector<std::pair<std::string, double>> want = {{"1_XCENT", c.shape.x0},
                                                            {"1_YCENT", c.shape.y0},
                                                            {"1_AR", c.shape.q},
                                                            {"1_PA", c.shape.pa},
                                                            {"2_SKY", sky}};
        for (const auto &o : c.own)
            want.emplace_back(std::string("1_") + o.first, o.second);
        // One fit of each type: within four of its uncertainties (a single
        // realisation, so not a test of their size; see Uncertainties).
        for (const auto &w : want) {
            Fitted f = card(h, w.first);
            EXPECT_GT(f.error, 0) << w.first;
            EXPECT_LT(std::fabs(f.value - w.second), 4 * f.error)
                << w.first << " = " << f.value << " +/- " << f.error << ", truth " << w.second;
        }
    }
}

// ---- how well the uncertainties describe the scatter ----------------------

// A parameter of a component and its true value.
struct Truth {
    const char *key;
    double value;
};

// The scatter of (fitted - true) / reported uncertainty of each parameter
// over runs fits of an N x N image: the truth (component lines, on a flat
// sky) rendered noiselessly by a create-only run, with seeded noise added,
// fitted from start (which includes the sky).  1 for a correct uncertainty.
std::vector<double> pull_scatter(const std::string &truth, const std::string &start, long N,
                                 double sky, const std::vector<Truth> &params, int runs)
{
    ScratchDir dir;
    Settings make;
    make.data = "none";
    make.x2 = make.y2 = static_cast<int>(N);
    make.create = 1;
    ProgramRun r = run_torvex(dir, param_file(make, truth));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (r.status != 0)
        return {};
    const Hdu galaxy = read_hdu(dir.file("block.fits"), 1);
    EXPECT_EQ(galaxy.nx, N);
    auto sigma_at = [&](long x, long y) { return std::sqrt(10 + (galaxy.at(x, y) + sky) / 2); };
    write_image(dir.file("sigma.fits"), N, N,
                [&](long x, long y) { return static_cast<float>(sigma_at(x, y)); });

    const size_t nparams = params.size();
    std::vector<std::vector<double>> pulls(nparams);
    Settings fit;
    fit.sigma = "sigma.fits";
    fit.x2 = fit.y2 = static_cast<int>(N);
    for (int i = 0; i < runs; i++) {
        std::mt19937 rng(1000 + i);
        std::normal_distribution<double> unit(0, 1);
        write_image(dir.file("data.fits"), N, N, [&](long x, long y) {
            return static_cast<float>(galaxy.at(x, y) + sky + sigma_at(x, y) * unit(rng));
        });
        r = run_torvex(dir, param_file(fit, start));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (r.status != 0)
            return {};
        Hdu model = read_hdu(dir.file("block.fits"), 3);
        for (size_t k = 0; k < nparams; k++) {
            Fitted f = card(model, params[k].key);
            EXPECT_GT(f.error, 0) << params[k].key;
            pulls[k].push_back((f.value - params[k].value) / f.error);
        }
    }
    std::vector<double> sd(nparams);
    for (size_t k = 0; k < nparams; k++) {
        double mean = 0, var = 0;
        for (double p : pulls[k])
            mean += p / runs;
        for (double p : pulls[k])
            var += (p - mean) * (p - mean) / (runs - 1);
        sd[k] = std::sqrt(var);
    }
    return sd;
}

TEST(Uncertainties, DescribeTheScatterOfRepeatedFits)
{
    // One Sersic galaxy on a sky, fitted in many noise realisations.
    const double x0 = 16.3, y0 = 15.6, mag = 17, re = 3.5, n = 1.5, q = 0.7, pa = 30;
    const double sky = 40;
    const std::vector<Truth> params = {
        {"1_XCENT", x0}, {"1_YCENT", y0}, {"1_MAG", mag}, {"1_RE", re},    {"1_N", n},
        {"1_AR", q},     {"1_PA", pa},    {"2_SKY", sky}, {"2_DSKYDX", 0}, {"2_DSKYDY", 0},
    };
    const std::string start =
        sersic_component(x0 + 0.1, y0 - 0.1, mag + 0.1, re * 1.05, n + 0.1, q + 0.03, pa + 3) +
        sky_component(sky - 1, 0, 0);
    std::vector<double> sd =
        pull_scatter(sersic_component(x0, y0, mag, re, n, q, pa), start, 32, sky, params, 40);
    for (size_t k = 0; k < sd.size(); k++) {
        EXPECT_GT(sd[k], 0.8) << params[k].key;
        EXPECT_LT(sd[k], 1.25) << params[k].key;
    }
}

// A de Vaucouleurs bulge (mag 15, R_e 3, q 0.85, PA 35) and an exponential
// disk (mag 16.5, R_s 10, q 0.5, PA 40) at (50.3, 49.6) on a sky of 100,
// 100 x 100 pixels, with the Poisson and read noise of a detector of GAIN 4
// and RDNOISE 5 (seeded) and their sigma image.
class BulgeAndDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        truth::Sersic bulge{50.3, 49.6, 15, 3, 4, 0.85, 35};
        truth::Sersic disk{50.3, 49.6, 16.5, 10 * truth::kappa(1), 1, 0.5, 40};
        bulge.prepare();
        disk.prepare();
        const double gain = 4, rdnoise = 5, sky = 100;
        std::vector<double> counts(100 * 100);
        for (long y = 1; y <= 100; y++)
            for (long x = 1; x <= 100; x++) {
                // Finer sampling where the bulge's cusp is steep.
                const double r = std::hypot(x - bulge.x0, y - bulge.y0);
                const int k = r < 4 ? 40 : r < 10 ? 12 : 4;
                counts[(y - 1) * 100 + x - 1] =
                    sky + bulge.pixel(x, y, 26, k) + disk.pixel(x, y, 26, k);
            }
        std::mt19937 gen(59);
        std::normal_distribution<double> read(0, rdnoise);
        write_image(dir.file("data.fits"), 100, 100,
                    [&](long x, long y) {
                        std::poisson_distribution<long> electrons(counts[(y - 1) * 100 + x - 1] *
                                                                  gain);
                        return (electrons(gen) + read(gen)) / gain;
                    },
                    {{"EXPTIME", "1"}, {"GAIN", "4"}, {"RDNOISE", "5"}});
        write_image(dir.file("sigma.fits"), 100, 100, [&](long x, long y) {
            return std::sqrt(counts[(y - 1) * 100 + x - 1] * gain + rdnoise * rdnoise) / gain;
        });
        s.sigma = "sigma.fits";
        s.x2 = s.y2 = 100;
        s.box = 100;
    }

    // The fit with every slot free, the bulge started at its truth and the
    // disk at R_s 8, q 0.6, PA 30 and the magnitude disk_mag.
    ProgramRun fit(double disk_mag) const
    {
        char disk[256];
        snprintf(disk, sizeof disk,
                 "0) expdisk\n1) 50.3 49.6 1 1\n3) %g 1\n4) 8 1\n8) 0.6 1\n9) 30 1\n10) 0 0\n"
                 "Z) 0\n",
                 disk_mag);
        const std::string bulge =
            "0) devauc\n1) 50.3 49.6 1 1\n3) 15 1\n4) 3 1\n8) 0.85 1\n9) 35 1\n10) 0 0\nZ) 0\n";
        return run_torvex(dir, param_file(s, bulge + disk + sky_component(100, 0, 0)));
    }

    Hdu fitted_model() const { return read_hdu(dir.file("block.fits"), 3); }

    ScratchDir dir;
    Settings s;
    const char *keys[14] = {"1_XCENT", "1_YCENT", "1_MAG",    "1_RE",    "1_AR",
                            "1_PA",    "2_MAG",   "2_RS",     "2_AR",    "2_PA",
                            "3_SKY",   "2_XCENT", "3_DSKYDX", "3_DSKYDY"};
};

TEST_F(BulgeAndDisk, ADiskStartedMagnitudesTooFaintReachesTheFitOfANearStart)
{
    // Started 4 and 5 magnitudes too faint, the disk's light changes chi^2
    // by less than 1, but the data hold it: scaling it alone to its best
    // brightness would lower chi^2 by thousands.  It is fitted, and the fit
    // reaches what the fit from near the truth reaches.
    ProgramRun near = fit(17.0);
    ASSERT_EQ(near.status, 0) << near.out << near.err;
    const Hdu h = fitted_model();
    EXPECT_EQ(h.text("FITEND"), "converged");
    const double chi2 = std::stod(h.raw("CHISQ"));
    std::map<std::string, Fitted> reached;
    for (const char *key : keys)
        reached[key] = card(h, key);
    // Near the truth, within a few of their uncertainties (the profiles of
    // the data are integrated here, independently of the program).
    EXPECT_LT(std::fabs(reached["1_MAG"].value - 15), 4 * reached["1_MAG"].error);
    EXPECT_LT(std::fabs(reached["2_MAG"].value - 16.5), 4 * reached["2_MAG"].error);
    EXPECT_LT(std::fabs(reached["2_RS"].value - 10), 4 * reached["2_RS"].error);

    for (double start : {20.5, 21.5}) {
        ProgramRun r = fit(start);
        ASSERT_EQ(r.status, 0) << start << r.out << r.err;
        EXPECT_EQ(r.out.find("lost in the noise"), std::string::npos) << start << r.out;
        const Hdu f = fitted_model();
        EXPECT_EQ(f.text("FITEND"), "converged") << start;
        EXPECT_NEAR(std::stod(f.raw("CHISQ")), chi2, 1) << start;
        for (const char *key : keys) {
            const Fitted a = card(f, key), &b = reached[key];
            EXPECT_LT(std::fabs(a.value - b.value), 0.2 * b.error)
                << start << " " << key << ": " << a.value << " against " << b.value;
            EXPECT_NEAR(a.error, b.error, 0.05 * b.error) << start << " " << key;
        }
    }
}

TEST_F(BulgeAndDisk, ARestartOfAConvergedFitEndsConverged)
{
    // The restart file of a converged fit starts at its minimum.  Where no
    // step lowers chi^2 from there, the best step that the gradient and the
    // curvature predict would gain nothing worth a step: the fit has
    // converged, it is not frozen.  (A restart may still find a gain far
    // below the countdown's and take it; the restart of that restart is
    // then tried, until one takes no step.)
    ProgramRun r = fit(17.0);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string chi2 = fitted_model().raw("CHISQ");
    bool still = false;
    for (int restart = 1; restart <= 4 && !still; restart++) {
        std::map<std::string, std::string> values;
        for (const char *key : keys)
            values[key] = fitted_model().text(key);
        char name[16];
        snprintf(name, sizeof name, "torvex.%02d", restart);
        r = test_common::run_in(dir, std::string("'" TORVEX_BIN "' ") + name);
        ASSERT_EQ(r.status, 0) << name << r.out << r.err;
        const Hdu again = fitted_model();
        EXPECT_EQ(again.text("FITEND"), "converged") << name;
        EXPECT_EQ(r.out.find("No step of the fit"), std::string::npos) << name << r.out;
        const std::string now = again.raw("CHISQ");
        // No step taken: the values and chi^2 are those it started from.
        still = now == chi2;
        for (const char *key : keys)
            still = still && again.text(key) == values[key];
        EXPECT_LE(std::stod(now), std::stod(chi2)) << name;
        chi2 = now;
        if (still) {
            const std::string log = slurp(dir.file("fit.log"));
            const size_t entry = log.rfind("Input image");
            EXPECT_NE(log.find(" Fit ended: converged\n", entry), std::string::npos) << log;
            EXPECT_EQ(log.find("No step of the fit", entry), std::string::npos) << log;
        }
    }
    EXPECT_TRUE(still) << "every restart took a step";
}

std::string nuker_component(double x, double y, double mu, double rb, double alpha, double beta,
                            double gamma, double q, double pa)
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "0) nuker\n1) %g %g 1 1\n3) %g 1\n4) %g 1\n5) %g 1\n6) %g 1\n7) %g 1\n8) %g 1\n"
             "9) %g 1\n10) 0 0\nZ) 0\n",
             x, y, mu, rb, alpha, beta, gamma, q, pa);
    return buf;
}

TEST(Uncertainties, NukerCentredOnAPixelCorner)
{
    // A bright Nuker whose centre lies on a pixel corner: its central
    // pixels are integrated, and the fit's steps and uncertainties come
    // from derivatives that must be those of that integration.
    const double x0 = 24.5, y0 = 23.5, mu = 12.5, rb = 5, al = 2, be = 3, ga = 0.5, q = 0.8,
                 pa = -20;
    const double sky = 40;
    const std::vector<Truth> params = {
        {"1_XCENT", x0}, {"1_YCENT", y0}, {"1_MU", mu}, {"1_Rb", rb}, {"1_alpha", al},
        {"1_beta", be},  {"1_gamma", ga}, {"1_AR", q},  {"1_PA", pa}, {"2_SKY", sky},
    };
    const std::string start = nuker_component(x0 + 0.1, y0 - 0.1, mu + 0.1, rb * 1.05, al + 0.1,
                                              be - 0.1, ga + 0.05, q + 0.03, pa + 3) +
                              sky_component(sky - 1, 0, 0);
    std::vector<double> sd = pull_scatter(nuker_component(x0, y0, mu, rb, al, be, ga, q, pa), start,
                                          48, sky, params, 60);
    for (size_t k = 0; k < sd.size(); k++) {
        EXPECT_GT(sd[k], 0.8) << params[k].key;
        EXPECT_LT(sd[k], 1.2) << params[k].key;
    }
}

} // namespace
