// Simulated light curves with box-shaped transits, and added white and red
// noise.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "lightcurve/Lightcurve.h"
#include "lightcurve/filled.h"
#include "lightcurve/guards.h"
#include "lightcurve/random.h"

namespace {

constexpr double kTwoPi = 6.28318530717958;
// Bytes of a simulated point: its time drawn and given, its noise level,
// its eight numbers in the light curve and its file name.
constexpr double kSimulatedPointBytes = 150;

// Element i (counted from 1) of a, whatever a's index base.
double at(const orv::MArray<double, 1> &a, int i)
{
    return a(a.firstIndex(1) + i - 1);
}

// Position of t within its period, in [0, 1): taken from below, so that
// times before 0 are treated like those after it.
double cyclePhase(double t, double period)
{
    return (t - std::floor(t / period) * period) / period;
}

// Whether the elements 1..k of a are finite; the first that is not is
// refused as name[j] of call.
bool finiteElements(const char *call, const char *name, const orv::MArray<double, 1> &a, int k)
{
    for (int j = 1; j <= k; ++j)
        if (!finiteArgument(call, std::string(name) + "[" + std::to_string(j) + "]", at(a, j)))
            return false;
    return true;
}

// Whether the box-shaped transits of simulate can be made: a period
// positive and finite, an epoch and a depth finite, a width within [0, 1].
bool transitsUsable(double period, double t0, double q, double depth)
{
    const char *const call = "simulate";
    return positiveArgument(call, "period", period) && finiteArgument(call, "t0", t0) &&
           withinArgument(call, "q", q, 0, 1) && finiteArgument(call, "depth", depth);
}

} // namespace

bool Lightcurve::simulatedPhasesKept(const char *call, double P, double T,
                                     const orv::MArray<double, 1> &t, bool fromZero)
{
    const TimeSpan span = timeSpan(
        t.length(1), [&](std::size_t k) { return t(t.firstIndex(1) + static_cast<int>(k)); });
    if (!fromZero)
        return phasesPrecise(call, "period", P, "t0", T, span);
    const std::string period = named("period", P);
    if (!cyclesPrecise(call, period + " and " + named("t0", T), std::fabs(T) / P))
        return false;
    if (span.empty())
        return true;
    const double farthest = span.farthestFrom(0);
    return cyclesPrecise(call, period + " at the time " + shown(farthest), std::fabs(farthest) / P);
}

bool Lightcurve::levelsCover(const char *call, const orv::MArray<double, 1> &t,
                             const orv::MArray<double, 1> &levels)
{
    if (!leastArgument(call, "length of t", t.length(1), 1))
        return false;
    if (levels.length(1) >= t.length(1))
        return true;
    std::cout << "error: fewer noise levels than times!" << std::endl;
    return false;
}

void Lightcurve::startSimulation(const orv::MArray<double, 1> &t,
                                 const orv::MArray<double, 1> &levels)
{
    const int n = t.length(1);
    length = n;
    has_data = true;
    magnitudes = false;
    jd.makeReference(orv::MArray<double, 1>(n, false));
    flux.makeReference(orv::MArray<double, 1>(n, false));
    error.makeReference(orv::MArray<double, 1>(n, false));
    for (int i = 1; i <= n; ++i) {
        jd(i) = at(t, i);
        error(i) = at(levels, i);
    }
    weights.makeReference(filled(n, 0.0));
    nchi.makeReference(filled(n, 0.0));
    boxval.makeReference(filled(n, 0.0));
    filename = FileNames(n, kNoFileInformation);

    // What was derived from the old data does not describe the new.
    weighted = folded = boxfitted = false;
    phased_length = 0;
    for (orv::MArray<double, 1> *a :
         {&phase, &phased_flux, &phased_error, &phased_weights, &phased_nchi, &phased_boxval, &sr,
          &frequency, &sde, &period_box, &reserved_box, &out_level_box, &in_level_box, &tau_box,
          &t0_box})
        a->makeReference(orv::MArray<double, 1>());
    phased_filename = FileNames();
    points_per_transit.makeReference(orv::MArray<int, 1>());
    norm = 0;
    rednoise = 0;
    source_file.clear();
}

void Lightcurve::simulate(double period_, double t0_, double q, double depth,
                          orv::MArray<double, 1> t, orv::MArray<double, 1> sigma, long &seed)
{
    const int n = t.length(1);
    if (!levelsCover("simulate", t, sigma) || !transitsUsable(period_, t0_, q, depth) ||
        !simulatedPhasesKept("simulate", period_, t0_, t, true))
        return;
    startSimulation(t, sigma);
    transits_removed = true;
    nonoise = true;
    analytical = false;
    period = period_;
    t0 = t0_;
    tau = q;
    number_transit_points = 0;
    number_transits = 0;
    removed_flux.makeReference(orv::MArray<double, 1>(n, false));
    nonoise_flux.makeReference(orv::MArray<double, 1>(n, false));

    const double epochPhase = cyclePhase(t0, period);
    const auto inTransit = [&](int i) {
        const double x = std::fabs(cyclePhase(jd(i), period) - epochPhase);
        return x <= q / 2 || x >= 1 - q / 2;
    };
    // One draw for every time given, whether its point counts or not.
    for (int i = 1; i <= n; ++i) {
        flux(i) = 1 + rangau(seed) * error(i);
        removed_flux(i) = flux(i);
        nonoise_flux(i) = 1;
        if (inTransit(i)) {
            flux(i) -= depth;
            nonoise_flux(i) -= depth;
        }
    }
    // The points that count are counted.
    const std::vector<int> points = countedPoints();
    double last = -1e99;
    for (int i : points) {
        if (!inTransit(i))
            continue;
        ++number_transit_points;
        if (std::fabs(jd(i) - last) >= (1 - q) * period) {
            ++number_transits;
            last = jd(i);
        }
    }
    noise = meanCountedError(points);
}

void Lightcurve::simulate(double period_, double t0_, double q, double depth,
                          orv::MArray<double, 1> t, double percent, long &seed)
{
    if (!noiseLevelArgument("simulate", "percent", percent, 100))
        return;
    simulate(period_, t0_, q, depth, t, filled(t.length(1), percent / 100), seed);
}

void Lightcurve::simulate(double period_, double t0_, double q, double depth, double percent,
                          int periods, int n, long &seed)
{
    // Checked before the times are drawn (the epoch alone: the times lie
    // within the periods, fewer cycles than an int counts): a refused call
    // draws nothing.
    if (!transitsUsable(period_, t0_, q, depth) ||
        !simulatedPhasesKept("simulate", period_, t0_, orv::MArray<double, 1>(), true) ||
        !noiseLevelArgument("simulate", "percent", percent, 100) ||
        !leastArgument("simulate", "periods", periods, 1) ||
        !leastArgument("simulate", "n", n, 1) ||
        !workSpaceFits("simulate", "n = " + std::to_string(n), kSimulatedPointBytes * n))
        return;
    if (!std::isfinite(periods * period_)) {
        refuse("simulate", named("period", period_) + " and periods = " + std::to_string(periods) +
                               " span more time than a double holds");
        return;
    }
    std::vector<double> drawn(n);
    for (double &x : drawn)
        x = ran3(seed) * periods * period_;
    // In time order: the transits are counted along the times.
    std::sort(drawn.begin(), drawn.end());
    orv::MArray<double, 1> t(n, false);
    for (int i = 1; i <= n; ++i)
        t(i) = drawn[i - 1];
    simulate(period_, t0_, q, depth, t, percent, seed);
}

void Lightcurve::simulate_noise(orv::MArray<double, 1> t, orv::MArray<double, 1> sigma, long &seed)
{
    if (!levelsCover("simulate_noise", t, sigma))
        return;
    startSimulation(t, sigma);
    analytical = transits_removed = nonoise = false;
    // No transits: counts of the old data would mislead.
    number_transit_points = number_transits = -1;
    for (int i = 1; i <= length; ++i)
        flux(i) = 1 + rangau(seed) * error(i);
    noise = meanCountedError(countedPoints());
}

void Lightcurve::simulate_noise(orv::MArray<double, 1> t, double sigma, long &seed)
{
    if (!noiseLevelArgument("simulate_noise", "sigma", sigma))
        return;
    simulate_noise(t, filled(t.length(1), sigma), seed);
}

void Lightcurve::add_whitenoise(double s, long &seed)
{
    if (!noiseLevelArgument("add_whitenoise", "s", s))
        return;
    for (int i = 1; i <= length; ++i) {
        flux(i) += rangau(seed) * s;
        error(i) = std::sqrt(error(i) * error(i) + s * s);
    }
}

void Lightcurve::add_rednoise(orv::MArray<double, 1> amplitude, orv::MArray<double, 1> omega,
                              orv::MArray<double, 1> phases, long &seed)
{
    const int k = amplitude.length(1);
    if (omega.length(1) < k || phases.length(1) < k) {
        std::cout << "error: fewer frequencies or phases than amplitudes!" << std::endl;
        return;
    }
    if (!finiteElements("add_rednoise", "amplitude", amplitude, k) ||
        !finiteElements("add_rednoise", "omega", omega, k) ||
        !finiteElements("add_rednoise", "phase", phases, k))
        return;
    // The amplitude of the red noise, whose square sum bounds what is added.
    double power = 0;
    for (int j = 1; j <= k; ++j) {
        power += at(amplitude, j) * at(amplitude, j);
        if (!std::isfinite(power)) {
            refuse("add_rednoise", named("amplitude[" + std::to_string(j) + "]", at(amplitude, j)) +
                                       " takes the sum of the squared amplitudes beyond the "
                                       "range of doubles");
            return;
        }
    }
    // The sine of a phase omega t + psi that keeps no precision is noise of
    // its own (beyond the range of doubles NaN, which would spread over
    // every flux); a drawn psi lies below 2 pi.
    // The finite time of largest size.
    const TimeSpan span =
        timeSpan(length, [&](std::size_t k) { return jd(static_cast<int>(k) + 1); });
    const double farthest = span.empty() ? 0 : span.farthestFrom(0);
    for (int j = 1; j <= k; ++j) {
        const double w = at(omega, j), phase = at(phases, j);
        const std::string n = "[" + std::to_string(j) + "]";
        if (!cyclesPrecise(
                "add_rednoise",
                named("omega" + n, w) + " and " + named("phase" + n, phase) + " at the time " +
                    shown(farthest),
                (std::fabs(w) * std::fabs(farthest) + std::max(std::fabs(phase), kTwoPi)) / kTwoPi))
            return;
    }
    if (length < 1)
        return;
    std::vector<double> psi(k);
    // Given phases stay; a phase of 0 is drawn anew, in component order.
    auto drawPhases = [&] {
        for (int j = 1; j <= k; ++j) {
            const double given = at(phases, j);
            psi[j - 1] = given != 0 ? given : ran3(seed) * kTwoPi;
        }
    };
    drawPhases();
    rednoise = power;
    // Segments begin and end at the points that count; the others take the
    // phases of the segment they lie in.
    const std::vector<int> points = countedPoints();
    std::size_t next = 0; // the first of them from point i on
    double segmentStart = points.empty() ? 0 : jd(points[0]);
    for (int i = 1; i <= length; ++i) {
        double r = 0;
        for (int j = 1; j <= k; ++j)
            r += at(amplitude, j) * std::sin(jd(i) * at(omega, j) + psi[j - 1]);
        flux(i) += r;
        if (transits_removed)
            removed_flux(i) += r;
        if (next >= points.size() || points[next] != i)
            continue;
        if (++next < points.size()) {
            const double later = jd(points[next]);
            if (later - jd(i) > 0.25 || later - segmentStart >= 1) {
                drawPhases();
                segmentStart = later;
            }
        }
    }
}
