// Where a fit ends, and what it says there: at the bound of a constraint,
// at a limit that the fit's steps impose, below a Nuker gamma of 0, and
// after steps that brighten a component in flux.  Each image is a truth
// rendered by a create-only run, with the Poisson and read noise of a
// detector of GAIN 4 and RDNOISE 5 (seeded) and its sigma image.
#include "program_run.h"

#include "common/fits.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using test_common::Hdu;
using test_common::read_hdu;
using test_common::ScratchDir;
using test_common::slurp;
using test_common::write_image;

namespace {

std::string sky_line(double level)
{
    char buf[96];
    snprintf(buf, sizeof buf, "0) sky\n1) %g 1\n2) 0 1\n3) 0 1\nZ) 0\n", level);
    return buf;
}

// data.fits and sigma.fits of the truth (components, sky included) on an
// n x n image without a PSF.
void make_image(const ScratchDir &dir, int n, const std::string &truth, unsigned seed)
{
    Settings make;
    make.data = "none";
    make.x2 = make.y2 = n;
    make.box = n;
    make.create = 1;
    ProgramRun r = run_torvex(dir, param_file(make, truth));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Hdu m = read_hdu(dir.file("block.fits"), 1);
    ASSERT_EQ(m.nx, n);
    const double gain = 4, rdnoise = 5;
    std::mt19937 gen(seed);
    std::normal_distribution<double> read(0, rdnoise);
    write_image(
        dir.file("data.fits"), n, n,
        [&](long x, long y) {
            std::poisson_distribution<long> electrons(gain * std::max(0.0, double(m.at(x, y))));
            return (electrons(gen) + read(gen)) / gain;
        },
        {{"EXPTIME", "1"}, {"GAIN", "4"}, {"RDNOISE", "5"}});
    write_image(dir.file("sigma.fits"), n, n, [&](long x, long y) {
        return std::sqrt(gain * std::max(0.0, double(m.at(x, y))) + rdnoise * rdnoise) / gain;
    });
}

// The restart file that the last run wrote: the one of the highest number.
std::string last_restart(const ScratchDir &dir)
{
    std::string last;
    for (int k = 1; k <= 99; k++) {
        char name[16];
        snprintf(name, sizeof name, "torvex.%02d", k);
        if (access(dir.file(name).c_str(), F_OK) == 0)
            last = name;
    }
    return last;
}

Settings fit_settings(int n, const std::string &cons = "none")
{
    Settings s;
    s.sigma = "sigma.fits";
    s.x2 = s.y2 = n;
    s.box = n;
    s.cons = cons;
    return s;
}

// What a fit wrote: its end, chi^2 and the output's header.
struct Ended {
    ProgramRun run;
    std::string end;
    double chi2 = NAN;
};

Ended fit(const ScratchDir &dir, const Settings &s, const std::string &components)
{
    Ended e;
    e.run = run_torvex(dir, param_file(s, components));
    if (e.run.status != 0) {
        ADD_FAILURE() << e.run.out << e.run.err;
        return e;
    }
    const Hdu h = read_hdu(dir.file("block.fits"), 3);
    e.end = h.text("FITEND");
    e.chi2 = std::stod(h.raw("CHISQ"));
    return e;
}

std::string sersic(double x, double y, double mag, double re, double n, double q, double pa,
                   int mag_free = 1)
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "0) sersic\n1) %g %g 1 1\n3) %g %d\n4) %g 1\n5) %g 1\n8) %g 1\n9) %g 1\n10) 0 0\n"
             "Z) 0\n",
             x, y, mag, mag_free, re, n, q, pa);
    return buf;
}

// A Sersic galaxy of magnitude 15, R_e 5, n 2.5 on a sky of 100, 64 x 64.
class ConstrainedFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_image(dir, 64, sersic(32.4, 31.7, 15, 5, 2.5, 0.7, 30) + sky_line(100), 5);
    }
    // The fit from a start near the truth, with the constraint line given.
    Ended constrained(const std::string &line, const std::string &start = "")
    {
        test_common::spit(dir.file("c.cons"), line + "\n");
        return fit(dir, fit_settings(64, "c.cons"),
                   (start.empty() ? sersic(33.4, 30.7, 15.3, 5.5, 2, 0.6, 40) : start) +
                       sky_line(100));
    }
    ScratchDir dir;
};

TEST_F(ConstrainedFit, TheShapeIsFittedWithTheMagnitudeAtItsBound)
{
    // The galaxy is 2 magnitudes brighter than the range allows: the fit
    // ends with the magnitude at 17 and the rest fitted there, as low as the
    // fit with the magnitude fixed at 17 reaches.  (A brightening step that
    // the constraint took back held the rest at its start.)
    const Ended bound = constrained("1 mag 17 to 18");
    EXPECT_EQ(bound.end, "converged") << bound.run.out;
    const Hdu h = read_hdu(dir.file("block.fits"), 3);
    EXPECT_NEAR(card(h, "1_MAG").value, 17, 1e-4);
    EXPECT_GT(std::fabs(card(h, "1_RE").value - 5.5), 0.5);
    EXPECT_GT(std::fabs(card(h, "1_XCENT").value - 33.4), 0.5);

    const Ended fixed =
        fit(dir, fit_settings(64), sersic(33.4, 30.7, 17, 5.5, 2, 0.6, 40, 0) + sky_line(100));
    ASSERT_EQ(fixed.end, "converged");
    EXPECT_LE(bound.chi2, fixed.chi2 + 1) << bound.run.out;
}

TEST_F(ConstrainedFit, AFitAtAConstraintsBoundHasConverged)
{
    // At the bound the parameter is held when judging the end; the others
    // reach their minimum there, so that the restart file gains nothing
    // and starts where no step is worth taking.
    for (const char *line : {"1 re 3 to 4", "1 mag 15.5 to 16", "1 x -0.5 0.5"}) {
        SCOPED_TRACE(line);
        const Ended e = constrained(line);
        EXPECT_EQ(e.end, "converged") << e.run.out;
        EXPECT_EQ(e.run.out.find("stopped short"), std::string::npos) << e.run.out;
    }
    for (const char *line : {"1 re 3 to 4", "1 mag 15.5 to 16"}) {
        SCOPED_TRACE(line);
        const Ended e = constrained(line);
        ProgramRun again = test_common::run_in(dir, "'" TORVEX_BIN "' " + last_restart(dir));
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        const Hdu h = read_hdu(dir.file("block.fits"), 3);
        EXPECT_EQ(h.text("FITEND"), "converged") << again.out;
        EXPECT_GT(std::stod(h.raw("CHISQ")), e.chi2 - 1) << again.out;
    }
}

// A Nuker (mu_b 14 at the plate scale of 0.1, 19 a pixel; Rb 5, alpha 2,
// beta 3.5, gamma -0.4: its light falls towards the centre) on a sky of
// 100, 56 x 56.
std::string nuker(double gamma, double mu = 14, double rb = 5, double q = 0.85, double pa = 30)
{
    char buf[256];
    snprintf(buf, sizeof buf,
             "0) nuker\n1) 28.4 28.7 1 1\n3) %g 1\n4) %g 1\n5) 2 1\n6) 3.5 1\n7) %g 1\n"
             "8) %g 1\n9) %g 1\n10) 0 0\nZ) 0\n",
             mu, rb, gamma, q, pa);
    return buf;
}

TEST(NukerFit, AGammaBelowZeroIsFitted)
{
    ScratchDir dir;
    make_image(dir, 56, nuker(-0.4) + sky_line(100), 3);
    for (double start : {-1.5, -0.4, 0.5}) {
        SCOPED_TRACE(start);
        const Ended e = fit(dir, fit_settings(56), nuker(start, 14.2, 5.5, 0.8, 35) + sky_line(100));
        EXPECT_EQ(e.end, "converged") << e.run.out;
        const Hdu h = read_hdu(dir.file("block.fits"), 3);
        const Fitted gamma = card(h, "1_GAMMA");
        EXPECT_GT(gamma.error, 0);
        EXPECT_LT(std::fabs(gamma.value + 0.4), 4 * gamma.error) << e.run.out;
        EXPECT_NEAR(std::stod(h.raw("CHI2NU")), 1, 0.1);
    }
}

TEST(LimitFit, AParameterEndingAtALimitOfTheStepsIsNamed)
{
    // A Moffat fitted to a Gaussian star wants an infinite power law; the
    // steps keep it at 20 at most.  There it is named in a warning and in
    // fit.log, held (uncertainty 0), and the others keep theirs.
    ScratchDir dir;
    make_image(dir, 48,
               "0) gaussian\n1) 24.3 24.6 1 1\n3) 16 1\n4) 4 1\n8) 0.9 1\n9) 20 1\nZ) 0\n" +
                   sky_line(100),
               11);
    const Ended e = fit(dir, fit_settings(48),
                        "0) moffat\n1) 24 25 1 1\n3) 16.2 1\n4) 4.5 1\n5) 3 1\n8) 0.9 1\n"
                        "9) 20 1\nZ) 0\n" +
                            sky_line(100));
    EXPECT_EQ(e.end, "converged");
    const Hdu h = read_hdu(dir.file("block.fits"), 3);
    const Fitted power = card(h, "1_POW");
    EXPECT_FLOAT_EQ(power.value, 20);
    EXPECT_EQ(power.error, 0);
    EXPECT_GT(card(h, "1_FWHM").error, 0);
    EXPECT_NE(e.run.out.find("-- WARNING: Parameter 5 of component 1 (moffat) ended at 20, the "
                             "most that\n   torvex allows it"),
              std::string::npos)
        << e.run.out;
    const std::string log = slurp(dir.file("fit.log"));
    EXPECT_NE(log.find(" Component 1 (moffat) held at a limit that torvex imposes: parameter 5\n"
                       "   at 20.\n"),
              std::string::npos)
        << log;
}

// The printed values of a component after each iteration: the words of its
// lines, from the start values on.
std::vector<std::vector<double>> printed_values(const std::string &out, const std::string &type)
{
    std::vector<std::vector<double>> all;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, type.size() + 1, " " + type) != 0 || line.find(':') == std::string::npos)
            continue;
        std::string rest = line.substr(line.find(':') + 1);
        for (char &c : rest)
            if (c == '(' || c == ')' || c == ',')
                c = ' ';
        std::istringstream words(rest);
        std::vector<double> v;
        for (std::string w; words >> w;)
            v.push_back(w == "----" ? NAN : std::stod(w));
        all.push_back(v);
    }
    return all;
}

TEST(BrighteningFit, AStepThatMoreThanDoublesTheFluxHoldsTheRest)
{
    // A Gaussian started too faint by various amounts.  A step whose
    // Gauss-Newton change of the flux u is above 1 steps in flux by 1 + u
    // and holds the component's centre, size and shape; a smaller one is
    // taken along the magnitude scale, which multiplies the flux by e^u,
    // up to e.  So every step that multiplies its flux by more than e holds
    // the rest.
    ScratchDir dir;
    make_image(dir, 48,
               "0) gaussian\n1) 24.3 24.6 1 1\n3) 17 1\n4) 5 1\n8) 0.8 1\n9) 20 1\nZ) 0\n" +
                   sky_line(100),
               17);
    int held = 0;
    // (0.57 to 0.75 magnitudes too faint, the first step is along the
    // magnitude scale and overshoots to more than twice the flux.)
    for (double faint : {0.6, 0.65, 0.7, 0.75, 1.0, 2.0, 4.0}) {
        char start[160];
        snprintf(start, sizeof start,
                 "0) gaussian\n1) 25 24 1 1\n3) %g 1\n4) 6 1\n8) 0.7 1\n9) 30 1\nZ) 0\n",
                 17 + faint);
        const Ended e = fit(dir, fit_settings(48), start + sky_line(100));
        EXPECT_EQ(e.end, "converged") << faint;
        const auto v = printed_values(e.run.out, "gaussian");
        ASSERT_GT(v.size(), 2u) << e.run.out;
        for (size_t i = 1; i < v.size(); i++) {
            ASSERT_GE(v[i].size(), 8u);
            // x, y, mag, FWHM, ----, q, PA: flux ratio 10^(-0.4 dmag), of
            // magnitudes printed to 0.01.
            if (std::pow(10, -0.4 * (v[i][2] - v[i - 1][2])) <= std::exp(1) * 1.01)
                continue;
            held++;
            for (int k : {0, 1, 3, 5, 6})
                EXPECT_EQ(v[i][k], v[i - 1][k]) << faint << " iteration " << i << e.run.out;
        }
    }
    EXPECT_GE(held, 2);
}

} // namespace
