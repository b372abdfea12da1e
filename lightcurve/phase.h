// Folding arithmetic shared by the folds, the box search and the transit
// mask: the phase of a time, the transit window around phase 0.5, the phase
// bin a phase falls into, and weighted sums per phase bin.
#ifndef LIGHTCURVE_PHASE_H
#define LIGHTCURVE_PHASE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Position in [0, 1) of time t within its cycle of period P that starts at
// epoch T (NaN when t, P or T is not a number).
inline double cyclePhase(double t, double period, double epoch)
{
    double x = (t - epoch) / period;
    // Whole cycles by truncation toward zero as a 32-bit count; beyond its
    // range the same by trunc, which also passes NaN through.
    x -= std::fabs(x) < 2147483648.0 ? static_cast<double>(static_cast<std::int32_t>(x))
                                     : std::trunc(x);
    if (x < 0)
        x += 1;
    // A tiny negative remainder plus 1 rounds to 1.
    if (x >= 1)
        x -= 1;
    return x;
}

// Phase in [0, 1) of time t in a fold at period P and epoch T, which puts
// T + kP at 0.5.
inline double foldedPhase(double t, double period, double epoch)
{
    const double x = cyclePhase(t, period, epoch) + 0.5;
    return x >= 1 ? x - 1 : x;
}

// Margins of the transit window of a box of width q (a fraction of the
// period) centred at phase 0.5: 0.4999 - q/2 .. 0.5001 + q/2.
constexpr double kTransitWindowLow = 0.4999, kTransitWindowHigh = 0.5001;

// Whether phase phi lies in that window, both ends included (NaN does not).
inline bool inTransitWindow(double phi, double q)
{
    return kTransitWindowLow - q / 2 <= phi && phi <= kTransitWindowHigh + q / 2;
}

// The bin (1..n) of phase p among n equal bins of width w = 1/n: the first
// bin j whose upper edge j*w lies above p, or the last bin for a phase at or
// above its edge (which rounding can put slightly below 1); 0 for NaN. A
// form without branches, which the compiler turns into vector instructions:
// the product p*n may round across an edge, so the edges themselves decide,
// one step either way.
inline int phaseBin(double p, int bins, double w)
{
    // In doubles throughout (whole numbers, exact) and without logical
    // operators, which keeps every step in vectors of one width.
    const double n = bins, last = bins - 1;
    double x = p * n;
    x = x > 0 ? x : 0; // NaN too
    x = x < last ? x : last;
    double j = static_cast<double>(static_cast<int>(x)) + 1;
    j -= p < (j - 1) * w ? 1.0 : 0.0;
    j = j > 1 ? j : 1;
    j += p >= j * w ? 1.0 : 0.0;
    j = j < n ? j : n;
    return p == p ? static_cast<int>(j) : 0;
}

// Weighted sums of points per phase bin: each point enters its bin (as
// phaseBin gives it) with the weight v = 1/error^2, adding v*phase, v*flux
// and v.
class PhaseBins {
public:
    // n bins (n >= 1), all sums 0; keeps its storage for later calls.
    // Throws std::bad_alloc when their sums would not fit in memory.
    void reset(int n);
    // Adds points 0..count-1 with phases p, weights v and weighted fluxes vf
    // (v*flux). Points without a phase (NaN) enter no bin.
    void add(const double *p, const double *v, const double *vf, int count);
    // Adds points 0..count-1 to each of many sets of bins at once, set f
    // (0..many-1) with its own places at[f*kStride + i] (place(bin), for bins
    // 0 to n: 0 for none) and phases p[f*kStride + i] of the same points i,
    // whose weighted fluxes and weights are the pairs (v*flux, v) at wv[2i];
    // many <= kMany, and count <= kStride when many > 1. The additions of one
    // set do not wait for another's. Calls on consecutive runs of points,
    // each but the last a whole number of kSets long, sum as one call on all
    // of them does.
    static void putMany(PhaseBins *const *bins, int many, const int *at, const double *p,
                        const double *wv, int count);
    // The place of bin j among the sums.
    static constexpr int place(int j) { return j * kSets * 4; }
    // The bins with a weight sum other than 0, in phase order: their mean
    // phase, mean flux and weight sum go to phase[k], flux[k] and weight[k],
    // k = 0..m-1 (room for m, at most the bins and the points added, is the
    // caller's). Returns m.
    int means(double *phase, double *flux, double *weight) const;

    // Sets of sums that take the points in turn, so that neighbouring points
    // of one bin do not wait for each other's additions.
    static constexpr int kSets = 4;
    static constexpr int kMany = 4;
    static constexpr int kStride = 1024;
    static_assert(kStride % kSets == 0, "strides of whole sets");
    // Bytes of the sums of one bin.
    static constexpr int kBinBytes = kSets * 4 * sizeof(double);

private:
    // The sums of bin j (0..n) in set k: 4 doubles at slot(k, j), the
    // weighted phase, a spare, the weighted flux and the weight, so that one
    // vector addition adds a point; the sets of a bin side by side.
    const double *slot(int k, int j) const
    {
        return sums() + static_cast<std::size_t>(place(j)) + 4 * static_cast<std::size_t>(k);
    }
    // The storage of the sums, on a boundary of 32 bytes, which keeps each
    // slot within one cache line.
    double *sums() { return aligned(storage_.data()); }
    const double *sums() const { return aligned(const_cast<double *>(storage_.data())); }
    static double *aligned(double *p)
    {
        return reinterpret_cast<double *>((reinterpret_cast<std::uintptr_t>(p) + 31) &
                                          ~static_cast<std::uintptr_t>(31));
    }

    int n_ = 0;
    double w_ = 0;
    std::vector<double> storage_;
    // Work space of add.
    std::vector<int> at_;
    std::vector<double> wv_;
};

// The box search's phases of times t[0..n) in a fold at period P > 0 and
// epoch T that puts T + kP at 0.5, for times after T - P: phase[i] is
// foldedPhase(t[i], P, T), and at[i] the place of its bin among nbins,
// PhaseBins::place(phaseBin(phase[i], nbins, 1.0 / nbins)), computed as the
// search computes them.
void binnedPhases(const double *t, int n, double P, double T, int nbins, double *phase, int *at);

// The work space of the box search (Lightcurve::boxfitting) of n points
// that count, among `points` (n when fewer), over nf trial frequencies in
// nbins bins (0: unbinned), in bytes: what its threads share, and what each
// thread that searches holds besides.
struct SearchWorkSpace {
    double shared = 0, perThread = 0;
};
SearchWorkSpace searchWorkSpace(int nf, int nbins, int n, int points = 0);
// The threads of such a search, at most `most`: as many as fit within
// `budget` bytes beside the shared part, and 0 when not even one does (or
// most is below 1).
int searchThreads(int most, const SearchWorkSpace &space, double budget);

// The widest vector instructions that the loops of PhaseBins and the box
// search use: 512 (AVX-512), 256 (AVX2) or 0 (plain loops), at most what the
// processor has (its widest by default). Every width gives the same numbers.
void setVectorWidth(int bits);
int vectorWidth();

#endif
