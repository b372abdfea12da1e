// Guards of the light-curve operations: each tells whether its condition
// holds and prints the operation's one-line message on standard output when
// it does not.
#ifndef LIGHTCURVE_GUARDS_H
#define LIGHTCURVE_GUARDS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

// Whether the light curve holds data ("lightcurve contains no data points!").
bool dataReady(bool hasData);
// The same, and at least one point: a light curve whose points were all
// removed has nothing to fold, search or clip.
bool pointsReady(bool hasData, int length);
// Whether 1 <= i <= n ("error: number(i) out of range (1,n)!").
bool indexInRange(int i, int n);
// Whether a box search has run ("no boxed-lightcurve available!").
bool boxResultsReady(bool boxfitted);
// Whether a box search has run and the argument c of call numbers one of its
// n peaks (with the message of the first condition that fails).
bool peakReady(const char *call, bool boxfitted, int c, int n);
// Whether the flux without transits is there ("error: transit is not
// removed!").
bool removedFluxReady(bool transitsRemoved);
// Whether a fold's period is positive and finite and its epoch finite (any
// other fold has no phases), with the argument messages below.
bool foldable(const char *call, const char *periodName, double period, const char *epochName,
              double epoch);
// Whether some point counts ("error: no point with finite time and flux and
// a usable error!"): the statistics of the points, and the default epoch of
// a fold, come from those alone.
bool finitePointsReady(bool any);

// ---- arguments --------------------------------------------------------------
// An argument guard tells whether an argument of a call lies in its domain.
// When it does not, it prints one line on standard output that names the
// call, the argument and the value given,
//   error: <call>: <name> = <value> <requirement>!
// and the call is refused: it changes nothing.

// The shortest text that reads back as x (0.1, -1, 1e+300, nan, inf, -inf).
std::string shown(double x);
// "<name> = <value>".
std::string named(const std::string &name, double x);
// Prints "error: <call>: <what>!" and returns false.
bool refuse(const std::string &call, const std::string &what);

// "must be finite".
bool finiteArgument(const char *call, const std::string &name, double x);
// "must be positive and finite".
bool positiveArgument(const char *call, const std::string &name, double x);
// "must be finite and not 0".
bool nonZeroArgument(const char *call, const std::string &name, double x);
// "must be finite and not negative".
bool notNegativeArgument(const char *call, const std::string &name, double x);
// "must lie within [lo, hi]" (finite).
bool withinArgument(const char *call, const std::string &name, double x, double lo, double hi);
// "must lie within [lo, hi)" (finite).
bool belowArgument(const char *call, const std::string &name, double x, double lo, double hi);
// A whole number: "must lie within lo..hi".
bool wholeWithinArgument(const char *call, const std::string &name, long x, long lo, long hi);
// A whole number: "must be <least> or more".
bool leastArgument(const char *call, const std::string &name, long x, long least);
// A number of an element among n: "must lie within 1..n".
bool indexArgument(const char *call, const std::string &name, long x, long n);

// Whether a noise level given to every point is 0, no noise, or an error
// that weighs its point: 1/level^2 a finite number above 0 (weights.h).
bool isNoiseLevel(double level);
// The guard of a noise level; the value shown is x, the level x / per (a
// level in per cent has per = 100).
bool noiseLevelArgument(const char *call, const std::string &name, double x, double per = 1);
// Whether quadratic limb darkening with the coefficients gamma1 and gamma2
// gives an intensity I(mu) = 1 - gamma1 (1 - mu) - gamma2 (1 - mu)^2 that
// is not negative anywhere on the disc (0 <= mu <= 1): both finite, I at the
// limb (1 - gamma1 - gamma2) and at its smallest inside 0 or more.
bool limbDarkeningArguments(const char *call, double gamma1, double gamma2);

// The arguments of a box search (Lightcurve::boxfitting): nf >= 1, periods
// positive and finite, 0 <= qmin <= qmax < 1 with qmin < qmax unless both
// are 0, nbins 0 or at least 2.
bool searchable(int nf, double pshort, double plong, double qmin, double qmax, int nbins);

// Whether n phase bins (their sums and means, about 150 bytes a bin) take at
// most half of this machine's memory (workSpaceFits, what "<name> = <n>").
bool phaseBinsFit(const char *call, const char *name, int n);

// Whether a work space of the given bytes leaves room in this machine's
// memory (it takes at most half of it), with "error: <call>: <what> needs
// <size> of work space, more than this machine's memory allows!" when not.
bool workSpaceFits(const char *call, const std::string &what, double bytes);
// The same test without a message, for the PSF toolbox's own refusals.
bool workSpaceWithin(double bytes);
// The bytes that a work space may take: half of this machine's memory
// (infinite where that is not known). workSpaceWithin(b) is b <= this.
double workSpaceBudget();

// ---- phases -----------------------------------------------------------------
// A phase is the fraction of a period by which a time t lies past an epoch
// T: (t - T)/P less its whole cycles. The quotient's two roundings lose up
// to x 2^-52 of a cycle at a cycle count x, so the phase keeps 1e-6 of a
// period up to x = 1e-6 2^52, about 4.5e9 cycles. A period and epoch that
// count more than 4e9 cycles to some time leave no phase to fold, mask,
// search or simulate with, and are refused; real data lie far inside (times
// of 2.5e6 days at a period of 0.01 day count 2.5e8 cycles).
constexpr double kPreciseCycles = 4e9;

// The earliest and latest of the finite times of a call (first > last
// when there is none): the times whose cycles it counts.
struct TimeSpan {
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();

    bool empty() const { return !(first <= last); }
    // Of first and last, the one farthest from T (first on a tie): the
    // time of most cycles, whatever the order of the times.
    double farthestFrom(double T) const
    {
        return std::fabs(first - T) >= std::fabs(last - T) ? first : last;
    }
};

// The span of the times time(k), k = 0..n-1; a time that is not finite has
// no phase and is left out.
template <class Time>
TimeSpan timeSpan(std::size_t n, Time time)
{
    double first = std::numeric_limits<double>::infinity(), last = -first;
    for (std::size_t k = 0; k < n; ++k) {
        // A time that is not finite becomes NaN, which std::min and std::max
        // pass over (they keep their first argument): a branch here made
        // the loop keep first and last in memory, at a tenth of the speed.
        const double x = time(k);
        const double t = std::isfinite(x) ? x : std::numeric_limits<double>::quiet_NaN();
        first = std::min(first, t);
        last = std::max(last, t);
    }
    return TimeSpan{first, last};
}

// Whether `cycles` (the largest count of a call) lies within
// kPreciseCycles, with "error: <call>: <what> count <cycles> cycles, more
// than the 4e+09 within which a phase keeps 1e-6 of a period!" when not.
bool cyclesPrecise(const char *call, const std::string &what, double cycles);
// The same for a fold at period P (positive and finite) and epoch T
// (finite) of the times of span (none when it is empty): |t - T|/P for
// each, with what = "<periodName> = <P> and <epochName> = <T> at the time
// <t>".
bool phasesPrecise(const char *call, const std::string &periodName, double P,
                   const std::string &epochName, double T, TimeSpan span);

// Guards of the file writers, with their messages.
// Data to write ("lightcurve contains no data points").
bool writableData(bool hasData);
// A fold ("lightcurve has not been folded, yet!").
bool foldReady(bool folded);
// The spectrum of a box search ("no SR-spectrum available!").
bool spectrumReady(bool boxfitted);
// The noise-free flux ("error: nonoise lightcurve not available!").
bool nonoiseReady(bool nonoise);
// The flux without transits ("error: transits have not yet been removed!").
bool removedReady(bool transitsRemoved);

#endif
