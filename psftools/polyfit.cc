#include "psftools/polyfit.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "dornel/poly.h"
#include "psftools/domain.h"

using orv::MArray;

namespace {

constexpr int kLargestOrder = 300;

// v holds the indices 1..n (n < 1: nothing is needed).
bool covers(const MArray<double, 1> &v, int n)
{
    return n < 1 || (v.firstIndex(1) <= 1 && v.lastIndex(1) >= n);
}

// A value that fitconst uses: finite, with an error that can weigh it.
bool counts(double value, double error)
{
    return std::isfinite(value) && psf_domain::weighs(error);
}

} // namespace

int poly2d_nomix(const MArray<double, 1> &x, const MArray<double, 1> &y, const MArray<double, 1> &z,
                 const MArray<double, 1> &w, int n, MArray<double, 1> &c)
{
    // A negative order has no terms (the powers x^0, y^0 would have nowhere
    // to go), and beyond order 300 the normal equations no longer fit an
    // array's int count of elements.
    const double terms = (n + 1.0) * (n + 2.0) / 2; // in double: any n
    if (!psf_domain::atLeast("poly2d_nomix", "n", n, 0, std::cerr) ||
        !psf_domain::atMost("poly2d_nomix", "n", n, kLargestOrder, std::cerr) ||
        !psf_domain::workSpace("poly2d_nomix", "n", n, "the normal equations",
                               sizeof(double) * (terms + 4) * terms, std::cerr)) {
        c.makeReference(MArray<double, 1>(0));
        return -1;
    }
    const int m = static_cast<int>(terms);
    const int points = x.lastIndex(1);
    const auto refuse = [&]() {
        MArray<double, 1> zero(m);
        zero = 0.0;
        c.makeReference(zero);
        return -1;
    };
    if (!covers(x, points) || !covers(y, points) || !covers(z, points) || !covers(w, points)) {
        std::cerr << "poly2d_nomix: x, y, z and w need the points 1.." << points << ", no fit"
                  << std::endl;
        return refuse();
    }
    // The points are tested before the normal equations are made, so that a
    // refusal costs no time or memory of the order's.
    for (int p = 1; p <= points; ++p) {
        // A point that is not finite, or whose error cannot weigh it (an
        // error of 0 would have an infinite weight that no fit can honour),
        // would make every coefficient NaN. Its name is made only then, not
        // for every point.
        if (std::isfinite(x(p)) && std::isfinite(y(p)) && counts(z(p), w(p)))
            continue;
        const std::string at = "(" + psf_domain::text(p) + ")";
        if (psf_domain::finite("poly2d_nomix", "x" + at, x(p), std::cerr) &&
            psf_domain::finite("poly2d_nomix", "y" + at, y(p), std::cerr) &&
            psf_domain::finite("poly2d_nomix", "z" + at, z(p), std::cerr))
            psf_domain::refuse("poly2d_nomix", "w" + at, w(p), "above 0 with a finite 1/w² above 0",
                               std::cerr);
        return refuse();
    }
    MArray<double, 2> A(m, m);
    MArray<double, 1> B(m);
    A = 0.0;
    B = 0.0;
    std::vector<double> v(m), xp(n + 1), yp(n + 1);
    for (int p = 1; p <= points; ++p) {
        xp[0] = yp[0] = 1.0;
        for (int k = 1; k <= n; ++k) {
            xp[k] = xp[k - 1] * x(p);
            yp[k] = yp[k - 1] * y(p);
        }
        int t = 0;
        for (int j = 0; j <= n; ++j)
            for (int k = 0; k <= n - j; ++k)
                v[t++] = yp[j] * xp[k];
        const double iw2 = 1.0 / (w(p) * w(p));
        for (int i = 0; i < m; ++i) {
            for (int i2 = 0; i2 < m; ++i2)
                A(i + 1, i2 + 1) += v[i] * v[i2] * iw2;
            B(i + 1) += v[i] * z(p) * iw2;
        }
    }
    const int status = gaussj(A, m, B);
    c.makeReference(B);
    return status;
}

int fitconst(MArray<double, 1> &y, MArray<double, 1> &e, double &mean, double &mean_error,
             double &scatter)
{
    const int n = y.lastIndex(1);
    if (!covers(y, n) || !covers(e, n)) {
        std::cerr << "fitconst: y and e need the values 1.." << n << std::endl;
        mean = mean_error = scatter = 0.0;
        return -1;
    }
    int k = 0, zeros = 0;
    double S = 0.0, T = 0.0;
    for (int i = 1; i <= n; ++i) {
        if (e(i) == 0.0)
            ++zeros;
        if (!counts(y(i), e(i)))
            continue;
        const double wt = 1.0 / (e(i) * e(i));
        ++k;
        S += wt;
        T += wt * y(i);
    }
    if (zeros > 0)
        std::cerr << "fitconst: " << zeros << " value(s) with error 0 left out" << std::endl;
    if (k == 0) {
        mean = mean_error = scatter = 0.0;
        return -1;
    }
    mean = T / S;
    mean_error = std::sqrt(1.0 / S);
    if (k == 1) {
        scatter = 0.0;
        return 0;
    }
    double chi2 = 0.0;
    for (int i = 1; i <= n; ++i) {
        if (!counts(y(i), e(i)))
            continue;
        const double r = y(i) - mean;
        chi2 += r * r / (e(i) * e(i));
    }
    scatter = std::sqrt(chi2 / (k - 1));
    return 0;
}
