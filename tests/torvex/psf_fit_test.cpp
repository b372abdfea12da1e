// The program end to end with a PSF: fits of synthetic images made here
// (PSF-convolved Gaussian galaxy, point source) recover the truth within a
// few of their reported uncertainties; create-only runs with an oversampled
// PSF and a diffusion kernel; PSFs that cannot be used are refused.
#include "common/fits.h"
#include "common/program.h"
#include "profile_truth.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

using namespace test_common;

namespace {

struct RunResult {
    int status;
    std::string out; // standard output and error as they came
};

RunResult torvex(const ScratchDir &dir, const std::string &param)
{
    spit(dir.file("fit.param"), param);
    const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' fit.param 2>&1");
    return {r.status, r.out};
}

// The settings of a run over the region [from:to,from:to].
std::string settings(const char *psf_line, int os, int from, int to, int box, int create)
{
    Settings s;
    s.sigma = "sigma.fits";
    s.psf = psf_line;
    s.sampfac = os;
    s.x1 = s.y1 = from;
    s.x2 = s.y2 = to;
    s.box = box;
    s.create = create;
    return param_file(s, "");
}

// An n x n PSF image of a Gaussian of sigma s centred on pixel (c, c).
void write_gaussian_psf(const std::string &path, long n, double c, double s)
{
    write_image(path, n, n, [&](long x, long y) {
        return float(std::exp(-((x - c) * (x - c) + (y - c) * (y - c)) / (2 * s * s)));
    });
}

// Fraction of a unit Gaussian of width s centred on c inside pixel x.
double pixel_gauss(double x, double c, double s)
{
    const double k = 1 / (s * std::sqrt(2.0));
    return 0.5 * (std::erf((x + 0.5 - c) * k) - std::erf((x - 0.5 - c) * k));
}

#define EXPECT_RECOVERED(h, key, truth, nsig)                                                      \
    do {                                                                                           \
        Fitted f_ = card(h, key);                                                                  \
        EXPECT_GT(f_.error, 0) << key;                                                             \
        EXPECT_LT(std::fabs(f_.value - (truth)), (nsig)*f_.error)                                  \
            << key << " = " << f_.value << " +/- " << f_.error << ", truth " << (truth);           \
    } while (0)

// A Sersic of n = 0.5 is a Gaussian, so the truth convolved with a Gaussian
// PSF is a Gaussian again: covariance R diag(sa^2, (q sa)^2) R' + sp^2,
// integrated over each pixel here, plus sky and seeded noise.  write puts
// it in data.fits (90 x 90) with its sigma image sigma.fits; start is the
// fit of it from away from the truth, over [11:80,11:80] with a box of 50.
struct ConvolvedGaussianGalaxy {
    static constexpr double x0 = 45.3, y0 = 44.6, mag = 16, re = 4, q = 0.6, pa = 30, sky = 5;
    static constexpr double sp = 1.5, noise = 2;
    static constexpr const char *start = "0) sersic\n1) 46.0 44.0 1 1\n3) 16.5 1\n4) 5.0 1\n"
                                         "5) 0.8 1\n8) 0.7 1\n9) 20.0 1\n10) 0.0 0\nZ) 0\n"
                                         "0) sky\n1) 4.0 1\n2) 0.0 0\n3) 0.0 0\nZ) 0\n";

    static void write(const ScratchDir &dir)
    {
        const double sa = re / std::sqrt(2 * std::log(2.0)), sb = q * sa;
        const double t = pa * M_PI / 180;
        // Major axis along PA from +y towards -x.
        const double ux = -std::sin(t), uy = std::cos(t);
        const double cxx = sa * sa * ux * ux + sb * sb * uy * uy + sp * sp;
        const double cyy = sa * sa * uy * uy + sb * sb * ux * ux + sp * sp;
        const double cxy = (sa * sa - sb * sb) * ux * uy;
        const double det = cxx * cyy - cxy * cxy;
        const double flux = std::pow(10.0, (26 - mag) / 2.5);
        auto gal = [&](double x, double y) {
            const double dx = x - x0, dy = y - y0;
            const double r2 = (cyy * dx * dx - 2 * cxy * dx * dy + cxx * dy * dy) / det;
            return flux * std::exp(-0.5 * r2) / (2 * M_PI * std::sqrt(det));
        };
        std::mt19937 gen(11);
        std::normal_distribution<double> n01;
        write_image(dir.file("data.fits"), 90, 90,
                    [&](long x, long y) {
                        double s = 0;
                        const int k = 10;
                        for (int j = 0; j < k; j++)
                            for (int i = 0; i < k; i++)
                                s += gal(x - 0.5 + (i + 0.5) / k, y - 0.5 + (j + 0.5) / k);
                        return static_cast<float>(s / (k * k) + sky + noise * n01(gen));
                    },
                    {{"EXPTIME", "1"}});
        write_image(dir.file("sigma.fits"), 90, 90, [&](long, long) { return float(noise); });
    }
    // The fit with the PSF sampled os times finer than the data, from the
    // file psf_name.
    static RunResult fit(const ScratchDir &dir, int os, const char *psf_name = "psf.fits")
    {
        write_gaussian_psf(dir.file(psf_name), 32 * os, 16 * os + 1, sp * os);
        return torvex(dir, settings(psf_name, os, 11, 80, 50, 0) + start);
    }
};

TEST(PsfFit, APsfWithoutAConvolutionBoxIsNamedAsNotApplied)
{
    // Without an I line (or with I) 0 0) no component is convolved: the
    // warning says the PSF is not applied and how to give the box; a box
    // smaller than the PSF convolves only within it, and says so.
    using G = ConvolvedGaussianGalaxy;
    ScratchDir dir;
    G::write(dir);
    write_gaussian_psf(dir.file("psf.fits"), 32, 17, G::sp);
    const std::string no_box = "-- WARNING: No convolution box is given (I), so the PSF is not "
                               "applied: every\n   component but a point source is fitted "
                               "unconvolved.  Give the box with\n   \"I) x y\", at least the "
                               "PSF's 32 x 32 data pixels.\n";
    const std::string small = "-- WARNING: The convolution box (I) of 20 x 20 pixels is smaller "
                              "than the PSF,\n   32 x 32 data pixels";
    std::string without_i = settings("psf.fits", 1, 11, 80, 50, 1);
    without_i.erase(without_i.find("I) 50 50\n"), 9);
    const struct {
        std::string param;
        bool no_box, small;
    } cases[] = {
        {without_i + G::start, true, false},
        {settings("psf.fits", 1, 11, 80, 0, 1) + G::start, true, false},
        {settings("psf.fits", 1, 11, 80, 20, 1) + G::start, false, true},
        {settings("psf.fits", 1, 11, 80, 50, 1) + G::start, false, false},
    };
    for (const auto &c : cases) {
        const RunResult r = torvex(dir, c.param);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find(no_box) != std::string::npos, c.no_box) << r.out;
        EXPECT_EQ(r.out.find(small) != std::string::npos, c.small) << r.out;
        EXPECT_EQ(r.out.find("exceeds the convolution box"), std::string::npos) << r.out;
    }
}

TEST(PsfFit, ConvolvedSersicIsRecovered)
{
    using G = ConvolvedGaussianGalaxy;
    ScratchDir dir;
    G::write(dir);
    // A PSF file whose name only begins with the word none is a PSF.
    RunResult r = G::fit(dir, 1, "none.fits");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.out.find("No convolution"), std::string::npos) << r.out;
    Hdu h = read_hdu(dir.file("block.fits"), 3); // after the empty primary and the data
    ASSERT_EQ(h.text("OBJECT"), "model");
    EXPECT_RECOVERED(h, "1_XCENT", G::x0, 4);
    EXPECT_RECOVERED(h, "1_YCENT", G::y0, 4);
    EXPECT_RECOVERED(h, "1_MAG", G::mag, 4);
    EXPECT_RECOVERED(h, "1_Re", G::re, 4);
    EXPECT_RECOVERED(h, "1_n", 0.5, 4);
    EXPECT_RECOVERED(h, "1_AR", G::q, 4);
    EXPECT_RECOVERED(h, "1_PA", G::pa, 4);
    EXPECT_RECOVERED(h, "2_SKY", G::sky, 4);
}

TEST(PsfFit, OversampledPsfFitsAsOneAtDataResolution)
{
    // The same fit with the same PSF sampled E = 2, 3, 4 times finer than
    // the data: about as many iterations as at E = 1, and the same answer.
    using G = ConvolvedGaussianGalaxy;
    ScratchDir dir;
    G::write(dir);
    struct Fit {
        int iterations = 0;
        double chi2 = 0;
        std::map<std::string, Fitted> par;
    };
    const char *keys[] = {"1_XCENT", "1_YCENT", "1_MAG", "1_Re", "1_n", "1_AR", "1_PA", "2_SKY"};
    auto fit = [&](int os) {
        RunResult r = G::fit(dir, os);
        EXPECT_EQ(r.status, 0) << r.out;
        Fit f;
        for (size_t at = r.out.find("Iteration :"); at != std::string::npos;
             at = r.out.find("Iteration :", at + 1))
            f.iterations++;
        Hdu h = read_hdu(dir.file("block.fits"), 3);
        f.chi2 = std::stod(h.text("CHISQ"));
        for (const char *k : keys)
            f.par[k] = card(h, k);
        return f;
    };
    const Fit ref = fit(1);
    ASSERT_GT(ref.iterations, 5);
    ASSERT_LT(ref.iterations, 30);
    for (int os = 2; os <= 4; os++) {
        const Fit f = fit(os);
        EXPECT_LE(f.iterations, ref.iterations + 5) << "E = " << os;
        EXPECT_NEAR(f.chi2, ref.chi2, 1e-3 * ref.chi2) << "E = " << os;
        for (const char *k : keys)
            EXPECT_NEAR(f.par.at(k).value, ref.par.at(k).value, 0.5 * ref.par.at(k).error)
                << k << ", E = " << os;
    }
}

TEST(PsfFit, PointSourcePositionAndFlux)
{
    // A star is the PSF (a pixel-integrated Gaussian) scaled and placed at
    // a sub-pixel position, on a sky with seeded noise.
    ScratchDir dir;
    const double x0 = 30.37, y0 = 29.72, mag = 18, sky = 3, s = 1.4, noise = 1;
    const double flux = std::pow(10.0, (26 - mag) / 2.5);
    std::mt19937 gen(12);
    std::normal_distribution<double> n01;
    write_image(dir.file("data.fits"), 60, 60,
                [&](long x, long y) {
                    return float(flux * pixel_gauss(x, x0, s) * pixel_gauss(y, y0, s) + sky +
                                 noise * n01(gen));
                },
                {{"EXPTIME", "1"}});
    write_image(dir.file("sigma.fits"), 60, 60, [&](long, long) { return float(noise); });
    write_image(dir.file("psf.fits"), 32, 32, [&](long x, long y) {
        return float(pixel_gauss(x, 17, s) * pixel_gauss(y, 17, s));
    });
    const std::string comps = "0) psf\n1) 30.0 30.0 1 1\n3) 18.5 1\nZ) 0\n"
                              "0) sky\n1) 2.0 1\n2) 0.0 0\n3) 0.0 0\nZ) 0\n";
    RunResult r = torvex(dir, settings("psf.fits", 1, 1, 60, 30, 0) + comps);
    ASSERT_EQ(r.status, 0) << r.out;
    Hdu h = read_hdu(dir.file("block.fits"), 3);
    ASSERT_EQ(h.text("OBJECT"), "model");
    EXPECT_RECOVERED(h, "1_XCENT", x0, 4);
    EXPECT_RECOVERED(h, "1_YCENT", y0, 4);
    EXPECT_RECOVERED(h, "2_SKY", sky, 4);
    EXPECT_LT(std::fabs(card(h, "1_XCENT").value - x0), 0.02);
    // The moved PSF is scaled to the star's whole flux wherever it lies: no
    // bias beyond the noise (0.004 mag here) at this fraction of a pixel.
    EXPECT_RECOVERED(h, "1_MAG", mag, 3);
    EXPECT_NEAR(card(h, "1_MAG").value, mag, 0.005);
}

TEST(PsfFit, APsfOfAnyScaleIsOnlyItsShape)
{
    // The galaxy of ConvolvedGaussianGalaxy fitted with its PSF at a peak of
    // 1, and with the same PSF scaled to a peak of 1e38, whose pixels sum
    // past the largest float: the same fit.  So for a flat 5 x 5 PSF of 1
    // and of 3e38, whose model jumps where the centre crosses a half pixel
    // (chi^2 by some 600 at x = 45.5): the fit stops at the jump, every
    // step refused while the curvature on its side predicts a large gain,
    // and says that it has stalled there, not converged.
    using G = ConvolvedGaussianGalaxy;
    ScratchDir dir;
    G::write(dir);
    const char *keys[] = {"1_XCENT", "1_YCENT", "1_MAG", "1_Re", "1_n", "1_AR", "1_PA", "2_SKY"};
    const double s = G::sp;
    const struct {
        long n;
        double peak;
        std::function<double(long, long)> shape;
        const char *end;
    } psfs[] = {
        {32, 1e38,
         [s](long x, long y) {
             return std::exp(-((x - 17.0) * (x - 17) + (y - 17.0) * (y - 17)) / (2 * s * s));
         },
         "converged"},
        {5, 3e38, [](long, long) { return 1.0; }, "stalled"},
    };
    for (const auto &p : psfs) {
        std::map<std::string, Fitted> at_one;
        std::string chi2;
        for (double peak : {1.0, p.peak}) {
            write_image(dir.file("psf.fits"), p.n, p.n,
                        [&](long x, long y) { return float(peak * p.shape(x, y)); });
            RunResult r = torvex(dir, settings("psf.fits", 1, 11, 80, 50, 0) + G::start);
            ASSERT_EQ(r.status, 0) << peak << r.out;
            const size_t warning = r.out.find("WARNING");
            const bool stalled = std::string(p.end) == "stalled";
            EXPECT_EQ(warning != std::string::npos, stalled) << peak << r.out;
            EXPECT_TRUE(!stalled ||
                        r.out.find("WARNING: The fit stopped short of a minimum") == warning)
                << r.out;
            const Hdu h = read_hdu(dir.file("block.fits"), 3);
            EXPECT_EQ(h.text("FITEND"), p.end) << peak;
            if (peak == 1) {
                chi2 = h.raw("CHISQ");
                for (const char *k : keys)
                    at_one[k] = card(h, k);
                continue;
            }
            EXPECT_NEAR(std::stod(h.raw("CHISQ")), std::stod(chi2), 1e-6 * std::stod(chi2)) << peak;
            for (const char *k : keys) {
                const Fitted f = card(h, k);
                EXPECT_NEAR(f.value, at_one[k].value, 0.01 * at_one[k].error) << k << " " << peak;
                EXPECT_NEAR(f.error, at_one[k].error, 0.01 * at_one[k].error) << k << " " << peak;
            }
        }
    }
}

TEST(PsfFit, AOneCountMoffatOnAStarFreezesNeitherTheStarNorTheSky)
{
    // A star of 3981 counts on a sky of 30, its sigma made from GAIN and
    // RDNOISE, fitted with a Moffat of about one count at the star's
    // place: that Moffat changes chi^2 by far less than 1.  With its
    // brightness free the data hold light for it (the star's), so it is
    // fitted beside the star; the fit converges to a chi^2 no higher than
    // without it, and the sky to what it is without it.  With its
    // brightness fixed at one count, its light is lost in the noise: its
    // free parameters are held where they start, named in a warning, and
    // the star and the sky reach what the same fit reaches without it.
    ScratchDir dir;
    const double x0 = 41, y0 = 41, mag = 17, sky = 30, s = 3 / 2.354820045;
    const double flux = std::pow(10.0, (26 - mag) / 2.5);
    std::mt19937 gen(52);
    std::normal_distribution<double> n01;
    write_image(dir.file("data.fits"), 80, 80,
                [&](long x, long y) {
                    const double m = sky + flux * pixel_gauss(x, x0, s) * pixel_gauss(y, y0, s);
                    return float(m + std::sqrt(m * 3 + 9) / 3 * n01(gen));
                },
                {{"EXPTIME", "1"}, {"GAIN", "3"}, {"RDNOISE", "3"}});
    write_image(dir.file("psf.fits"), 25, 25, [&](long x, long y) {
        return float(pixel_gauss(x, 13, s) * pixel_gauss(y, 13, s));
    });
    Settings set;
    set.psf = "psf.fits";
    set.x2 = set.y2 = 80;
    const std::string star = "0) psf\n1) 42 40 1 1\n3) 16.5 1\nZ) 0\n";
    const std::string plane = "0) sky\n1) 25 1\n2) 0 1\n3) 0 1\nZ) 0\n";
    auto moffat = [](const char *mag_line) {
        return std::string("0) moffat\n1) 42 40 1 1\n") + mag_line +
               "4) 3 1\n5) 2.5 1\n8) 1 1\n9) 0 1\n10) 0 0\nZ) 0\n";
    };

    ProgramRun alone = run_torvex(dir, param_file(set, star + plane));
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    const Hdu alone_fit = read_hdu(dir.file("block.fits"), 3);
    EXPECT_RECOVERED(alone_fit, "1_XCENT", x0, 4);
    EXPECT_RECOVERED(alone_fit, "1_MAG", mag, 4);
    const double alone_chi2 = std::stod(alone_fit.raw("CHISQ"));
    // The star's and the sky's cards with the Moffat as component 2, and
    // their values without it.
    const char *keys[][2] = {{"1_XCENT", "1_XCENT"},   {"1_YCENT", "1_YCENT"},
                             {"1_MAG", "1_MAG"},       {"3_SKY", "2_SKY"},
                             {"3_DSKYDX", "2_DSKYDX"}, {"3_DSKYDY", "2_DSKYDY"}};
    std::vector<Fitted> without;
    for (const auto &key : keys)
        without.push_back(card(alone_fit, key[1]));

    for (const char *mag_line : {"3) 26 1\n", "3) 28 1\n", "3) 30 1\n"}) {
        ProgramRun r = run_torvex(dir, param_file(set, star + moffat(mag_line) + plane));
        ASSERT_EQ(r.status, 0) << mag_line << r.out << r.err;
        // Where the star, started too bright, covers the light at the
        // start, the Moffat is held there, and fitted once the star has
        // taken its brightness.
        EXPECT_EQ(r.out.find("lost in the noise") != std::string::npos,
                  r.out.find("-- Component 2 (moffat) is no longer lost in the noise") !=
                      std::string::npos)
            << mag_line << r.out;
        EXPECT_EQ(r.out.find("No step of the fit"), std::string::npos) << mag_line << r.out;
        const std::string log = slurp(dir.file("fit.log"));
        EXPECT_EQ(log.find("held, not fitted", log.rfind("Input image")), std::string::npos)
            << mag_line << log;
        const Hdu with = read_hdu(dir.file("block.fits"), 3);
        EXPECT_EQ(with.text("FITEND"), "converged") << mag_line;
        EXPECT_LE(std::stod(with.raw("CHISQ")), alone_chi2) << mag_line;
        const Fitted level = card(with, "3_SKY");
        EXPECT_LT(std::fabs(level.value - without[3].value), 0.5 * without[3].error) << mag_line;
        const Fitted m = card(with, "2_MAG");
        EXPECT_LT(m.value, 24) << mag_line; // it took light
        EXPECT_GT(m.error, 0) << mag_line;
    }

    ProgramRun r = run_torvex(dir, param_file(set, star + moffat("3) 26 0\n") + plane));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const char *slots = "1, 2, 4, 5, 8, 9";
    EXPECT_NE(r.out.find("-- WARNING: The light of component 2 (moffat) is lost in the noise: it "
                         "changes\n   Chi^2 by "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("parameters\n   ") + slots + ", which are held"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Start it brighter"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No step of the fit"), std::string::npos) << r.out;
    const Hdu with = read_hdu(dir.file("block.fits"), 3);
    // Within a tenth of their uncertainties of the fit without it.
    for (size_t i = 0; i < without.size(); i++) {
        const Fitted a = card(with, keys[i][0]), &b = without[i];
        // The uncertainties too: the held Moffat shares nothing.
        EXPECT_NEAR(a.error, b.error, 0.05 * b.error) << keys[i][0];
        EXPECT_LT(std::fabs(a.value - b.value), 0.1 * b.error)
            << keys[i][0] << " " << a.value << " against " << b.value;
    }
    EXPECT_EQ(with.text("2_XCENT"), "42.0000 +/- 0.0000");
    EXPECT_EQ(with.text("2_FWHM"), "3.0000 +/- 0.0000");
    // The log's entry says that these values are not fitted ones.
    const std::string log = slurp(dir.file("fit.log"));
    const std::string entry = log.substr(log.rfind("Input image"));
    EXPECT_NE(entry.find(std::string(" Component 2 (moffat) held, not fitted: parameters ") +
                         slots + "\n   (its light is lost in the noise).\n"),
              std::string::npos)
        << entry;
}

TEST(PsfFit, StarsStartedMagnitudesTooFaintReachTheFitOfANearStart)
{
    // A Sersic galaxy (mag 15.5) on a sky of 100, 100 x 100 pixels with the
    // Poisson and read noise of GAIN 4 and RDNOISE 5 and their sigma image,
    // and three stars: one of S/N 20 (mag 19) and one of S/N 3.5 (mag 21)
    // on its outskirts, and one of S/N 7.5 (mag 20) near its centre.
    ScratchDir dir;
    truth::Sersic galaxy{50.3, 49.6, 15.5, 8, 1.5, 0.6, 30};
    galaxy.prepare();
    const double stars[3][3] = {{66, 38, 19}, {62, 57, 21}, {54, 52, 20}};
    const double s = 1.5, gain = 4, rdnoise = 5;
    std::vector<double> counts(100 * 100);
    for (long y = 1; y <= 100; y++)
        for (long x = 1; x <= 100; x++) {
            const double r = std::hypot(x - galaxy.x0, y - galaxy.y0);
            double c = 100 + galaxy.pixel(x, y, 26, r < 4 ? 40 : r < 10 ? 12 : 4);
            for (const auto &st : stars)
                c += std::pow(10.0, (26 - st[2]) / 2.5) * pixel_gauss(x, st[0], s) *
                     pixel_gauss(y, st[1], s);
            counts[(y - 1) * 100 + x - 1] = c;
        }
    std::mt19937 gen(7);
    std::normal_distribution<double> read(0, rdnoise);
    write_image(dir.file("data.fits"), 100, 100,
                [&](long x, long y) {
                    std::poisson_distribution<long> e(counts[(y - 1) * 100 + x - 1] * gain);
                    return (e(gen) + read(gen)) / gain;
                },
                {{"EXPTIME", "1"}, {"GAIN", "4"}, {"RDNOISE", "5"}});
    write_image(dir.file("sigma.fits"), 100, 100, [&](long x, long y) {
        return std::sqrt(counts[(y - 1) * 100 + x - 1] * gain + rdnoise * rdnoise) / gain;
    });
    write_image(dir.file("psf.fits"), 32, 32, [&](long x, long y) {
        return float(pixel_gauss(x, 17, s) * pixel_gauss(y, 17, s));
    });
    Settings set;
    set.sigma = "sigma.fits";
    set.psf = "psf.fits";
    set.x2 = set.y2 = 100;
    set.box = 60;
    // The galaxy at magnitude g, the stars at a, b, c, each a little off
    // its place.
    auto fit = [&](double g, double a, double b, double c) {
        char comps[1024];
        snprintf(comps, sizeof comps,
                 "0) sersic\n1) 50.5 49.5 1 1\n3) %g 1\n4) 7 1\n5) 2 1\n8) 0.65 1\n9) 25 1\n"
                 "10) 0 0\nZ) 0\n"
                 "0) psf\n1) 66.3 37.8 1 1\n3) %g 1\nZ) 0\n"
                 "0) psf\n1) 62.4 56.7 1 1\n3) %g 1\nZ) 0\n"
                 "0) psf\n1) 54.4 52.3 1 1\n3) %g 1\nZ) 0\n"
                 "0) sky\n1) 100 1\n2) 0 1\n3) 0 1\nZ) 0\n",
                 g, a, b, c);
        return run_torvex(dir, param_file(set, comps));
    };
    const char *keys[] = {"1_XCENT", "1_MAG",   "1_RE",    "1_N",     "1_AR",
                          "2_MAG",   "3_MAG",   "4_MAG",   "2_XCENT", "3_XCENT",
                          "3_YCENT", "4_XCENT", "4_YCENT", "5_SKY"};

    ProgramRun near = fit(15.7, 19.2, 21.2, 20.2);
    ASSERT_EQ(near.status, 0) << near.out << near.err;
    const Hdu h = read_hdu(dir.file("block.fits"), 3);
    const double chi2 = std::stod(h.raw("CHISQ"));
    std::map<std::string, Fitted> reached;
    for (const char *key : keys)
        reached[key] = card(h, key);
    for (int i = 0; i < 3; i++) {
        const Fitted m = reached[std::to_string(i + 2) + "_MAG"];
        EXPECT_LT(std::fabs(m.value - stars[i][2]), 4 * m.error) << "star " << i + 2;
    }

    const struct {
        double g, a, b, c;
        bool held; // stars 3 and 4 are held at the start, then fitted again
    } starts[] = {
        {15.7, 24, 25, 25, false},
        // The galaxy started a magnitude too bright covers the light of
        // the faint stars, started 5 and 9 magnitudes too faint: at the
        // start the data hold none for them.  Once the galaxy has taken its
        // brightness they do, and the stars are fitted.
        {14.5, 24, 26, 29, true},
    };
    for (const auto &st : starts) {
        ProgramRun r = fit(st.g, st.a, st.b, st.c);
        ASSERT_EQ(r.status, 0) << st.g << r.out << r.err;
        for (int c : {3, 4}) {
            const std::string lost = "-- WARNING: The light of component " + std::to_string(c) +
                                     " (psf) is lost in the noise";
            const std::string again = "-- Component " + std::to_string(c) +
                                      " (psf) is no longer lost in the noise: its parameters are\n"
                                      "   fitted again.\n";
            EXPECT_EQ(r.out.find(lost) != std::string::npos, st.held) << c << r.out;
            EXPECT_EQ(r.out.find(again) != std::string::npos, st.held) << c << r.out;
        }
        const Hdu f = read_hdu(dir.file("block.fits"), 3);
        EXPECT_EQ(f.text("FITEND"), "converged") << st.g;
        EXPECT_NEAR(std::stod(f.raw("CHISQ")), chi2, 1) << st.g;
        for (const char *key : keys) {
            const Fitted a = card(f, key), &b = reached[key];
            EXPECT_LT(std::fabs(a.value - b.value), 0.25 * b.error)
                << st.g << " " << key << ": " << a.value << " against " << b.value;
        }
        const std::string log = slurp(dir.file("fit.log"));
        EXPECT_EQ(log.find("held, not fitted", log.rfind("Input image")), std::string::npos);
    }
}

TEST(PsfRun, OversampledPsfWithDiffusionKernel)
{
    // os = 2 and a 3 x 3 kernel: the rendered star keeps its light and its
    // place, and the kernel is used.
    ScratchDir dir;
    write_gaussian_psf(dir.file("psf.fits"), 40, 21, 3);
    spit(dir.file("kernel.txt"), "0.02 0.08 0.02\n0.08\t0.60 0.08\n0.02 0.08 0.02\n");
    const std::string comps = "0) psf\n1) 30.0 25.0 0 0\n3) 16.0 0\nZ) 0\n"
                              "0) sersic\n1) 12.0 40.0 0 0\n3) 17.0 0\n4) 3.0 0\n5) 1.0 0\n"
                              "8) 0.8 0\n9) 10.0 0\n10) 0.0 0\nZ) 0\n";
    RunResult r = torvex(dir, settings("psf.fits kernel.txt", 2, 1, 50, 30, 1) + comps);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("No CCD charge diffusion kernel"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("There is no PSF image"), std::string::npos);
    Hdu h = read_hdu(dir.file("block.fits"), 1);
    ASSERT_EQ(h.nx, 50);
    double total = 0, sx = 0, sy = 0, star = 0;
    for (long y = 1; y <= 50; y++)
        for (long x = 1; x <= 50; x++) {
            total += h.at(x, y);
            if (std::hypot(x - 30.0, y - 25.0) < 8) {
                star += h.at(x, y);
                sx += x * h.at(x, y);
                sy += y * h.at(x, y);
            }
        }
    // 10^4 + 10^3.6 counts, a little lost past the region's edges.
    EXPECT_NEAR(total, 1e4 + std::pow(10.0, 3.6), 0.01 * total);
    EXPECT_NEAR(sx / star, 30, 0.05);
    EXPECT_NEAR(sy / star, 25, 0.05);
}

TEST(PsfRun, ARegionOneColumnOrOneRowWideIsConvolvedAsAWiderOne)
{
    // The box reaches half a PSF past the region, so the model of one
    // column or one row through a galaxy is that column or row of the model
    // of a wider region.
    ScratchDir dir;
    write_gaussian_psf(dir.file("psf.fits"), 32, 17, 1.5);
    const std::string galaxy = "0) sersic\n1) 45.3 44.6 0 0\n3) 16 0\n4) 4 0\n5) 1.5 0\n"
                               "8) 0.6 0\n9) 30 0\n10) 0 0\nZ) 0\n";
    // A model over the region [x1:x2,y1:y2], without data.
    const auto model = [&](int x1, int x2, int y1, int y2) {
        Settings s;
        s.data = "none";
        s.psf = "psf.fits";
        s.x1 = x1;
        s.x2 = x2;
        s.y1 = y1;
        s.y2 = y2;
        s.box = 40;
        s.create = 1;
        RunResult r = torvex(dir, param_file(s, galaxy));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("No convolution"), std::string::npos) << r.out;
        return read_hdu(dir.file("block.fits"), 1);
    };
    const Hdu wide = model(31, 60, 31, 60), column = model(45, 45, 31, 60),
              row = model(31, 60, 44, 44);
    ASSERT_EQ(column.nx, 1);
    ASSERT_EQ(column.ny, 30);
    ASSERT_EQ(row.nx, 30);
    ASSERT_EQ(row.ny, 1);
    for (long i = 1; i <= 30; i++) {
        EXPECT_NEAR(column.at(1, i), wide.at(15, i), 1e-4 * wide.at(15, 14)) << i;
        EXPECT_NEAR(row.at(i, 1), wide.at(i, 14), 1e-4 * wide.at(15, 14)) << i;
    }
}

TEST(PsfRun, AKernelValueBeyondAFloatIsNoKernel)
{
    // As for a value that is not a number: the run goes on without a
    // kernel, rather than ending with a chi^2 that is not a number.
    for (const char *value : {"1e39", "-1e39", "inf"}) {
        ScratchDir dir;
        write_gaussian_psf(dir.file("psf.fits"), 40, 21, 3);
        spit(dir.file("kernel.txt"),
             std::string("0.02 0.08 0.02\n0.08 ") + value + " 0.08\n0.02 0.08 0.02\n");
        const std::string comps = "0) psf\n1) 30.0 25.0 0 0\n3) 16.0 0\nZ) 0\n";
        RunResult r = torvex(dir, settings("psf.fits kernel.txt", 2, 1, 50, 30, 1) + comps);
        EXPECT_EQ(r.status, 0) << value << "\n" << r.out;
        EXPECT_NE(r.out.find("-- No CCD charge diffusion kernel applied."), std::string::npos)
            << value << "\n"
            << r.out;
    }
}

TEST(PsfRun, UnusablePsfEndsTheRun)
{
    struct {
        const char *what;
        long nx, ny;
        float (*pix)(long, long);
        const char *message;
    } cases[] = {
        {"sum 0", 8, 8, [](long x, long) { return x == 3   ? 1.0f
                                                  : x == 4 ? -1.0f
                                                           : 0.0f; },
         "sum to 0"},
        {"one row", 8, 1, [](long, long) { return 1.0f; }, "at least 2 x 2"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        write_image(dir.file("psf.fits"), c.nx, c.ny, c.pix);
        const std::string comps = "0) psf\n1) 10.0 10.0 1 1\n3) 16.0 1\nZ) 0\n";
        RunResult r = torvex(dir, settings("psf.fits", 1, 1, 20, 10, 1) + comps);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(std::ifstream(dir.file("block.fits")).good()) << c.what;
    }
}

TEST(PsfRun, BlankPixelOfAnIntegerPsfCountsAsZero)
{
    // A 16-bit PSF with one BLANK pixel in its wing renders a star exactly
    // as the same PSF in floats with 0 there.
    ScratchDir dir;
    auto gauss = [](long x, long y) {
        return 10000 * std::exp(-((x - 9.0) * (x - 9.0) + (y - 9.0) * (y - 9.0)) / 8.0);
    };
    auto blank = [](long x, long y) { return x == 10 && y == 7; };
    write_short_image(dir.file("psf16.fits"), 16, 16, gauss, blank);
    write_image(dir.file("psf32.fits"), 16, 16, [&](long x, long y) {
        return blank(x, y) ? 0.0f : static_cast<float>(std::lround(gauss(x, y)));
    });
    const std::string comps = "0) psf\n1) 12.3 10.6 0 0\n3) 16.0 0\nZ) 0\n";
    std::string param = settings("psf16.fits", 1, 1, 24, 20, 1) + comps;
    param.replace(param.find("A) data.fits"), 12, "A) none");
    RunResult r = torvex(dir, param);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("-- WARNING: 1 pixel of the PSF image equals its BLANK value and counts "
                         "as 0."),
              std::string::npos)
        << r.out;
    Hdu with_blank = read_hdu(dir.file("block.fits"), 1);
    param.replace(param.find("D) psf16.fits"), 13, "D) psf32.fits");
    r = torvex(dir, param);
    ASSERT_EQ(r.status, 0) << r.out;
    Hdu with_zero = read_hdu(dir.file("block.fits"), 1);
    ASSERT_EQ(with_blank.pix.size(), with_zero.pix.size());
    EXPECT_EQ(with_blank.pix, with_zero.pix);
    EXPECT_GT(with_blank.at(12, 11), 0);
}

TEST(PsfRun, PointSourcesWithoutAPsfAreNamedInOneWarning)
{
    ScratchDir dir;
    const std::string comps = "0) psf\n1) 10.0 10.0 0 0\n3) 16.0 0\nZ) 0\n"
                              "0) sky\n1) 1.0 0\n2) 0.0 0\n3) 0.0 0\nZ) 0\n"
                              "0) psf\n1) 5.0 15.0 0 0\n3) 17.0 0\nZ) 0\n";
    std::string param = settings("none", 1, 1, 20, 10, 1) + comps;
    param.replace(param.find("A) data.fits"), 12, "A) none");
    RunResult r = torvex(dir, param);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string warning =
        "-- WARNING: There is no PSF image, so the point sources (components 1, 3)\n"
        "   render as nothing.";
    const size_t at = r.out.find(warning);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos); // once
    // The model is the sky alone.
    Hdu h = read_hdu(dir.file("block.fits"), 1);
    for (long y = 1; y <= 20; y++)
        for (long x = 1; x <= 20; x++)
            ASSERT_EQ(h.at(x, y), 1.0f);
}

} // namespace
