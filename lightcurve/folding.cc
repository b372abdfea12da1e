// Folding a light curve at a period and epoch, binning the folded light
// curve in phase, and the weights of the folded points.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lightcurve/Lightcurve.h"
#include "lightcurve/column.h"
#include "lightcurve/guards.h"
#include "lightcurve/phase.h"
#include "lightcurve/weights.h"

namespace {

// Makes a hold n elements from 1 and returns the first. Its storage is used
// again when the light curve alone holds it and it has exactly that room
// (nobody can see the elements it held); else a becomes a new array.
// Folding again then touches no fresh memory.
double *fresh(orv::MArray<double, 1> &a, int n)
{
    const orv::MemoryBlock<double> *block = a.memoryBlock();
    const bool reusable = block != nullptr && block->references == 1 && a.length(1) == n &&
                          a.firstIndex(1) == 1 && a.isStorageContiguous();
    if (!reusable)
        a.makeReference(orv::MArray<double, 1>(n));
    return n > 0 ? a.dataFirst() : nullptr;
}

// The points of a fold in phase order: ascending phase, equal phases in the
// order of their numbers or of ranks given to them, points without a phase
// (no finite time) last in that order. A counting sort on the leading bits
// of the phase puts the points into buckets of a few each, in the order of
// their numbers; each bucket is then sorted by phase (and rank). That is two
// passes over the points where a radix sort of doubles takes six, and the
// phase and number of a point lie side by side.
class PhaseOrder {
public:
    // Points 1..n of the times jd at period P and epoch T; points of equal
    // phase in the order of their numbers, or of rank[i] (distinct, for
    // points i = 1..n) when given.
    PhaseOrder(const orv::MArray<double, 1> &jd, int n, double P, double T,
               const int *rank = nullptr);
    // The phase and the number of the point at place p, 1..n.
    double phase(int p) const { return at(p - 1)[0]; }
    int point(int p) const { return static_cast<int>(at(p - 1)[1]); }

private:
    // Phase and number (exact as a double) of the point at each place from
    // 0, side by side.
    orv::MArray<double, 2> storage_;
    double *pairs_ = nullptr;
    double *at(std::ptrdiff_t k) const { return pairs_ + 2 * k; }
};

// Sorts each bucket of the pairs (phase, number) of points, buckets b from
// 0 to `buckets` - 1 ending at end[b], the longest `longest` long, by phase.
// A bucket is in the order of the numbers: equal phases stay so, unless
// Ranked, where rank[number] orders them (points of equal phase are rare,
// except on grids of times). Long ones (phases that crowd together) go by a
// sort of their own.
template <bool Ranked>
void sortBuckets(double *pairs, const std::vector<int> &end, int buckets, int longest,
                 const int *rank)
{
    // Whether the point numbered a comes after the one numbered b among
    // points of equal phase.
    const auto later = [&](double a, double b) {
        if constexpr (Ranked)
            return rank[static_cast<int>(a)] > rank[static_cast<int>(b)];
        else
            return false;
    };
    constexpr int kShort = 32;
    std::vector<std::pair<double, int>> crowd;
    if (longest > kShort)
        crowd.reserve(longest);
    for (int b = 0, from = 0; b < buckets; from = end[b++]) {
        double *const q = pairs + 2 * std::ptrdiff_t{from};
        const std::ptrdiff_t len = end[b] - from;
        if (len <= kShort) {
            for (std::ptrdiff_t k = 1; k < len; ++k) {
                const double phase = q[2 * k], point = q[2 * k + 1];
                std::ptrdiff_t j = k;
                for (; j > 0 && (q[2 * j - 2] > phase ||
                                 (Ranked && q[2 * j - 2] == phase && later(q[2 * j - 1], point)));
                     --j) {
                    q[2 * j] = q[2 * j - 2];
                    q[2 * j + 1] = q[2 * j - 1];
                }
                q[2 * j] = phase;
                q[2 * j + 1] = point;
            }
            continue;
        }
        crowd.resize(len);
        for (std::ptrdiff_t k = 0; k < len; ++k)
            crowd[k] = {q[2 * k], static_cast<int>(q[2 * k + 1])};
        if constexpr (Ranked)
            std::sort(crowd.begin(), crowd.end(), [&](const auto &x, const auto &y) {
                return x.first < y.first || (x.first == y.first && later(y.second, x.second));
            });
        else
            std::sort(crowd.begin(), crowd.end());
        for (std::ptrdiff_t k = 0; k < len; ++k) {
            q[2 * k] = crowd[k].first;
            q[2 * k + 1] = crowd[k].second;
        }
    }
}

PhaseOrder::PhaseOrder(const orv::MArray<double, 1> &jd, int n, double P, double T, const int *rank)
{
    if (n == 0)
        return;
    storage_.makeReference(orv::MArray<double, 2>(2, n));
    pairs_ = storage_.dataFirst();
    // About four points a bucket, a power of two, by which a phase in
    // [0, 1) is multiplied exactly; the points without a phase come last.
    int buckets = 1;
    while (buckets < (1 << 20) && 4 * buckets < n)
        buckets *= 2;
    const double scale = buckets;
    const auto bucketOf = [&](double phase) {
        return std::isnan(phase) ? buckets
                                 : static_cast<int>(std::clamp(phase * scale, 0.0, scale - 1));
    };
    const Column t(jd);
    // end[b] counts the points of the buckets before b, then the scatter
    // moves it to the end of bucket b.
    std::vector<int> end(buckets + 1, 0);
    for (int i = 1; i <= n; ++i) {
        const int b = bucketOf(foldedPhase(t[i], P, T));
        if (b < buckets)
            ++end[b + 1];
    }
    int longest = 0;
    for (int b = 1; b <= buckets; ++b) {
        longest = std::max(longest, end[b]);
        end[b] += end[b - 1];
    }
    int timeless = end[buckets];
    for (int i = 1; i <= n; ++i) {
        const double phase = foldedPhase(t[i], P, T);
        const int b = bucketOf(phase);
        const int k = b < buckets ? end[b]++ : timeless++;
        at(k)[0] = phase;
        at(k)[1] = i;
    }
    if (rank != nullptr)
        sortBuckets<true>(pairs_, end, buckets, longest, rank);
    else
        sortBuckets<false>(pairs_, end, buckets, longest, nullptr);
    // The points without a phase, by their ranks.
    if (rank != nullptr && n - end[buckets] > 1) {
        double *const q = at(end[buckets]);
        const std::vector<double> kept(q, q + 2 * std::ptrdiff_t{n - end[buckets]});
        std::vector<std::pair<int, std::ptrdiff_t>> byRank(n - end[buckets]);
        for (std::size_t k = 0; k < byRank.size(); ++k)
            byRank[k] = {rank[static_cast<int>(kept[2 * k + 1])], static_cast<std::ptrdiff_t>(k)};
        std::sort(byRank.begin(), byRank.end());
        for (std::size_t k = 0; k < byRank.size(); ++k) {
            q[2 * k] = kept[2 * byRank[k].second];
            q[2 * k + 1] = kept[2 * byRank[k].second + 1];
        }
    }
}

// The arrays to[a] (made fresh) hold the elements of from[a] in the phase
// order of points 1..n.
using Pairing = std::pair<orv::MArray<double, 1> *, const orv::MArray<double, 1> *>;
void inPhaseOrder(const PhaseOrder &order, int n, std::initializer_list<Pairing> arrays)
{
    std::vector<double *> to;
    std::vector<Column> from;
    for (const Pairing &a : arrays) {
        to.push_back(fresh(*a.first, n));
        from.emplace_back(*a.second);
    }
    for (int p = 1; p <= n; ++p) {
        const int i = order.point(p);
        for (std::size_t a = 0; a < to.size(); ++a)
            to[a][p - 1] = from[a][i];
    }
}

// Bins the entries k = 1..count of a folded light curve, in ascending phase,
// whose phase, flux and error entry(k, phase, flux, error) gives, into the N
// bins of bins (all sums 0), as binning_phased bins them: the entries that
// count, as Lightcurve::countedEntries takes them, weighted by 1/error^2, a
// stretch at a time. The bins that hold weight become phases, fluxes and
// errors (once every entry is read); returns their number. Where the fluxes
// that entry gives are scaled by 2^fluxScale, the weights are summed scaled
// by 2^weightScale (an even power, whose root is a power of two too); the
// bins' fluxes and errors are scaled back. Powers of two scale exactly: the
// scales keep the sums within the doubles, and change no bit otherwise.
template <class Entry>
int binnedEntries(int N, int count, Entry entry, PhaseBins &bins, orv::MArray<double, 1> &phases,
                  orv::MArray<double, 1> &fluxes, orv::MArray<double, 1> &errors, int fluxScale = 0,
                  int weightScale = 0)
{
    double phase, flux, error;
    // Entry k read, and whether it counts.
    const auto countsAs = [&](int k, bool alike) {
        entry(k, phase, flux, error);
        return counts(phase, flux, error, alike);
    };
    const bool alike = countAlike(count, countsAs);
    const PowerOfTwo toWeight(weightScale);
    constexpr int kStride = PhaseBins::kStride;
    std::vector<double> stretch(3 * kStride);
    double *const p = stretch.data(), *const v = p + kStride, *const vf = v + kStride;
    int len = 0, counted = 0;
    for (int k = 1; k <= count; ++k) {
        if (!countsAs(k, alike))
            continue;
        p[len] = phase;
        v[len] = toWeight(weightOf(error, alike));
        vf[len] = flux * v[len];
        ++counted;
        if (++len == kStride) {
            bins.add(p, v, vf, len);
            len = 0;
        }
    }
    bins.add(p, v, vf, len);
    // Bins that hold weight, at most one per entry.
    const int most = std::min(N, counted);
    std::vector<double> meanPhase(most), meanFlux(most), weight(most);
    const int m = bins.means(meanPhase.data(), meanFlux.data(), weight.data());
    orv::MArray<double, 1> binPhase(m), binFlux(m), binError(m);
    for (int k = 1; k <= m; ++k) {
        binPhase(k) = meanPhase[k - 1];
        binFlux(k) = std::scalbn(meanFlux[k - 1], -fluxScale);
        // Means of values without noise have none.
        binError(k) = alike ? 0.0 : std::scalbn(1.0 / std::sqrt(weight[k - 1]), weightScale / 2);
    }
    phases.makeReference(binPhase);
    fluxes.makeReference(binFlux);
    errors.makeReference(binError);
    return m;
}

} // namespace

void PhaseBins::reset(int n)
{
    // Places are ints; so many bins would not fit in memory anyway.
    if (n > std::numeric_limits<int>::max() / (kSets * 4) - 1)
        throw std::bad_alloc();
    n_ = n;
    w_ = 1.0 / n;
    // Room for the alignment of sums().
    storage_.assign(static_cast<std::size_t>(kSets) * (n + 1) * 4 + 4, 0.0);
}

void PhaseBins::add(const double *p, const double *v, const double *vf, int count)
{
    // A stretch of points at a time, so that the work space stays small.
    at_.resize(kStride);
    wv_.resize(2 * kStride);
    const int n = n_;
    const double w = w_;
    PhaseBins *self = this;
    for (int from = 0; from < count; from += kStride) {
        const int len = std::min(kStride, count - from);
        // The bins first, in a loop the compiler turns into vector
        // instructions.
        for (int i = 0; i < len; ++i) {
            at_[i] = place(phaseBin(p[from + i], n, w));
            wv_[2 * i] = vf[from + i];
            wv_[2 * i + 1] = v[from + i];
        }
        putMany(&self, 1, at_.data(), p + from, wv_.data(), len);
    }
}

namespace {

// Four doubles that the compiler adds as one vector where the processor has
// vectors that wide, and as two halves or one by one where it has not.
using Quad = double __attribute__((vector_size(32)));

// Adds to the sums at s a point of the given phase whose pair (v*flux, v)
// is the upper half of pair, as (phase, 0, v*flux, v) times times = (v, 1,
// 1, 1), whose products other than v*phase are exact. The vector is built
// from its elements, which GCC and clang both take (and GCC turns into the
// one blend that a shuffle builtin of its own would give).
inline __attribute__((always_inline)) void addPoint(double *s, double phase, const Quad &pair,
                                                    const Quad &times)
{
    const Quad point = Quad{phase, 0.0, pair[2], pair[3]} * times;
    Quad sum;
    std::memcpy(&sum, s, sizeof sum);
    sum += point;
    std::memcpy(s, &sum, sizeof sum);
}

// Sums points 0..count-1 into Many sets of bins whose sums start at base[f]:
// point i into the sums set i % kSets of the bin at at[f*kStride + i], with
// its phase p[f*kStride + i] and pair (v*flux, v) at wv[2i].
template <int Many>
inline __attribute__((always_inline)) void sumPoints(double *const *base, const int *at,
                                                     const double *p, const double *wv, int count)
{
    constexpr int kSets = PhaseBins::kSets, kStride = PhaseBins::kStride;
    static_assert(kSets == 4, "four points at a time");
    // The bases in registers: the sums written alias none of them.
    double *b[Many];
    for (int f = 0; f < Many; ++f)
        b[f] = base[f];
    int i = 0;
    for (; i + kSets <= count; i += kSets) {
        // What these points add, read before any sum is written.
        const double *x = wv + 2 * i;
        const Quad pair0 = {0.0, 0.0, x[0], x[1]}, times0 = {x[1], 1.0, 1.0, 1.0};
        const Quad pair1 = {0.0, 0.0, x[2], x[3]}, times1 = {x[3], 1.0, 1.0, 1.0};
        const Quad pair2 = {0.0, 0.0, x[4], x[5]}, times2 = {x[5], 1.0, 1.0, 1.0};
        const Quad pair3 = {0.0, 0.0, x[6], x[7]}, times3 = {x[7], 1.0, 1.0, 1.0};
        for (int f = 0; f < Many; ++f)
            addPoint(b[f] + at[f * kStride + i], p[f * kStride + i], pair0, times0);
        for (int f = 0; f < Many; ++f)
            addPoint(b[f] + at[f * kStride + i + 1] + 4, p[f * kStride + i + 1], pair1, times1);
        for (int f = 0; f < Many; ++f)
            addPoint(b[f] + at[f * kStride + i + 2] + 8, p[f * kStride + i + 2], pair2, times2);
        for (int f = 0; f < Many; ++f)
            addPoint(b[f] + at[f * kStride + i + 3] + 12, p[f * kStride + i + 3], pair3, times3);
    }
    for (int k = 0; i < count; ++i, ++k) {
        const Quad pair = {0.0, 0.0, wv[2 * i], wv[2 * i + 1]};
        const Quad times = {wv[2 * i + 1], 1.0, 1.0, 1.0};
        for (int f = 0; f < Many; ++f)
            addPoint(b[f] + at[f * kStride + i] + 4 * k, p[f * kStride + i], pair, times);
    }
}

// The same for Many sets of bins, plain and built for AVX2 (the same
// numbers: each sum takes the same additions in the same order).
template <int Many>
void sumPointsPlain(double *const *base, const int *at, const double *p, const double *wv,
                    int count)
{
    sumPoints<Many>(base, at, p, wv, count);
}
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
template <int Many>
__attribute__((target("avx2"))) void sumPointsAvx2(double *const *base, const int *at,
                                                   const double *p, const double *wv, int count)
{
    sumPoints<Many>(base, at, p, wv, count);
}
#endif

template <int Many>
void sumPointsOf(double *const *base, const int *at, const double *p, const double *wv, int count)
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (vectorWidth() >= 256) {
        sumPointsAvx2<Many>(base, at, p, wv, count);
        return;
    }
#endif
    sumPointsPlain<Many>(base, at, p, wv, count);
}

// The vector width set, and the processor's widest.
std::atomic<int> widthSet{512};

int processorWidth()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma"))
        return 512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return 256;
#endif
    return 0;
}

} // namespace

void setVectorWidth(int bits)
{
    widthSet = bits;
}

int vectorWidth()
{
    static const int widest = processorWidth();
    const int set = widthSet;
    return set >= 512 && widest >= 512 ? 512 : set >= 256 && widest >= 256 ? 256 : 0;
}

void PhaseBins::putMany(PhaseBins *const *bins, int many, const int *at, const double *p,
                        const double *wv, int count)
{
    double *base[kMany];
    for (int f = 0; f < many; ++f)
        base[f] = bins[f]->sums();
    if (many == 4) {
        sumPointsOf<4>(base, at, p, wv, count);
    } else if (many >= 2) {
        sumPointsOf<2>(base, at, p, wv, count);
        if (many == 3)
            sumPointsOf<1>(base + 2, at + 2 * kStride, p + 2 * kStride, wv, count);
    } else if (many == 1) {
        sumPointsOf<1>(base, at, p, wv, count);
    }
}

int PhaseBins::means(double *phase, double *flux, double *weight) const
{
    int m = 0;
    for (int j = 1; j <= n_; ++j) {
        double sp = 0, sf = 0, sw = 0;
        for (int k = 0; k < kSets; ++k) {
            const double *s = slot(k, j);
            sp += s[0];
            sf += s[2];
            sw += s[3];
        }
        // A bin is empty when nothing weighs in it; its phase sum is 0 also
        // when it holds only points at phase 0.
        if (sw == 0)
            continue;
        phase[m] = sp / sw;
        flux[m] = sf / sw;
        weight[m] = sw;
        ++m;
    }
    return m;
}

void Lightcurve::fold_quick(double P, double T)
{
    foldFor("fold_quick", "P", P, "T", T);
}
void Lightcurve::fold_quick(double P)
{
    foldFor("fold_quick", "P", P, "T", 0.0);
}
void Lightcurve::fold_quick()
{
    foldFor("fold_quick", "period", period, "t0", t0);
}
void Lightcurve::fold(double P, double T)
{
    foldFor("fold", "P", P, "T", T);
}
void Lightcurve::fold(double P)
{
    foldFor("fold", "P", P, "T", 0.0);
}
void Lightcurve::fold()
{
    foldFor("fold", "period", period, "t0", t0);
}

void Lightcurve::foldFor(const char *call, const char *periodName, double P, const char *epochName,
                         double T)
{
    if (!pointsReady(has_data, length) || !foldable(call, periodName, P, epochName, T))
        return;
    // An epoch of 0 (either sign) puts the first point that counts at phase
    // 0.
    const int first = T == 0 ? firstCountedPoint() : 0;
    if (T == 0 && !finitePointsReady(first != 0))
        return;
    const double epoch = T == 0 ? jd(first) + P / 2 : T;
    if (!phasesKept(call, periodName, P, T == 0 ? "the default epoch" : epochName, epoch))
        return;
    foldAt(P, epoch);
}

void Lightcurve::foldAt(double P, double T, const int *rank)
{
    folded = true;
    period = P;
    t0 = T;
    const int n = length;
    // Every per-point array follows the phase order, so that no phased array
    // keeps the order of an earlier fold.
    const PhaseOrder order(jd, n, P, T, rank);
    double *const phases = fresh(phase, n);
    for (int p = 1; p <= n; ++p)
        phases[p - 1] = order.phase(p);
    inPhaseOrder(order, n,
                 {{&phased_flux, &flux},
                  {&phased_error, &error},
                  {&phased_weights, &weights},
                  {&phased_nchi, &nchi},
                  {&phased_boxval, &boxval}});
    phased_filename = filename.gathered(n, [&](int p) { return order.point(p); });
    phased_length = n;
}

void Lightcurve::foldBinnedAt(double P, double T, const int *rank, const FluxScales &scales, int N,
                              PhaseBins &bins)
{
    folded = true;
    period = P;
    t0 = T;
    const int n = length;
    const PhaseOrder order(jd, n, P, T, rank);
    inPhaseOrder(order, n, {{&phased_nchi, &nchi}, {&phased_boxval, &boxval}});
    phased_filename = filename.gathered(n, [&](int p) { return order.point(p); });
    const Column fluxes(flux), errors(error);
    const PowerOfTwo toFlux(scales.flux);
    const double shift = scales.mean;
    phased_length = binnedEntries(
        N, n,
        [&](int p, double &ph, double &f, double &e) {
            const int i = order.point(p);
            ph = order.phase(p);
            f = toFlux(fluxes[i]) - shift;
            e = errors[i];
        },
        bins, phase, phased_flux, phased_error, scales.flux, scales.weight);
    calc_phased_weights();
}

void Lightcurve::binning_phased(int N)
{
    if (!folded) {
        std::cout << "lightcurve is not folded!" << std::endl;
        return;
    }
    if (!leastArgument("binning_phased", "N", N, 1))
        return;
    // The sums of N bins first (and room for their means): a binning that
    // cannot have them changes nothing.
    if (!phaseBinsFit("binning_phased", "N", N))
        return;
    PhaseBins bins;
    try {
        bins.reset(N);
    } catch (const std::bad_alloc &) {
        std::cout << "error: binning_phased: N = " << N
                  << " needs more memory for its sums than there is!" << std::endl;
        return;
    }
    // The entries binned are the phased ones (the bins of an earlier binning
    // are binned again); an entry that does not count enters no bin.
    phased_length = binnedEntries(
        N, phased_length,
        [&](int k, double &ph, double &f, double &e) {
            ph = phase(k);
            f = phased_flux(k);
            e = phased_error(k);
        },
        bins, phase, phased_flux, phased_error);
}

void Lightcurve::calc_phased_weights()
{
    if (!dataReady(has_data))
        return;
    if (!folded) {
        std::cout << "lightcurve not folded yet!" << std::endl;
        return;
    }
    // An entry that does not count weighs nothing.
    orv::MArray<double, 1> w(phased_length);
    w = 0.0;
    bool alike = false;
    double sum = 0;
    for (int i : countedEntries(&alike)) {
        w(i) = weightOf(phased_error(i), alike);
        sum += w(i);
    }
    for (int i = 1; i <= phased_length; ++i)
        if (w(i) != 0)
            w(i) /= sum;
    phased_weights.makeReference(w);
}
