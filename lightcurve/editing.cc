// Editing and normalisation of a light curve's points.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "lightcurve/Lightcurve.h"
#include "lightcurve/filled.h"
#include "lightcurve/guards.h"
#include "lightcurve/sorting.h"
#include "lightcurve/weights.h"

namespace {

bool same(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether the elements 1..n of a differ: one that holds a single value needs
// no moving.
template <class T>
bool varies(const orv::MArray<T, 1> &a, int n)
{
    for (int p = 2; p <= n; ++p)
        if (!same(a(p), a(1)))
            return true;
    return false;
}

// Elements 1..n of a.
std::vector<double> valuesOf(const orv::MArray<double, 1> &a, int n)
{
    std::vector<double> v(n);
    for (int i = 1; i <= n; ++i)
        v[i - 1] = a(i);
    return v;
}

// Element source[p] of a goes to place p, for p = 1..n, through the buffer
// (independent loads, which the processor overlaps, unlike the dependent
// ones of following cycles in place).
template <class T>
void gather(orv::MArray<T, 1> &a, const std::vector<int> &source, std::vector<T> &buffer)
{
    const int n = static_cast<int>(source.size()) - 1;
    buffer.resize(n + 1);
    for (int p = 1; p <= n; ++p)
        buffer[p] = std::move(a(source[p]));
    for (int p = 1; p <= n; ++p)
        a(p) = std::move(buffer[p]);
}

} // namespace

void Lightcurve::blend(double c)
{
    if (!analytical || magnitudes) {
        std::cout << "error: blending only possible for analytical lightcurves in flux format!"
                  << std::endl;
        return;
    }
    // The share of the transit's depth that extra light fills in.
    if (!withinArgument("blend", "c", c, 0, 1))
        return;
    for (int i = 1; i <= length; ++i)
        if (flux(i) < 1.0)
            flux(i) += c * (1.0 - flux(i));
}

void Lightcurve::scale(double s)
{
    if (!checkData())
        return;
    // A factor of 0 would erase the light curve, and one that takes a flux
    // or an error out of the range of doubles would drop its point.
    if (!nonZeroArgument("scale", "s", s) || !keepsPointsScaled("scale", named("s", s), s, false))
        return;
    // An error is a size: a negative factor turns the fluxes over, not the
    // errors, which would then weigh nothing.
    for (int i = 1; i <= length; ++i) {
        flux(i) *= s;
        error(i) *= std::fabs(s);
    }
}

void Lightcurve::nchi_scale()
{
    if (!checkData())
        return;
    for (int i = 1; i <= length; ++i)
        error(i) *= nchi(i);
}

void Lightcurve::calc_weights()
{
    // No point, no weights: a light curve made from empty arrays is refused
    // as one made without data is.
    if (!pointsReady(has_data, length))
        return;
    bool alike = false;
    const std::vector<int> points = countedPoints(&alike);
    setWeights(points, alike);
}

void Lightcurve::setWeights(const std::vector<int> &points, bool alike)
{
    weighted = true;
    // Summed at a power of two (exact) that puts the largest near 1: weights
    // of up to 1e308 each would overflow their sum.
    double largest = 0;
    for (int i : points)
        largest = std::max(largest, weightOf(error(i), alike));
    const PowerOfTwo scaled(largest > 0 ? -std::ilogb(largest) : 0);
    double sum = 0;
    for (int i : points)
        sum += scaled(weightOf(error(i), alike));
    for (int i = 1; i <= length; ++i)
        weights(i) = 0.0;
    for (int i : points)
        weights(i) = scaled(weightOf(error(i), alike)) / sum;
}

void Lightcurve::renorm()
{
    if (!checkData())
        return;
    if (!weighted) {
        std::cout << "weights not calculated yet!" << std::endl;
        return;
    }
    double sum = 0;
    for (int i : countedPoints())
        sum += flux(i) * weights(i);
    for (int i = 1; i <= length; ++i)
        flux(i) -= sum;
    norm = sum;
}

void Lightcurve::upscale()
{
    if (!checkData())
        return;
    for (int i = 1; i <= length; ++i)
        flux(i) += norm;
    if (!boxfitted)
        return;
    for (int i = 1; i <= 10 && i <= out_level_box.length(1); ++i)
        out_level_box(i) += norm;
    for (int i = 1; i <= 10 && i <= in_level_box.length(1); ++i)
        in_level_box(i) += norm;
}

void Lightcurve::manipulate(int n, double x)
{
    if (!indexInRange(n, length) || !finiteArgument("manipulate", "x", x))
        return;
    if (std::isfinite(flux(n)) && !std::isfinite(flux(n) + x)) {
        refuse("manipulate", named("x", x) + " would take the flux of point " + std::to_string(n) +
                                 " beyond the range of doubles");
        return;
    }
    flux(n) += x;
}

void Lightcurve::remove_point(int n)
{
    // A number beyond the end stands for the last point.
    if (!leastArgument("remove_point", "n", n, 1))
        return;
    if (length < 1) {
        indexInRange(n, length); // reports the number
        return;
    }
    // The weights move with their points, so that they stay usable until the
    // next calc_weights.
    for (int c = n; c < length; ++c) {
        jd(c) = jd(c + 1);
        flux(c) = flux(c + 1);
        error(c) = error(c + 1);
        weights(c) = weights(c + 1);
        nchi(c) = nchi(c + 1);
        boxval(c) = boxval(c + 1);
    }
    filename = filename.without(std::min(n, length));
    --length;
}

void Lightcurve::sort()
{
    if (!checkData())
        return;
    bool ordered = true;
    for (int i = 1; i < length && ordered; ++i)
        ordered = jd(i) <= jd(i + 1);
    if (ordered)
        return;
    // Points of equal time keep their order; points without a time (NaN)
    // keep their places, as an exchange sort would leave them.
    const std::vector<int> source = sortingSources(jd, length);
    std::vector<double> numbers;
    for (orv::MArray<double, 1> *a : {&jd, &flux, &error, &weights, &nchi, &boxval})
        if (varies(*a, length))
            gather(*a, source, numbers);
    filename = filename.gathered(length, [&](int p) { return source[p]; });
}

void Lightcurve::normalize()
{
    if (checkData())
        divideByMedian("normalize");
}

void Lightcurve::normalize_flux()
{
    if (magnitudes) {
        std::cout << "error: lightcurve in magnitudes!" << std::endl;
        return;
    }
    divideByMedian("normalize_flux");
}

bool Lightcurve::keepsPointsScaled(const char *call, const std::string &what, double factor,
                                   bool divide) const
{
    bool alike = false;
    for (int i : countedPoints(&alike)) {
        const double f = divide ? flux(i) / factor : flux(i) * factor;
        const double e = divide ? error(i) / std::fabs(factor) : error(i) * std::fabs(factor);
        if (!counts(jd(i), f, e, alike))
            return refuse(call, what + " would leave point " + std::to_string(i) +
                                    " without a finite flux or an error that weighs it");
    }
    return true;
}

bool Lightcurve::divideByMedian(const char *call)
{
    const orv::MArray<double, 1> finite = atCountedPoints(flux);
    if (finite.length(1) == 0)
        return length == 0 || finitePointsReady(false);
    // Dividing by a median of 0 or less would turn the errors negative (or
    // infinite), and no point would count any more.
    const double m = median(finite);
    if (!(m > 0 && std::isfinite(m)))
        return refuse(call, named("median flux", m) + " must be above 0 and finite");
    if (!keepsPointsScaled(call, named("median flux", m), m, true))
        return false;
    for (int i = 1; i <= length; ++i) {
        flux(i) /= m;
        error(i) /= m;
    }
    return true;
}

void Lightcurve::convert2flux()
{
    if (!magnitudes) {
        std::cout << "error: lightcurve already in fluxes!" << std::endl;
        return;
    }
    // Converted in place and put back when the fluxes have no usable median.
    const std::vector<double> mags = valuesOf(flux, length), errors = valuesOf(error, length);
    for (int i = 1; i <= length; ++i) {
        const double m = flux(i), e = error(i);
        error(i) =
            std::fabs(0.5 * (std::pow(10.0, -0.4 * (m - e)) - std::pow(10.0, -0.4 * (m + e))));
        flux(i) = std::pow(10.0, -0.4 * m);
    }
    if (!divideByMedian("convert2flux")) {
        for (int i = 1; i <= length; ++i) {
            flux(i) = mags[i - 1];
            error(i) = errors[i - 1];
        }
        return;
    }
    magnitudes = false;
}

void Lightcurve::convert2mag(double z)
{
    if (magnitudes) {
        std::cout << "error: lightcurve already in magnitudes!" << std::endl;
        return;
    }
    if (!finiteArgument("convert2mag", "z", z))
        return;
    // The zero point is the median magnitude of the points that count and
    // have one (a flux above 0). Without such a point the light curve is
    // left as it was.
    const int n = length;
    std::vector<double> counted;
    for (int i : countedPoints()) {
        const double m = -2.5 * std::log10(flux(i));
        if (std::isfinite(m))
            counted.push_back(m);
    }
    if (n > 0 && !finitePointsReady(!counted.empty()))
        return;
    for (int i = 1; i <= n; ++i) {
        const double f = flux(i), e = error(i);
        error(i) = std::fabs(1.25 * std::log10((f + e) / (f - e)));
        flux(i) = -2.5 * std::log10(f);
    }
    const double m = n > 0 ? median(fromVector(counted)) : 0;
    for (int i = 1; i <= n; ++i)
        flux(i) = flux(i) - m + z;
    magnitudes = true;
}
