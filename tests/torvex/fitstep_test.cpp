// The parts of a fit step that need no rendering: the countdown rule, trial
// limits, flat vectors, chi^2 over usable pixels and the uncertainties.
#include "torvex/fit/countdown.h"
#include "torvex/fit/mrqmin.h"
#include "torvex/fit/workarrays.h"
#include "torvex/model/component_types.h"
#include "torvex/model/ellipse.h"

#include "fit_helpers.h"
#include "render_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace fit_test;

namespace {

// The countdown shown at each iteration for a sequence of chi^2 values
// (chi^2 after iteration 1, 2, ...), as the loop runs it: it stops after the
// iteration whose next countdown is below 0.
std::vector<int> run_countdown(const std::vector<double> &chi2, int ndof = 100, double dlim = 1e-4,
                               int itermax = 100)
{
    countdown_state cs;
    std::vector<int> shown;
    double old = 1e27;
    for (size_t i = 0; i < chi2.size() && cs.countdown >= 0; i++) {
        shown.push_back(
            countdown_step(&cs, static_cast<int>(i) + 1, chi2[i], old, ndof, dlim, itermax));
        old = chi2[i];
    }
    return shown;
}

// chi^2 falling by step at first, then by amounts that halve.
std::vector<double> falling(int n_large, double large, int n_small, double first_small,
                            double start = 10000)
{
    std::vector<double> c{start};
    for (int i = 0; i < n_large; i++)
        c.push_back(c.back() - large);
    double d = first_small;
    for (int i = 0; i < n_small; i++, d /= 2)
        c.push_back(c.back() - d);
    return c;
}

TEST(Countdown, SequencesOfChi2)
{
    const struct {
        const char *what;
        std::vector<double> chi2;
        std::vector<int> shown; // 0 for "not checked"
        int itermax;
    } cases[] = {
        {"first iteration always resets", {1000}, {99}, 100},
        {"small shrinking gains count down from iteration 2",
         falling(0, 0, 30, 0.5),
         {99, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         100},
        {"a large gain while counting sets it back",
         [] {
             auto c = falling(0, 0, 3, 0.5);
             c.push_back(c.back() - 500);
             auto rest = falling(0, 0, 30, 0.2, c.back());
             c.insert(c.end(), rest.begin() + 1, rest.end());
             return c;
         }(),
         {99, 10, 9, 8, 95, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         100},
        {"steady large gains hold it at the iterations left",
         falling(5, 1000, 0, 0, 100000),
         {99, 98, 97, 96, 95, 94},
         100},
        {"the limit sets what is shown while held",
         falling(3, 1000, 0, 0, 100000),
         {29, 28, 27, 26},
         30},
        {"constant small gains start it at once, then reset when not shrinking",
         falling(4, 1, 0, 0),
         {99, 10, 97, 96, 95},
         100},
        {"a gain that grows resets",
         [] {
             auto c = falling(0, 0, 3, 0.5);
             c.push_back(c.back() - 0.4); // more than the last 0.125
             return c;
         }(),
         {99, 10, 9, 8, 95},
         100},
    };
    for (const auto &c : cases) {
        std::vector<int> got = run_countdown(c.chi2, 100, 1e-4, c.itermax);
        ASSERT_GE(got.size(), c.shown.size()) << c.what;
        for (size_t i = 0; i < c.shown.size(); i++)
            EXPECT_EQ(got[i], c.shown[i]) << c.what << " at iteration " << i + 1;
        if (c.shown.back() == 0) {
            EXPECT_EQ(got.size(), c.shown.size()) << c.what << ": runs past 0";
        }
    }
}

TEST(Countdown, NeverPassesTheIterationLimit)
{
    // Gains of exactly 1 per iteration hold the countdown; smaller, halving
    // ones from iteration n_held + 2 on start it.  Started 10 or more
    // iterations before the limit it runs its 10; started later it shows the
    // iterations left, and the fit ends at the limit: the countdown is never
    // below 0 nor above the iterations left, and no iteration passes the
    // limit.
    const struct {
        int n_held, itermax;
        size_t iterations; // run by the loop
    } cases[] = {
        {83, 100, 95},  // starts at 85 with 10: ends at 95
        {88, 100, 100}, // starts at 90 with 10: ends at the limit
        {93, 100, 100}, // starts at 95 with 5
        {97, 100, 100}, // starts at 99 with 1
        {20, 30, 30},   // a limit typed with the N key
    };
    for (const auto &c : cases) {
        const std::vector<int> shown =
            run_countdown(falling(c.n_held, 1, 30, 0.5), 100, 1e-4, c.itermax);
        EXPECT_EQ(shown.size(), c.iterations) << c.n_held;
        for (size_t i = 0; i < shown.size(); i++) {
            const int n = static_cast<int>(i) + 1;
            EXPECT_GE(shown[i], 0) << c.n_held << " at " << n;
            EXPECT_LE(shown[i], c.itermax - n) << c.n_held << " at " << n;
        }
        const size_t start = static_cast<size_t>(c.n_held) + 1; // iteration n_held + 2
        ASSERT_GT(shown.size(), start);
        EXPECT_EQ(shown[start], std::min(10, c.itermax - c.n_held - 2)) << c.n_held;
        EXPECT_EQ(shown.back(), 0) << c.n_held;
    }
}

TEST(ParMonitor, LimitsOfTrialValues)
{
    const struct {
        const char *what;
        const char *type;
        int slot;
        float a, da;
        float expect;
    } cases[] = {
        // Alone free, the axes cannot swap (ParMonitor.AnAxisRatioPastOne).
        {"q above 1 stops at 1", "sersic", 8, 0.8f, 0.45f, 1},
        {"negative q takes its magnitude first", "sersic", 8, 0.5f, -0.8f, 0.3f},
        {"q below -1 stops at 1", "sersic", 8, 0.5f, -1.7f, 1},
        {"q cannot shrink a hundredfold", "sersic", 8, 0.5f, -0.4999f, 0.005f},
        {"negative index is refused", "sersic", 5, 4, -5, STEP_SENTINEL},
        {"index brought back to 20", "sersic", 5, 15, 6, 20},
        {"index within limits", "sersic", 5, 2, 1, 3},
        {"a King's slot 5 has no limit", "king", 5, 4, 41, 45},
        {"a Moffat power law is limited like an index", "moffat", 5, 15, 6, 20},
        {"diskiness stays above -2", "sersic", 10, 0, -3, MIN_DISKINESS},
        {"diskiness above the bound", "sersic", 10, 0, -1.5f, -1.5f},
        {"diskiness stays at most its bound", "sersic", 10, 900, 500, kMaxDiskiness},
        {"slot 6 not negative", "nuker", 6, 1, -2, 0},
        {"a Nuker gamma goes below 0", "nuker", 7, 1, -2, -1},
        // Trial values the profile cannot render end the step.
        {"a King alpha clipped to 0 is refused", "king", 6, 1, -2, STEP_SENTINEL},
        {"a King alpha above 0 is kept", "king", 6, 1, -0.5f, 0.5f},
        {"a Moffat power law of 1 is refused", "moffat", 5, 3, -2, STEP_SENTINEL},
        {"a Moffat power law below 1 is refused", "moffat", 5, 1.5f, -0.7f, STEP_SENTINEL},
        {"a Moffat power law above 1 is kept", "moffat", 5, 1.5f, -0.4f, 1.1f},
        {"a Nuker gamma of 2 is refused", "nuker", 7, 1.5f, 0.5f, STEP_SENTINEL},
        {"a Nuker gamma below 2 is kept", "nuker", 7, 1.5f, 0.4f, 1.9f},
        {"a Sersic index near 0 is refused", "sersic", 5, 0.5f, -0.49f, STEP_SENTINEL},
        {"a step to no number is refused", "sersic", 3, 20, NAN, STEP_SENTINEL},
        {"the lowest diskiness is renderable", "expdisk", 10, 0, -5, MIN_DISKINESS},
        {"magnitude free", "sersic", 3, 20, 100, 120},
    };
    for (const auto &c : cases) {
        Components comps;
        comps.add(c.type);
        comps.head.ia[c.slot] = 1;
        float a[11] = {}, atry[11] = {};
        int ia[11] = {};
        double da[2] = {0, c.da};
        for (int s = 1; s <= 10; s++)
            ia[s] = comps.head.ia[s] == 1;
        a[c.slot] = c.a;
        par_monitor(10, a, ia, atry, da, &comps.head);
        EXPECT_FLOAT_EQ(atry[c.slot], c.expect) << c.what;
    }
}

TEST(ParMonitor, AnAxisRatioPastOneSwapsTheAxesOfTheSameModel)
{
    // A King (sizes Rc and Rt) stepped from q 0.8 to 1.25: with its angle
    // and sizes free the trial is the model stepped to, with its axes
    // swapped; a second one whose angle is fixed cannot turn, and its axis
    // ratio stops at 1.  Steps are counted over the free entries only.
    float a[21] = {}, atry[21] = {};
    int ia[21] = {};
    Components comps;
    comps.add("king");
    comps.add("king");
    const float start[11] = {0, 40.3f, 38.6f, 18, 3, 20, 2, 0, 0.8f, 30, 0};
    for (int s = 1; s <= 10; s++)
        a[s] = atry[s] = a[10 + s] = atry[10 + s] = start[s];
    for (int k : {4, 5, 8, 9, 14, 15, 18})
        ia[k] = 1;
    double da[8] = {0, 0.5, 4, 0.45, 5, 0.5, 4, 0.45};
    par_monitor(20, a, ia, atry, da, &comps.head);
    EXPECT_FLOAT_EQ(atry[8], 0.8f);
    EXPECT_FLOAT_EQ(atry[9], 125); // 30 + 5, turned by 90
    EXPECT_FLOAT_EQ(atry[4], 3.5f * 1.25f);
    EXPECT_FLOAT_EQ(atry[5], 24 * 1.25f);
    EXPECT_FLOAT_EQ(atry[18], 1);
    EXPECT_FLOAT_EQ(atry[19], 30);
    EXPECT_FLOAT_EQ(atry[14], 3.5f);
    EXPECT_FLOAT_EQ(atry[15], 24);

    // The image of the swapped trial is the image of the model stepped to.
    const component_type *king = find_component_type("king");
    ASSERT_NE(king, nullptr);
    float stepped[11], swapped[11];
    const int none[11] = {};
    for (int s = 1; s <= 10; s++) {
        stepped[s] = a[s];
        swapped[s] = atry[s];
    }
    stepped[4] = 3.5f, stepped[5] = 24, stepped[8] = 1.25f, stepped[9] = 35;
    Canvas one(80, 80), other(80, 80);
    draw(king->render, stepped, none, one);
    draw(king->render, swapped, none, other);
    double most = 0, diff = 0;
    for (long y = 1; y <= 80; y++)
        for (long x = 1; x <= 80; x++) {
            most = std::max(most, static_cast<double>(one.at(0, x, y)));
            diff = std::max(diff, std::fabs(static_cast<double>(one.at(0, x, y)) - other.at(0, x, y)));
        }
    EXPECT_GT(most, 0);
    EXPECT_LT(diff, 1e-3 * most);
}

// The bounds of one step, slot by slot: a component's step is scaled as a
// whole by the factor that brings its farthest-reaching entry to its
// bound; a step that is not a number is refused whatever its slot.
TEST(BoundStep, EachSlotByItsBound)
{
    const struct {
        const char *what;
        const char *type;
        int slot;
        float a, da, expect;
        float size = 4; // slot 4, for a bound of the centre
    } cases[] = {
        {"a size halves at most", "sersic", 4, 5, -4.99f, -2.5f},
        {"a size doubles at most", "sersic", 4, 5, 40, 5},
        {"a size within its bound keeps its step", "sersic", 4, 5, -2, -2},
        {"a negative FWHM keeps its sign", "gaussian", 4, -3, 10, 1.5f, -3},
        {"a King tidal radius is a size", "king", 5, 20, -30, -10},
        {"a centre moves by its size", "sersic", 1, 40, -1e5f, -6, 6},
        {"a centre moves by at least two pixels", "gaussian", 2, 40, 1e5f, 2, 0.5f},
        {"a point source moves by two pixels", "psf", 1, 40, -50, -2, 0},
        {"a magnitude by five", "sersic", 3, 20, -16, -5},
        {"a Sersic index halves at most", "sersic", 5, 1.5f, -0.93f, -0.75f},
        {"a Moffat power law by its distance from 1", "moffat", 5, 2.5f, 10.3f, 1.5f},
        {"a Moffat power law halves its distance from 1", "moffat", 5, 2.5f, -1, -0.75f},
        {"an axis ratio halves at most", "sersic", 8, 0.7f, -0.65f, -0.35f},
        {"a position angle by 45 degrees", "sersic", 9, 10, 106288, 45},
        {"a King alpha halves at most", "king", 6, 2, -1.9f, -1},
        {"a Nuker slope by half its size", "nuker", 7, 1.2f, -3, -0.6f},
        {"a Nuker slope by half a unit at least", "nuker", 6, 0.2f, 2, 0.5f},
        {"the diskiness by half a unit at least", "sersic", 10, 0, -3, -0.5f},
        {"the sky's level takes any step", "sky", 1, 100, 1e6f, 1e6f},
        {"the sky's slope takes any step", "sky", 2, 0, 1e5f, 1e5f},
    };
    for (const auto &c : cases) {
        Components comps;
        comps.add(c.type);
        comps.head.ia[c.slot] = 1;
        float a[11] = {};
        int ia[11] = {};
        a[c.slot] = c.a;
        if (c.slot != 4)
            a[4] = c.size;
        for (int s = 1; s <= 10; s++)
            ia[s] = comps.head.ia[s] == 1;
        double da[2] = {0, c.da};
        bound_step(10, a, ia, da, &comps.head);
        EXPECT_NEAR(da[1], c.expect, 1e-5 * std::fabs(c.expect)) << c.what;
        // A step that is not a number (a damped system solved into
        // overflow) is no step of the bound's size: it stays one, and the
        // trial is refused.
        double no_number[2] = {0, NAN};
        bound_step(10, a, ia, no_number, &comps.head);
        EXPECT_TRUE(std::isnan(no_number[1])) << c.what << ": " << no_number[1];
        float atry[11] = {};
        par_monitor(10, a, ia, atry, no_number, &comps.head);
        EXPECT_EQ(atry[c.slot], STEP_SENTINEL) << c.what;
    }
}

TEST(BoundStep, AComponentScalesAsAWholeAndAloneByItsOwnBounds)
{
    // A round Gaussian whose centre would jump 30 pixels and whose position
    // angle takes a wild step, and a Sersic whose size would fall to
    // nothing: each component's step is scaled by its own factor, all of
    // its entries alike but the position angle, which is cut to its bound
    // alone; the sky's step is not scaled at all.
    Components comps;
    comps.add("gaussian", {20, 20, 22, 3, 0, 0, 0, 1, 0});
    comps.add("sersic", {40, 40, 18, 5, 1.5f, 0, 0, 0.7f, 30});
    comps.add("sky", {100, 0, 0});
    float a[31] = {};
    int ia[31] = {};
    copy_pars(a, ia, &comps.head, 1);
    for (int k : {1, 2, 3, 4, 9, 11, 13, 14, 15, 18, 21})
        ia[k] = 1;
    //               Gaussian: x  y    mag   FWHM PA     Sersic: x mag  R_e n      q      sky
    double da[12] = {0, 30, 0.5, -0.1, 0.2, 1.1e8, 0.2, -0.83, -6, -0.93, -0.65, 3};
    const double g = 0.1, s = 2.5 / 6;
    const double expect[12] = {0,       3,         0.5 * g, -0.1 * g,  0.2 * g,   45,
                               0.2 * s, -0.83 * s, -6 * s,  -0.93 * s, -0.65 * s, 3};
    bound_step(30, a, ia, da, &comps.head);
    for (int j = 1; j <= 11; j++)
        EXPECT_NEAR(da[j], expect[j], 1e-9 + 1e-6 * std::fabs(expect[j])) << j;
}

TEST(FlatVectors, CopyParsAndEntryNumbers)
{
    Components comps;
    for (int c = 0; c < 3; c++) {
        fitpars *p = comps.add("sersic");
        for (int s = 1; s <= 10; s++) {
            p->a[s] = 100.0f * c + s;
            p->ia[s] = (s + c) % 2;
        }
    }
    float a[31] = {};
    int ia[31] = {};
    copy_pars(a, ia, &comps.head, 1);
    EXPECT_FLOAT_EQ(a[18], 108); // slot 8 of component 2
    EXPECT_EQ(ia[18], 1);
    EXPECT_FLOAT_EQ(a[30], 210);
    for (int k = 1; k <= 30; k++)
        a[k] = -k;
    copy_pars(a, nullptr, &comps.head, 0);
    EXPECT_FLOAT_EQ(comps.head.next->a[8], -18);
    copy_pars(a, nullptr, &comps.head, 2); // any other direction: nothing
    a[1] = 5;
    copy_pars(a, nullptr, &comps.head, 2);
    EXPECT_FLOAT_EQ(comps.head.a[1], -1);
}

TEST(FlatVectors, AssignErrScalesBySqrtChi2nu)
{
    Components comps;
    comps.add("sersic");
    comps.add("sky");
    double sigma[21] = {};
    sigma[4] = 0.5;
    sigma[11] = 2;
    assign_err(&comps.head, sigma, 4.0f);
    EXPECT_FLOAT_EQ(comps.head.sig[4], 1);
    EXPECT_FLOAT_EQ(comps.head.next->sig[1], 4);
    EXPECT_FLOAT_EQ(comps.head.sig[1], 0);
    // A chi^2 that is not finite (a model-only run of a model that
    // overflows) leaves the uncertainties of 0 at 0.
    for (float chi2nu : {NAN, INFINITY}) {
        assign_err(&comps.head, sigma, chi2nu);
        EXPECT_EQ(comps.head.sig[1], 0) << chi2nu;
        EXPECT_EQ(comps.head.next->sig[2], 0) << chi2nu;
    }
}

// Matrices of doubles for errcalc, 1-based.
struct DMat {
    explicit DMat(int n) : n(n), m(dmatrix(1, n, 1, n)) {}
    ~DMat() { free_dmatrix(m, 1, n, 1, n); }
    int n;
    double **m;
};

TEST(ErrCalc, StandardErrorsOfTheInverseCurvature)
{
    // ((2, 1), (1, 2)) has the inverse ((2, -1), (-1, 2)) / 3, so both
    // errors are sqrt(2/3): the correlation widens each beyond the
    // 1/sqrt(2) of a lone parameter.
    DMat alpha(3);
    alpha.m[1][1] = 2;
    alpha.m[1][2] = alpha.m[2][1] = 1;
    alpha.m[2][2] = 2;
    int ia[4] = {0, 1, 0, 1};
    double sigma[4] = {9, 9, 9, 9};
    EXPECT_EQ(errcalc(sigma, alpha.m, 3, ia, 2), 0);
    EXPECT_NEAR(sigma[1], std::sqrt(2 / 3.0), 1e-12);
    EXPECT_EQ(sigma[2], 0);
    EXPECT_NEAR(sigma[3], std::sqrt(2 / 3.0), 1e-12);
    EXPECT_EQ(alpha.m[1][2], 1); // left as it was

    // Units far apart (a sky level against a position, say) and a strong
    // correlation: ((1e8, 0.9e3), (0.9e3, 1e-2)), whose inverse has the
    // diagonal 1 / (1e8 (1 - 0.81)) and 1 / (1e-2 (1 - 0.81)); the
    // covariance is returned too.
    DMat cov(3);
    alpha.m[1][1] = 1e8;
    alpha.m[1][2] = alpha.m[2][1] = 0.9e3;
    alpha.m[2][2] = 1e-2;
    EXPECT_EQ(errcalc(sigma, alpha.m, 3, ia, 2, cov.m), 0);
    EXPECT_NEAR(sigma[1], 1 / std::sqrt(1e8 * 0.19), 1e-9 / std::sqrt(1e8 * 0.19));
    EXPECT_NEAR(sigma[3], 1 / std::sqrt(1e-2 * 0.19), 1e-9 / std::sqrt(1e-2 * 0.19));
    EXPECT_NEAR(cov.m[1][2], -0.9e3 / (1e6 * 0.19), 1e-9 * 0.9e3 / (1e6 * 0.19));
    EXPECT_EQ(cov.m[2][1], cov.m[1][2]);

    // Diagonal: 1/sqrt of each entry, each to its own slot.
    alpha.m[1][1] = 4;
    alpha.m[1][2] = alpha.m[2][1] = 0;
    alpha.m[2][2] = 9;
    EXPECT_EQ(errcalc(sigma, alpha.m, 3, ia, 2), 0);
    EXPECT_NEAR(sigma[1], 0.5, 1e-7);
    EXPECT_NEAR(sigma[3], 1 / 3.0, 1e-7);
}

TEST(ErrCalc, SingularCurvatureGivesZeroErrors)
{
    const double cases[][4] = {
        {1, 1, 1, 1}, // two parameters with the same effect
        {NAN, 0, 0, 1},
        {1, 0, 0, -1e-3}, // not a curvature at all
    };
    for (const auto &c : cases) {
        DMat alpha(2);
        alpha.m[1][1] = c[0];
        alpha.m[1][2] = c[1];
        alpha.m[2][1] = c[2];
        alpha.m[2][2] = c[3];
        int ia[3] = {0, 1, 1};
        double sigma[3] = {9, 9, 9};
        EXPECT_EQ(errcalc(sigma, alpha.m, 2, ia, 2), 1) << c[0] << " " << c[3];
        EXPECT_EQ(sigma[1], 0);
        EXPECT_EQ(sigma[2], 0);
    }
}

TEST(ErrCalc, ParameterWithoutCurvatureHasNoError)
{
    // Entry 2 has no effect on chi^2 (the fit held it): error 0, and the
    // others come from the inverse of their own block, ((2, 1), (1, 2)).
    DMat alpha(3), cov(3);
    alpha.m[1][1] = 2;
    alpha.m[1][3] = alpha.m[3][1] = 1;
    alpha.m[3][3] = 2;
    alpha.m[1][2] = alpha.m[2][1] = alpha.m[2][2] = alpha.m[2][3] = alpha.m[3][2] = 0;
    int ia[4] = {0, 1, 1, 1};
    double sigma[4] = {9, 9, 9, 9};
    EXPECT_EQ(errcalc(sigma, alpha.m, 3, ia, 3, cov.m), 0);
    EXPECT_NEAR(sigma[1], std::sqrt(2 / 3.0), 1e-12);
    EXPECT_EQ(sigma[2], 0);
    EXPECT_NEAR(sigma[3], std::sqrt(2 / 3.0), 1e-12);
    EXPECT_NEAR(cov.m[1][3], -1 / 3.0, 1e-12);
    EXPECT_EQ(cov.m[2][2], 0);
    EXPECT_EQ(cov.m[1][2], 0);

    // None with an effect: every error 0, and nothing singular to report.
    DMat none(2);
    for (int i = 1; i <= 2; i++)
        for (int j = 1; j <= 2; j++)
            none.m[i][j] = 0;
    EXPECT_EQ(errcalc(sigma, none.m, 2, ia, 2), 0);
    EXPECT_EQ(sigma[1], 0);
    EXPECT_EQ(sigma[2], 0);
}

TEST(Chi2Calc, OnlyUsablePixelsCount)
{
    const long nx = 4, ny = 3;
    image data, sigma, mod, msk;
    for (image *i : {&data, &sigma, &mod, &msk}) {
        i->naxes[1] = nx;
        i->naxes[2] = ny;
        i->z = matrix(1, ny, 1, nx);
    }
    double expect = 0;
    for (long y = 1; y <= ny; y++)
        for (long x = 1; x <= nx; x++) {
            data.z[y][x] = 10.0f * x + y;
            mod.z[y][x] = 9.5f * x;
            sigma.z[y][x] = 0.5f + y;
            msk.z[y][x] = 0;
        }
    msk.z[1][1] = 1;          // masked
    msk.z[1][2] = NAN;        // masked
    msk.z[1][3] = 0.99f;      // used
    data.z[2][1] = NAN;       // undefined data
    sigma.z[2][2] = INFINITY; // undefined sigma
    for (long y = 1; y <= ny; y++)
        for (long x = 1; x <= nx; x++) {
            if ((y == 1 && x <= 2) || (y == 2 && x <= 2))
                continue;
            double r = data.z[y][x] - mod.z[y][x];
            expect += r * r / (sigma.z[y][x] * sigma.z[y][x]);
        }
    Components comps;
    fitpars *p = comps.add("sersic");
    p->ia[3] = p->ia[4] = 1;
    mask = &msk;
    int ndof = 0;
    double chi2 = chi2calc(&comps.head, data, sigma, mod, data.naxes, &ndof);
    mask = nullptr;
    EXPECT_NEAR(chi2, expect, 1e-5 * expect);
    EXPECT_EQ(ndof, 12 - 4 - 2);
    for (image *i : {&data, &sigma, &mod, &msk})
        free_matrix(i->z, 1, ny, 1, nx);
}

TEST(DerivTable, FreeSlotsInFlatOrder)
{
    Components comps;
    fitpars *p1 = comps.add("sersic");
    fitpars *p2 = comps.add("sky");
    p1->ia[4] = p1->ia[9] = 1;
    p2->ia[1] = 1;
    derivs d1, d2;
    d1.next = &d2;
    float **img[3];
    for (int i = 0; i < 3; i++) {
        img[i] = matrix(1, 2, 1, 3);
        for (long y = 1; y <= 2; y++)
            for (long x = 1; x <= 3; x++)
                img[i][y][x] = 100.0f * i + 10 * y + x;
    }
    d1.dpm[4] = img[0];
    d1.dpm[9] = img[1];
    d2.dpm[1] = img[2];
    const float *tab[4];
    ASSERT_EQ(deriv_table(&comps.head, &d1, tab), 3);
    model.naxes[1] = 3;
    model.naxes[2] = 2;
    model.z = matrix(1, 2, 1, 3);
    model.z[2][3] = 42;
    float ymod = 0, dyda[4] = {};
    funcs(3, 2, &ymod, dyda, tab, 3);
    EXPECT_EQ(ymod, 42);
    EXPECT_EQ(dyda[1], 23);
    EXPECT_EQ(dyda[2], 123);
    EXPECT_EQ(dyda[3], 223);
    free_matrix(model.z, 1, 2, 1, 3);
    model = image();
    for (auto &m : img)
        free_matrix(m, 1, 2, 1, 3);
}

TEST(PrintPar, LinesInImageCoordinatesAndNormalisedAngles)
{
    Components comps;
    comps.add("sersic", {20, 30, 17.5f, 8, 3.5f, 0, 0, 0.8f, 100, 0});
    comps.add("psf", {5, 6, 18});
    comps.add("sky", {1.2f, 0.01f, -0.02f});
    xskycent = 50.5f;
    yskycent = 40.5f;
    CapturePrint cap;
    printpar(101, 51, &comps.head);
    EXPECT_EQ(cap.text(),
              " sersic   : (120.00,  80.00)    17.50     8.00    3.50    0.80  -80.00   0.00\n"
              " psf      : (105.00,  56.00)    18.00     ----    ----    ----    ----   ----\n"
              " sky      : [150.50,  90.50]  1.20e+00   1.00e-02   -2.00e-02\n");
    EXPECT_FLOAT_EQ(comps.head.a[9], -80);
}

} // namespace

namespace {

TEST(WorkArrays, ImagesExistForFreeSlotsOnly)
{
    Components comps;
    fitpars *gal =
        comps.add("sersic", {20, 20, 17, 4, 2, 0, 0, 0.8f, 0, 0}, {1, 1, 1, 1, 0, -1, -1, 1, 1, 0});
    comps.add("sky", {1, 0, 0}, {1, 0, -1});
    image mod;
    mod.naxes[1] = 40;
    mod.naxes[2] = 30;
    derivs head;
    create_work_arrays(&comps.head, &mod, &head);
    ASSERT_NE(mod.z, nullptr);
    ASSERT_NE(head.next, nullptr);
    EXPECT_EQ(head.next->next, nullptr);
    EXPECT_EQ(head.naxes[1], 40);
    EXPECT_EQ(head.next->naxes[2], 30);
    for (int i = 0; i <= 10; i++) {
        EXPECT_EQ(head.dpm[i] != nullptr, i == 0 || gal->ia[i] == 1) << i;
        EXPECT_EQ(head.next->dpm[i] != nullptr, i <= 1) << i;
    }
    head.dpm[4][30][40] = 1; // the whole region is there
    annihilate_work_arrays(&comps.head, &mod, &head);
    EXPECT_EQ(mod.z, nullptr);
    EXPECT_EQ(head.dpm[0], nullptr);

    // Convolution boxes: none for the sky, the box of convregion otherwise.
    input.convbox[1] = input.convbox[2] = 10;
    convpars cpar;
    cpar.sampfac = 1;
    cpar.psfsz[1] = cpar.psfsz[2] = 4;
    derivs box;
    create_conv_arrays(&comps.head, &cpar, &mod, &box);
    EXPECT_GT(box.naxes[1], 0);
    EXPECT_NE(box.dpm[0], nullptr);
    EXPECT_NE(box.dpm[4], nullptr);
    EXPECT_EQ(box.dpm[5], nullptr);
    EXPECT_EQ(box.next->naxes[1], 0);
    EXPECT_EQ(box.next->dpm[0], nullptr);
    box.dpm[0][box.naxes[2]][box.naxes[1]] = 1;
    mod.naxes[1] = mod.naxes[2] = 0; // the model's matrix is not the boxes'
    annihilate_work_arrays(&comps.head, &mod, &box);
    delete_derivs(box.next);
    delete_derivs(head.next);
    input = inpars();
}

} // namespace
