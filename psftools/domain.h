// The one line with which a call of the toolbox refuses an argument outside
// its domain, naming the call, the argument and the value, and the tests of
// the domains that several calls share. Internal to psftools.
//
// A refused call changes nothing: the tests run at the entry of a call,
// before it writes anything, and never inside the loops of the chi maps or
// the fitter.
#ifndef PSFTOOLS_DOMAIN_H
#define PSFTOOLS_DOMAIN_H

#include <cmath>
#include <iostream>
#include <string>

#include "lightcurve/weights.h"

namespace psf_domain {

// The value as a fresh stream prints it (6 digits), whatever precision the
// calls before have left on the stream the line goes to.
std::string text(double v);
std::string text(long long v);
inline std::string text(long v)
{
    return text(static_cast<long long>(v));
}
inline std::string text(int v)
{
    return text(static_cast<long long>(v));
}

// Writes "error: <call>: <argument> = <value> refused, must be <rule>" and a
// line end on out; returns false, so that a test reads
// `ok(v) || refuse(...)`.
template <class V>
bool refuse(const char *call, const std::string &argument, V value, const std::string &rule,
            std::ostream &out = std::cout)
{
    out << "error: " << call << ": " << argument << " = " << text(value) << " refused, must be "
        << rule << std::endl;
    return false;
}

// The same for two arguments that are refused together, as a pair out of
// order: "error: <call>: <a> = <value> and <b> = <value> refused, must be
// <rule>".
inline bool refusePair(const char *call, const std::string &a, double va, const std::string &b,
                       double vb, const std::string &rule, std::ostream &out = std::cout)
{
    out << "error: " << call << ": " << a << " = " << text(va) << " and " << b << " = " << text(vb)
        << " refused, must be " << rule << std::endl;
    return false;
}

// The rules the calls share, each with its refusal.
inline bool finite(const char *call, const std::string &argument, double v,
                   std::ostream &out = std::cout)
{
    return std::isfinite(v) || refuse(call, argument, v, "finite", out);
}

// A position in pixels: finite, and within the ±1e9 that pixel indices of
// an image can reach (beyond, rounding to a pixel would overflow).
inline bool position(const char *call, const std::string &argument, double v,
                     std::ostream &out = std::cout)
{
    return std::fabs(v) < 1e9 || refuse(call, argument, v, "finite and within +-1e9", out);
}

inline bool positive(const char *call, const std::string &argument, double v,
                     std::ostream &out = std::cout)
{
    return (v > 0 && std::isfinite(v)) || refuse(call, argument, v, "finite and above 0", out);
}

inline bool notNegative(const char *call, const std::string &argument, double v,
                        std::ostream &out = std::cout)
{
    return (v >= 0 && std::isfinite(v)) || refuse(call, argument, v, "finite and at least 0", out);
}

// A whole number of at least lo.
inline bool atLeast(const char *call, const std::string &argument, long long v, long long lo,
                    std::ostream &out = std::cout)
{
    return v >= lo || refuse(call, argument, v, "at least " + text(lo), out);
}

// The largest half-width h of an array of 2h + 1 elements a side whose
// indices (and 2h + 1 itself) an int counts.
constexpr int kWidestHalf = (1 << 30) - 1;

// A whole number of at most hi.
inline bool atMost(const char *call, const std::string &argument, long long v, long long hi,
                   std::ostream &out = std::cout)
{
    return v <= hi || refuse(call, argument, v, "at most " + text(hi), out);
}

// The work space of a call whose size argument has this value: at most
// half of this machine's memory (the light curves' test), with the refusal
// "... refused, must be small enough that the work space of <what> (<size>)
// fits in half of this machine's memory" when not.
bool workSpace(const char *call, const std::string &argument, long long value,
               const std::string &what, double bytes, std::ostream &out = std::cout);

// The half-widths nx and ny (at least 0, tested by the caller) of `maps`
// local maps of (2nx + 1)(2ny + 1) cells of 8 bytes, with perCell bytes more
// of work space a cell: each at most 2^30 - 1, so that every index of a map
// fits an int, and the work space within half of this machine's memory.
// The refusal names the wider half-width.
bool mapHalfWidths(const char *call, const char *xName, int nx, const char *yName, int ny, int maps,
                   double perCell = 0);

// The radius of a PSF fit's circle: its sign is ignored, and a chi needs
// two fit pixels, which no position has in a circle of size 0.5 or less.
inline bool fitRadius(const char *call, double v)
{
    return (std::fabs(v) > 0.5 && std::isfinite(v)) ||
           refuse(call, "radius", v, "finite and above 0.5 in size");
}

// The significance of a source: a negative one would pass every minimum of
// the chi, holes and noise alike.
inline bool significance(const char *call, double v)
{
    return notNegative(call, "significance", v);
}

// The largest chi a source may have: a chi of 0 is no value, so nothing is
// at most 0 or less; +inf asks for no limit.
inline bool largestChi(const char *call, double v)
{
    return v > 0 || refuse(call, "largest_chi", v, "above 0 (+inf: no limit)");
}

// The limits of a Moffat fit: 0 < beta_low <= beta_high (equal ones fix β)
// and 0 <= fwhm_low <= fwhm_high with fwhm_high above 0, all finite; the
// fit starts from widths between the two. Named as the call names them.
struct LimitNames {
    const char *beta_low, *beta_high, *fwhm_low, *fwhm_high;
};
constexpr LimitNames kStampLimits{"beta_low", "beta_high", "fwhm_low", "fwhm_high"};

inline bool moffatLimits(const char *call, double beta_low, double beta_high, double fwhm_low,
                         double fwhm_high, const LimitNames &n = kStampLimits)
{
    const auto ordered = [&](const char *low, double vl, const char *high, double vh) {
        return vl <= vh || refusePair(call, low, vl, high, vh, std::string(low) + " <= " + high);
    };
    return positive(call, n.beta_low, beta_low) && positive(call, n.beta_high, beta_high) &&
           ordered(n.beta_low, beta_low, n.beta_high, beta_high) &&
           notNegative(call, n.fwhm_low, fwhm_low) && positive(call, n.fwhm_high, fwhm_high) &&
           ordered(n.fwhm_low, fwhm_low, n.fwhm_high, fwhm_high);
}

// The refusal of a call that needs the shift tables of a psf without them.
inline bool noTables(const char *call)
{
    std::cout << "error: " << call << ": no binned psf tables, run calc_base first" << std::endl;
    return false;
}

// An error that can weigh a pixel or point: 1/error² is a finite number
// above 0, which an error of 0 or less, NaN, +inf, or one whose square
// overflows or underflows is not. The light curves' test, so that both
// toolboxes count the same points.
using ::weighs;

} // namespace psf_domain

#endif
