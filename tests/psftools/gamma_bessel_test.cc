#include "psftools/gamma_bessel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

namespace {

const double pi = std::acos(-1.0);

// Reference values by numeric quadrature of the integral representations
// I_n(x) = (1/pi) int_0^pi e^(x cos t) cos(nt) dt and
// K_n(x) = int_0^inf e^(-x cosh t) cosh(nt) dt; the trapezoid rule converges
// exponentially for these smooth periodic or doubly decaying integrands.
// I0 and I1 are returned scaled by exp(-x).
double i0Scaled(double x)
{
    const int n = 400;
    double s = 0;
    for (int k = 0; k <= n; ++k)
        s += (k == 0 || k == n ? 0.5 : 1.0) * std::exp(x * (std::cos(pi * k / n) - 1));
    return s / n;
}
double i1Scaled(double x)
{
    const int n = 400;
    double s = 0;
    for (int k = 0; k <= n; ++k) {
        const double t = pi * k / n;
        s += (k == 0 || k == n ? 0.5 : 1.0) * std::exp(x * (std::cos(t) - 1)) * std::cos(t);
    }
    return s / n;
}
double kQuadrature(double x, int order)
{
    const double h = 0.005;
    double s = 0;
    for (int k = 0;; ++k) {
        const double c = std::cosh(k * h);
        const double term = std::exp(-x * c) * (order == 0 ? 1.0 : c);
        s += (k == 0 ? 0.5 : 1.0) * term;
        if (x * c > 800)
            break;
    }
    return s * h;
}

double relative(double value, double truth)
{
    return std::fabs(value - truth) / std::fabs(truth);
}

} // namespace

TEST(GammaAndBessel, GammlnAgreesWithTheCLibrary)
{
    // Reference: lgamma of the C library.
    for (double x : {0.1, 0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 55.5, 171.0, 1000.0})
        EXPECT_NEAR(std::lgamma(x), gammln(x), 2e-10 * std::fmax(1.0, std::fabs(std::lgamma(x))))
            << x;
    EXPECT_NEAR(0.0, gammln(1.0), 1e-10);
    EXPECT_NEAR(0.0, gammln(2.0), 1e-10);
    EXPECT_NEAR(std::log(std::sqrt(pi)), gammln(0.5), 1e-10);
}

TEST(GammaAndBessel, IncompleteGammaAgainstClosedForms)
{
    // P(n, x) = 1 - exp(-x)·sum_{k<n} x^k/k! for whole n, and
    // P(1/2, x) = erf(sqrt x); both tails formed directly.
    struct Ref {
        double p, q;
    };
    auto reference = [](double a, double x) {
        if (a == 0.5)
            return Ref{std::erf(std::sqrt(x)), std::erfc(std::sqrt(x))};
        double term = 1, sum = 0;
        for (int k = 0; k < static_cast<int>(a); ++k) {
            sum += term;
            term *= x / (k + 1);
        }
        const double q = std::exp(-x) * sum;
        // The series of the lower tail for P itself avoids cancellation.
        double p = 0;
        term = std::exp(-x);
        for (int k = 0; k < static_cast<int>(a); ++k)
            term *= x / (k + 1);
        for (int k = static_cast<int>(a); k < 400; ++k) {
            p += term;
            term *= x / (k + 1);
        }
        return Ref{p, q};
    };
    for (double a : {0.5, 1.0, 2.0, 5.0, 10.0})
        for (double x : {0.01, 0.5, 1.0, 1.99, 2.0, 3.0, 6.0, 10.0, 20.0}) {
            const Ref r = reference(a, x);
            const double p = gammp(a, x), q = gammq(a, x);
            EXPECT_LT(relative(p, r.p), 1e-6) << "P(" << a << ", " << x << ")";
            EXPECT_LT(relative(q, r.q), 1e-6) << "Q(" << a << ", " << x << ")";
            EXPECT_NEAR(1.0, p + q, 1e-12);
        }
}

TEST(GammaAndBessel, IncompleteGammaArgumentChecks)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0.0, gammp(2.0, 0.0));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    testing::internal::CaptureStderr();
    EXPECT_EQ(0.0, gammp(2.0, -1.0));
    EXPECT_EQ("Invalid arguments in routine gammp (x = -1)\n",
              testing::internal::GetCapturedStderr());

    testing::internal::CaptureStderr();
    gammq(-1.0, 1.0);
    EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find(
                      "Invalid arguments in routine gammq (a = -1)\n"));
}

TEST(GammaAndBessel, BesselAgainstQuadrature)
{
    // Both sides of the switches at 2 and 3.75.
    for (double x :
         {1e-3, 0.3, 1.0, 1.9999999, 2.0, 2.0000001, 3.7499999, 3.75, 5.0, 12.0, 40.0, 300.0}) {
        EXPECT_LT(relative(bessi0(x) * std::exp(-x), i0Scaled(x)), 6e-7) << "I0 " << x;
        EXPECT_LT(relative(bessi1(x) * std::exp(-x), i1Scaled(x)), 6e-7) << "I1 " << x;
        if (x < 300) {
            EXPECT_LT(relative(bessk0(x), kQuadrature(x, 0)), 6e-7) << "K0 " << x;
            EXPECT_LT(relative(bessk1(x), kQuadrature(x, 1)), 6e-7) << "K1 " << x;
        }
    }
}

TEST(GammaAndBessel, BesselSymmetryAndLimits)
{
    EXPECT_DOUBLE_EQ(1.0, bessi0(0.0));
    EXPECT_EQ(0.0, bessi1(0.0));
    for (double x : {0.5, 3.0, 7.5}) {
        EXPECT_EQ(bessi0(x), bessi0(-x));
        EXPECT_EQ(-bessi1(x), bessi1(-x));
    }
    EXPECT_EQ(1e300, bessi0(701.0));
    EXPECT_EQ(1e300, bessi0(-701.0));
    EXPECT_LT(relative(bessi0(700.0) * std::exp(-700.0), i0Scaled(700.0)), 6e-7);
}
