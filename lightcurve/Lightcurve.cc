/*
 * Builds light curves from time, flux and error arrays, and gives read access to their points,
 * flags and box-search results. All public constructors delegate to one private form that checks
 * that all lengths match and then shares the caller's storage, renumbered from 1. Assignment
 * rebinds each array to the other light curve's storage instead of copying elements. The
 * anonymous-namespace helpers pick the points that count under the rules in weights.h. They also
 * guard the indexed getters, which return a failure value after printing a refusal.
 */
#include "lightcurve/Lightcurve.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "lightcurve/filled.h"
#include "lightcurve/guards.h"
#include "lightcurve/weights.h"

namespace {

// Makes field share the elements of given, indexed from 1 whatever given's
// base.
template <class T>
void share(orv::MArray<T, 1> &field, orv::MArray<T, 1> &given)
{
    // Rebasing given first makes field(1) its first element whatever its base: an array indexed
    // 0..4 is read as 1..5.
    given.setrange(1, orv::Range::all());
    field.makeReference(given);
}

// Element i of a, or none when a has no element i (refused as the argument
// i of call).
template <class T>
T elementOr(const char *call, const orv::MArray<T, 1> &a, int i, T none)
{
    // indexArgument checks i against 1..length and prints the refusal; firstIndex maps the 1-based
    // i onto a's own base, so with base 0, i = 1 reads a(0).
    return indexArgument(call, "i", i, a.length(1)) ? a(a.firstIndex(1) + i - 1) : none;
}

// Element i of a result of the box search, or -1 (reported) when there was
// no search or there is no element i.
double boxResult(const char *call, bool boxfitted, const orv::MArray<double, 1> &a, int i)
{
    // Both a missing search and a bad i give -1; boxResultsReady prints the missing-search
    // message.
    return boxResultsReady(boxfitted) ? elementOr(call, a, i, -1.0) : -1.0;
}

// The first `most` entries 1..n that count (weights.h) of the times or
// phases x, fluxes y and errors e.
std::vector<int> counted(const orv::MArray<double, 1> &x, const orv::MArray<double, 1> &y,
                         const orv::MArray<double, 1> &e, int n, bool *alike,
                         std::size_t most = std::numeric_limits<std::size_t>::max())
{
    // The alike flag switches countsAs to the rule that lets points of error 0 count.
    const auto countsAs = [&](int i, bool alike) { return counts(x(i), y(i), e(i), alike); };
    // One decision over all n points picks the rule used for every point, and it is also what
    // alike reports.
    const bool noiseless = countAlike(n, countsAs);
    std::vector<int> points;
    // max(n, 0) keeps a negative n from turning into a huge size_t; the reserve never exceeds
    // `most`.
    points.reserve(std::min(static_cast<std::size_t>(std::max(n, 0)), most));
    // A loop for each rule, so that the choice stays out of the loop.
    const auto take = [&](auto alike) {
        // The size check ends the scan once `most` points are taken, so most = 1 stops at the
        // first point that counts.
        for (int i = 1; i <= n && points.size() < most; ++i)
            if (countsAs(i, alike))
                points.push_back(i);
    };
    if (noiseless)
        take(std::true_type());
    else
        take(std::false_type());
    if (alike != nullptr)
        *alike = noiseless;
    return points;
}

// All four lengths are compared against n, the length of jd; any mismatch prints once and refuses.
bool sameLength(int n, int a, int b, int c, int d)
{
    if (a == n && b == n && c == n && d == n)
        return true;
    std::cout << "vectors have different lengths!" << std::endl;
    return false;
}

} // namespace

// Leaves has_data false, length 0 and every array empty.
Lightcurve::Lightcurve() = default;

// Lengths come from jd, so nchi zeros and default file names always match it, and only flux and
// error can fail the length check.
Lightcurve::Lightcurve(orv::MArray<double, 1> jd_, orv::MArray<double, 1> flux_,
                       orv::MArray<double, 1> error_)
    : Lightcurve(jd_, flux_, error_, filled(jd_.length(1), 0.0),
                 FileNames(jd_.length(1), kNoFileInformation))
{
}

Lightcurve::Lightcurve(orv::MArray<double, 1> jd_, orv::MArray<double, 1> flux_,
                       orv::MArray<double, 1> error_, orv::MArray<double, 1> nchi_)
    : Lightcurve(jd_, flux_, error_, nchi_, FileNames(jd_.length(1), kNoFileInformation))
{
}

// The file names are converted to FileNames here, and their count is checked against jd in the
// private constructor.
Lightcurve::Lightcurve(orv::MArray<double, 1> jd_, orv::MArray<double, 1> flux_,
                       orv::MArray<double, 1> error_, orv::MArray<std::string, 1> filename_)
    : Lightcurve(jd_, flux_, error_, filled(jd_.length(1), 0.0), FileNames(filename_))
{
}

Lightcurve::Lightcurve(orv::MArray<double, 1> jd_, orv::MArray<double, 1> flux_,
                       orv::MArray<double, 1> error_, orv::MArray<double, 1> nchi_,
                       orv::MArray<std::string, 1> filename_)
    : Lightcurve(jd_, flux_, error_, nchi_, FileNames(filename_))
{
}

// A refused light curve has no points: its arrays are empty, so a length
// other than 0 would send the operations outside them.
Lightcurve::Lightcurve(orv::MArray<double, 1> jd_, orv::MArray<double, 1> flux_,
                       orv::MArray<double, 1> error_, orv::MArray<double, 1> nchi_, FileNames names)
{
    // The constructor takes every other length from jd.
    const int n = jd_.length(1);
    if (!sameLength(n, flux_.length(1), error_.length(1), nchi_.length(1), names.length()))
        return;
    // Only past the check does the light curve take a length and claim data.
    length = n;
    has_data = true;
    share(jd, jd_);
    share(flux, flux_);
    share(error, error_);
    share(nchi, nchi_);
    filename = std::move(names);
    // Weights and box values start as their own zero arrays of the light curve's length, shared
    // with no caller.
    weights.makeReference(filled(length, 0.0));
    boxval.makeReference(filled(length, 0.0));
}

// After assignment both light curves see the same elements, so a write through one shows in the
// other; flags, lengths and parameters are copied by value.
Lightcurve &Lightcurve::operator=(const Lightcurve &other)
{
    filename = other.filename;
    phased_filename = other.phased_filename;
    jd.makeReference(other.jd);
    flux.makeReference(other.flux);
    error.makeReference(other.error);
    weights.makeReference(other.weights);
    nchi.makeReference(other.nchi);
    boxval.makeReference(other.boxval);
    phase.makeReference(other.phase);
    phased_flux.makeReference(other.phased_flux);
    phased_error.makeReference(other.phased_error);
    phased_weights.makeReference(other.phased_weights);
    phased_nchi.makeReference(other.phased_nchi);
    phased_boxval.makeReference(other.phased_boxval);
    removed_flux.makeReference(other.removed_flux);
    nonoise_flux.makeReference(other.nonoise_flux);
    sr.makeReference(other.sr);
    frequency.makeReference(other.frequency);
    sde.makeReference(other.sde);
    period_box.makeReference(other.period_box);
    reserved_box.makeReference(other.reserved_box);
    out_level_box.makeReference(other.out_level_box);
    in_level_box.makeReference(other.in_level_box);
    tau_box.makeReference(other.tau_box);
    t0_box.makeReference(other.t0_box);
    points_per_transit.makeReference(other.points_per_transit);

    // The flags travel with the arrays, so transits_removed and nonoise still say whether the
    // shared removed_flux and nonoise_flux hold valid data.
    has_data = other.has_data;
    weighted = other.weighted;
    folded = other.folded;
    boxfitted = other.boxfitted;
    transits_removed = other.transits_removed;
    nonoise = other.nonoise;
    magnitudes = other.magnitudes;
    analytical = other.analytical;

    length = other.length;
    phased_length = other.phased_length;
    number_transit_points = other.number_transit_points;
    number_transits = other.number_transits;

    rednoise = other.rednoise;
    noise = other.noise;
    norm = other.norm;
    period = other.period;
    tau = other.tau;
    t0 = other.t0;
    drop = other.drop;
    snr = other.snr;
    inclination = other.inclination;
    m_star = other.m_star;
    r_star = other.r_star;
    r_planet = other.r_planet;
    gamma1 = other.gamma1;
    gamma2 = other.gamma2;

    source_file = other.source_file;
    return *this;
}

// dataReady prints the refusal when has_data is false.
bool Lightcurve::checkData() const
{
    return dataReady(has_data);
}

std::vector<int> Lightcurve::countedPoints(bool *alike) const
{
    // This scans the raw points 1..length.
    return counted(jd, flux, error, length, alike);
}

std::vector<int> Lightcurve::countedEntries(bool *alike) const
{
    // This scans the folded entries 1..phased_length.
    return counted(phase, phased_flux, phased_error, phased_length, alike);
}

int Lightcurve::firstCountedPoint() const
{
    // The list stops at its first point: no need to look at the others.
    const std::vector<int> first = counted(jd, flux, error, length, nullptr, 1);
    // Points are numbered from 1, so 0 is free to mean none.
    return first.empty() ? 0 : first.front();
}

bool Lightcurve::phasesKept(const char *call, const char *periodName, double P,
                            const std::string &epochName, double T) const
{
    // The times of the counted points alone give the span that phasesPrecise weighs against P and
    // T.
    const std::vector<int> points = countedPoints();
    return phasesPrecise(call, periodName, P, epochName, T,
                         timeSpan(points.size(), [&](std::size_t k) { return jd(points[k]); }));
}

orv::MArray<double, 1> Lightcurve::atCountedPoints(const orv::MArray<double, 1> &a) const
{
    // The result holds a's elements in the listed order, indexed from 1.
    return atPoints(a, countedPoints());
}

Lightcurve Lightcurve::pointsOnly(const std::vector<int> &points) const
{
    // Built through the three-array constructor, the new light curve has nchi 0, default file
    // names, and no fold, weights or box results.
    Lightcurve only(atPoints(jd, points), atPoints(flux, points), atPoints(error, points));
    only.transits_removed = transits_removed;
    // removed_flux is carried only while valid; otherwise the new light curve keeps it empty.
    if (transits_removed)
        only.removed_flux.makeReference(atPoints(removed_flux, points));
    return only;
}

double Lightcurve::meanCountedError(const std::vector<int> &points) const
{
    double sum = 0;
    for (int i : points)
        sum += error(i);
    // An empty list gives NaN explicitly; errors 0.01 and 0.03 give 0.02.
    return points.empty() ? std::numeric_limits<double>::quiet_NaN()
                          : sum / static_cast<double>(points.size());
}

int Lightcurve::getLength() const
{
    return length;
}
double Lightcurve::getPeriod() const
{
    return period;
}
double Lightcurve::getTau() const
{
    return tau;
}
double Lightcurve::getT0() const
{
    return t0;
}
double Lightcurve::getSNR() const
{
    return snr;
}
double Lightcurve::getDrop() const
{
    return drop;
}
bool Lightcurve::isFolded() const
{
    return folded;
}
bool Lightcurve::isWeighted() const
{
    return weighted;
}
bool Lightcurve::isBoxfitted() const
{
    return boxfitted;
}

double Lightcurve::getSDE(int i) const
{
    // Before a search the peak arrays are empty, so any i is refused and -1 returned.
    return elementOr("getSDE", sde, i, -1.0);
}
double Lightcurve::getPeriod_box(int i) const
{
    return elementOr("getPeriod_box", period_box, i, -1.0);
}

double Lightcurve::getDrop_box(int i) const
{
    // i is checked against the shorter of the two level arrays, after the search itself.
    if (!boxResultsReady(boxfitted) ||
        !indexArgument("getDrop_box", "i", i,
                       std::min(out_level_box.length(1), in_level_box.length(1))))
        return -1.0;
    const double out = out_level_box(i);
    // A slot without a peak has both levels 0.
    if (out == 0 && in_level_box(i) == 0)
        return 0;
    // For example, out 1.0 and in 0.99 give (1.0 - 0.99) / 1.0 = 0.01.
    return (out - in_level_box(i)) / out;
}

double Lightcurve::getT0_box(int i) const
{
    return boxResult("getT0_box", boxfitted, t0_box, i);
}

double Lightcurve::getTau_box(int i) const
{
    return boxResult("getTau_box", boxfitted, tau_box, i);
}

int Lightcurve::getPoints_per_transit(int i) const
{
    // The int failure value -1 matches the array's element type.
    return elementOr("getPoints_per_transit", points_per_transit, i, -1);
}
int Lightcurve::getNumber_transit_points() const
{
    return number_transit_points;
}

int Lightcurve::getNumber_transit_box() const
{
    // -1 is the sentinel for a count not yet made.
    if (number_transit_points == -1) {
        std::cout << "number of points in-transit not available!" << std::endl;
        return -1;
    }
    return number_transit_points;
}

int Lightcurve::getNumber_transits() const
{
    // Unlike getNumber_transit_box, an uncounted value gives 0 here, not -1.
    if (number_transits == -1) {
        std::cout << "number of transits not available!" << std::endl;
        return 0;
    }
    return number_transits;
}

int Lightcurve::getNumber_box() const
{
    // This is the same count under another name, with the same message and the 0 result.
    return getNumber_transits();
}

orv::MArray<double, 1> Lightcurve::getJD() const
{
    return jd;
}
orv::MArray<double, 1> Lightcurve::getFlux() const
{
    return flux;
}
orv::MArray<double, 1> Lightcurve::getError() const
{
    return error;
}
orv::MArray<double, 1> Lightcurve::getNchi() const
{
    return nchi;
}
orv::MArray<double, 1> Lightcurve::getBoxval() const
{
    return boxval;
}
orv::MArray<double, 1> Lightcurve::getPhase() const
{
    return phase;
}
orv::MArray<double, 1> Lightcurve::getPhased_Flux() const
{
    return phased_flux;
}
orv::MArray<double, 1> Lightcurve::getPhased_Error() const
{
    return phased_error;
}
orv::MArray<double, 1> Lightcurve::getPhased_Nchi() const
{
    return phased_nchi;
}
orv::MArray<double, 1> Lightcurve::getPhased_Boxval() const
{
    return phased_boxval;
}
orv::MArray<double, 1> Lightcurve::getSDE() const
{
    return sde;
}
orv::MArray<double, 1> Lightcurve::getPeriod_box() const
{
    return period_box;
}
orv::MArray<std::string, 1> Lightcurve::getFilename() const
{
    return filename.array();
}
orv::MArray<std::string, 1> Lightcurve::getPhased_Filename() const
{
    return phased_filename.array();
}
orv::MArray<int, 1> Lightcurve::getPoints_per_transit() const
{
    return points_per_transit;
}
