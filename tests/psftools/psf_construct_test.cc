// Building the sub-grid PSF from standard stars in an image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/fits.h"
#include "psftools/psf.h"
#include "psftools/random.h"
#include "tests/psftools/psf_truth.h"

using orv::MArray;
using orv::Range;

namespace {

// Integral of f over [x0, x1] × [y0, y1], 8-point Gauss–Legendre per axis.
double integrate(const std::function<double(double, double)> &f, double x0, double x1, double y0,
                 double y1)
{
    static const double node[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                   0.9602898564975363};
    static const double wt[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                 0.1012285362903763};
    const double hx = (x1 - x0) / 2, cx = (x1 + x0) / 2, hy = (y1 - y0) / 2, cy = (y1 + y0) / 2;
    double s = 0;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            const double u = (a < 4 ? -1 : 1) * node[a % 4], v = (b < 4 ? -1 : 1) * node[b % 4];
            s += wt[a % 4] * wt[b % 4] * f(cx + hx * u, cy + hy * v);
        }
    return s * hx * hy;
}

// An elliptical Moffat profile of peak 1 centred at 0: full widths at half
// maximum w1 along the direction θ and w2 across it.
struct Moffat {
    double w1, w2, theta, beta;
    double operator()(double x, double y) const
    {
        const double s = 2 * std::sqrt(std::pow(2.0, 1 / beta) - 1);
        const double u = (x * std::cos(theta) + y * std::sin(theta)) * s / w1;
        const double v = (y * std::cos(theta) - x * std::sin(theta)) * s / w2;
        return std::pow(1 + u * u + v * v, -beta);
    }
};

// The light of a star over pixel (i, j): its profile, centred at (cx, cy),
// integrated over the pixel.
using Star = std::function<double(int i, int j, double cx, double cy)>;

Star gaussianStar(double flux, double sigma)
{
    return [=](int i, int j, double cx, double cy) {
        return flux * psftruth::pixelIntegral(i, j, cx, cy, sigma);
    };
}

Star moffatStar(double peak, const Moffat &m)
{
    return [=](int i, int j, double cx, double cy) {
        return peak * integrate([&](double x, double y) { return m(x - cx, y - cy); }, i - 0.5,
                                i + 0.5, j - 0.5, j + 0.5);
    };
}

double skyPlane(double x, double y)
{
    return 20 + 0.3 * x - 0.2 * y;
}

// An image with stars on a tilted sky, errors 1, and the star list with the
// true sky under each star (weights 1).
struct Field {
    MArray<float, 2> image, error;
    MArray<double, 1> x, y, sky, sky_x, sky_y, weight;
    Field(int nx, int ny, const std::vector<std::pair<double, double>> &stars, const Star &star,
          int reach = 8)
        : image(nx, ny), error(nx, ny)
    {
        const int n = static_cast<int>(stars.size());
        for (MArray<double, 1> *a : {&x, &y, &sky, &sky_x, &sky_y, &weight}) {
            a->makeReference(MArray<double, 1>(n));
            if (n > 0)
                *a = 1.0;
        }
        std::vector<double> light(static_cast<std::size_t>(nx) * ny, 0.0);
        for (int s = 0; s < n; ++s) {
            const double cx = stars[s].first, cy = stars[s].second;
            x(s + 1) = cx;
            y(s + 1) = cy;
            const long F = std::lrint(cx), G = std::lrint(cy);
            sky(s + 1) = skyPlane(F, G);
            sky_x(s + 1) = 0.3;
            sky_y(s + 1) = -0.2;
            for (long i = std::max(1L, F - reach); i <= std::min<long>(nx, F + reach); ++i)
                for (long j = std::max(1L, G - reach); j <= std::min<long>(ny, G + reach); ++j)
                    light[(j - 1) * nx + (i - 1)] += star(i, j, cx, cy);
        }
        for (int i = 1; i <= nx; ++i)
            for (int j = 1; j <= ny; ++j) {
                image(i, j) = static_cast<float>(skyPlane(i, j) + light[(j - 1) * nx + (i - 1)]);
                error(i, j) = 1;
            }
    }
    // A copy with arrays of its own (a plain copy shares them).
    Field clone() const
    {
        Field c = *this;
        const auto own = [](auto &dst, const auto &src) {
            dst.makeReference(std::decay_t<decltype(src)>(src.shape()));
            if (src.elementCount() > 0)
                dst = src;
        };
        own(c.image, image);
        own(c.error, error);
        for (auto m :
             {&Field::x, &Field::y, &Field::sky, &Field::sky_x, &Field::sky_y, &Field::weight})
            own(c.*m, this->*m);
        return c;
    }
    // Only the stars of the given numbers, with the given weights.
    Field only(const std::vector<int> &stars, const std::vector<double> &weights) const
    {
        Field c = clone();
        const int n = static_cast<int>(stars.size());
        for (auto m :
             {&Field::x, &Field::y, &Field::sky, &Field::sky_x, &Field::sky_y, &Field::weight}) {
            (c.*m).makeReference(MArray<double, 1>(n));
            for (int s = 0; s < n; ++s)
                (c.*m)(s + 1) = (this->*m)(stars[s]);
        }
        for (int s = 0; s < n; ++s)
            c.weight(s + 1) = weights[s];
        return c;
    }
};

struct Result {
    MArray<double, 2> p, e;
    std::string out;
};

Result build(psf &P, const Field &f, bool fit = false, int verbose = 0, double fwhm_min = 1,
             double fwhm_max = 6)
{
    testing::internal::CaptureStdout();
    P.create_psf(f.image, f.error, f.x, f.y, f.sky, f.sky_x, f.sky_y, f.weight, 1.5, 6, fwhm_min,
                 fwhm_max, fit, verbose);
    Result r{P.get_psf(), P.get_epsf(), testing::internal::GetCapturedStdout()};
    return r;
}

MArray<double, 2> copyOf(const MArray<double, 2> &a)
{
    MArray<double, 2> c(a.shape());
    c = a;
    return c;
}

void expectSame(const MArray<double, 2> &a, const MArray<double, 2> &b, double scale = 1)
{
    ASSERT_EQ(a.firstIndex(1), b.firstIndex(1));
    ASSERT_EQ(a.lastIndex(1), b.lastIndex(1));
    for (int k = a.firstIndex(1); k <= a.lastIndex(1); ++k)
        for (int l = a.firstIndex(2); l <= a.lastIndex(2); ++l)
            ASSERT_NEAR(scale * a(k, l), b(k, l), 1e-12 * (1 + std::fabs(b(k, l))))
                << k << " " << l;
}

// Five stars 25 pixels apart in an 80 × 56 image, at offsets from their
// pixels up to half a pixel either way.
const std::vector<std::pair<double, double>> kFiveStars = {
    {15.3, 14.8}, {40.45, 16.1}, {65.0, 15.5}, {16.12, 41.37}, {41.7, 40.62}};

} // namespace

TEST(CreatePsf, GaussianStarsGiveTheirPixelIntegralsAfterBinning)
{
    // Stars at different sub-pixel positions on a sky plane that the given
    // sky values remove; normalised and binned at shift 0, the PSF is the
    // centred Gaussian's pixel integrals. (The local polynomials take the
    // neighbours' pixel values for values at their centres, which smooths
    // a star by a few per cent of its peak when it is narrower than this.)
    const double sigma = 2.0;
    const Field f(80, 56, kFiveStars, gaussianStar(5000, sigma), 10);
    const int A = 7;
    double norm = 0;
    for (int i = -A; i <= A; ++i)
        for (int j = -A; j <= A; ++j)
            norm += psftruth::pixelIntegral(i, j, 0, 0, sigma);
    const double peak = psftruth::pixelIntegral(0, 0, 0, 0, sigma) / norm;
    for (int I : {2, 3}) {
        psf P(A, A, 5, I);
        build(P, f);
        testing::internal::CaptureStdout();
        P.normalize_psf();
        P.binning(0, 0);
        testing::internal::GetCapturedStdout();
        const MArray<double, 2> b = P.get_binned_psf();
        for (int i = -A; i <= A; ++i)
            for (int j = -A; j <= A; ++j)
                EXPECT_NEAR(psftruth::pixelIntegral(i, j, 0, 0, sigma) / norm, b(i, j), 0.01 * peak)
                    << I << " " << i << " " << j;
    }
}

TEST(CreatePsf, TheWingFollowsTheMoffatProfileOfTheStars)
{
    // Beyond the star box (5 pixels, W = 15 sub-grid steps) the PSF is the
    // Moffat profile fitted to the inner part, scaled like the fitted model;
    // the truth is the stars' own profile summed over the stars and
    // integrated over each sub-grid cell. The inner part is slightly wider
    // than the stars (the smoothing of the resampling), which the fit
    // answers with a steeper wing: a few per cent at the box, growing
    // outwards.
    const Moffat m{3.5, 4.0, 0.4, 3};
    const double peak = 800;
    const Field f(80, 56, kFiveStars, moffatStar(peak, m), 12);
    const int g = 3, B = 5, A = 8, S = A * g + g / 2, W = B * g;
    psf P(B, A, g, 2);
    const Result r = build(P, f);
    int wing = 0;
    for (int j = -S; j <= S; ++j)
        for (int k = -S; k <= S; ++k) {
            if (j * j + k * k < W * (W - 1))
                continue;
            ++wing;
            const double t =
                5 * peak * integrate(m, (j - 0.5) / g, (j + 0.5) / g, (k - 0.5) / g, (k + 0.5) / g);
            const bool edge = j * j + k * k < (W + g) * (W + g);
            EXPECT_NEAR(t, r.p(j, k), (edge ? 0.06 : 0.2) * t) << j << " " << k;
            EXPECT_NEAR(std::sqrt(r.p(j, k)), r.e(j, k), 1e-12);
        }
    EXPECT_GT(wing, 1500);
    // Inside, the stars' own values stay.
    psf whole(A, A, g, 2);
    const Result inner = build(whole, f);
    EXPECT_EQ(inner.p(9, -10), r.p(9, -10));
    EXPECT_EQ(inner.e(0, 14), r.e(0, 14));
}

TEST(CreatePsf, AFailedWingFitLeavesTheStarsValues)
{
    // Width limits no star meets: the wing fit fails and every point keeps
    // what the stars gave, as with a box as large as the PSF.
    const Field f(60, 45, kFiveStars, moffatStar(800, Moffat{2.4, 2.4, 0, 3}), 12);
    psf P(3, 6, 3, 1), whole(6, 6, 3, 1);
    const Result r = build(P, f, false, 0, 0.1, 0.3), w = build(whole, f, false, 0, 0.1, 0.3);
    expectSame(w.p, r.p);
    expectSame(w.e, r.e);
}

TEST(CreatePsf, WeightsSelectAndScaleTheStars)
{
    // Stars 1 and 5 are clean; star 2 has a blank centre; star 3 has 5 blank
    // pixels of 49 (too many), star 4 has 4 (allowed).
    const int A = 3;
    Field f(60, 45, {{15.2, 15.1}, {30.1, 15.3}, {45.3, 15.0}, {15.0, 30.4}, {30.4, 30.3}},
            gaussianStar(3000, 1.0));
    f.image(30, 15) = 0;
    for (int k = 0; k < 5; ++k)
        f.image(44 + k, 13) = 0;
    for (int k = 0; k < 4; ++k)
        f.image(13 + k, 28) = 0;
    // Without interpolation every value a star has is its own pixel's, so
    // none counts less for a blank neighbour.
    const auto only = [&](std::vector<int> stars, std::vector<double> weights) {
        psf P(A, A, 3, 0);
        const Result r = build(P, f.only(stars, weights));
        return Result{copyOf(r.p), copyOf(r.e), r.out};
    };
    // Where both stars have data, the sum; where one has, its value scaled
    // up by the other's share (the stars' fluxes on the points where both
    // have data; with a blank pixel only those where their pixels stand 3σ
    // out of the noise: a point's error is its pixel's over the sub-grid's
    // 3, its value the pixel's over 3²); where none has, 0.
    const auto expectSum = [](const Result &a, const Result &b, const Result &both, bool blank) {
        const auto has = [](const Result &r, int k, int l) { return r.p(k, l) != 0; };
        double fa = 0, fb = 0;
        for (int k = -10; k <= 10; ++k)
            for (int l = -10; l <= 10; ++l)
                if (has(a, k, l) && has(b, k, l) &&
                    (!blank ||
                     3 * (a.p(k, l) + b.p(k, l)) > 3 * std::hypot(a.e(k, l), b.e(k, l)))) {
                    fa += a.p(k, l);
                    fb += b.p(k, l);
                }
        int valid = 0, alone = 0;
        for (int k = -10; k <= 10; ++k)
            for (int l = -10; l <= 10; ++l)
                if (has(a, k, l) && has(b, k, l)) {
                    ++valid;
                    ASSERT_NEAR(a.p(k, l) + b.p(k, l), both.p(k, l), 1e-9);
                    ASSERT_NEAR(std::hypot(a.e(k, l), b.e(k, l)), both.e(k, l), 1e-12);
                } else if (has(a, k, l) || has(b, k, l)) {
                    ++alone;
                    const Result &one = has(a, k, l) ? a : b;
                    const double scale = (fa + fb) / (has(a, k, l) ? fa : fb);
                    ASSERT_NEAR(one.p(k, l) * scale, both.p(k, l), 1e-9);
                    ASSERT_NEAR(one.e(k, l) * scale, both.e(k, l), 1e-12);
                } else {
                    ASSERT_EQ(0, both.p(k, l));
                    ASSERT_EQ(0, both.e(k, l));
                }
        EXPECT_GT(valid, 250);
        EXPECT_GT(alone, 0);
    };
    const Result one = only({1}, {1});
    ASSERT_GT(one.p(0, 0), 0);
    // A rejected star's weight scales the others up: W_tot / W_acc = 2.
    const Result withBlankCentre = only({1, 2}, {1, 1});
    expectSame(one.p, withBlankCentre.p, 2);
    expectSame(one.e, withBlankCentre.e, 2);
    expectSame(one.p, only({1, 3}, {1, 0.5}).p, 1.5);
    // Weights 2 and 2 of stars used: the plain sum.
    expectSum(one, only({4}, {1}), only({1, 4}, {2, 2}), true);
    // Two clean stars: the stamps reach different points at the sub-grid's
    // edge, and there the shares are the stars' whole fluxes.
    expectSum(one, only({5}, {1}), only({1, 5}, {1, 1}), false);
    // Weight 0 uses a star without any test and without scaling.
    const Result two = only({2}, {0});
    EXPECT_EQ(0, two.p(0, 0));
    expectSum(one, two, only({1, 2}, {0, 0}), true);
    // Every weighted star rejected: nothing.
    EXPECT_EQ(0, orv::max(orv::fabs(only({2, 3}, {1, 1}).p)));
    // A centre that is not a number holds no data either: rejected like the
    // blank one.
    Field nanCentre = f.clone();
    nanCentre.image(30, 15) = NAN;
    psf P(A, A, 3, 0);
    const Result r = build(P, nanCentre.only({1, 2}, {1, 1}));
    expectSame(one.p, r.p, 2);
    expectSame(one.e, r.e, 2);
}

TEST(CreatePsf, ABadPixelOfOneStarLeavesNoHole)
{
    // 40 identical Gaussian stars (FWHM 2.5, peak S/N about 600: peak 3000
    // over noise of σ 5, seeded) at random offsets in a 400 × 400 image, and
    // the pixel beside the core of one of them not a number. Normalised and
    // binned, the PSF near that pixel is the one without it, within the
    // binned errors; the points that star has no data at take the other
    // 39 stars' values.
    const double sigma = 2.5 / 2.3548200450309493;
    const double flux = 3000 / psftruth::pixelIntegral(0, 0, 0, 0, sigma);
    std::vector<std::pair<double, double>> at;
    C_ranivl place(0, 1, 7);
    for (int k = 0; k < 40; ++k)
        at.emplace_back(25 + 45 * (k % 8) + place.eval() - 0.5, 25 + 80 * (k / 8) + place.eval());
    Field clean(400, 400, at, gaussianStar(flux, sigma));
    C_rangau noise(5);
    for (int i = 1; i <= 400; ++i)
        for (int j = 1; j <= 400; ++j) {
            clean.image(i, j) += static_cast<float>(5 * noise.eval());
            clean.error(i, j) = 5;
        }
    Field bad = clean.clone();
    const long F = std::lrint(at[12].first), G = std::lrint(at[12].second);
    bad.image(F + 1, G) = NAN;
    const int A = 4;
    const auto binned = [&](const Field &f) {
        psf P(A, A, 5, 2);
        build(P, f);
        testing::internal::CaptureStdout();
        P.normalize_psf();
        P.binning(0, 0);
        testing::internal::GetCapturedStdout();
        return Result{copyOf(P.get_binned_psf()), copyOf(P.get_ebinned_psf()), ""};
    };
    const Result without = binned(clean), with = binned(bad);
    // The pixels around the bad one, (1, 0), where the stars' light is.
    for (int i = -1; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
            ASSERT_GT(without.p(i, j), 0.005) << i << " " << j;
            EXPECT_NEAR(without.p(i, j), with.p(i, j), 3 * without.e(i, j)) << i << " " << j;
        }

    // Stars of other fluxes: the share of a star without data at a point is
    // its flux, not one star's worth. Three noiseless stars at the same
    // offset, 1, 3 and 9 thousand, the pixel beside the brightest one's core
    // blank: where it has no data, the PSF is that of all three (to 1 %: the
    // brightest one's values beside the blank, which its share counts, lost
    // their polynomials' shape; one star's worth would be 54 % off).
    const Star ofFlux = [&](int i, int j, double cx, double cy) {
        return (cx > 80 ? 9000 : cx > 40 ? 3000 : 1000) * psftruth::pixelIntegral(i, j, cx, cy, sigma);
    };
    const Field scaled =
        Field(120, 40, {{20.2, 20.1}, {60.2, 20.1}, {100.2, 20.1}}, ofFlux).only({1, 2, 3},
                                                                                {0, 0, 0});
    Field holed = scaled.clone();
    holed.image(101, 20) = 0;
    psf all(A, A, 5, 2), some(A, A, 5, 2), alone(A, A, 5, 2);
    const Result full = build(all, scaled), filled = build(some, holed),
                 brightest = build(alone, holed.only({3}, {0}));
    int holes = 0;
    const int S = A * 5 + 2;
    for (int k = -S; k <= S; ++k)
        for (int l = -S; l <= S; ++l)
            if (brightest.p(k, l) == 0) {
                ++holes;
                ASSERT_NEAR(full.p(k, l), filled.p(k, l), 0.01 * full.p(k, l)) << k << " " << l;
            }
    EXPECT_GE(holes, 25);
}

TEST(CreatePsf, ABlankCoreTakesTheShareTheNoiseLetsBeKnownOrTheAverageStar)
{
    // Two Gaussian stars (σ 1.5 pixels) with noise of σ 5 (seeded), the core
    // of the second blank: one NaN pixel, or a 5 × 5 block of them, which
    // leaves little but noise where every star has data of the first rank.
    // At the blank core the PSF is the first star's value scaled up by the
    // second's share; that scale is compared with the noise-free one. The
    // tolerance is three times the scale's spread over 200 seeds (per case)
    // and 6 %, what the second star's values beside the blank (whose
    // polynomials lost their shape) add to its share at most; the count of
    // the stars (2), which takes over where the noise leaves the share
    // unknown, is 1 % off for these sub-pixel offsets. Shares summed over the
    // wings' noise gave scales of 1.3 to 26 for these seeds.
    struct Case {
        double flux1, flux2;
        int blank;     // half-size of the blank block
        double spread; // relative
    };
    const Case cases[] = {{1000, 1000, 0, 0.021}, {3000, 3000, 0, 0.008}, {300, 300, 2, 0.015},
                          {1000, 1000, 2, 0.10},  {3000, 3000, 2, 0.038},
                          // A second star 3 times brighter counts so.
                          {3000, 9000, 0, 0.011}};
    const int A = 6;
    const auto centre = [&](const Field &f) {
        psf P(A, A, 3, 2);
        return build(P, f).p(0, 0);
    };
    for (const Case &c : cases) {
        const Star star = [&](int i, int j, double cx, double cy) {
            return (cx > 35 ? c.flux2 : c.flux1) * psftruth::pixelIntegral(i, j, cx, cy, 1.5);
        };
        const Field clean = Field(80, 40, {{20.2, 20.1}, {50.3, 20.4}}, star).only({1, 2}, {0, 0});
        const double truth = centre(clean) / centre(clean.only({1}, {0}));
        for (long seed = 1; seed <= 8; ++seed) {
            Field noisy = clean.clone();
            C_rangau noise(seed);
            for (int i = 1; i <= 80; ++i)
                for (int j = 1; j <= 40; ++j) {
                    noisy.image(i, j) += static_cast<float>(5 * noise.eval());
                    noisy.error(i, j) = 5;
                }
            Field holed = noisy.clone();
            for (int i = 50 - c.blank; i <= 50 + c.blank; ++i)
                for (int j = 20 - c.blank; j <= 20 + c.blank; ++j)
                    holed.image(i, j) = NAN;
            const double scale = centre(holed) / centre(noisy.only({1}, {0}));
            EXPECT_NEAR(truth, scale, (0.06 + 3 * c.spread) * truth)
                << c.flux1 << " and " << c.flux2 << ", blank half-size " << c.blank << ", seed "
                << seed;
        }
    }
}

TEST(CreatePsf, StarsAtTheImageBorderReadOnlyTheImage)
{
    // Outside the image there is no data: a star of weight 0 at the border
    // gives what the same star gives in a larger image whose extra pixels
    // are blank and masked.
    // Positions that moving by whole pixels leaves exact.
    const Field small(20, 20, {{2.25, 10.375}, {19.625, 19.75}}, gaussianStar(3000, 1.0));
    const int pad = 6, N = 20 + 2 * pad;
    Field big = small.only({1, 2}, {0, 0});
    big.image.makeReference(MArray<float, 2>(N, N));
    big.error.makeReference(MArray<float, 2>(N, N));
    for (int i = 1; i <= N; ++i)
        for (int j = 1; j <= N; ++j) {
            const bool in = i > pad && i <= 20 + pad && j > pad && j <= 20 + pad;
            big.image(i, j) = in ? small.image(i - pad, j - pad) : 0.0f;
            big.error(i, j) = in ? small.error(i - pad, j - pad) : -1.0f;
        }
    for (int s = 1; s <= 2; ++s) {
        big.x(s) += pad;
        big.y(s) += pad;
    }
    for (bool fit : {false, true}) {
        psf a(4, 5, 3, 2), b(4, 5, 3, 2);
        const Result ra = build(a, small.only({1, 2}, {0, 0}), fit),
                     rb = build(b, big.clone(), fit);
        expectSame(rb.p, ra.p);
        expectSame(rb.e, ra.e);
        // Light where both stars have pixels and where only one has (the
        // corner star's share filled in); none where neither has.
        EXPECT_GT(ra.p(-3, -3), 0);
        EXPECT_GT(ra.p(6, 0), 0);
        EXPECT_EQ(0, ra.p(-16, 16));
    }
    // With weights the border stars are too blank and left out.
    psf c(4, 5, 3, 2);
    EXPECT_EQ(0, orv::max(orv::fabs(build(c, small).p)));
}

TEST(CreatePsf, TheFitFindsTheSkyAndAFailedFitLeavesAStarWithoutSkyOut)
{
    const test_common::ScratchDir dir; // verbosity 3 writes "psftest00.fits"
    const test_common::InDir here(dir.path());
    const Field given(60, 45, {{15.3, 14.8}, {30.45, 16.1}},
                      moffatStar(900, Moffat{2.5, 2.5, 0, 3}), 12);
    Field f = given.clone();
    for (int s = 1; s <= 2; ++s) {
        f.sky(s) = 12345;
        f.sky_x(s) = 12345;
    }
    // The fitted terms reach the caller's arrays; the fixed one stays.
    psf P(6, 6, 3, 1);
    const Result r = build(P, f, true, 3);
    for (int s = 1; s <= 2; ++s) {
        // The model star is not pixel-integrated: a little off.
        EXPECT_NEAR(given.sky(s), f.sky(s), 1) << r.out;
        EXPECT_NEAR(0.3, f.sky_x(s), 0.03);
        EXPECT_EQ(-0.2, f.sky_y(s));
    }
    EXPECT_EQ(std::string::npos, r.out.find(" err")) << r.out;
    psf Q(6, 6, 3, 1);
    const Result known = build(Q, given.clone());
    for (int k = -19; k <= 19; ++k)
        for (int l = -19; l <= 19; ++l)
            ASSERT_NEAR(known.p(k, l), r.p(k, l), 1e-3 * known.p(0, 0));

    // Width limits the stars miss: the fits fail. A star whose sky was to
    // be fitted has none and is left out; with the sky given it is used.
    Field unknown = given.only({1, 2}, {0, 0});
    unknown.sky(2) = 12345;
    psf U(6, 6, 3, 1), F(6, 6, 3, 1), G(6, 6, 3, 1), H(6, 6, 3, 1);
    const Result ru = build(U, unknown, true, 3, 0.1, 0.3);
    EXPECT_NE(std::string::npos, ru.out.find(" err-3 in fmoffat")) << ru.out;
    EXPECT_EQ(12345, unknown.sky(2));
    expectSame(build(F, given.only({1}, {0})).p, ru.p);
    const Result rf = build(G, given.only({1, 2}, {0, 0}), true, 0, 0.1, 0.3);
    expectSame(build(H, given.only({1, 2}, {0, 0})).p, rf.p);
}

TEST(CreatePsf, DiagnosticFilesAndTable)
{
    const test_common::ScratchDir dir;
    const test_common::InDir here(dir.path());
    const Field f(40, 40, {{15.3, 14.8}, {25.2, 26.0}}, moffatStar(900, Moffat{2.5, 2.5, 0, 3}),
                  12);
    psf P(3, 4, 3, 1);
    const Result r = build(P, f, true, 8);
    std::cout.precision(6);
    EXPECT_EQ(0u,
              r.out.find("constructing PSF using 2 standard stars...\n\n        nchi  iterations"));
    EXPECT_NE(std::string::npos, r.out.find(std::string(156, '-')));
    EXPECT_NE(std::string::npos, r.out.find(std::string(156, '=')));
    EXPECT_NE(std::string::npos, r.out.find("starpsf0_002.fits\n"));
    EXPECT_EQ(std::string::npos, r.out.find(" err")) << r.out;
    // Stamps before the sky subtraction (float), the star's sub-grid PSF
    // (double), the coverage, and the binned PSF.
    struct File {
        const char *name;
        int bitpix, side;
    };
    for (const File file : {File{"starpsf0_001.fits", -32, 9}, File{"e.starpsf0_002.fits", -32, 9},
                            File{"starpsf_002.fits", -64, 27}, File{"e.starpsf_001.fits", -64, 27},
                            File{"count.fits", -32, 27}, File{"psftest00.fits", -32, 9},
                            File{"e.psftest00.fits", -32, 9}}) {
        const test_common::BasicHdu<double> read =
            test_common::read_hdu<double>(dir.file(file.name));
        ASSERT_TRUE(read.ok()) << file.name;
        EXPECT_EQ(file.bitpix, read.bitpix) << file.name;
        EXPECT_EQ(file.side, read.nx) << file.name;
        const test_common::Verdict verdict = test_common::fitsverify(dir.file(file.name));
        EXPECT_TRUE(verdict.flawless) << verdict.report;
    }
    const test_common::BasicHdu<double> stamp =
        test_common::read_hdu<double>(dir.file("starpsf0_001.fits"));
    EXPECT_EQ(f.image(15, 15), stamp.pix[4 * 9 + 4]);
    EXPECT_EQ(f.image(11, 11), stamp.pix[0]);
    // The table: one row per star fit and one for the PSF.
    int rows = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        int cols = 0;
        for (double v; in >> v;)
            ++cols;
        rows += cols == 13;
    }
    EXPECT_EQ(3, rows) << r.out;
    // Verbosity 3: the table and "psftest00.fits" only.
    const test_common::ScratchDir quiet;
    const test_common::InDir inQuiet(quiet.path());
    psf Q(3, 4, 3, 1);
    const Result q = build(Q, f, false, 3);
    std::cout.precision(6);
    EXPECT_EQ(std::string::npos, q.out.find(std::string(156, '-')));
    EXPECT_EQ(std::string::npos, q.out.find(std::string(156, '=')));
    EXPECT_TRUE(test_common::exists(quiet.file("psftest00.fits")));
    EXPECT_FALSE(test_common::exists(quiet.file("count.fits")));
    EXPECT_FALSE(test_common::exists(quiet.file("starpsf0_001.fits")));
}

TEST(CreatePsf, ShorterOverloadsAndRefusedStarLists)
{
    const Field f(40, 40, {{15.3, 14.8}, {25.2, 26.0}}, gaussianStar(3000, 1.0));
    psf a(3, 3, 3, 1), b(3, 3, 3, 1), c(3, 3, 3, 1), d(3, 3, 3, 1);
    // Without weights: every weight 0.
    const Result full = build(a, f.only({1, 2}, {0, 0}));
    testing::internal::CaptureStdout();
    b.create_psf(f.image, f.error, f.x, f.y, f.sky, f.sky_x, f.sky_y, 1.5, 6, 1, 6, false, 0);
    expectSame(full.p, b.get_psf());
    // One sky plane for every star.
    Field same = f.only({1, 2}, {0, 0});
    same.sky = 20.0;
    same.sky_x = 0.3;
    same.sky_y = -0.2;
    c.create_psf(f.image, f.error, f.x, f.y, 20.0, 0.3, -0.2, 1.5, 6, 1, 6, false, 0);
    testing::internal::GetCapturedStdout();
    expectSame(build(d, same).p, c.get_psf());
    // A star list whose arrays do not all cover the stars changes nothing.
    const MArray<double, 2> before = copyOf(c.get_psf());
    MArray<double, 1> one(1);
    one = 0.0;
    testing::internal::CaptureStdout();
    c.create_psf(f.image, f.error, f.x, one, 20.0, 0.3, -0.2, 1.5, 6, 1, 6, false, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("error in create_psf")) << out;
    expectSame(before, c.get_psf());
}

TEST(CreatePsf, AStarOffTheImageIsLeftOutWithAMessage)
{
    // Its stamp holds no data: used, it would mark every sub-grid point as
    // without data and leave a PSF of zeros. Left out, the PSF is that of
    // the other star.
    const Field f(80, 80, {{30.3, 40.2}, {50.1, 39.7}}, gaussianStar(5000, 1.0));
    psf alone(3, 3, 3, 1);
    const Result one = build(alone, f.only({2}, {0}));
    ASSERT_GT(orv::sum(one.p), 4000);
    for (const double x : {200.0, -50.0, 1e300}) {
        SCOPED_TRACE(x);
        Field off = f.only({1, 2}, {0, 0});
        off.x(1) = x;
        psf P(3, 3, 3, 1);
        const Result r = build(P, off);
        std::ostringstream line;
        line << "create_psf: star 1 at (" << x << ", 40.2) lies off the image, left out\n";
        EXPECT_EQ(line.str(), r.out);
        expectSame(one.p, r.p);
        expectSame(one.e, r.e);
    }
}

TEST(CreatePsf, ABuildFromNoUsableStarIsRefusedAndKeepsThePsf)
{
    // A PSF built from one star; then builds from no star that gives data:
    // each is refused with one line (after the lines of the stars left
    // out), the PSF, its errors and the sky lists as they were. They
    // replaced the PSF by zeros without a word.
    const Field f(60, 45, {{15.3, 14.8}, {30.45, 16.1}}, moffatStar(900, Moffat{2.5, 2.5, 0, 3}),
                  12);
    psf P(6, 6, 3, 1);
    build(P, f.only({2}, {0}));
    const MArray<double, 2> p0 = copyOf(P.get_psf()), e0 = copyOf(P.get_epsf());
    ASSERT_GT(orv::sum(p0), 1000);
    const std::string none = "error: create_psf: none of the 1 stars gives data (each off the "
                             "image, without a sky plane, or with more than a tenth of its stamp "
                             "or its centre blank): refused, the PSF stays as it was\n";

    Field off = f.only({1}, {0});
    off.x(1) = 500;
    off.y(1) = 30;
    // The centre blank: a star of weight 1 is left out, after its fit found
    // the sky, which must not reach the lists of a refused build.
    Field blank = f.only({1}, {1});
    blank.image(15, 15) = NAN;
    blank.sky(1) = 12345;
    blank.sky_x(1) = 12345;
    // The fit fails (widths the star misses): the sky to be fitted stays
    // unknown, and the star is left out.
    Field unknown = f.only({1}, {0});
    unknown.sky(1) = 12345;
    const Field empty(60, 45, {}, moffatStar(900, Moffat{2.5, 2.5, 0, 3}));
    struct Case {
        const char *what;
        const Field &field;
        bool fit;
        double fwhm_max;
        std::string out;
    };
    const Case cases[] = {
        {"no star", empty, false, 6,
         "error: create_psf: no star given: refused, the PSF stays as it was\n"},
        {"off the image", off, false, 6,
         "create_psf: star 1 at (500, 30) lies off the image, left out\n" + none},
        {"a blank centre", blank, true, 6, none},
        {"no sky plane", unknown, true, 0.3, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Field given = c.field.clone();
        const Result r = build(P, c.field, c.fit, 0, c.fwhm_max == 6 ? 1 : 0.1, c.fwhm_max);
        EXPECT_EQ(c.out, r.out);
        int changed = 0;
        for (int k = -19; k <= 19; ++k)
            for (int l = -19; l <= 19; ++l)
                changed += p0(k, l) != r.p(k, l) || e0(k, l) != r.e(k, l);
        EXPECT_EQ(0, changed);
        for (int s = 1; s <= c.field.x.length(1); ++s) {
            EXPECT_EQ(given.sky(s), c.field.sky(s));
            EXPECT_EQ(given.sky_x(s), c.field.sky_x(s));
            EXPECT_EQ(given.sky_y(s), c.field.sky_y(s));
        }
    }
    // The blank-centre star's fit found the sky: with its centre it is
    // used, and the fitted terms are written back.
    Field whole = f.only({1}, {1});
    whole.sky(1) = 12345;
    build(P, whole, true);
    EXPECT_NEAR(f.sky(1), whole.sky(1), 1);
}
