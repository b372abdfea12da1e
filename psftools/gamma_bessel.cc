/*
 * Computes ln Γ, the regularised incomplete gamma functions P and Q, and the modified Bessel
 * functions I0, I1, K0 and K1. gammp and gammq check their arguments once, then choose gser's
 * series or gcf's continued fraction according to whether x < a + 1. When the routine they ran
 * gives the other function, they return 1 minus its value. Both routines call gammln for the Γ(a)
 * normalisation. Arguments outside a domain are reported on standard error, and the functions that
 * return a value return NaN.
 */
#include "psftools/gamma_bessel.h"

#include <cmath>
#include <initializer_list>
#include <iostream>

#include "psftools/domain.h"

namespace {

// ITMAX caps the iterations of both gser and gcf.
constexpr int ITMAX = 100;
// The iteration ends once a series term, or a fraction factor's distance from 1, falls below EPS
// relative to the result.
constexpr double EPS = 3.0e-7;
// Any divisor smaller than FPMIN is raised to it, so that the continued fraction never divides by
// zero.
constexpr double FPMIN = 1.0e-30;

// c[0] + y·(c[1] + y·(c[2] + ...)), from the highest coefficient down.
double horner(double y, std::initializer_list<double> c)
{
    double sum = 0.0;
    // This runs backwards over the coefficients. For example, c = {1, 2, 3} at y = 2 gives ((0·2 +
    // 3)·2 + 2)·2 + 1 = 17.
    for (auto it = c.end(); it != c.begin();)
        sum = sum * y + *--it;
    return sum;
}

const double kNaN = std::nan("");

// The refusal of an argument outside the domain of a special function, and
// "no value" (NaN) for its result.
double noValue(const char *call, const char *argument, double v, const char *rule)
{
    psf_domain::refuse(call, argument, v, rule, std::cerr);
    return kNaN;
}

// P(a, x) when lower is set, Q(a, x) otherwise: the series below x = a + 1,
// the continued fraction above, each giving the other function as 1 minus
// its value. Bad arguments are refused in the name of routine, with the
// value of P (and Q) at a negative x as the series gives it: 0 (and 1).
double incompleteGamma(double a, double x, bool lower, const char *routine)
{
    const bool aBad = !(a > 0 && std::isfinite(a)), xBad = !(x >= 0 && std::isfinite(x));
    if (aBad || xBad) {
        std::cerr << "Invalid arguments in routine " << routine << " ("
                  << (aBad ? "a = " + psf_domain::text(a) : "x = " + psf_domain::text(x)) << ")"
                  << std::endl;
        // With a valid a and a negative x, including −inf, the series' value is returned: P = 0
        // and Q = 1. A bad a, or an x that is NaN or +inf, gives NaN.
        return !aBad && x < 0 ? (lower ? 0.0 : 1.0) : kNaN;
    }
    double value, gln;
    const bool series = x < a + 1.0;
    if (series)
        gser(value, a, x, gln);
    else
        gcf(value, a, x, gln);
    // gser yields P and gcf yields Q. For example, gammq at a = 2, x = 1 takes the series, since 1
    // < 3, and returns 1 − P.
    return series == lower ? value : 1.0 - value;
}

} // namespace

double gammln(double x)
{
    if (!(x > 0 && std::isfinite(x)))
        return noValue("gammln", "x", x, "finite and above 0");
    static const double cof[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                  -1.231739572450155, 0.001208650973866179, -5.395239384953e-06};
    // This is Lanczos' approximation: ln Γ(x) = ln(√(2π)·s/x) − t, where s is the constant plus
    // each coefficient over x + 1 … x + 6.
    const double t = (x + 5.5) - (x + 0.5) * std::log(x + 5.5);
    double s = 1.000000000190015;
    double y = x;
    for (double c : cof)
        s += c / ++y;
    return std::log(2.5066282746310007 * s / x) - t;
}

void gser(double &gamser, double a, double x, double &gln)
{
    // A refused argument returns at once and leaves gamser and gln as the caller had them.
    if (!psf_domain::positive("gser", "a", a, std::cerr) ||
        !psf_domain::finite("gser", "x", x, std::cerr))
        return;
    gln = gammln(a);
    // At x = 0, P is exactly 0. A negative x is reported and then given the same 0.
    if (x <= 0.0) {
        if (x < 0.0)
            std::cerr << "x less than 0 in routine gser (x = " << psf_domain::text(x) << ")"
                      << std::endl;
        gamser = 0.0;
        return;
    }
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    // Each term is the previous one times x/(a + n). The sum is then scaled by x^a·e^(−x)/Γ(a).
    for (int n = 1; n <= ITMAX; ++n) {
        ++ap;
        del *= x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * EPS) {
            gamser = sum * std::exp(a * std::log(x) - x - gln);
            return;
        }
    }
    // After ITMAX terms without convergence, the partial sum is used anyway.
    std::cerr << "a too large, ITMAX too small in routine gser" << std::endl;
    gamser = sum * std::exp(a * std::log(x) - x - gln);
}

void gcf(double &gammcf, double a, double x, double &gln)
{
    // At x = 0 the fraction would give Q = 0 instead of 1.
    if (!psf_domain::positive("gcf", "a", a, std::cerr) ||
        !psf_domain::positive("gcf", "x", x, std::cerr))
        return;
    gln = gammln(a);
    // This is the modified Lentz evaluation of the continued fraction for Q. d and c are the
    // running ratios, and h is the product so far.
    double b = x + 1.0 - a;
    double c = 1.0 / FPMIN;
    double d = 1.0 / b;
    double h = d;
    int i = 1;
    for (; i <= ITMAX; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < FPMIN)
            d = FPMIN;
        c = b + an / c;
        if (std::fabs(c) < FPMIN)
            c = FPMIN;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < EPS)
            break;
    }
    // i exceeds ITMAX only when the loop ran out without breaking; h is used as it stands.
    if (i > ITMAX)
        std::cerr << "a too large, ITMAX too small in gcf" << std::endl;
    gammcf = std::exp(a * std::log(x) - x - gln) * h;
}

double gammp(double a, double x)
{
    return incompleteGamma(a, x, true, "gammp");
}

double gammq(double a, double x)
{
    return incompleteGamma(a, x, false, "gammq");
}

// The published polynomial approximations of I0, I1, K0 and K1 in Abramowitz
// and Stegun's handbook, with their coefficients.

double bessi0(double x)
{
    if (std::isnan(x))
        return noValue("bessi0", "x", x, "a number (+-inf gives 1e300)");
    const double ax = std::fabs(x);
    // Past 700, exp(ax) nears the top of the double range, so a fixed 1e300 is returned, also for
    // ±inf.
    if (ax > 700.0)
        return 1e300;
    // Below 3.75 the function is a polynomial in (x/3.75)². Above that, it is e^ax/√ax times a
    // polynomial in 3.75/ax.
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return horner(t, {1.0, 3.5156229, 3.0899424, 1.2067492, 0.2659732, 0.0360768, 0.0045813});
    }
    const double y = 3.75 / ax;
    return std::exp(ax) / std::sqrt(ax) *
           horner(y, {0.39894228, 0.01328592, 0.00225319, -0.00157565, 0.00916281, -0.02057706,
                      0.02635537, -0.01647633, 0.00392377});
}

double bessi1(double x)
{
    if (std::isnan(x))
        return noValue("bessi1", "x", x, "a number");
    const double ax = std::fabs(x);
    double ans;
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        ans = ax * horner(t, {0.5, 0.87890594, 0.51498869, 0.15084934, 0.02658733, 0.00301532,
                              0.00032411});
    } else {
        const double y = 3.75 / ax;
        ans = std::exp(ax) / std::sqrt(ax) *
              horner(y, {0.39894228, -0.03988024, -0.00362018, 0.00163801, -0.01031555, 0.02282967,
                         -0.02895312, 0.01787654, -0.00420059});
    }
    // I1 is odd, so the sign of x is put back on the result computed from |x|.
    return x < 0.0 ? -ans : ans;
}

double bessk0(double x)
{
    // The test is written as !(x > 0) so that NaN is refused along with x ≤ 0.
    if (!(x > 0))
        return noValue("bessk0", "x", x, "above 0");
    // Up to 2, K0 = −ln(x/2)·I0(x) plus a polynomial in x²/4. Above 2, the asymptotic form
    // e^(−x)/√x times a polynomial in 2/x is used.
    if (x <= 2.0) {
        const double y = x * x / 4.0;
        return -std::log(x / 2.0) * bessi0(x) +
               horner(y, {-0.57721566, 0.42278420, 0.23069756, 0.03488590, 0.00262698, 0.00010750,
                          0.00000740});
    }
    const double y = 2.0 / x;
    return std::exp(-x) / std::sqrt(x) *
           horner(y, {1.25331414, -0.07832358, 0.02189568, -0.01062446, 0.00587872, -0.00251540,
                      0.00053208});
}

double bessk1(double x)
{
    if (!(x > 0))
        return noValue("bessk1", "x", x, "above 0");
    // Up to 2, K1 = ln(x/2)·I1(x) plus a polynomial in x²/4 divided by x, which grows like 1/x as
    // x nears 0.
    if (x <= 2.0) {
        const double y = x * x / 4.0;
        return std::log(x / 2.0) * bessi1(x) +
               (1.0 / x) * horner(y, {1.0, 0.15443144, -0.67278579, -0.18156897, -0.01919402,
                                      -0.00110404, -0.00004686});
    }
    const double y = 2.0 / x;
    return std::exp(-x) / std::sqrt(x) *
           horner(y, {1.25331414, 0.23498619, -0.03655620, 0.01504268, -0.00780353, 0.00325614,
                      -0.00068245});
}
