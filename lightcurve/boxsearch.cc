// Box-shaped transit search over a grid of trial frequencies, and what its
// peaks tell about their transits.
#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "lightcurve/Lightcurve.h"
#include "lightcurve/filled.h"
#include "lightcurve/guards.h"
#include "lightcurve/phase.h"
#include "lightcurve/weights.h"
#include "util/threads.h"

namespace {

constexpr int kPeaks = 10;
// Peaks closer than this many frequency steps belong to one signal.
constexpr double kPeakSeparation = 5;
// A spread of the SR spectrum below this fraction of its mean is rounding:
// equal residues summed in another order differ by some 1e-15, a real
// spectrum by far more than this.
constexpr double kFlatSpectrum = 1e-10;
// Fluxes that differ by less than this fraction of the largest are one value
// rounded a few ways.
constexpr double kRoundingSpread = 16 * std::numeric_limits<double>::epsilon();

// The best box of one trial frequency: its signal residue, the flux levels
// outside and inside it, its width and its centre in phase.
struct Box {
    double sr = 0, out = 0, in = 0, width = 0, centre = 0;
};

// The phased entries (points or bins) of one trial fold, 1..m in ascending
// phase, with the prefix sums R[k] of their weights (which sum to 1) and S[k]
// of weight times flux (which sum to 0); R[0] = S[0] = 0. R and S have room
// for a vector read from any entry.
struct Phased {
    static constexpr int kSpare = 8;
    std::vector<double> phase, R, S;
    int m = 0;

    explicit Phased(int n) : phase(n + 1), R(n + 1 + kSpare, 0.0), S(n + 1 + kSpare, 0.0) {}
};

// The search of bestBox for the best box of one fold, by runs j..k.
class BoxScan {
public:
    explicit BoxScan(const Phased &f) : ph(f.phase.data()), R(f.R.data()), S(f.S.data()) {}

    // Runs j..k, k = lo..hi, inside (d within the widths) or as
    // complements; Candidates(k, r0, s0, bound, inside) gives the bits of
    // the runs j..k+l among the next Lanes that may beat the best.
    template <int Lanes, class Candidates>
    void runs(int j, int lo, int hi, bool inside, Candidates candidates)
    {
        const double r0 = R[j - 1], s0 = S[j - 1];
        for (int k = lo; k <= hi; k += Lanes) {
            unsigned bits = candidates(k, r0, s0, bound, inside);
            if (hi - k + 1 < Lanes)
                bits &= (1u << (hi - k + 1)) - 1;
            for (; bits != 0; bits &= bits - 1)
                run(j, k + __builtin_ctz(bits), r0, s0, inside);
        }
    }

    // Run j..k: whether it beats the best, and then the best.
    void run(int j, int k, double r0, double s0, bool inside)
    {
        const double r = R[k] - r0, s = S[k] - s0;
        const double den = r * (1 - r);
        // A dip has s < 0 inside the run, s > 0 outside it.
        if (!((inside ? s < 0 : s > 0) & (den > 0) & (s * s > bound * den)))
            return;
        const double sr = std::fabs(r - 1) <= 1e-9 ? 0 : std::sqrt(s * s / den);
        const double low = -s / (1 - r), high = s / r; // levels outside and inside the run
        if (!(sr > best.sr))
            return;
        const double pj = ph[j], d = ph[k] - pj, centre = (pj + ph[k]) / 2;
        if (inside && low > high) {
            best = Box{sr, low, high, d, centre};
        } else if (!inside && high > low) {
            best = Box{sr, high, low, 1 - d, centre - 0.5};
        } else {
            return;
        }
        bound = sr * sr * (1 - 1e-12);
    }

    const double *ph, *R, *S;
    Box best;
    double bound = 0; // below best.sr^2 by more than rounding
};

// The box of largest signal residue over the runs j..k of entries (j and k
// ascending, the first of equal ones kept) whose phase width d lies in
// [qmin, qmax], or, taken as the complement of the run through phase 0, whose
// width 1 - d does; only dips count.
//
// For each j the runs of either kind form a range of k that moves forward
// with j, so only those are visited, in ascending k (a run of both kinds
// counts as inside); the sums of a run come from the prefix sums. A cheap
// test (the sign of the run's weighted flux and its squared residue against
// a bound kept just below the best) passes every run that can beat the best,
// and only those get the full computation; Lanes runs at a time take the
// test in vectors (the same steps as one at a time: the bound only grows,
// and a run that passes is tested again against the bound of its turn).
template <int Lanes, class Candidates>
Box bestBoxWith(const Phased &f, double qmin, double qmax, Candidates candidates)
{
    const int m = f.m;
    const double *ph = f.phase.data();
    BoxScan scan(f);
    int a = 1, b = 0; // runs j..a..b: qmin <= d <= qmax
    int c = 1, e = 0; // runs j..c..e: qmin <= 1 - d <= qmax
    for (int j = 1; j <= m; ++j) {
        const double pj = ph[j];
        a = std::max(a, j);
        while (a <= m && !(qmin <= ph[a] - pj))
            ++a;
        b = std::max(b, a - 1);
        while (b < m && ph[b + 1] - pj <= qmax)
            ++b;
        c = std::max(c, j);
        while (c <= m && !(1 - (ph[c] - pj) <= qmax))
            ++c;
        e = std::max(e, c - 1);
        while (e < m && qmin <= 1 - (ph[e + 1] - pj))
            ++e;

        if (a > b) {
            scan.runs<Lanes>(j, c, e, false, candidates);
            continue;
        }
        scan.runs<Lanes>(j, c, std::min(e, a - 1), false, candidates);
        scan.runs<Lanes>(j, a, b, true, candidates);
        scan.runs<Lanes>(j, std::max(c, b + 1), e, false, candidates);
    }
    return scan.best;
}

__attribute__((flatten)) Box bestBoxPlain(const Phased &f, double qmin, double qmax)
{
    return bestBoxWith<1>(f, qmin, qmax, [](int, double, double, double, bool) { return 1u; });
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((flatten, target("avx512f,avx512dq,avx512vl,fma"))) Box
bestBox512(const Phased &f, double qmin, double qmax)
{
    const double *R = f.R.data(), *S = f.S.data();
    return bestBoxWith<8>(
        f, qmin, qmax,
        [ R, S ](int k, double r0, double s0, double bound,
                 bool inside) __attribute__((target("avx512f"))) {
            const __m512d zero = _mm512_setzero_pd();
            const __m512d r = _mm512_sub_pd(_mm512_loadu_pd(R + k), _mm512_set1_pd(r0));
            const __m512d s = _mm512_sub_pd(_mm512_loadu_pd(S + k), _mm512_set1_pd(s0));
            const __m512d den = _mm512_mul_pd(r, _mm512_sub_pd(_mm512_set1_pd(1.0), r));
            __mmask8 bits = inside ? _mm512_cmp_pd_mask(s, zero, _CMP_LT_OQ)
                                   : _mm512_cmp_pd_mask(s, zero, _CMP_GT_OQ);
            bits = _mm512_mask_cmp_pd_mask(bits, den, zero, _CMP_GT_OQ);
            bits = _mm512_mask_cmp_pd_mask(bits, _mm512_mul_pd(s, s),
                                           _mm512_mul_pd(_mm512_set1_pd(bound), den), _CMP_GT_OQ);
            return static_cast<unsigned>(bits);
        });
}

__attribute__((flatten, target("avx2,fma"))) Box bestBox256(const Phased &f, double qmin,
                                                            double qmax)
{
    const double *R = f.R.data(), *S = f.S.data();
    return bestBoxWith<4>(
        f, qmin, qmax,
        [ R, S ](int k, double r0, double s0, double bound,
                 bool inside) __attribute__((target("avx2"))) {
            const __m256d zero = _mm256_setzero_pd();
            const __m256d r = _mm256_sub_pd(_mm256_loadu_pd(R + k), _mm256_set1_pd(r0));
            const __m256d s = _mm256_sub_pd(_mm256_loadu_pd(S + k), _mm256_set1_pd(s0));
            const __m256d den = _mm256_mul_pd(r, _mm256_sub_pd(_mm256_set1_pd(1.0), r));
            const __m256d sign =
                inside ? _mm256_cmp_pd(s, zero, _CMP_LT_OQ) : _mm256_cmp_pd(s, zero, _CMP_GT_OQ);
            const __m256d pass =
                _mm256_and_pd(_mm256_and_pd(sign, _mm256_cmp_pd(den, zero, _CMP_GT_OQ)),
                              _mm256_cmp_pd(_mm256_mul_pd(s, s),
                                            _mm256_mul_pd(_mm256_set1_pd(bound), den), _CMP_GT_OQ));
            return static_cast<unsigned>(_mm256_movemask_pd(pass));
        });
}
#endif

using BestBox = Box (*)(const Phased &, double, double);

// The bestBox of the vector width in use.
BestBox bestBoxKernel()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    switch (vectorWidth()) {
    case 512:
        return bestBox512;
    case 256:
        return bestBox256;
    }
#endif
    return bestBoxPlain;
}

// The phase in a fold at epoch T that puts T + kP at 0.5 of the time t whose
// cycle count x = (t - T)/P stays below 2^31: the steps of foldedPhase in a
// form the compiler turns into vector instructions.
inline __attribute__((always_inline)) double quickPhase(double x)
{
    x -= static_cast<double>(static_cast<std::int32_t>(x));
    x += x < 0 ? 1.0 : 0.0;
    x -= x >= 1 ? 1.0 : 0.0;
    x += 0.5;
    x -= x >= 1 ? 1.0 : 0.0;
    return x;
}

// The same in fewer steps for x above -1, as the vector loops of the binned
// search take it: x - floor(x) is the remainder plus 1 that the steps above
// give a negative x, and a remainder that rounds to 1 comes to 0.5 like the
// 0 they make of it.
inline __attribute__((always_inline)) double quickPhaseAboveMinus1(double x)
{
    x -= std::floor(x);
    x += 0.5;
    x -= x >= 1 ? 1.0 : 0.0;
    return x;
}

// phaseBin, as its place among the sums of PhaseBins, for a phase p in
// [0, 1).
inline __attribute__((always_inline)) int placeOfPhase(double p, int bins, double w)
{
    // The 0-based bin of p among the edges k*w, as phaseBin finds it. p*bins
    // rounds below bins: bins*(1 - 2^-53) lies below the double under bins by
    // more than half its distance.
    double k = std::trunc(p * bins);
    k -= p < k * w ? 1.0 : 0.0;
    k += p >= (k + 1) * w ? 1.0 : 0.0;
    k = std::min(k, bins - 1.0);
    return PhaseBins::place(static_cast<int>(k) + 1);
}

// The phases of times t[0..n) at period P (1/P = r) and epoch T, and the
// places of their bins among nbins (phaseBin) in PhaseBins; the times lie
// after T - P, so that the cycle counts (t - T)/P lie above -1. With Fma,
// the count is the product by the reciprocal corrected twice by its exact
// residual, which rounds as the division does where no step leaves the
// range of normal numbers; the rest of the steps round as the scalar ones
// do, and no multiply-add is fused, so every build gives the same numbers.
template <bool Fma>
inline __attribute__((always_inline)) void
binnedPhases(const double *__restrict t, int n, double P, double r, double T, int nbins,
             double *__restrict phase, int *__restrict at)
{
    const double w = 1.0 / nbins;
    for (int i = 0; i < n; ++i) {
        const double d = t[i] - T;
        double x;
        if constexpr (Fma) {
            double q = d * r;
            q = std::fma(std::fma(-q, P, d), r, q);
            x = std::fma(std::fma(-q, P, d), r, q);
        } else {
            x = d / P;
        }
        x = quickPhaseAboveMinus1(x);
        phase[i] = x;
        at[i] = placeOfPhase(x, nbins, w);
    }
}

// The same built for the vector instructions of the processor it runs on.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("avx512f,avx512dq,avx512vl,fma"))) void
binnedPhases512(const double *t, int n, double P, double r, double T, int nbins, double *phase,
                int *at)
{
    binnedPhases<true>(t, n, P, r, T, nbins, phase, at);
}
__attribute__((target("avx2,fma"))) void binnedPhases256(const double *t, int n, double P, double r,
                                                         double T, int nbins, double *phase,
                                                         int *at)
{
    binnedPhases<true>(t, n, P, r, T, nbins, phase, at);
}
#endif
void binnedPhasesPlain(const double *t, int n, double P, double r, double T, int nbins,
                       double *phase, int *at)
{
    binnedPhases<false>(t, n, P, r, T, nbins, phase, at);
}

using BinnedPhases = void (*)(const double *, int, double, double, double, int, double *, int *);

// The one of the vector width in use.
BinnedPhases binnedPhasesKernel()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    switch (vectorWidth()) {
    case 512:
        return binnedPhases512;
    case 256:
        return binnedPhases256;
    }
#endif
    return binnedPhasesPlain;
}

// The loops of the search built for the processor it runs on.
struct Kernels {
    BinnedPhases phases;
    BestBox box;
};

// A point's phase and place, ordered by phase and then by place.
struct PhasedPoint {
    double phase;
    int point;
    bool operator<(const PhasedPoint &o) const
    {
        return phase < o.phase || (phase == o.phase && point < o.point);
    }
};

// The points of a search, in order of time: time and the pairs of v times
// the flux less the weighted mean and the weight v = 1/error^2; for the
// unbinned search the weight as a share of the total and the flux less the
// mean instead of the pairs. The times are the light curve's own when its
// points are those, in that order; the rest is made here, in storage that
// is not filled twice.
struct Points {
    const double *t = nullptr;
    double *wv = nullptr, *w = nullptr, *y = nullptr;
    int n = 0;
    orv::MArray<double, 1> times;
    orv::MArray<double, 2> values;
};

// One trial frequency: its period, its reciprocal and the epoch that puts
// the earliest point at phase 0; whether the fold's cycle counts fit the
// vector loop, and whether its times and period keep the steps of the
// division by the period within the normal numbers.
struct Trial {
    double P = 0, r = 0, T = 0;
    bool fast = false, ordinary = false;
};

// Cycle counts of a fold that the vector loops take: those of a 32-bit int.
constexpr double kMostCycles = 2147483647.0;

// Whether x is 0 or of a size well within the normal numbers: quotients of
// differences of such numbers and their residues stay normal.
bool ordinary(double x)
{
    return x == 0 || (std::fabs(x) >= 0x1p-400 && std::fabs(x) <= 0x1p400);
}

// The trial at period P and epoch T of times whose largest distance from the
// first is reach, all of them ordinary or not.
Trial trialAt(double P, double T, double reach, bool ordinaryTimes)
{
    Trial tr;
    tr.P = P;
    tr.r = 1 / P;
    tr.T = T;
    tr.fast = (reach + std::fabs(P) / 2) / std::fabs(P) < kMostCycles;
    tr.ordinary = ordinaryTimes && P > 0 && ordinary(P) && ordinary(T);
    return tr;
}

// Points per block of the binned search, a whole number of PhaseBins sets so
// that every point sums into the set it would in one pass over all points;
// and trial frequencies per pass over a block, which then stays in cache.
constexpr int kBlock = PhaseBins::kStride;
static_assert(kBlock % PhaseBins::kSets == 0, "blocks of whole sets");
constexpr int kGroup = 8;

// The phases of times t[0..n) as quickPhase gives them, for the unbinned
// search.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void phasesOf(const double *__restrict t, int n, double P, double T, double *__restrict phase)
{
    for (int i = 0; i < n; ++i)
        phase[i] = quickPhase((t[i] - T) / P);
}

// The phases of points first..first+count-1 at one trial frequency.
void phasesAt(const Points &pts, const Trial &tr, int first, int count, double *phase)
{
    if (tr.fast) {
        phasesOf(pts.t + first, count, tr.P, tr.T, phase);
    } else {
        for (int p = 0; p < count; ++p)
            phase[p] = foldedPhase(pts.t[first + p], tr.P, tr.T);
    }
}

// The phases and the places of their bins among nbins of points
// first..first+count-1 at one trial frequency.
void binsAt(const double *t, const Trial &tr, BinnedPhases kernel, int first, int count, int nbins,
            double *phase, int *at)
{
    if (tr.fast) {
        (tr.ordinary ? kernel : binnedPhasesPlain)(t + first, count, tr.P, tr.r, tr.T, nbins, phase,
                                                   at);
    } else {
        const double w = 1.0 / nbins;
        for (int p = 0; p < count; ++p) {
            phase[p] = foldedPhase(t[first + p], tr.P, tr.T);
            at[p] = PhaseBins::place(phaseBin(phase[p], nbins, w));
        }
    }
}

// The phased entries of the bins at one trial frequency: the bins that hold
// weight, each weighing its share of the total.
void binnedEntries(const PhaseBins &bins, Phased &folded, std::vector<double> &binFlux,
                   std::vector<double> &binWeight)
{
    const int m = bins.means(folded.phase.data() + 1, binFlux.data(), binWeight.data());
    double total = 0;
    for (int k = 0; k < m; ++k)
        total += binWeight[k];
    // Weight of a bin: its share of the total; weight times mean flux is its
    // flux sum over the total.
    for (int k = 1; k <= m; ++k) {
        folded.R[k] = folded.R[k - 1] + binWeight[k - 1] / total;
        folded.S[k] = folded.S[k - 1] + binFlux[k - 1] * binWeight[k - 1] / total;
    }
    folded.m = m;
}

// Trial frequencies per pass over a block of points in nbins bins: as many
// as keep their sums within a few megabytes, at most kGroup.
int groupOf(int nbins)
{
    const double bytes = PhaseBins::kBinBytes * (nbins + 1.0);
    return static_cast<int>(std::clamp(std::floor((4 << 20) / bytes), 1.0, double(kGroup)));
}

// Work space of one thread of the binned search, for group trial
// frequencies at a time.
struct BinnedWork {
    std::vector<PhaseBins> bins;
    std::vector<double> phase;
    std::vector<int> at;
    Phased folded;
    std::vector<double> binFlux, binWeight;
    BinnedWork(int nbins, int group)
        : bins(group), phase(PhaseBins::kMany * kBlock), at(PhaseBins::kMany * kBlock),
          folded(nbins), binFlux(nbins), binWeight(nbins)
    {
        for (PhaseBins &b : bins)
            b.reset(nbins);
    }
};

// Work space of one thread of the unbinned search of n points.
struct UnbinnedWork {
    Phased folded;
    std::vector<double> phases;
    std::vector<PhasedPoint> order;
    explicit UnbinnedWork(int n) : folded(n), phases(n) { order.reserve(n); }
};

} // namespace

SearchWorkSpace searchWorkSpace(int nf, int nbins, int n, int points)
{
    SearchWorkSpace space;
    const int group = nbins > 0 ? groupOf(nbins) : 1;
    // Sums, phases and bins of a group and a fold's bins (BinnedWork); or
    // the points phased and ordered (UnbinnedWork).
    space.perThread = nbins > 0 ? group * double(PhaseBins::kBinBytes) * (nbins + 1.0) +
                                      40.0 * nbins + 12.0 * PhaseBins::kMany * kBlock
                                : 48.0 * n;
    // The spectrum and every trial frequency's fold and best box; the
    // points' times, weights and fluxes (Points) and the order of all the
    // light curve's points for the fold left behind; and the bins of that
    // fold, which one thread makes while the others search.
    const double perFrequency = 2.0 * sizeof(double) + sizeof(Trial) + sizeof(Box);
    space.shared = perFrequency * (nf + 1.0) + 3.0 * sizeof(double) * n +
                   double(sizeof(int)) * std::max(n, points) +
                   (nbins > 0 ? double(PhaseBins::kBinBytes) * (nbins + 1.0) : 0.0);
    return space;
}

int searchThreads(int most, const SearchWorkSpace &space, double budget)
{
    if (most < 1 || !(space.shared + space.perThread <= budget))
        return 0;
    const double fit =
        space.perThread > 0 ? std::floor((budget - space.shared) / space.perThread) : double(most);
    return static_cast<int>(std::clamp(fit, 1.0, double(most)));
}

namespace {

// The best boxes of trial frequencies first..first+count-1 (count at most
// the group of work) in nbins phase bins: one pass over the points in blocks, each block binned
// at every frequency of the group while it is in cache.
void searchBinned(const Points &pts, const Trial *trials, int count, int nbins, double qmin,
                  double qmax, const Kernels &kernels, BinnedWork &work, Box *best)
{
    constexpr int kMany = PhaseBins::kMany;
    for (int g = 0; g < count; ++g)
        work.bins[g].reset(nbins);
    for (int from = 0; from < pts.n; from += kBlock) {
        const int len = std::min(kBlock, pts.n - from);
        for (int g = 0; g < count; g += kMany) {
            const int many = std::min(kMany, count - g);
            PhaseBins *bins[kMany];
            for (int k = 0; k < many; ++k) {
                binsAt(pts.t, trials[g + k], kernels.phases, from, len, nbins,
                       work.phase.data() + k * kBlock, work.at.data() + k * kBlock);
                bins[k] = &work.bins[g + k];
            }
            PhaseBins::putMany(bins, many, work.at.data(), work.phase.data(),
                               pts.wv + 2 * std::ptrdiff_t{from}, len);
        }
    }
    for (int g = 0; g < count; ++g) {
        binnedEntries(work.bins[g], work.folded, work.binFlux, work.binWeight);
        best[g] = kernels.box(work.folded, qmin, qmax);
    }
}

// The best box of one trial frequency over the points themselves; phases
// and order are work space of n points.
Box searchUnbinned(const Points &pts, const Trial &tr, double qmin, double qmax,
                   const Kernels &kernels, UnbinnedWork &work)
{
    Phased &folded = work.folded;
    std::vector<double> &phases = work.phases;
    std::vector<PhasedPoint> &order = work.order;
    phasesAt(pts, tr, 0, pts.n, phases.data());
    // Points without a phase lie in no box.
    order.clear();
    for (int p = 0; p < pts.n; ++p)
        if (!std::isnan(phases[p]))
            order.push_back(PhasedPoint{phases[p], p});
    std::sort(order.begin(), order.end());
    const int m = static_cast<int>(order.size());
    for (int k = 1; k <= m; ++k) {
        const int p = order[k - 1].point;
        folded.phase[k] = order[k - 1].phase;
        folded.R[k] = folded.R[k - 1] + pts.w[p];
        folded.S[k] = folded.S[k - 1] + pts.w[p] * pts.y[p];
    }
    folded.m = m;
    return kernels.box(folded, qmin, qmax);
}

// The answer of a question about peak c that needs no peak: -1 when peak c
// cannot be read (reported), 0 when its slot holds no peak; none when there
// is a peak to look at.
std::optional<int> answerWithoutPeak(const char *call, bool boxfitted,
                                     const orv::MArray<double, 1> &period_box, int c)
{
    if (!peakReady(call, boxfitted, c, period_box.length(1)))
        return -1;
    if (period_box(c) == 0)
        return 0;
    return std::nullopt;
}

// Folds lc at peak c; the transit window of the peak in phase is
// lower <= phase < upper.
void foldAtPeak(Lightcurve &lc, int c, double &lower, double &upper)
{
    lc.fold(lc.getPeriod_box(c), lc.getT0_box(c));
    const double q = lc.getTau_box(c);
    lower = kTransitWindowLow - q / 2;
    upper = q / 2 + kTransitWindowHigh;
}

} // namespace

void binnedPhases(const double *t, int n, double P, double T, int nbins, double *phase, int *at)
{
    bool ordinaryTimes = true, fast = true;
    for (int i = 0; i < n; ++i) {
        ordinaryTimes = ordinaryTimes && ordinary(t[i]);
        fast = fast && std::fabs(t[i] - T) / P < kMostCycles;
    }
    Trial tr = trialAt(P, T, 0, ordinaryTimes);
    tr.fast = fast;
    for (int from = 0; from < n; from += kBlock)
        binsAt(t, tr, binnedPhasesKernel(), from, std::min(kBlock, n - from), nbins, phase + from,
               at + from);
}

void Lightcurve::boxfitting(int nf, double pshort, double plong, double qmin, double qmax,
                            int nbins)
{
    if (!pointsReady(has_data, length))
        return;
    if (!searchable(nf, pshort, plong, qmin, qmax, nbins))
        return;
    // The search takes the points that count alone, in order of time (the
    // earliest point is the origin of its folds), so that the order in which
    // they are stored changes nothing.
    bool alike = false;
    std::vector<int> use = countedPoints(&alike);
    if (!finitePointsReady(!use.empty()))
        return;
    // The folds count cycles from the earliest point to the latest at the
    // shortest period, and those at a peak one more (its epoch lies within a
    // period of the earliest point): phases that keep no precision find no
    // period.
    const TimeSpan span = timeSpan(use.size(), [&](std::size_t k) { return jd(use[k]); });
    const double shortest = std::min(pshort, plong);
    if (!cyclesPrecise("boxfitting",
                       named(pshort <= plong ? "pshort" : "plong", shortest) + " from the time " +
                           shown(span.first) + " to " + shown(span.last),
                       (span.last - span.first) / shortest + 1))
        return;
    // Fluxes that are all equal to within rounding have no dip: whatever
    // depth a box shows is the rounding of their mean. Such a search has
    // nothing to search, and no thread needs a work space for it.
    double lowest = flux(use[0]), highest = lowest, largestWeight = 0;
    for (int i : use) {
        lowest = std::min(lowest, flux(i));
        highest = std::max(highest, flux(i));
        largestWeight = std::max(largestWeight, weightOf(error(i), alike));
    }
    const bool flat =
        highest - lowest <= kRoundingSpread * std::max(std::fabs(lowest), std::fabs(highest));
    // The work space first: a search that cannot have it changes nothing.
    // Whether it is served does not depend on the threads: it is refused
    // only when not even one thread's work space fits, and runs on as many
    // as do.
    const int n = static_cast<int>(use.size());
    const int group = nbins > 0 ? groupOf(nbins) : 1;
    const SearchWorkSpace space = searchWorkSpace(nf, nbins, n, length);
    const std::string what = "nf = " + std::to_string(nf) +
                             " and nbins = " + std::to_string(nbins) +
                             (nbins > 0 ? "" : " (" + std::to_string(n) + " points unbinned)");
    if (!workSpaceFits("boxfitting", what, space.shared + space.perThread))
        return;
    // One work space for each thread that has trial frequencies to search.
    const int groups = flat ? 0 : (nf + group - 1) / group;
    const int threads = searchThreads(std::min(util::threads(), groups), space, workSpaceBudget());
    std::vector<BinnedWork> binnedWork;
    std::vector<UnbinnedWork> unbinnedWork;
    // The bins of the fold left behind.
    PhaseBins foldBins;
    try {
        for (int i = 0; i < threads; ++i)
            if (nbins > 0)
                binnedWork.emplace_back(nbins, group);
            else
                unbinnedWork.emplace_back(n);
        if (nbins > 0)
            foldBins.reset(nbins);
    } catch (const std::bad_alloc &) {
        std::cout << "error: boxfitting: " << what
                  << " needs more memory for its work space than there is!" << std::endl;
        return;
    }
    boxfitted = true;
    // Points in order of time, then of flux and error, each as the total
    // order of their bits (-0 before 0, NaN last) takes them: an order that
    // no order of storage changes, for the search and the fold it leaves.
    const auto earlier = [&](int a, int b) {
        if (const int c = compareTotally(jd(a), jd(b)))
            return c < 0;
        if (const int c = compareTotally(flux(a), flux(b)))
            return c < 0;
        return compareTotally(error(a), error(b)) < 0;
    };
    const bool inOrder = std::is_sorted(use.begin(), use.end(), earlier);
    if (!inOrder)
        std::stable_sort(use.begin(), use.end(), earlier);
    const double first = jd(use[0]);

    // The search's sums at scales of its own (weights.h): the largest flux
    // and the largest weight near 1, so that no flux or error that counts
    // takes a sum beyond the doubles, and every bit stays as it would be
    // unscaled where nothing overflows or underflows.
    const double largestFlux = std::max(std::fabs(lowest), std::fabs(highest));
    FluxScales scales;
    scales.flux = largestFlux > 0 ? -std::ilogb(largestFlux) : 0;
    scales.weight = -2 * static_cast<int>(std::floor(std::ilogb(largestWeight) / 2.0));
    const PowerOfTwo toFlux(scales.flux), toWeight(scales.weight), fromFlux(-scales.flux);

    // The weights and the weighted mean flux of the search, summed in order
    // of time; the fluxes keep their values, the search works on copies.
    double total = 0;
    for (int i : use)
        total += toWeight(weightOf(error(i), alike));
    double mean = 0;
    for (int i : use)
        mean += toFlux(flux(i)) * (toWeight(weightOf(error(i), alike)) / total);
    scales.mean = mean;
    norm = fromFlux(mean);

    Points pts;
    pts.n = n;
    // All points, stored in order of time one after the other: the search
    // reads their times where they are.
    const bool own = inOrder && n == length && jd.stride(1) == 1;
    if (own) {
        pts.t = jd.dataFirst();
    } else {
        pts.times.makeReference(orv::MArray<double, 1>(n));
        pts.t = pts.times.dataFirst();
    }
    pts.values.makeReference(orv::MArray<double, 2>(2, n));
    pts.wv = pts.values.dataFirst();
    pts.w = pts.wv;
    pts.y = pts.wv + n;
    bool ordinaryTimes = true;
    // The fold left behind takes points of equal phase by their ranks in
    // the search's order of the points that count, then the others in that
    // order of their own bits; by their numbers when those are the ranks.
    std::vector<int> rank(own ? 0 : length + 1, 0);
    for (int p = 0; p < n; ++p) {
        const int i = use[p];
        const double v = toWeight(weightOf(error(i), alike)), y = toFlux(flux(i)) - mean;
        if (!own) {
            pts.times(p + 1) = jd(i);
            rank[i] = p + 1;
        }
        ordinaryTimes = ordinaryTimes && ordinary(pts.t[p]);
        if (nbins > 0) {
            pts.wv[2 * std::ptrdiff_t{p}] = y * v;
            pts.wv[2 * std::ptrdiff_t{p} + 1] = v;
        } else {
            pts.w[p] = v / total;
            pts.y[p] = y;
        }
    }
    std::vector<int>().swap(use);
    // The light curve's weights are the search's, as calc_weights makes them
    // but summed in that order (the points with a rank are those that count).
    weighted = true;
    for (int i = 1; i <= length; ++i)
        weights(i) = own || rank[i] != 0 ? toWeight(weightOf(error(i), alike)) / total : 0.0;
    if (!own) {
        std::vector<int> others;
        for (int i = 1; i <= length; ++i)
            if (rank[i] == 0)
                others.push_back(i);
        std::stable_sort(others.begin(), others.end(), earlier);
        for (std::size_t k = 0; k < others.size(); ++k)
            rank[others[k]] = n + 1 + static_cast<int>(k);
    }
    const int *const ranks = own ? nullptr : rank.data();
    // The cycle counts of a fold stay below (reach + |P|/2) / |P|, reach the
    // largest distance from the first point (infinite when it overflows).
    const double reach = pts.t[n - 1] - first;

    orv::MArray<double, 1> freq(nf), residue(nf);
    std::vector<Trial> trials(nf + 1);
    const double df = nf > 1 ? (1 / pshort - 1 / plong) / (nf - 1) : 0;
    double f = 1 / plong;
    for (int i = 1; i <= nf; ++i) {
        freq(i) = f;
        const double P = 1 / f;
        trials[i] = trialAt(P, first + P / 2, reach, ordinaryTimes);
        f += df;
    }

    // The light curve is left folded (and binned) at the last trial
    // frequency, with the mean-subtracted flux: work of its own, which one
    // thread does while the others search (the search reads only its
    // copies of the points and the times, which no fold changes).
    const auto leaveFolded = [&] {
        if (nbins > 0) {
            foldBinnedAt(trials[nf].P, trials[nf].T, ranks, scales, nbins, foldBins);
            return;
        }
        foldAt(trials[nf].P, trials[nf].T, ranks);
        for (int k = 1; k <= phased_length; ++k)
            phased_flux(k) -= norm;
    };

    // The trial frequencies are independent: threads take them in groups,
    // each box found by itself, so no number depends on the threads.
    std::vector<Box> best(nf + 1);
    const Kernels kernels{binnedPhasesKernel(), bestBoxKernel()};
    {
        std::atomic<int> next{0}, slots{0};
        std::atomic<bool> foldTaken{false};
        // The threads with trial frequencies and the one that folds.
        util::together(threads + 1, [&] {
            if (!foldTaken.exchange(true))
                leaveFolded();
            if (next >= groups)
                return;
            // A thread beyond those with a work space leaves the groups to
            // the others.
            const int slot = slots++;
            if (slot >= threads)
                return;
            if (nbins > 0) {
                for (int g; (g = next++) < groups;) {
                    const int from = 1 + g * group;
                    searchBinned(pts, &trials[from], std::min(group, nf + 1 - from), nbins, qmin,
                                 qmax, kernels, binnedWork[slot], &best[from]);
                }
            } else {
                for (int g; (g = next++) < groups;)
                    best[1 + g] =
                        searchUnbinned(pts, trials[1 + g], qmin, qmax, kernels, unbinnedWork[slot]);
            }
        });
    }
    pts.times.makeReference(orv::MArray<double, 1>());
    pts.values.makeReference(orv::MArray<double, 2>());
    std::vector<int>().swap(rank);

    // Peaks: the strongest frequencies more than kPeakSeparation steps apart
    // (the later of equal ones). A frequency without a box is no peak.
    std::vector<int> slot(kPeaks + 1, 0);
    for (int j = 1; j <= kPeaks; ++j) {
        int pick = 0;
        for (int k = 1; k <= nf; ++k) {
            if (!(best[k].sr > 0) || (pick != 0 && best[k].sr < best[pick].sr))
                continue;
            bool excluded = false;
            for (int s = 1; s < j && !excluded; ++s)
                excluded =
                    slot[s] != 0 && std::fabs(freq(k) - freq(slot[s])) <= kPeakSeparation * df;
            if (!excluded)
                pick = k;
        }
        slot[j] = pick;
    }

    // Residues relative to the strongest peak; all 0 without any box.
    if (slot[1] == 0)
        std::cout << "warning: no box qualified at any trial frequency"
                  << (flat ? " (the fluxes are equal to within rounding)" : "") << "!" << std::endl;
    const double top = slot[1] != 0 ? best[slot[1]].sr : 0;
    double average = 0;
    for (int k = 1; k <= nf; ++k) {
        residue(k) = top > 0 ? best[k].sr / top : 0;
        average += residue(k);
    }
    average /= nf;
    double deviation = 0;
    for (int k = 1; k <= nf; ++k)
        deviation += std::fabs(residue(k) - average);
    if (nf > 1)
        deviation /= nf - 1;

    frequency.makeReference(freq);
    sr.makeReference(residue);
    for (orv::MArray<double, 1> *a :
         {&sde, &period_box, &reserved_box, &tau_box, &t0_box, &out_level_box, &in_level_box})
        a->makeReference(filled(kPeaks, 0.0));
    for (int j = 1; j <= kPeaks; ++j) {
        const int p = slot[j];
        if (p == 0)
            continue;
        // A flat spectrum (or a single frequency) singles out nothing.
        sde(j) = deviation > kFlatSpectrum * average
                     ? std::max(0.0, (residue(p) - average) / deviation)
                     : 0;
        period_box(j) = 1 / freq(p);
        tau_box(j) = best[p].width;
        t0_box(j) = best[p].centre / freq(p) + first;
        out_level_box(j) = fromFlux(best[p].out) + norm;
        in_level_box(j) = fromFlux(best[p].in) + norm;
    }
}

int Lightcurve::getNumber_box(int c, int K) const
{
    if (const auto none = answerWithoutPeak("getNumber_box", boxfitted, period_box, c))
        return *none;
    if (!leastArgument("getNumber_box", "K", K, 0))
        return -1;
    const double T = t0_box(c), P = period_box(c), q = tau_box(c);
    std::vector<double> times;
    for (int i : countedPoints())
        times.push_back(jd(i));
    std::sort(times.begin(), times.end());
    const double half = q * P / 2;
    int count = 0;
    double last = -1e99;
    for (double t : times) {
        const double phi = foldedPhase(t, P, T);
        if (!(inTransitWindow(phi, q) && t - last >= (1 - q / 2) * P))
            continue;
        // Mid-time of the transit nearest to t.
        last = T + (t < T ? -1 : 1) * std::floor(std::fabs(t - T) / P + 0.5) * P;
        // Points within half a box width of it: t - last is monotone in t.
        const auto from = std::partition_point(times.begin(), times.end(),
                                               [&](double x) { return x - last < -half; });
        const auto to =
            std::partition_point(from, times.end(), [&](double x) { return x - last <= half; });
        if (to - from >= K)
            ++count;
    }
    return count;
}

int Lightcurve::getNumber_transit_box(int c)
{
    if (const auto none = answerWithoutPeak("getNumber_transit_box", boxfitted, period_box, c))
        return *none;
    double lower, upper;
    foldAtPeak(*this, c, lower, upper);
    int inside = 0;
    for (int k : countedEntries())
        inside += lower <= phase(k) && phase(k) < upper;
    return inside;
}

double Lightcurve::getNchi_box(int c)
{
    if (const auto none = answerWithoutPeak("getNchi_box", boxfitted, period_box, c))
        return *none;
    double lower, upper;
    foldAtPeak(*this, c, lower, upper);
    double chi = 0;
    int n = 0;
    for (int k : countedEntries()) {
        const bool inside = lower <= phase(k) && phase(k) < upper;
        const double level = inside ? in_level_box(c) : out_level_box(c);
        const double r = (phased_flux(k) - level) / phased_error(k);
        chi += r * r;
        ++n;
    }
    return chi / n;
}

double Lightcurve::getSNR_box(int c) const
{
    if (!peakReady("getSNR_box", boxfitted, c, period_box.length(1)) || length <= 0)
        return -1.0;
    if (period_box(c) == 0)
        return 0;
    const double T = t0_box(c), P = period_box(c), q = tau_box(c);
    // Errors of 0 (a light curve without noise) give an infinite ratio. The
    // weights are summed in ascending order, which no order of the points
    // changes.
    std::vector<double> weights;
    for (int i : countedPoints()) {
        // Mid-transit at 0 here.
        const double x = cyclePhase(jd(i), P, T);
        if (x > 1 - q / 2 || x < q / 2)
            weights.push_back(1 / (error(i) * error(i)));
    }
    std::sort(weights.begin(), weights.end());
    if (weights.empty() || !(weights.back() > 0))
        return -1.0;
    // Summed at an even power of two (exact) that puts the largest near 1:
    // weights of up to 1e308 each would overflow their sum (infinite ones
    // stay so).
    const double largest = weights.back();
    const int k =
        std::isfinite(largest) ? 2 * static_cast<int>(std::floor(std::ilogb(largest) / 2.0)) : 0;
    const PowerOfTwo down(-k), rootUp(k / 2);
    double S = 0;
    for (double w : weights)
        S += down(w);
    const double out = out_level_box(c), in = in_level_box(c);
    return (out - in) / out * rootUp(std::sqrt(S));
}

double Lightcurve::getRms_removed() const
{
    if (!removedFluxReady(transits_removed))
        return -1.0;
    double sum = 0;
    int n = 0;
    for (int i : countedPoints()) {
        if (!std::isfinite(removed_flux(i)))
            continue;
        sum += (removed_flux(i) - 1) * (removed_flux(i) - 1);
        ++n;
    }
    if (n <= 1)
        return -1.0;
    return std::sqrt(sum / (n - 1));
}
