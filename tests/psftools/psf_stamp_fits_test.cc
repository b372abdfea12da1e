// Moffat and Gaussian fits of star stamps made from known parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "psftools/psf.h"
#include "psftools/random.h"

using orv::MArray;
using orv::Range;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFitIt = 12345;

struct Moffat {
    double c, A, p, q, x0, y0, theta, beta, gx, gy;
    double at(double x, double y) const
    {
        const double dx = x - x0, dy = y - y0;
        const double u = dx * std::cos(theta) + dy * std::sin(theta),
                     v = dy * std::cos(theta) - dx * std::sin(theta);
        return c + gx * x + gy * y + A * std::pow(1 + (p * u) * (p * u) + (q * v) * (q * v), -beta);
    }
    double fwhm(double inverseWidth) const
    {
        return 2 * std::sqrt(std::pow(2.0, 1 / beta) - 1) / inverseWidth;
    }
};

struct Gauss {
    double c, A, p, q, x0, y0, theta;
    double at(double x, double y) const
    {
        const double dx = x - x0, dy = y - y0;
        const double u = dx * std::cos(theta) + dy * std::sin(theta),
                     v = dy * std::cos(theta) - dx * std::sin(theta);
        return c + A * std::exp(-(p * u * u + q * v * v));
    }
};

// A stamp of indices −h..h on both axes and its error stamp.
template <class T = double>
struct Stamp {
    MArray<T, 2> v, e;
    explicit Stamp(int h = 10) : v(Range(-h, h), Range(-h, h)), e(Range(-h, h), Range(-h, h)) {}
    template <class Model>
    Stamp(const Model &m, double err, int h = 10) : Stamp(h)
    {
        for (int i = -h; i <= h; ++i)
            for (int j = -h; j <= h; ++j)
                v(i, j) = static_cast<T>(m.at(i, j));
        e = static_cast<T>(err);
    }
};

// Everything fmoffat gives back.
struct Out {
    int status;
    double c, gx, gy, x, y, A, p, q, angle, beta, rms;
};

Out fitMoffat(const Stamp<> &s, double c, double gx, double gy, double blo, double bhi, double wlo,
              double whi, double x, double y, int verbose = 0)
{
    Out o{};
    o.c = c;
    o.gx = gx;
    o.gy = gy;
    o.x = x;
    o.y = y;
    o.A = o.p = o.q = o.angle = o.beta = o.rms = -77;
    o.status = psf::fmoffat(s.v, s.e, o.c, o.gx, o.gy, blo, bhi, wlo, whi, o.x, o.y, o.A, o.p, o.q,
                            o.angle, o.beta, o.rms, verbose);
    return o;
}

const Moffat kMoffat{20, 800, 0.4, 0.55, 0.3, -0.2, 0.3, 2.8, 0.5, -0.3};

} // namespace

TEST(StampFits, MoffatRecoversKnownParameters)
{
    const Stamp<> s(kMoffat, 1);
    // Position, fit and summary line in the stamp's indices.
    testing::internal::CaptureStdout();
    const Out o = fitMoffat(s, kFitIt, kFitIt, kFitIt, 1, 10, 0.5, 20, 0.4, -0.1, 3);
    const std::string line = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, o.status);
    const double tol = 1e-6;
    EXPECT_NEAR(kMoffat.c, o.c, tol);
    EXPECT_NEAR(kMoffat.gx, o.gx, tol);
    EXPECT_NEAR(kMoffat.gy, o.gy, tol);
    EXPECT_NEAR(kMoffat.A, o.A, 1e-4);
    EXPECT_NEAR(kMoffat.p, o.p, tol);
    EXPECT_NEAR(kMoffat.q, o.q, tol);
    EXPECT_NEAR(kMoffat.x0, o.x, tol);
    EXPECT_NEAR(kMoffat.y0, o.y, tol);
    EXPECT_NEAR(kMoffat.theta, o.angle, tol);
    EXPECT_NEAR(kMoffat.beta, o.beta, tol);
    EXPECT_NEAR(0, o.rms, 1e-5);

    // rms_dof, iterations, points, background at the centre, slopes,
    // amplitude, centre, the two FWHM, angle in degrees, beta.
    std::istringstream in(line);
    std::vector<double> col;
    for (double v; in >> v;)
        col.push_back(v);
    ASSERT_EQ(13u, col.size()) << line;
    EXPECT_EQ(12u * 13 + 1, line.size());
    EXPECT_EQ(348, col[2]); // pixels with d² <= 10·11 around (0.4, −0.1)
    EXPECT_NEAR(kMoffat.c + kMoffat.x0 * kMoffat.gx + kMoffat.y0 * kMoffat.gy, col[3], 0.006);
    EXPECT_NEAR(kMoffat.x0, col[7], 0.006);
    EXPECT_NEAR(kMoffat.y0, col[8], 0.006);
    EXPECT_NEAR(kMoffat.fwhm(kMoffat.p), col[9], 0.006);
    EXPECT_NEAR(kMoffat.fwhm(kMoffat.q), col[10], 0.006);
    EXPECT_NEAR(kMoffat.theta * 180 / kPi, col[11], 0.006);

    // The single-precision free function agrees to float accuracy.
    const Stamp<float> sf(kMoffat, 1);
    float c = kFitIt, gx = kFitIt, gy = kFitIt, x = 0.4f, y = -0.1f, A, p, q, angle, beta, rms;
    ASSERT_EQ(0,
              fmoffat(sf.v, sf.e, c, gx, gy, 1, 10, 0.5f, 20, x, y, A, p, q, angle, beta, rms, 0));
    EXPECT_NEAR(kMoffat.A, A, 0.05);
    EXPECT_NEAR(kMoffat.p, p, 1e-4);
    EXPECT_NEAR(kMoffat.x0, x, 1e-4);
    EXPECT_NEAR(kMoffat.theta, angle, 1e-4);
    // And so does the member for float stamps.
    double cd = kFitIt, gxd = kFitIt, gyd = kFitIt, xd = 0.4, yd = -0.1, Ad, pd, qd, angled, betad,
           rmsd;
    ASSERT_EQ(0, psf::fmoffat(sf.v, sf.e, cd, gxd, gyd, 1, 10, 0.5, 20, xd, yd, Ad, pd, qd, angled,
                              betad, rmsd, 0));
    EXPECT_NEAR(kMoffat.q, qd, 1e-4);
}

TEST(StampFits, MoffatAngleInNormalFormAndFixedParameters)
{
    // Turned by 100 degrees: the same ellipse as 10 degrees with the axes
    // exchanged. Background, slopes (0, not the marker) and beta held fixed.
    Moffat m = kMoffat;
    m.theta = 100 * kPi / 180;
    m.gx = m.gy = 0;
    const Stamp<> s(m, 1);
    const Out o = fitMoffat(s, 20, 0, 0, 2.8, 2.8, 0.5, 20, 0.4, -0.1);
    ASSERT_EQ(0, o.status);
    EXPECT_NEAR(10 * kPi / 180, o.angle, 1e-6);
    EXPECT_NEAR(m.q, o.p, 1e-6);
    EXPECT_NEAR(m.p, o.q, 1e-6);
    EXPECT_EQ(2.8, o.beta);
    EXPECT_EQ(20, o.c);
    EXPECT_EQ(0, o.gx);
}

TEST(StampFits, MoffatOnNoiseFitsToItsErrors)
{
    // Seeded noise of the stated errors; the background to be fitted starts
    // from the stamp, not from the marker.
    Moffat m = kMoffat;
    m.gx = m.gy = 0;
    m.A = 20000;
    Stamp<> s(m, 1);
    C_rangau noise(3);
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j) {
            s.e(i, j) = std::sqrt(s.v(i, j));
            s.v(i, j) += s.e(i, j) * noise.eval();
        }
    const Out o = fitMoffat(s, kFitIt, 0, 0, 1, 10, 0.5, 20, 0, 0);
    ASSERT_EQ(0, o.status);
    EXPECT_NEAR(1, o.rms, 0.15);
    EXPECT_NEAR(m.c, o.c, 3);
    EXPECT_NEAR(m.x0, o.x, 0.01);
    // Beta and the widths go together; the FWHM is what the data fix.
    Moffat fitted = m;
    fitted.beta = o.beta;
    EXPECT_NEAR(m.fwhm(m.p), fitted.fwhm(o.p), 0.03 * m.fwhm(m.p));
    EXPECT_NEAR(m.fwhm(m.q), fitted.fwhm(o.q), 0.03 * m.fwhm(m.q));
}

TEST(StampFits, MoffatStatusCodes)
{
    Moffat faint = kMoffat;
    faint.gx = faint.gy = 0;
    faint.c = 100;
    faint.A = 5;
    faint.x0 = 0.2;
    faint.y0 = 0.1;
    Moffat offCentre = faint;
    offCentre.x0 = 0.7;
    Moffat edge = kMoffat;
    edge.gx = edge.gy = 0;
    edge.x0 = 10.6;

    struct Case {
        const char *what;
        Stamp<> stamp;
        double c, blo, bhi, wlo, whi, x;
        int status;
    };
    Stamp<> nine(kMoffat, 1);
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j)
            if (std::abs(i) > 1 || std::abs(j) > 1)
                nine.v(i, j) = 0;
    Stamp<> insignificant(faint, 50);
    Stamp<> hollow(faint, 50);
    hollow.v(0, 0) = 0;
    Stamp<> hollowOff(offCentre, 50);
    hollowOff.v(0, 0) = 0;
    const Case cases[] = {
        {"nine usable pixels", nine, kFitIt, 2.8, 2.8, 0.5, 20, 0, -2},
        {"FWHM above the limits", Stamp<>(kMoffat, 1), kFitIt, 1, 10, 3, 20, 0, -3},
        {"beta above the limits", Stamp<>(kMoffat, 1), kFitIt, 1, 2, 0.5, 20, 0, -4},
        {"centre beyond the stamp", Stamp<>(edge, 1), kFitIt, 1, 10, 0.5, 20, 9, -5},
        {"amplitude below its error", insignificant, 100, 2.8, 2.8, 0.5, 20, 0, -6},
        {"amplitude below its error, no pixel under the centre", hollow, 100, 2.8, 2.8, 0.5, 20, 0,
         0},
        // The centre 0.7 lies in pixel 1, which is usable.
        {"amplitude below its error, centre in the next pixel", hollowOff, 100, 2.8, 2.8, 0.5, 20,
         0.6, -6},
        // Width limits so wide that the start width is near infinite: the
        // model hardly changes with it, the curvature matrix is singular
        // and the fit fails: no fit.
        {"no fit", Stamp<>(kMoffat, 1), kFitIt, 1, 10, 1e-60, 1e308, 0, -3},
    };
    for (const Case &c : cases) {
        const Out o =
            fitMoffat(c.stamp, c.c, kMoffat.gx * (c.c == 100 ? 0 : 1), c.c == 100 ? 0 : kMoffat.gy,
                      c.blo, c.bhi, c.wlo, c.whi, c.x, 0);
        EXPECT_EQ(c.status, o.status) << c.what;
        // The fit is given only on success, rms_dof always.
        if (c.status != 0) {
            EXPECT_EQ(c.x, o.x) << c.what;
            EXPECT_EQ(0, o.y) << c.what;
            EXPECT_EQ(-77, o.A) << c.what;
            EXPECT_EQ(c.c, o.c) << c.what;
        }
        EXPECT_NE(-77, o.rms) << c.what;
    }
}

TEST(StampFits, MoffatWithoutAStarIsNoFit)
{
    // Everything fitted. A flat stamp holds no star (its fit wandered off
    // the stamp, -5): -3; five usable pixels cannot fix ten parameters, and
    // the fitter is not asked to (it would refuse them with a line): -2.
    Stamp<> flat(10), five(kMoffat, 1);
    flat.v = 4.0;
    flat.e = 1.0;
    five.e = 0.0;
    for (int i = -2; i <= 2; ++i)
        five.e(i, 0) = 1.0;
    for (const Stamp<> *s : {&flat, &five}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const Out o = fitMoffat(*s, kFitIt, kFitIt, kFitIt, 1, 10, 0.5, 20, 0, 0);
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(s == &five ? -2 : -3, o.status);
        EXPECT_EQ(kFitIt, o.c);
        EXPECT_EQ(kFitIt, o.gx);
        EXPECT_EQ(0, o.x);
        EXPECT_EQ(0, o.y);
        EXPECT_EQ(-77, o.A);
        EXPECT_EQ(-77, o.beta);
        if (s == &five) {
            EXPECT_TRUE(std::isnan(o.rms));
        }
    }
}

TEST(StampFits, MoffatFewerThanTenUsablePixelsIsMinus2WhateverIsFree)
{
    // Pixels 6 to 9 of a star usable, the rest error 0: status -2 before
    // any fit, with 10 parameters free as with 6 (background, slopes and β
    // fixed). It was -3 with 10 free (too few for the fitter), and with 6
    // free -2 only after a fit had run (-3 where that fit failed); 10
    // usable pixels are fitted.
    const int order[10][2] = {{0, 0},  {1, 0},  {-1, 0}, {0, 1},  {0, -1},
                              {1, 1},  {-1, -1}, {1, -1}, {-1, 1}, {2, 0}};
    for (int usable = 6; usable <= 10; ++usable)
        for (const bool allFree : {true, false}) {
            SCOPED_TRACE(std::to_string(usable) + (allFree ? " usable, 10 free" : " usable, 6 free"));
            Stamp<> s(kMoffat, 1);
            s.e = 0.0;
            for (int k = 0; k < usable; ++k)
                s.e(order[k][0], order[k][1]) = 1.0;
            const double fixedBeta = allFree ? 0 : kMoffat.beta;
            const Out o = allFree
                              ? fitMoffat(s, kFitIt, kFitIt, kFitIt, 1, 10, 0.5, 20, 0, 0)
                              : fitMoffat(s, kMoffat.c, kMoffat.gx, kMoffat.gy, fixedBeta,
                                          fixedBeta, 0.5, 20, 0, 0);
            if (usable < 10) {
                EXPECT_EQ(-2, o.status);
                EXPECT_TRUE(std::isnan(o.rms)) << o.rms;
                EXPECT_EQ(0, o.x);
                EXPECT_EQ(-77, o.A);
            } else {
                EXPECT_NE(-2, o.status);
                EXPECT_FALSE(std::isnan(o.rms));
            }
        }
}

TEST(StampFits, GaussCentreOffTheStampIsMinus5)
{
    // A star whose core has error 0: only the ring of pixels 5 to √30 from
    // the centre of an 11 × 11 stamp is usable, with seeded noise of σ 1.
    // The fit of such a ring ran off to centres thousands of pixels away
    // and returned 0; a fit whose centre leaves the stamp is -5, with the
    // results untouched.
    int off = 0;
    for (long seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        C_rangau noise(seed);
        Stamp<> s(5);
        for (int i = -5; i <= 5; ++i)
            for (int j = -5; j <= 5; ++j) {
                s.v(i, j) = 100 + 1000 * std::exp(-(i * i + j * j) / 4.5) + noise.eval();
                s.e(i, j) = i * i + j * j > 25 ? 1 : 0;
            }
        double x = 0.1, y = -0.1, A = -1;
        const int status = psf::fgauss(s.v, s.e, x, y, A, kFitIt, 0);
        if (status == 0) {
            EXPECT_TRUE(std::fabs(x) <= 5 && std::fabs(y) <= 5) << x << ", " << y;
            continue;
        }
        EXPECT_TRUE(status == -5 || status == -1) << status;
        off += status == -5;
        EXPECT_EQ(0.1, x);
        EXPECT_EQ(-0.1, y);
        EXPECT_EQ(-1, A);
    }
    EXPECT_GE(off, 3);
}

TEST(StampFits, GaussRecoversKnownParameters)
{
    const Gauss g{10, 500, 1 / (2 * 1.8 * 1.8), 1 / (2 * 1.2 * 1.2), 0.3, -0.4, 0.5};
    const Stamp<> s(g, 1);
    for (double c : {kFitIt, 10.0}) {
        double x = 0.2, y = -0.4, A = 0;
        EXPECT_EQ(0, psf::fgauss(s.v, s.e, x, y, A, c, 0));
        EXPECT_NEAR(g.A, A, 1e-5);
        EXPECT_NEAR(g.x0, x, 1e-7);
        EXPECT_NEAR(g.y0, y, 1e-7);
    }
}

TEST(StampFits, BothFitsWorkInTheStampsOwnIndicesWhateverTheirBase)
{
    // A star at (0.2, −0.3) from the middle of a 21 × 21 stamp, indexed
    // from 1 (the orv default: the star at (11.2, 10.7)), from −10 and from
    // 5, each fitted from the stamp's middle pixel: the same star, at the
    // same place in every stamp's own indices.
    const Gauss g{10, 1000, 1 / (2 * 1.1 * 1.1), 1 / (2 * 1.4 * 1.4), 0.2, -0.3, 0.4};
    const Moffat m{10, 1000, 0.5, 0.4, 0.2, -0.3, 0.4, 2.5, 0, 0};
    for (const int base : {1, -10, 5}) {
        SCOPED_TRACE(base);
        const int mid = base + 10;
        const Range r(base, base + 20);
        MArray<double, 2> gv(r, r), mv(r, r), e(r, r);
        for (int i = base; i <= base + 20; ++i)
            for (int j = base; j <= base + 20; ++j) {
                gv(i, j) = g.at(i - mid, j - mid);
                mv(i, j) = m.at(i - mid, j - mid);
            }
        e = 1.0;
        double x = mid, y = mid, A = 0;
        ASSERT_EQ(0, psf::fgauss(gv, e, x, y, A, kFitIt, 0));
        EXPECT_NEAR(mid + g.x0, x, 1e-7);
        EXPECT_NEAR(mid + g.y0, y, 1e-7);
        EXPECT_NEAR(g.A, A, 1e-5);
        double c = kFitIt, gx = 0, gy = 0, mx = mid, my = mid, mA, p, q, angle, beta, rms;
        ASSERT_EQ(0, psf::fmoffat(mv, e, c, gx, gy, 1, 10, 0.5, 20, mx, my, mA, p, q, angle, beta,
                                  rms, 0));
        EXPECT_NEAR(mid + m.x0, mx, 1e-7);
        EXPECT_NEAR(mid + m.y0, my, 1e-7);
        EXPECT_NEAR(m.A, mA, 1e-4);
        EXPECT_NEAR(m.p, p, 1e-7);
        EXPECT_NEAR(m.theta, angle, 1e-7);
        EXPECT_NEAR(m.beta, beta, 1e-7);
        EXPECT_NEAR(m.c, c, 1e-5);

        // A position off the stamp (the offset 0.2 on the stamp from 1,
        // an image position on the one from −10) is refused with one line
        // naming the stamp's indices, and changes nothing.
        const double off = base == 1 ? 0.2 : base + 30.5;
        double ox = off, oy = mid, oA = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, psf::fgauss(gv, e, ox, oy, oA, kFitIt, 0));
        double oc = kFitIt, ogx = 0, ogy = 0, omx = mid, omy = off, orms = -1;
        EXPECT_EQ(-3, psf::fmoffat(mv, e, oc, ogx, ogy, 1, 10, 0.5, 20, omx, omy, oA, p, q, angle,
                                   beta, orms, 0));
        const std::string out = testing::internal::GetCapturedStdout();
        std::ostringstream want;
        want << "error: fgauss: x = " << off << " refused, must be within the stamp's indices "
             << base << ".." << base + 20
             << " (the centre of the fit circle, in the stamp's indices)\n"
             << "error: fmoffat: y = " << off << " refused, must be within the stamp's indices "
             << base << ".." << base + 20
             << " (the centre of the fit circle, in the stamp's indices)\n";
        EXPECT_EQ(want.str(), out);
        EXPECT_EQ(off, ox);
        EXPECT_EQ(off, omy);
        EXPECT_EQ(-1, oA);
        EXPECT_EQ(-1, orms);
        EXPECT_EQ(kFitIt, oc);
    }
}

TEST(StampFits, GaussFailuresLeaveTheResultsAlone)
{
    const Gauss g{0, 500, 0.2, 0.3, 0.3, -0.4, 0.5};
    Stamp<> nine(g, 1);
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j)
            if (std::abs(i) > 1 || std::abs(j) > 1)
                nine.e(i, j) = 0;
    // A flat stamp holds no star: the fit has nothing to fix the shape and
    // cannot give a result. A stamp of zeros has no usable pixel at all.
    Stamp<> flat(3), zeros(3);
    flat.v = 4.0;
    flat.e = 1.0;
    zeros.v = 0.0;
    zeros.e = 1.0;
    struct Case {
        const char *why;
        const Stamp<> &s;
        double background;
    };
    for (const Case &c : {Case{"nine usable pixels", nine, 0.0}, Case{"flat", flat, kFitIt},
                          Case{"zeros", zeros, kFitIt}}) {
        SCOPED_TRACE(c.why);
        double x = 2.25, y = -0.5, A = -1;
        EXPECT_EQ(-1, psf::fgauss(c.s.v, c.s.e, x, y, A, c.background, 0));
        EXPECT_EQ(-1, A);
        EXPECT_EQ(2.25, x);
        EXPECT_EQ(-0.5, y);
    }
}

TEST(StampFits, PixelsThatAreNotNumbersAreLeftOut)
{
    // One pixel beside the centre not a number: both fits give what they
    // give with that pixel's error 0.
    const Gauss g{10, 500, 1 / (2 * 1.8 * 1.8), 1 / (2 * 1.2 * 1.2), 0.3, -0.4, 0.5};
    Stamp<> nan(g, 1), bad(g, 1);
    nan.v(1, 0) = NAN;
    bad.e(1, 0) = 0;
    double x[2] = {0, 0}, y[2] = {0, 0}, A[2] = {0, 0};
    const Stamp<> *stamps[2] = {&nan, &bad};
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(0, psf::fgauss(stamps[k]->v, stamps[k]->e, x[k], y[k], A[k], kFitIt, 0)) << k;
    EXPECT_EQ(A[1], A[0]);
    EXPECT_EQ(x[1], x[0]);
    EXPECT_NEAR(g.A, A[0], 1e-5);

    const Moffat m = kMoffat;
    Stamp<> mnan(m, 1), mbad(m, 1);
    mnan.v(1, 0) = NAN;
    mbad.e(1, 0) = 0;
    const Out a = fitMoffat(mnan, kFitIt, kFitIt, kFitIt, 1, 10, 0.5, 20, 0, 0),
              b = fitMoffat(mbad, kFitIt, kFitIt, kFitIt, 1, 10, 0.5, 20, 0, 0);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(b.A, a.A);
    EXPECT_EQ(b.rms, a.rms);
    EXPECT_NEAR(m.A, a.A, 1e-3);
}
