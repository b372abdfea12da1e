// Folding a light curve at a period and epoch, binning the folded light
// curve in phase, and the weights of the folded points.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "lightcurve/Lightcurve.h"
#include "lightcurve/guards.h"
#include "lightcurve/phase.h"
#include "lightcurve/sorting.h"
#include "lightcurve/weights.h"

namespace {

// Makes to hold the elements source[1..n] of a. Its storage is used again
// when the light curve alone holds it and it has room for exactly n elements
// from 1 (nobody can see the elements it held); else to becomes a new array.
// Folding again then touches no fresh memory and makes no new strings.
template <class T>
void order(orv::MArray<T, 1> &to, const orv::MArray<T, 1> &a, const std::vector<int> &source, int n)
{
    const orv::MemoryBlock<T> *block = to.memoryBlock();
    const bool reusable = block != nullptr && block->references == 1 && to.length(1) == n &&
                          to.firstIndex(1) == 1 && to.isStorageContiguous();
    if (!reusable)
        to.makeReference(orv::MArray<T, 1>(n));
    for (int p = 1; p <= n; ++p)
        to(p) = a(source[p]);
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
// 1, 1), whose products other than v*phase are exact.
inline __attribute__((always_inline)) void addPoint(double *s, double phase, const Quad &pair,
                                                    const Quad &times)
{
    using Mask = long long __attribute__((vector_size(32)));
    const Quad point =
        __builtin_shuffle(Quad{phase, 0.0, 0.0, 0.0}, pair, Mask{0, 1, 6, 7}) * times;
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

void Lightcurve::foldAt(double P, double T)
{
    folded = true;
    period = P;
    t0 = T;
    const int n = length;
    orv::MArray<double, 1> phases(n);
    bool timeless = false;
    for (int i = 1; i <= n; ++i) {
        phases(i) = foldedPhase(jd(i), P, t0);
        timeless = timeless || std::isnan(phases(i));
    }
    // Every per-point array follows the phase order, so that no phased array
    // keeps the order of an earlier fold. Equal phases keep their order;
    // points without a phase (no finite time) follow all others, in their
    // order.
    std::vector<int> source = sortingSources(phases, n);
    if (timeless)
        std::stable_partition(source.begin() + 1, source.end(),
                              [&](int p) { return !std::isnan(phases(p)); });
    order(phase, phases, source, n);
    order(phased_flux, flux, source, n);
    order(phased_error, error, source, n);
    order(phased_weights, weights, source, n);
    order(phased_nchi, nchi, source, n);
    order(phased_boxval, boxval, source, n);
    order(phased_filename, filename, source, n);
    phased_length = n;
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
    bool alike = false;
    const std::vector<int> entries = countedEntries(&alike);
    std::vector<double> p, v, vf;
    p.reserve(entries.size());
    v.reserve(entries.size());
    vf.reserve(entries.size());
    for (int i : entries) {
        p.push_back(phase(i));
        v.push_back(weightOf(phased_error(i), alike));
        vf.push_back(phased_flux(i) * v.back());
    }
    bins.add(p.data(), v.data(), vf.data(), static_cast<int>(p.size()));
    // Bins that hold weight, at most one per entry.
    const std::size_t most = std::min(static_cast<std::size_t>(N), p.size());
    std::vector<double> meanPhase(most), meanFlux(most), weight(most);
    const int m = bins.means(meanPhase.data(), meanFlux.data(), weight.data());
    orv::MArray<double, 1> binPhase(m), binFlux(m), binError(m);
    for (int k = 1; k <= m; ++k) {
        binPhase(k) = meanPhase[k - 1];
        binFlux(k) = meanFlux[k - 1];
        // Means of values without noise have none.
        binError(k) = alike ? 0.0 : 1.0 / std::sqrt(weight[k - 1]);
    }
    phase.makeReference(binPhase);
    phased_flux.makeReference(binFlux);
    phased_error.makeReference(binError);
    phased_length = m;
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
