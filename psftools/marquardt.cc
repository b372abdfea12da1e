#include "psftools/marquardt.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <utility>
#include <vector>

#include "dornel/poly.h"
#include "lightcurve/tables.h"
#include "orv/fits/ascio.h"
#include "psftools/domain.h"
#include "psftools/printF.h"

using orv::MArray;

namespace {

// A copy with storage of its own and the same index ranges.
MArray<double, 1> ownCopy(const MArray<double, 1> &a)
{
    MArray<double, 1> c(a.shape());
    c = a;
    return c;
}

MArray<double, 2> zeroMatrix(int n)
{
    MArray<double, 2> m(n, n);
    m = 0.0;
    return m;
}

MArray<double, 1> zeroVector(int n)
{
    MArray<double, 1> v(n);
    v = 0.0;
    return v;
}

// Elements 1..n of v on one line of standard output, 15 characters each.
template <class T>
void printRow(const MArray<T, 1> &v, int n)
{
    for (int k = 1; k <= n; ++k)
        printF{15, 5, static_cast<double>(v(k)), 1}(std::cout);
    std::cout << std::endl;
}

// Number of free parameters.
int freeCount(const MArray<int, 1> &ia, int ma)
{
    int n = 0;
    for (int l = 1; l <= ma; ++l)
        n += ia(l) != 0;
    return n;
}

void setStatistics(marquardt &m)
{
    m.rms = std::sqrt(m.chisq / m.npoints);
    m.dof = m.npoints - m.mfit;
    m.rms_dof = std::sqrt(m.chisq / m.dof);
}

// Ends a calc that gives no covariance: no standard errors either.
int failure(marquardt &m, int code)
{
    m.sa = 0.0;
    m.covar = 0.0;
    if (m.verbose > 0)
        std::cerr << "marquardt: error " << code << std::endl;
    return -1;
}

} // namespace

marquardt::marquardt(const MArray<double, 1> &x_, const MArray<double, 1> &y_,
                     const MArray<double, 1> &z_, const MArray<double, 1> &sig_,
                     const MArray<double, 1> &a_, const MArray<int, 1> &ia_)
    : first(z_.firstIndex(1)), last(z_.lastIndex(1)), ndata(last - first + 1), npoints(0),
      ma(a_.lastIndex(1)), x(ownCopy(x_)), y(ownCopy(y_)), z(ownCopy(z_)), sig(ownCopy(sig_)),
      mfit(0), ochisq(0.0), alpha(zeroMatrix(ma)), covar(zeroMatrix(ma)), atry(zeroVector(ma)),
      beta(zeroVector(ma)), da(ma), dof(0), maxiter(10000), verbose(0), iterations(0), factor(10.0),
      chisq(0.0), alamda(-1.0), rms(0.0), rms_dof(0.0), a(ma), ia(ma), sa(zeroVector(ma)),
      noise(17), dyda_(zeroVector(ma)), free_(static_cast<std::size_t>(std::max(ma, 0))),
      dfree_(free_.size())
{
    // Points are read where all four lists hold them, parameters and flags
    // where their lists hold them (a missing one is 0 and fixed).
    const int lo = std::max({first, x.firstIndex(1), y.firstIndex(1), sig.firstIndex(1)});
    const int hi = std::min({last, x.lastIndex(1), y.lastIndex(1), sig.lastIndex(1)});
    if (lo != first || hi != last) {
        std::cerr << "marquardt: x, y and sig do not cover the points of z; only points " << lo
                  << " to " << hi << " are used" << std::endl;
        first = lo;
        last = hi;
        ndata = std::max(0, last - first + 1);
    }
    if (ma >= 1 && (a_.firstIndex(1) > 1 || ia_.firstIndex(1) > 1 || ia_.lastIndex(1) < ma))
        std::cerr << "marquardt: a and ia do not cover the parameters 1.." << ma
                  << "; the missing ones are 0 and fixed" << std::endl;
    for (int k = 1; k <= ma; ++k) {
        a(k) = k >= a_.firstIndex(1) ? a_(k) : 0.0;
        ia(k) = k >= ia_.firstIndex(1) && k <= ia_.lastIndex(1) ? ia_(k) : 0;
    }
    for (int i = first; i <= last; ++i)
        if (counts(i))
            ++npoints;
}

bool marquardt::counts(int i) const
{
    return psf_domain::weighs(sig(i)) && std::isfinite(x(i)) && std::isfinite(y(i)) &&
           std::isfinite(z(i));
}

namespace {

// Whether elements 1..n of v are all finite, with the refusal of call
// printed when not.
bool finiteParameters(const char *call, const char *name, const MArray<double, 1> &v, int n,
                      std::ostream &out = std::cerr)
{
    if (n >= 1 && (v.firstIndex(1) > 1 || v.lastIndex(1) < n)) {
        out << "error: " << call << ": " << name << " does not hold the parameters 1.." << n
            << std::endl;
        return false;
    }
    for (int k = 1; k <= n; ++k)
        if (!std::isfinite(v(k)))
            return psf_domain::refuse(call, std::string(name) + "(" + psf_domain::text(k) + ")",
                                      v(k), "finite", out);
    return true;
}

// The number of free parameters of a fit under way.
bool freeParameters(const char *call, int mfit, int ma)
{
    return (mfit >= 0 && mfit <= ma) ||
           psf_domain::refuse(call, "mfit", mfit, "between 0 and ma (" + psf_domain::text(ma) + ")",
                              std::cerr);
}

// The damping must grow on a rejected step and shrink on an accepted one.
bool dampable(const char *call, double factor)
{
    return (factor > 1 && std::isfinite(factor)) ||
           psf_domain::refuse(call, "factor", factor, "finite and above 1", std::cerr);
}

} // namespace

marquardt::~marquardt() = default;

int marquardt::mrqcof(MArray<double, 1> &p, MArray<double, 2> &c, MArray<double, 1> &b)
{
    if (!finiteParameters("mrqcof", "p", p, ma))
        return -1;
    const int m = freeCount(ia, ma);
    if (m >= 1 && (c.firstIndex(1) > 1 || c.firstIndex(2) > 1 || c.lastIndex(1) < m ||
                   c.lastIndex(2) < m || b.firstIndex(1) > 1 || b.lastIndex(1) < m)) {
        std::cerr << "error: mrqcof: c and b do not hold the " << m << " free parameters"
                  << std::endl;
        return -1;
    }
    return evaluate(p, c, b);
}

int marquardt::evaluate(MArray<double, 1> &p, MArray<double, 2> &c, MArray<double, 1> &b)
{
    // The fitter's own trial parameters may leave the model's domain; the
    // model then fails quietly and the step is rejected.
    const Fitting fitting(*this);
    // The work space is the object's: nothing is allocated per call.
    MArray<double, 1> &dyda = dyda_;
    dyda = 0.0;
    int m = 0;
    for (int l = 1; l <= ma; ++l)
        if (ia(l) != 0)
            free_[m++] = l;
    const std::vector<int> &free = free_;
    std::vector<double> &d = dfree_;
    for (int j = 1; j <= m; ++j) {
        for (int k = 1; k <= m; ++k)
            c(j, k) = 0.0;
        b(j) = 0.0;
    }
    chisq = 0.0;
    for (int i = first; i <= last; ++i) {
        if (!counts(i))
            continue;
        double ymod;
        if (funcs(x(i), y(i), p, ymod, dyda) == -1)
            return -1;
        const double w = 1.0 / (sig(i) * sig(i));
        const double dy = z(i) - ymod;
        for (int j = 0; j < m; ++j)
            d[j] = dyda(free[j]);
        // Lower triangle only; mirrored below.
        for (int j = 0; j < m; ++j) {
            const double wt = d[j] * w;
            for (int k = 0; k <= j; ++k)
                c(j + 1, k + 1) += wt * d[k];
            b(j + 1) += dy * wt;
        }
        chisq += dy * dy * w;
    }
    for (int j = 2; j <= m; ++j)
        for (int k = 1; k < j; ++k)
            c(k, j) = c(j, k);
    return 0;
}

int marquardt::mrqmin()
{
    if (!dampable("mrqmin", factor))
        return -1;
    if (!std::isfinite(alamda)) {
        psf_domain::refuse("mrqmin", "alamda", alamda, "finite", std::cerr);
        return -1;
    }
    // A fit that starts needs parameters; one under way its free ones.
    if (alamda < 0 ? !finiteParameters("mrqmin", "a", a, ma) : !freeParameters("mrqmin", mfit, ma))
        return -1;
    return step();
}

int marquardt::step()
{
    if (alamda < 0) {
        atry = 0.0;
        beta = 0.0;
        da = 0.0;
        mfit = freeCount(ia, ma);
        alamda = 0.001;
        if (evaluate(a, alpha, beta) == -1) {
            chisq = std::numeric_limits<double>::quiet_NaN();
            return -1;
        }
        // A chi² that is not finite (a point of 1e154 overflows it) can
        // never be lowered: every step would be rejected and the start
        // values returned as a fit, with finite errors. An accepted step
        // only lowers it, so a finite start keeps it finite to the end.
        if (!std::isfinite(chisq))
            return -1;
        ochisq = chisq;
        atry = a;
    }
    for (int j = 1; j <= mfit; ++j) {
        for (int k = 1; k <= mfit; ++k)
            covar(j, k) = alpha(j, k);
        covar(j, j) = alpha(j, j) * (1.0 + alamda);
        da(j) = beta(j);
    }
    // A free parameter with which chi² does not change at all here (its
    // curvature 0: the angle of a round profile) would make the system
    // singular however it is damped, and stop every other parameter. It is
    // held for this step instead: out of the system, its change 0.
    for (int j = 1; j <= mfit; ++j)
        if (alpha(j, j) == 0) {
            for (int k = 1; k <= mfit; ++k)
                covar(j, k) = covar(k, j) = 0.0;
            covar(j, j) = 1.0;
            da(j) = 0.0;
        }
    if (gaussj(covar, mfit, da) == -1) {
        chisq = ochisq;
        alamda *= factor;
        return -2;
    }
    if (alamda == 0) {
        // A parameter held at the end has no covariance.
        for (int j = 1; j <= mfit; ++j)
            if (alpha(j, j) == 0)
                covar(j, j) = 0.0;
        cov_srt(covar);
        cov_srt(alpha);
        return 0;
    }
    for (int j = 1, l = 0; j <= ma; ++j)
        if (ia(j) != 0)
            atry(j) = a(j) + da(++l);
    if (evaluate(atry, covar, da) == -1) {
        chisq = ochisq;
        alamda *= factor;
        return -3;
    }
    if (ochisq > chisq) {
        alamda /= factor;
        ochisq = chisq;
        for (int j = 1; j <= mfit; ++j) {
            for (int k = 1; k <= mfit; ++k)
                alpha(j, k) = covar(j, k);
            beta(j) = da(j);
        }
        a = atry;
    } else {
        alamda *= factor;
        chisq = ochisq;
    }
    return 0;
}

bool marquardt::solvable() const
{
    // Fewer points than free parameters fix no solution: the final matrix
    // is singular, which rounding may hide, and a fit of no point has no
    // chi² to report.
    return npoints >= std::max(freeCount(ia, ma), 1);
}

int marquardt::calc()
{
    if (!finiteParameters("calc", "a", a, ma) || !dampable("calc", factor) ||
        !psf_domain::atLeast("calc", "maxiter", maxiter, 0, std::cerr))
        return -1;
    if (!solvable()) {
        psf_domain::refuse("calc", "npoints", npoints,
                           "at least 1 and at least the number of free parameters (" +
                               psf_domain::text(freeCount(ia, ma)) + ")",
                           std::cerr);
        return -1;
    }
    alamda = -1.0;
    int n = 0;
    do {
        ++n;
        if (step() == -1) {
            // The start values cannot be evaluated, or give a chi² that is
            // not finite: nothing was fitted (chisq NaN, or the sum).
            iterations = n;
            setStatistics(*this);
            return failure(*this, -1);
        }
        if (n > maxiter)
            break;
    } while (alamda > 1e-15 && alamda < 1e15);
    iterations = n;
    alamda = 0.0;
    const int r = step();
    // chisq is that of the parameters in a, whatever the last step did.
    setStatistics(*this);
    // A singular final matrix leaves the fitted parameters but no errors.
    if (r != 0)
        return failure(*this, r);
    for (int j = 1; j <= ma; ++j)
        sa(j) = covar(j, j) > 0 ? std::sqrt(covar(j, j)) : 0.0;
    // A free parameter still held at the end was never fitted: the fit is
    // no minimum in it, and the caller must know that it is not one.
    for (int j = 1; j <= ma; ++j)
        if (ia(j) != 0 && sa(j) == 0) {
            if (verbose > 0)
                std::cerr << "marquardt: a(" << j << ") held: chi² does not change with it"
                          << std::endl;
            return 2;
        }
    if (iterations <= maxiter)
        return 0;
    if (verbose > 0)
        std::cerr << "marquardt: iterations: " << iterations << std::endl;
    return 1;
}

int marquardt::cov_srt(MArray<double, 2> &c)
{
    if (!freeParameters("cov_srt", mfit, ma))
        return -1;
    if (ma >= 1 && (c.firstIndex(1) > 1 || c.firstIndex(2) > 1 || c.lastIndex(1) < ma ||
                    c.lastIndex(2) < ma)) {
        std::cerr << "error: cov_srt: c does not hold the rows and columns 1.." << ma << std::endl;
        return -1;
    }
    for (int i = mfit + 1; i <= ma; ++i)
        for (int j = 1; j <= i; ++j)
            c(i, j) = c(j, i) = 0.0;
    int k = mfit;
    for (int j = ma; j >= 1; --j) {
        if (ia(j) == 0)
            continue;
        for (int i = 1; i <= ma; ++i)
            std::swap(c(i, k), c(i, j));
        for (int i = 1; i <= ma; ++i)
            std::swap(c(k, i), c(j, i));
        --k;
    }
    return 0;
}

double marquardt::mcs(double x_, double y_, double s, const MArray<double, 1> &p)
{
    // Refused: 0, as for a model that cannot be evaluated, and no deviate
    // drawn.
    if (!psf_domain::finite("mcs", "x", x_, std::cerr) ||
        !psf_domain::finite("mcs", "y", y_, std::cerr) ||
        !psf_domain::notNegative("mcs", "s", s, std::cerr))
        return 0.0;
    // The name of a parameter is made only for a refusal: mcs runs once per
    // simulated point.
    for (int k = p.firstIndex(1); k <= p.lastIndex(1); ++k)
        if (!std::isfinite(p(k))) {
            psf_domain::refuse("mcs", "p(" + psf_domain::text(k) + ")", p(k), "finite", std::cerr);
            return 0.0;
        }
    MArray<double, 1> d(p.shape());
    double ymod;
    if (funcs(x_, y_, p, ymod, d) != 0)
        return 0.0;
    return ymod + s * noise.eval();
}

void marquardt::print_title()
{
    for (int k = 1; k <= ma; ++k)
        std::cout << "          a(" << std::setw(2) << k << ")";
    std::cout << std::endl;
}

void marquardt::print_a()
{
    printRow(a, ma);
}

void marquardt::print_ia()
{
    printRow(ia, ma);
}

void marquardt::print_sa()
{
    printRow(sa, ma);
}

void marquardt::print_result()
{
    std::cout.precision(13);
    for (int k = 1; k <= ma; ++k) {
        if (k <= 9)
            std::cout << ' ';
        std::cout << "  a" << k << " = " << std::setw(19) << a(k) << "  +/- " << std::setw(19)
                  << sa(k) << std::endl;
    }
}

void marquardt::write_result(const char *fileName)
{
    if (!fileName) {
        std::cerr << "error: write_result: no file name" << std::endl;
        return;
    }
    // Written beside the file it replaces and renamed in once whole, so
    // that a failed write leaves the earlier file as it was.
    try {
        TextFile file(fileName);
        std::ostream &out = file.stream();
        out.precision(15);
        for (int k = 1; k <= ma; ++k)
            out << std::setw(20) << a(k) << std::setw(20) << sa(k) << "\n";
        file.commit();
    } catch (const orv::IOException &e) {
        std::cerr << "error: " << e.what() << std::endl;
    }
}
