// The program end to end on fits whose steps the model could not be trusted
// for: starts too faint or far from the light, a negative start size, a
// free profile on pure sky, a model that changes by a jump, and components
// that end outside the image.  The images are rendered by the program
// itself (a Moffat PSF of FWHM 3, then the truth convolved with it) with
// the seeded noise of a detector of gain 4 and read noise 5, and the sigma
// image of the noiseless model.
#include "common/fits.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace test_common;

namespace {

std::string sersic(double x, double y, double mag, double re, double n, double q, double pa)
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "0) sersic\n1) %g %g 1 1\n3) %g 1\n4) %g 1\n5) %g 1\n8) %g 1\n9) %g 1\n10) 0 0\n"
             "Z) 0\n",
             x, y, mag, re, n, q, pa);
    return buf;
}

std::string moffat(double x, double y, double mag, double fwhm, double beta, int free = 1)
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "0) moffat\n1) %g %g %d %d\n3) %g %d\n4) %g %d\n5) %g %d\n8) 1 %d\n9) 0 %d\n"
             "10) 0 0\nZ) 0\n",
             x, y, free, free, mag, free, fwhm, free, beta, free, free, free);
    return buf;
}

std::string gaussian(double x, double y, double mag, double fwhm)
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "0) gaussian\n1) %g %g 1 1\n3) %g 1\n4) %g 1\n8) 1 1\n9) 0 1\n10) 0 0\nZ) 0\n", x, y,
             mag, fwhm);
    return buf;
}

const std::string sky = "0) sky\n1) 100 1\n2) 0 1\n3) 0 1\nZ) 0\n";

// The settings of an n x n image and region, with the PSF.
Settings region(int n, const char *mask = "none")
{
    Settings s;
    s.sigma = "sigma.fits";
    s.psf = "psf.fits";
    s.mask = mask;
    s.x2 = s.y2 = n;
    s.box = 60;
    return s;
}

// data.fits and sigma.fits of an n x n image of the components truth,
// convolved with psf.fits (a Moffat of FWHM 3 and power law 2.5, made
// first), with the noise of gain 4 and read noise 5 drawn from seed.
void make_image(const ScratchDir &dir, const std::string &truth, int n, unsigned seed)
{
    Settings psf;
    psf.data = "none";
    psf.x2 = psf.y2 = 31;
    psf.create = 1;
    ProgramRun r = run_torvex(dir, param_file(psf, moffat(16, 16, 10, 3, 2.5, 0)));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(rename(dir.file("block.fits").c_str(), dir.file("psf.fits").c_str()), 0);
    Settings make = region(n);
    make.data = "none";
    make.create = 1;
    r = run_torvex(dir, param_file(make, truth));
    ASSERT_EQ(r.status, 0) << r.out;
    const Hdu model = read_hdu(dir.file("block.fits"), 1);
    std::mt19937 rng(seed);
    std::normal_distribution<double> unit(0, 1);
    std::vector<float> data, sigma;
    for (long y = 1; y <= n; y++)
        for (long x = 1; x <= n; x++) {
            const double m = model.at(x, y);
            sigma.push_back(static_cast<float>(std::sqrt(std::max(0.0, m) * 4 + 25) / 4));
            data.push_back(static_cast<float>(m + sigma.back() * unit(rng)));
        }
    auto pixel = [n](const std::vector<float> &v) {
        return [&v, n](long x, long y) { return v[(y - 1) * n + (x - 1)]; };
    };
    write_image(dir.file("data.fits"), n, n, pixel(data),
                {{"EXPTIME", "1"}, {"GAIN", "4"}, {"RDNOISE", "5"}});
    write_image(dir.file("sigma.fits"), n, n, pixel(sigma));
}

// What a fit ended with.
struct Ending {
    int status = -1;
    std::string out, fitend, log;
    double chi2 = NAN;
};

Ending fit(const ScratchDir &dir, const Settings &s, const std::string &components)
{
    Ending e;
    const ProgramRun r = run_torvex(dir, param_file(s, components));
    e.status = r.status;
    e.out = r.out;
    if (r.status != 0)
        return e;
    const Hdu h = read_hdu(dir.file("block.fits"), 3);
    e.fitend = h.text("FITEND");
    e.chi2 = std::stod(h.raw("CHISQ"));
    const std::string log = slurp(dir.file("fit.log"));
    e.log = log.substr(log.rfind("Input image"));
    return e;
}

// The values of the first component's iteration lines: x, y, magnitude,
// size, and each line's own.
std::vector<std::vector<double>> iterations(const std::string &out)
{
    std::vector<std::vector<double>> lines;
    for (size_t at = out.find("\nIteration : "); at != std::string::npos;
         at = out.find("\nIteration : ", at + 1)) {
        const size_t line = out.find('\n', at + 1) + 1;
        std::vector<double> v(4, NAN);
        sscanf(out.c_str() + line, " %*s : ( %lf, %lf) %lf %lf", &v[0], &v[1], &v[2], &v[3]);
        lines.push_back(v);
    }
    return lines;
}

// Starts from which the earlier steps threw the galaxy away (its size to
// 0.01 in one step, its centre 1e5 pixels off in the next, or its index
// to nothing) and ended "converged" far above the fit of a start near the
// truth: each reaches that fit now, and no step takes the size beyond a
// factor of 2 or the centre farther than the size (2 pixels at least).
TEST(FitSteps, StartsThatThrewTheGalaxyAwayReachTheFitOfANearStart)
{
    const std::string faint = sersic(40.3, 39.7, 19.5, 4, 1.5, 0.7, 30) + sky;
    const std::string bright = sersic(50.2, 49.6, 17, 5, 2, 0.6, -20) + sky;
    const struct {
        const char *what;
        std::string truth;
        int n;
        unsigned seed;
        const char *mask;
        std::string start;
    } cases[] = {
        {"2 mag too faint, S/N 12", faint, 80, 3, "none",
         sersic(40, 40, 21.5, 5, 1.5, 0.7, 30) + sky},
        {"4 mag too faint, S/N 12", faint, 80, 2, "none",
         sersic(40, 40, 23.5, 5, 1.5, 0.7, 30) + sky},
        {"25 pixels off, beside a masked box", bright, 100, 12, "mask.txt",
         sersic(25, 50, 17, 5, 2, 0.6, -20) + sky},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        make_image(dir, c.truth, c.n, c.seed);
        std::ostringstream box;
        for (int x = 60; x <= 79; x++)
            for (int y = 20; y <= 39; y++)
                box << x << " " << y << "\n";
        spit(dir.file("mask.txt"), box.str());
        const Settings s = region(c.n, c.mask);
        const Ending near = fit(dir, s, c.truth);
        const Ending e = fit(dir, s, c.start);
        ASSERT_EQ(e.status, 0) << c.what << e.out;
        EXPECT_EQ(e.fitend, "converged") << c.what;
        EXPECT_LT(e.chi2, near.chi2 + 1) << c.what << e.out;
        std::vector<double> last{0, 0, 0, 5};
        for (const auto &v : iterations(e.out)) {
            // The printed values have two decimals.
            EXPECT_GE(v[3], last[3] / 2 - 0.006) << c.what << e.out;
            EXPECT_LE(v[3], last[3] * 2 + 0.006) << c.what << e.out;
            for (int i = 0; i < 2 && last[0] != 0; i++)
                EXPECT_LE(std::fabs(v[i] - last[i]), std::max(2.0, last[3]) + 0.011)
                    << c.what << e.out;
            last = v;
        }
    }
}

// A Moffat started with a FWHM of -3 renders as one of 3: it is fitted
// from 3, with a note, and reaches what a start at 3 reaches, where the
// first step set it to 0.01 and no step was ever accepted.
TEST(FitSteps, ANegativeStartSizeIsFittedFromItsAbsoluteValue)
{
    ScratchDir dir;
    const std::string truth = moffat(40.3, 39.8, 17, 4, 3) + sky;
    make_image(dir, truth, 80, 17);
    const Settings s = region(80);
    const Ending plus = fit(dir, s, moffat(40, 40, 17.3, 3, 3) + sky);
    const Ending minus = fit(dir, s, moffat(40, 40, 17.3, -3, 3) + sky);
    ASSERT_EQ(minus.status, 0) << minus.out;
    EXPECT_NE(minus.out.find("-- Component 1 (moffat), parameter 4: the start value -3 renders "
                             "as 3;\n   the fit starts from 3."),
              std::string::npos)
        << minus.out;
    EXPECT_EQ(minus.fitend, "converged");
    EXPECT_NEAR(minus.chi2, plus.chi2, 1e-3 * plus.chi2) << minus.out;
    EXPECT_LT(minus.chi2, plus.chi2 + 1);
}

// A free Sersic on pure sky, for a noise in which its index fell to 0.10
// and the next damped system could not be solved: the run ended with the
// numerical failure's status 100 and no output image.  A system that
// cannot be solved is a refused step; the fit goes on and writes its
// outputs.
TEST(FitSteps, AStepThatCannotBeSolvedIsRefusedNotTheEndOfTheRun)
{
    ScratchDir dir;
    make_image(dir, sky, 60, 114);
    const Ending e = fit(dir, region(60), sersic(30, 30, 21, 3, 1, 0.8, 10) + sky);
    ASSERT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(e.out.find("Singular"), std::string::npos) << e.out;
    EXPECT_EQ(e.out.find("Numerical Recipes"), std::string::npos) << e.out;
    EXPECT_TRUE(e.fitend == "converged" || e.fitend == "stalled") << e.fitend;
}

// A free component whose centre ends farther outside the image than its
// size (held there, its light lost in the noise) is named in a warning and
// in fit.log; one just beyond the edge, within its size, is not.
TEST(FitSteps, AComponentThatEndsOutsideTheImageIsNamed)
{
    ScratchDir dir;
    make_image(dir, sky, 60, 5);
    const Ending far = fit(dir, region(60), gaussian(-20, 40, 24, 3) + sky);
    ASSERT_EQ(far.status, 0) << far.out;
    EXPECT_NE(far.out.find("-- WARNING: Component 1 (gaussian) ended with its centre at (-20.00, "
                           "40.00), 21 pixels\n   outside the image, farther than its size "
                           "(3.00)"),
              std::string::npos)
        << far.out;
    EXPECT_NE(far.log.find(" Component 1 (gaussian) ended 21 pixels outside the image, farther "
                           "than its\n   size: not measured by the data.\n"),
              std::string::npos)
        << far.log;
    const Ending near = fit(dir, region(60), gaussian(62, 40, 24, 3) + sky);
    ASSERT_EQ(near.status, 0) << near.out;
    EXPECT_EQ(near.out.find("outside the image"), std::string::npos) << near.out;
    EXPECT_EQ(near.log.find("outside the image"), std::string::npos) << near.log;
}

} // namespace
