// Which errors can weigh a point, and the weight they give it.
#ifndef LIGHTCURVE_WEIGHTS_H
#define LIGHTCURVE_WEIGHTS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Whether an error weighs its point: 1/error^2 is a finite number above 0.
// An error of 0 or less, one so small that 1/error^2 overflows or so large
// that it is 0, and one that is not a number weigh nothing, and a point
// whose error weighs nothing is left out like one without a finite value.
inline bool weighs(double error)
{
    const double w = 1 / (error * error);
    return error > 0 && w > 0 && std::isfinite(w);
}

// The weight 1/error^2 of a point that counts. In a light curve without
// noise (errors all 0, see Lightcurve::countedPoints) every point weighs 1.
inline double weightOf(double error, bool alike)
{
    return alike ? 1.0 : 1 / (error * error);
}

// The rule by which the entries of a light curve (its points, or the
// entries of its fold) count, in one place for every loop that applies it:
// an entry whose time (or phase) x and flux y are finite counts when its
// error weighs it; where none does and some have error 0 (a light curve
// without noise), those of error 0 count instead, alike.
inline bool counts(double x, double y, double error, bool alike)
{
    return std::isfinite(x) && std::isfinite(y) && (alike ? error == 0 : weighs(error));
}

// Whether entries 1..n count alike: none counts by its weight and some by
// an error of 0, countsAs(i, alike) telling whether entry i counts either
// way. Reads up to the first entry that weighs.
template <class CountsAs>
bool countAlike(int n, CountsAs countsAs)
{
    bool zero = false;
    for (int i = 1; i <= n; ++i) {
        if (countsAs(i, false))
            return false;
        zero = zero || countsAs(i, true);
    }
    return zero;
}

// A power of two 2^k, k within [-2200, 2200], that multiplies exactly (one
// rounding, as std::scalbn, where the product leaves the normal numbers).
class PowerOfTwo {
public:
    explicit PowerOfTwo(int k) : k_(k), factor_(k >= -1022 && k <= 1023 ? std::ldexp(1.0, k) : 0) {}
    double operator()(double x) const { return factor_ != 0 ? x * factor_ : std::scalbn(x, k_); }

private:
    int k_;
    double factor_;
};

// The order of the bits of doubles as a total order of their values: -NaN,
// -inf, ..., -0, 0, ..., inf, NaN; two doubles are equal in it when their
// bits are.
inline std::int64_t orderedBits(double x)
{
    std::int64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
}

// -1, 0 or 1 as a comes before, with or after b in that order; as fast as
// comparing values where those differ.
inline int compareTotally(double a, double b)
{
    if (a < b)
        return -1;
    if (b < a)
        return 1;
    const std::int64_t x = orderedBits(a), y = orderedBits(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The powers of two by which the box search scales the fluxes and the
// weights of its points, so that its sums stay far from the ends of the
// doubles at every flux and error that counts (a power of two scales
// exactly: where nothing overflows or underflows, no bit changes), and the
// weighted mean flux at that scale.
struct FluxScales {
    int flux = 0;    // fluxes times 2^flux
    int weight = 0;  // weights 1/error^2 times 2^weight, an even power
    double mean = 0; // the weighted mean of the fluxes times 2^flux
};

#endif
