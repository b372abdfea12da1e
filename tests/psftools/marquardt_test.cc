#include "psftools/marquardt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/arrays.h"
#include "common/scratch.h"
#include "common/size_limit.h"
#include "psftools/fit_models.h"

using namespace test_common;
using orv::MArray;

namespace {

// Linear in its parameters: a1 + a2·x + a3·y + a4·x·y.
class LinearModel : public marquardt {
public:
    using marquardt::marquardt;
    int funcs(double x, double y, const MArray<double, 1> &a, double &f,
              MArray<double, 1> &d) override
    {
        d(1) = 1;
        d(2) = x;
        d(3) = y;
        d(4) = x * y;
        f = a(1) + a(2) * x + a(3) * y + a(4) * x * y;
        return 0;
    }
};

// a1 + (a2 + a3)·x: two parameters that the data cannot tell apart.
class DegenerateModel : public marquardt {
public:
    using marquardt::marquardt;
    int funcs(double x, double, const MArray<double, 1> &a, double &f,
              MArray<double, 1> &d) override
    {
        d(1) = 1;
        d(2) = x;
        d(3) = x;
        f = a(1) + (a(2) + a(3)) * x;
        return 0;
    }
};

// a1 + a2³·x: started at a2 = 0, chi² has no slope in a2 there.
class CubicModel : public marquardt {
public:
    using marquardt::marquardt;
    int funcs(double x, double, const MArray<double, 1> &a, double &f,
              MArray<double, 1> &d) override
    {
        d(1) = 1;
        d(2) = 3 * a(2) * a(2) * x;
        f = a(1) + a(2) * a(2) * a(2) * x;
        return 0;
    }
};

// Cannot be evaluated anywhere.
class BrokenModel : public marquardt {
public:
    using marquardt::marquardt;
    int funcs(double, double, const MArray<double, 1> &, double &, MArray<double, 1> &) override
    {
        return -1;
    }
};

// 30 points with seeded scatter about a linear surface, errors 0.1..0.39.
struct Data {
    MArray<double, 1> x{30}, y{30}, z{30}, s{30};
    Data()
    {
        C_rangau noise(5);
        for (int i = 1; i <= 30; ++i) {
            x(i) = 0.3 * (i % 6) - 0.5;
            y(i) = 0.25 * (i / 6) + 0.1;
            s(i) = 0.1 + 0.01 * (i - 1);
            z(i) = 2 - 1.5 * x(i) + 0.7 * y(i) + 0.4 * x(i) * y(i) + s(i) * noise.eval();
        }
    }
};

// Weighted linear least squares done directly in extended precision: the
// normal matrix J^T W J of the free columns, its inverse by Gauss-Jordan
// elimination with partial pivoting, and the solution.
struct LeastSquares {
    std::vector<std::vector<long double>> cov;
    std::vector<long double> p;
    long double chi2 = 0;
    LeastSquares(const Data &d, const std::vector<int> &cols, const std::vector<double> &fixed,
                 int skip = 0)
    {
        const int m = static_cast<int>(cols.size());
        std::vector<std::vector<long double>> n(m, std::vector<long double>(2 * m, 0));
        std::vector<long double> rhs(m, 0);
        auto column = [&](int c, int i) -> long double {
            const long double x = d.x(i), y = d.y(i);
            return c == 1 ? 1 : c == 2 ? x : c == 3 ? y : x * y;
        };
        auto target = [&](int i) {
            long double t = d.z(i);
            for (int c = 1; c <= 4; ++c)
                t -= fixed[c - 1] * column(c, i);
            return t;
        };
        for (int i = 1; i <= 30; ++i) {
            if (i == skip)
                continue;
            const long double w = 1 / ((long double)d.s(i) * d.s(i));
            for (int j = 0; j < m; ++j) {
                for (int k = 0; k < m; ++k)
                    n[j][k] += column(cols[j], i) * column(cols[k], i) * w;
                rhs[j] += column(cols[j], i) * target(i) * w;
            }
        }
        for (int j = 0; j < m; ++j)
            n[j][m + j] = 1;
        for (int c = 0; c < m; ++c) {
            int piv = c;
            for (int r = c + 1; r < m; ++r)
                if (std::fabs(n[r][c]) > std::fabs(n[piv][c]))
                    piv = r;
            std::swap(n[c], n[piv]);
            const long double inv = 1 / n[c][c];
            for (auto &v : n[c])
                v *= inv;
            for (int r = 0; r < m; ++r)
                if (r != c) {
                    const long double f = n[r][c];
                    for (int k = 0; k < 2 * m; ++k)
                        n[r][k] -= f * n[c][k];
                }
        }
        cov.assign(m, std::vector<long double>(m));
        p.assign(m, 0);
        for (int j = 0; j < m; ++j)
            for (int k = 0; k < m; ++k) {
                cov[j][k] = n[j][m + k];
                p[j] += cov[j][k] * rhs[k];
            }
        for (int i = 1; i <= 30; ++i) {
            if (i == skip)
                continue;
            long double r = target(i);
            for (int j = 0; j < m; ++j)
                r -= p[j] * column(cols[j], i);
            chi2 += r * r / ((long double)d.s(i) * d.s(i));
        }
    }
};

void expectRelative(long double truth, double value, double tol, const std::string &what)
{
    EXPECT_LE(std::fabs(value - truth), tol * std::fmax(1e-300, std::fabs((double)truth))) << what;
}

} // namespace

TEST(Marquardt, LinearModelEqualsWeightedLeastSquares)
{
    const Data d;
    struct Case {
        MArray<int, 1> ia;
        std::vector<int> free;
    };
    // A flag of 2 counts as one free parameter.
    Case cases[] = {{ints({1, 1, 1, 1}), {1, 2, 3, 4}}, {ints({1, 0, 2, 1}), {1, 3, 4}}};
    for (Case &c : cases) {
        MArray<double, 1> start = doubles({0.5, -1.0, 0.0, 0.3});
        std::vector<double> fixed(4, 0.0);
        for (int k = 1; k <= 4; ++k)
            if (c.ia(k) == 0)
                fixed[k - 1] = start(k);
        const LeastSquares truth(d, c.free, fixed);
        LinearModel fit(d.x, d.y, d.z, d.s, start, c.ia);
        ASSERT_EQ(0, fit.calc());
        const int m = static_cast<int>(c.free.size());
        EXPECT_EQ(30, fit.npoints);
        EXPECT_EQ(m, fit.mfit);
        EXPECT_EQ(30 - m, fit.dof);
        expectRelative(truth.chi2, fit.chisq, 1e-10, "chi2");
        EXPECT_DOUBLE_EQ(std::sqrt(fit.chisq / 30), fit.rms);
        EXPECT_DOUBLE_EQ(std::sqrt(fit.chisq / (30 - m)), fit.rms_dof);
        for (int j = 0; j < m; ++j) {
            const int pj = c.free[j];
            expectRelative(truth.p[j], fit.a(pj), 1e-9, "a" + std::to_string(pj));
            expectRelative(std::sqrt(truth.cov[j][j]), fit.sa(pj), 1e-9, "sa" + std::to_string(pj));
            for (int k = 0; k < m; ++k)
                expectRelative(truth.cov[j][k], fit.covar(pj, c.free[k]), 1e-8, "covar");
        }
        // Fixed parameters keep their value and have no covariance.
        for (int k = 1; k <= 4; ++k)
            if (c.ia(k) == 0) {
                EXPECT_EQ(start(k), fit.a(k));
                EXPECT_EQ(0.0, fit.sa(k));
                for (int j = 1; j <= 4; ++j) {
                    EXPECT_EQ(0.0, fit.covar(k, j));
                    EXPECT_EQ(0.0, fit.covar(j, k));
                }
            }
    }
}

TEST(Marquardt, PointsThatCannotBeWeighedAreLeftOut)
{
    // An error whose 1/sig² is not a finite number above 0 (0, negative,
    // NaN, +inf, squared beyond a double either way), or a value that is
    // not finite: the fit of the other points, which npoints and dof count.
    Data d;
    const LeastSquares truth(d, {1, 2, 3, 4}, {0, 0, 0, 0}, 7);
    struct Point {
        double z, s;
    };
    for (const Point bad :
         {Point{1e6, 0}, Point{1e6, -1}, Point{1e6, std::nan("")}, Point{1e6, HUGE_VAL},
          Point{1e6, 1e200}, Point{1e6, 1e-170}, Point{std::nan(""), 1}, Point{HUGE_VAL, 1}}) {
        d.z(7) = bad.z;
        d.s(7) = bad.s;
        LinearModel fit(d.x, d.y, d.z, d.s, doubles({0, 0, 0, 0}), ints({1, 1, 1, 1}));
        EXPECT_EQ(29, fit.npoints);
        ASSERT_EQ(0, fit.calc());
        EXPECT_EQ(25, fit.dof);
        for (int k = 1; k <= 4; ++k)
            expectRelative(truth.p[k - 1], fit.a(k), 1e-9, "a");
    }
}

TEST(Marquardt, ShortListsAreCutWithAMessage)
{
    const Data d;
    // sig lacks the last point, ia the last flag: the fit uses points 1..29
    // and keeps parameter 4 fixed at its start value.
    MArray<double, 1> s(29);
    for (int i = 1; i <= 29; ++i)
        s(i) = d.s(i);
    const LeastSquares truth(d, {1, 2, 3}, {0, 0, 0, 0.4}, 30);
    testing::internal::CaptureStderr();
    LinearModel fit(d.x, d.y, d.z, s, doubles({0, 0, 0, 0.4}), ints({1, 1, 1}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("only points 1 to 29 are used")) << err;
    EXPECT_NE(std::string::npos, err.find("0 and fixed")) << err;
    EXPECT_EQ(29, fit.ndata);
    EXPECT_EQ(29, fit.npoints);
    EXPECT_EQ(0, fit.ia(4));
    ASSERT_EQ(0, fit.calc());
    EXPECT_EQ(26, fit.dof);
    EXPECT_EQ(0.4, fit.a(4));
    for (int k = 1; k <= 3; ++k)
        expectRelative(truth.p[k - 1], fit.a(k), 1e-9, "a");
}

TEST(Marquardt, StoppingRules)
{
    const Data d;
    // Nothing free: chi² never falls, the damping grows 18 times.
    LinearModel none(d.x, d.y, d.z, d.s, doubles({2, -1.5, 0.7, 0.4}), ints({0, 0, 0, 0}));
    EXPECT_EQ(0, none.calc());
    EXPECT_EQ(18, none.iterations);
    EXPECT_EQ(30, none.dof);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(0.0, none.sa(k));

    // The iteration limit: maxiter + 1 steps, result 1, results still set.
    LinearModel limited(d.x, d.y, d.z, d.s, doubles({0, 0, 0, 0}), ints({1, 1, 1, 1}));
    limited.maxiter = 3;
    limited.verbose = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, limited.calc());
    EXPECT_EQ("marquardt: iterations: 4\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(4, limited.iterations);
    EXPECT_GT(limited.sa(1), 0.0);
    // A second calc starts afresh from the parameters reached.
    limited.maxiter = 10000;
    limited.verbose = 0;
    EXPECT_EQ(0, limited.calc());
    const LeastSquares truth(d, {1, 2, 3, 4}, {0, 0, 0, 0});
    for (int k = 1; k <= 4; ++k)
        expectRelative(truth.p[k - 1], limited.a(k), 1e-9, "a");
}

TEST(Marquardt, ModelFailingAtTheStartIsAFailure)
{
    const Data d;
    BrokenModel fit(d.x, d.y, d.z, d.s, doubles({1, 2, 3}), ints({1, 1, 1}));
    fit.verbose = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, fit.calc());
    EXPECT_EQ("marquardt: error -1\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(std::isnan(fit.chisq));
    EXPECT_TRUE(std::isnan(fit.rms_dof));
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(k, fit.a(k)); // the start values, untouched
        EXPECT_EQ(0.0, fit.sa(k));
    }
    EXPECT_EQ(0.0, fit.mcs(0.5, 0.5, 1.0, fit.a));
}

TEST(Marquardt, AChiSquareThatIsNotFiniteAtTheStartIsAFailure)
{
    // 40 points of a Gaussian star of errors 0.5, one of them 1e154 (or
    // 1e300): finite, but its term, 4e308, overflows chi², which no step
    // can then lower. The fit returned 0 with the start values and finite
    // standard errors.
    const MArray<double, 1> truth = doubles({10, 500, 0.2, 0.3, 0.3, -0.4, 0.5});
    MArray<double, 1> x(40), y(40), z(40), s(40);
    for (int i = 1; i <= 40; ++i) {
        x(i) = (i - 1) % 8 - 3.5;
        y(i) = (i - 1) / 8 - 2;
        s(i) = 0.5;
    }
    Class_gauss_fit model(x, y, z, s, truth, ints({0, 0, 0, 0, 0, 0, 0}));
    MArray<double, 1> d(7);
    for (int i = 1; i <= 40; ++i)
        ASSERT_EQ(0, model.funcs(x(i), y(i), truth, z(i), d));
    const MArray<double, 1> start = doubles({12, 450, 0.25, 0.25, 0, 0, 0.1});
    for (const double wild : {1e154, 1e300}) {
        SCOPED_TRACE(wild);
        MArray<double, 1> zw(40);
        zw = z;
        zw(17) = wild;
        Class_gauss_fit fit(x, y, zw, s, start, ints({1, 1, 1, 1, 1, 1, 1}));
        fit.maxiter = 1000;
        EXPECT_EQ(-1, fit.calc());
        EXPECT_FALSE(std::isfinite(fit.chisq)) << fit.chisq;
        EXPECT_FALSE(std::isfinite(fit.rms_dof)) << fit.rms_dof;
        for (int k = 1; k <= 7; ++k) {
            EXPECT_EQ(start(k), fit.a(k)) << k;
            EXPECT_EQ(0.0, fit.sa(k)) << k;
        }
    }
    // The same points without it are fitted.
    Class_gauss_fit fit(x, y, z, s, start, ints({1, 1, 1, 1, 1, 1, 1}));
    fit.maxiter = 1000;
    EXPECT_EQ(0, fit.calc());
    EXPECT_NEAR(500, fit.a(2), 1e-6);
}

TEST(Marquardt, AFitWithoutASolutionIsRefused)
{
    // Three points cannot fix four free parameters, and no point fixes any:
    // refused, with every result as it was, not a fit of NaN statistics.
    const Data d;
    // Points 1, 2, 7 and 8 lie at the corners of a rectangle.
    MArray<double, 1> three(30), four(30), none(30);
    none = 0.0;
    four = 0.0;
    for (int i : {1, 2, 7, 8})
        four(i) = d.s(i);
    three = four;
    three(8) = 0.0;
    const std::string rule = " refused, must be at least 1 and at least the number of free "
                             "parameters ";
    const struct {
        const char *why;
        const MArray<double, 1> &s;
        std::vector<int> ia;
        std::string line; // empty: no refusal
    } cases[] = {
        {"three points, four free", three, {1, 1, 1, 1}, "npoints = 3" + rule + "(4)"},
        {"no point", none, {1, 1, 1, 1}, "npoints = 0" + rule + "(4)"},
        {"no point, none free", none, {0, 0, 0, 0}, "npoints = 0" + rule + "(0)"},
        {"four points, four free", four, {1, 1, 1, 1}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        LinearModel fit(d.x, d.y, d.z, c.s, doubles({1, 2, 3, 4}), arrayOf(c.ia));
        fit.sa = 0.5;
        fit.chisq = fit.ochisq = 3;
        fit.rms = fit.rms_dof = 4;
        fit.dof = fit.iterations = 5;
        fit.alamda = 6;
        const std::vector<double> a = valuesOf(fit.a), sa = valuesOf(fit.sa);
        testing::internal::CaptureStderr();
        const int status = fit.calc();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.line.empty()) {
            // As many points as free parameters: a fit through them.
            EXPECT_EQ("", err);
            EXPECT_EQ(0, status);
            EXPECT_NEAR(0, fit.chisq, 1e-12);
            EXPECT_EQ(0, fit.dof);
            continue;
        }
        EXPECT_EQ(-1, status);
        EXPECT_EQ("error: calc: " + c.line + "\n", err);
        EXPECT_EQ(a, valuesOf(fit.a));
        EXPECT_EQ(sa, valuesOf(fit.sa));
        EXPECT_EQ(3, fit.chisq);
        EXPECT_EQ(3, fit.ochisq);
        EXPECT_EQ(4, fit.rms);
        EXPECT_EQ(4, fit.rms_dof);
        EXPECT_EQ(5, fit.dof);
        EXPECT_EQ(5, fit.iterations);
        EXPECT_EQ(6, fit.alamda);
    }
}

TEST(Marquardt, SingularFinalStepKeepsTheFit)
{
    // Damping keeps every step solvable; only the undamped final matrix shows
    // that a2 and a3 cannot be told apart.
    const Data d;
    DegenerateModel fit(d.x, d.y, d.z, d.s, doubles({0, 0, 0}), ints({1, 1, 1}));
    const double startChi = [&] {
        DegenerateModel probe(d.x, d.y, d.z, d.s, doubles({0, 0, 0}), ints({0, 0, 0}));
        probe.calc();
        return probe.chisq;
    }();
    EXPECT_EQ(-1, fit.calc());
    // The fit itself went through: a straight line in x.
    EXPECT_LT(fit.chisq, 0.1 * startChi);
    EXPECT_EQ(fit.ochisq, fit.chisq);
    EXPECT_NE(0.0, fit.a(2) + fit.a(3));
    EXPECT_EQ(27, fit.dof);
    EXPECT_DOUBLE_EQ(std::sqrt(fit.chisq / 27), fit.rms_dof);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(0.0, fit.sa(k));
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(0.0, fit.covar(k, j));
    }
}

TEST(Marquardt, AParameterHeldToTheEndIsNoFit)
{
    // z = 1 + 8x, from a2 = 0, where chi² does not change with a2: held at
    // every step, the fit moves a1 alone and ends far from the minimum
    // (a2 = 2, chi² 0). That is said (2), not taken for a fit (0).
    MArray<double, 1> x(20), y(20), z(20), s(20);
    for (int i = 1; i <= 20; ++i) {
        x(i) = 0.1 * i;
        y(i) = 0;
        z(i) = 1 + 8 * x(i);
        s(i) = 0.1;
    }
    CubicModel fit(x, y, z, s, doubles({0, 0}), ints({1, 1}));
    EXPECT_EQ(2, fit.calc());
    EXPECT_EQ(0.0, fit.a(2));
    EXPECT_EQ(0.0, fit.sa(2));
    EXPECT_GT(fit.sa(1), 0.0);
    // Started off the flat point it reaches the minimum, a plain fit.
    CubicModel moved(x, y, z, s, doubles({0, 1}), ints({1, 1}));
    EXPECT_EQ(0, moved.calc());
    EXPECT_NEAR(2.0, moved.a(2), 1e-6);
}

TEST(Marquardt, CovSrtSpreadsThePackedBlock)
{
    const Data d;
    LinearModel fit(d.x, d.y, d.z, d.s, doubles({0, 0, 0, 0}), ints({1, 0, 1, 0}));
    fit.mfit = 2;
    MArray<double, 2> c(4, 4);
    c = 7.0;
    c(1, 1) = 1;
    c(1, 2) = c(2, 1) = 2;
    c(2, 2) = 5;
    EXPECT_EQ(0, fit.cov_srt(c));
    const double expected[4][4] = {{1, 0, 2, 0}, {0, 0, 0, 0}, {2, 0, 5, 0}, {0, 0, 0, 0}};
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(expected[i - 1][j - 1], c(i, j)) << i << "," << j;
}

TEST(Marquardt, SimulatedMeasurements)
{
    const Data d;
    LinearModel fit(d.x, d.y, d.z, d.s, doubles({1, 2, 3, 4}), ints({1, 1, 1, 1}));
    const MArray<double, 1> p = doubles({1, 2, 3, 4});
    const double model = 1 + 2 * 0.5 + 3 * 0.25 + 4 * 0.125;
    C_rangau same(17); // the fitter's generator is seeded with 17
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(model + 0.1 * same.eval(), fit.mcs(0.5, 0.25, 0.1, p));
    EXPECT_EQ(model, fit.mcs(0.5, 0.25, 0.0, p));
}

TEST(Marquardt, PrintedTables)
{
    const Data d;
    MArray<double, 1> a(10);
    for (int k = 1; k <= 10; ++k)
        a(k) = k == 1 ? 1.5e9 : 0.25 * k;
    MArray<int, 1> ia(10);
    ia = 1;
    ia(2) = 0;
    LinearModel fit(d.x, d.y, d.z, d.s, a, ia);
    fit.sa = 0.5;
    testing::internal::CaptureStdout();
    fit.print_title();
    fit.print_a();
    fit.print_ia();
    std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string title, values, flagsRow;
    std::getline(lines, title);
    std::getline(lines, values);
    std::getline(lines, flagsRow);
    ASSERT_EQ(150u, title.size());
    EXPECT_EQ("          a( 1)          a( 2)", title.substr(0, 30));
    EXPECT_EQ("          a(10)", title.substr(135));
    ASSERT_EQ(150u, values.size());
    EXPECT_EQ(" 1.50000000e+09        0.50000", values.substr(0, 30));
    EXPECT_EQ("        1.00000        0.00000", flagsRow.substr(0, 30));

    testing::internal::CaptureStdout();
    fit.print_result();
    out = testing::internal::GetCapturedStdout();
    std::cout.precision(6);
    EXPECT_EQ(0u, out.find("   a1 =          1500000000  +/-                 0.5\n"));
    EXPECT_NE(std::string::npos, out.find("\n   a9 =                2.25  +/- "));
    EXPECT_NE(std::string::npos, out.find("\n  a10 =                 2.5  +/- "));

    const std::string name =
        testing::TempDir() + "marquardt_result_" + std::to_string(getpid()) + ".txt";
    fit.a(2) = 1.0 / 3;
    fit.write_result(name.c_str());
    std::ifstream in(name);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ("          1500000000                 0.5", first);
    EXPECT_EQ("   0.333333333333333                 0.5", second);
    std::remove(name.c_str());
    // Failures are reported, not passed over: a file that cannot be opened
    // (no such folder, a folder of that name) and one that cannot take the
    // lines.
    struct Failure {
        std::string name, message;
    };
    for (const Failure &f :
         {Failure{"/nonexistent-dir/result.txt", "cannot open file /nonexistent-dir/result.txt"},
          Failure{testing::TempDir(), "cannot open file " + testing::TempDir()},
          Failure{"/dev/full", "cannot write file /dev/full"}}) {
        testing::internal::CaptureStderr();
        fit.write_result(f.name.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("error: " + f.message)) << f.name << ": " << err;
    }
}

TEST(Marquardt, AResultThatCannotBeWrittenWhollyLeavesTheEarlierFile)
{
    // Under a file-size limit below the ten lines: the earlier file stays as
    // it was, and nothing else is left in its folder.
    const Data d;
    MArray<double, 1> a(10);
    a = 0.25;
    MArray<int, 1> ia(10);
    ia = 1;
    LinearModel fit(d.x, d.y, d.z, d.s, a, ia);
    ScratchDir dir;
    const std::string name = dir.file("result.txt");
    spit(name, "earlier\n");
    const auto [thrown, after] = underSizeLimit(
        100, [&] { fit.write_result(name.c_str()); },
        [&] {
            std::string left = slurp(name);
            for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
                left += "|" + entry.path().filename().string();
            return left;
        });
    EXPECT_EQ("returned", thrown);
    EXPECT_EQ("earlier\n|result.txt", after);
}
