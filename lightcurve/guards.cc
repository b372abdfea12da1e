/*
 * Checks the state and the arguments of light-curve calls: each guard returns whether its
 * condition holds and, when it does not, prints one line on standard output. State guards pair a
 * flag with a fixed message. Argument guards pass through argument or refuse, which build "error:
 * <call>: <what>!" around the value as shown renders it. Work-space guards compare a byte count
 * with half of the machine's physical memory. Phase guards compare the cycles a fold counts to its
 * farthest time with kPreciseCycles.
 */
#include "lightcurve/guards.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#if defined(__unix__)
#include <unistd.h>
#endif

#include "lightcurve/phase.h"
#include "lightcurve/weights.h"

bool dataReady(bool hasData)
{
    if (!hasData)
        std::cout << "lightcurve contains no data points!" << std::endl;
    return hasData;
}

bool pointsReady(bool hasData, int length)
{
    // The length is folded into the flag, so data with no points left gets the same no-data
    // message.
    return dataReady(hasData && length > 0);
}

bool indexInRange(int i, int n)
{
    if (i >= 1 && i <= n)
        return true;
    std::cout << "error: number(" << i << ") out of range (1," << n << ")!" << std::endl;
    return false;
}

bool boxResultsReady(bool boxfitted)
{
    if (!boxfitted)
        std::cout << "no boxed-lightcurve available!" << std::endl;
    return boxfitted;
}

bool peakReady(const char *call, bool boxfitted, int c, int n)
{
    // && stops early: with no box search, only that message is printed and c is never checked.
    return boxResultsReady(boxfitted) && indexArgument(call, "c", c, n);
}

bool removedFluxReady(bool transitsRemoved)
{
    if (!transitsRemoved)
        std::cout << "error: transit is not removed!" << std::endl;
    return transitsRemoved;
}

bool foldable(const char *call, const char *periodName, double period, const char *epochName,
              double epoch)
{
    // The epoch is checked only once the period passes, so at most one message is printed.
    return positiveArgument(call, periodName, period) && finiteArgument(call, epochName, epoch);
}

bool finitePointsReady(bool any)
{
    if (!any)
        std::cout << "error: no point with finite time and flux and a usable error!" << std::endl;
    return any;
}

std::string shown(double x)
{
    char text[32];
    // With no format or precision, to_chars gives the shortest text that reads back exactly, at
    // most 24 characters for any double. It writes no terminator, so r.ptr marks the end.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, x);
    return std::string(text, r.ptr);
}

std::string named(const std::string &name, double x)
{
    return name + " = " + shown(x);
}

bool refuse(const std::string &call, const std::string &what)
{
    std::cout << "error: " << call << ": " << what << "!" << std::endl;
    return false;
}

namespace {

bool argument(bool ok, const char *call, const std::string &name, double x,
              const std::string &requirement)
{
    // refuse runs, and the message is built, only when ok is false; refuse always returns false.
    return ok || refuse(call, named(name, x) + " " + requirement);
}

} // namespace

bool finiteArgument(const char *call, const std::string &name, double x)
{
    return argument(std::isfinite(x), call, name, x, "must be finite");
}

bool positiveArgument(const char *call, const std::string &name, double x)
{
    // A NaN fails x > 0 and is refused; +inf passes x > 0 but not isfinite.
    return argument(x > 0 && std::isfinite(x), call, name, x, "must be positive and finite");
}

bool nonZeroArgument(const char *call, const std::string &name, double x)
{
    return argument(x != 0 && std::isfinite(x), call, name, x, "must be finite and not 0");
}

bool notNegativeArgument(const char *call, const std::string &name, double x)
{
    return argument(x >= 0 && std::isfinite(x), call, name, x, "must be finite and not negative");
}

bool withinArgument(const char *call, const std::string &name, double x, double lo, double hi)
{
    // A NaN x fails both comparisons and is refused; lo and hi are not checked here.
    return argument(lo <= x && x <= hi, call, name, x,
                    "must lie within [" + shown(lo) + ", " + shown(hi) + "]");
}

bool belowArgument(const char *call, const std::string &name, double x, double lo, double hi)
{
    return argument(lo <= x && x < hi, call, name, x,
                    "must lie within [" + shown(lo) + ", " + shown(hi) + ")");
}

bool wholeWithinArgument(const char *call, const std::string &name, long x, long lo, long hi)
{
    return (x >= lo && x <= hi) ||
           refuse(call, name + " = " + std::to_string(x) + " must lie within " +
                            std::to_string(lo) + ".." + std::to_string(hi));
}

bool leastArgument(const char *call, const std::string &name, long x, long least)
{
    return x >= least || refuse(call, name + " = " + std::to_string(x) + " must be " +
                                          std::to_string(least) + " or more");
}

bool indexArgument(const char *call, const std::string &name, long x, long n)
{
    // With n = 0 the range 1..0 would read oddly, so this message says there are no elements
    // instead.
    if (n < 1)
        return refuse(call,
                      name + " = " + std::to_string(x) + " numbers no element: there are none");
    return wholeWithinArgument(call, name, x, 1, n);
}

bool isNoiseLevel(double level)
{
    // 0 means no noise and is accepted before weighs is asked, since 1/0^2 is not finite.
    return level == 0 || weighs(level);
}

bool noiseLevelArgument(const char *call, const std::string &name, double x, double per)
{
    // With per = 100 and name "sigma", the requirement reads "1/(sigma/100)^2".
    const std::string level = per == 1 ? name : "(" + name + "/" + shown(per) + ")";
    return argument(isNoiseLevel(x / per), call, name, x,
                    "must be 0 or a noise level: 1/" + level + "^2 finite and above 0");
}

bool limbDarkeningArguments(const char *call, double gamma1, double gamma2)
{
    // I(u) = 1 - gamma1 u - gamma2 u^2 for u = 1 - mu in [0, 1] is smallest at
    // the limb (u = 1) or, when it curves upwards, at its vertex.
    const auto intensity = [&](double u) { return 1 - gamma1 * u - gamma2 * u * u; };
    // The limb u = 1 is always a candidate for the smallest intensity.
    double least = intensity(1);
    // Only when gamma2 < 0 does I(u) open upwards, making its vertex a minimum; gamma2 = 0 also
    // avoids dividing by 0. For example, gamma1 = 1.5 and gamma2 = -1 give a vertex at u = 0.75,
    // where I = 0.4375, below I(1) = 0.5.
    if (gamma2 < 0) {
        const double vertex = -gamma1 / (2 * gamma2);
        if (vertex > 0 && vertex < 1)
            least = std::min(least, intensity(vertex));
    }
    // NaN coefficients make least NaN, which also fails >= 0.
    if (std::isfinite(gamma1) && std::isfinite(gamma2) && least >= 0)
        return true;
    return refuse(call, named("gamma1", gamma1) + ", " + named("gamma2", gamma2) +
                            " must be finite and give an intensity that is not negative "
                            "anywhere on the disc");
}

bool searchable(int nf, double pshort, double plong, double qmin, double qmax, int nbins)
{
    const char *const call = "boxfitting";
    // The trial frequencies are counted in ints, and searched in groups of
    // up to 8.
    if (!wholeWithinArgument(call, "nf", nf, 1, std::numeric_limits<int>::max() - 8) ||
        !positiveArgument(call, "pshort", pshort) || !positiveArgument(call, "plong", plong))
        return false;
    // The condition is negated as a whole so that a NaN qmin is refused.
    if (!(qmin >= 0 && qmin < 1))
        return refuse(call, named("qmin", qmin) + " must lie within [0, 1)");
    if (!(qmax >= qmin && qmax < 1))
        return refuse(call,
                      named("qmax", qmax) + " must lie within [qmin, 1), " + named("qmin", qmin));
    // A box width is a difference of two phases: one width other than 0 is
    // essentially never met.
    if (qmin == qmax && qmax > 0)
        return refuse(call, named("qmin", qmin) + " and " + named("qmax", qmax) +
                                " are met by no box; give qmin < qmax");
    // One bin holds all the weight: no box can be told from the rest.
    if (nbins < 0 || nbins == 1)
        return refuse(call,
                      "nbins = " + std::to_string(nbins) + " must be 0 (no binning) or 2 or more");
    return true;
}

double workSpaceBudget()
{
#if defined(__unix__)
    const double memory =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
#else
    const double memory = std::numeric_limits<double>::infinity();
#endif
    // A result that is not above 0 is taken as unknown and gives no limit.
    return memory > 0 ? memory / 2 : std::numeric_limits<double>::infinity();
}

bool workSpaceWithin(double bytes)
{
    return bytes <= workSpaceBudget();
}

bool workSpaceFits(const char *call, const std::string &what, double bytes)
{
    if (workSpaceWithin(bytes))
        return true;
    char size[32];
    // The size is printed to three significant digits, so 1.5e10 bytes prints as "15 GB".
    std::snprintf(size, sizeof size, "%.3g GB", bytes / 1e9);
    return refuse(call, what + " needs " + size +
                            " of work space, more than this machine's memory allows");
}

bool phaseBinsFit(const char *call, const char *name, int n)
{
    return workSpaceFits(call, std::string(name) + " = " + std::to_string(n),
                         (PhaseBins::kBinBytes + 3.0 * sizeof(double)) * (n + 1.0));
}

bool cyclesPrecise(const char *call, const std::string &what, double cycles)
{
    // A NaN count fails <= and is refused.
    return cycles <= kPreciseCycles ||
           refuse(call, what + " count " + shown(cycles) + " cycles, more than the " +
                            shown(kPreciseCycles) + " within which a phase keeps 1e-6 of a period");
}

bool phasesPrecise(const char *call, const std::string &periodName, double P,
                   const std::string &epochName, double T, TimeSpan span)
{
    // An empty span has no finite time, so there is no cycle to count.
    if (span.empty())
        return true;
    // |t - T|/P is largest at an end of the span. With first = 0, last = 1e6 and T = 2e5, this
    // picks 1e6, which counts 8e5/P cycles.
    const double farthest = span.farthestFrom(T);
    return cyclesPrecise(call,
                         named(periodName, P) + " and " + named(epochName, T) + " at the time " +
                             shown(farthest),
                         std::fabs(farthest - T) / P);
}

namespace {

// The message is printed as given, with no "error:" prefix or "!" added; each caller's text
// carries its own.
bool stateReady(bool ok, const char *message)
{
    if (!ok)
        std::cout << message << std::endl;
    return ok;
}

} // namespace

bool writableData(bool hasData)
{
    return stateReady(hasData, "lightcurve contains no data points");
}
bool foldReady(bool folded)
{
    return stateReady(folded, "lightcurve has not been folded, yet!");
}
bool spectrumReady(bool boxfitted)
{
    return stateReady(boxfitted, "no SR-spectrum available!");
}
bool nonoiseReady(bool nonoise)
{
    return stateReady(nonoise, "error: nonoise lightcurve not available!");
}
bool removedReady(bool transitsRemoved)
{
    return stateReady(transitsRemoved, "error: transits have not yet been removed!");
}
