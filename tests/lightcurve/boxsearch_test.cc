#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/arrays.h"
#include "common/scratch.h"
#include "lightcurve/Lightcurve.h"
#include "lightcurve/guards.h"
#include "lightcurve/phase.h"
#include "phases.h"
#include "printed.h"
#include "util/threads.h"

using namespace test_common;

namespace {

struct Series {
    std::vector<double> t, flux, error;
    Lightcurve make() const { return Lightcurve(arrayOf(t), arrayOf(flux), arrayOf(error)); }
};

// Flux 1 with error 0.01 every 0.25 from time 0 for three periods of 4, and
// 0.99 at the times whose remainder modulo 4 is listed.
Series boxes(const std::vector<double> &dips)
{
    Series s;
    for (int i = 0; i < 48; ++i) {
        const double t = 0.25 * i;
        bool dip = false;
        for (double d : dips)
            dip = dip || std::fmod(t, 4) == d;
        s.t.push_back(t);
        s.flux.push_back(dip ? 0.99 : 1);
        s.error.push_back(0.01);
    }
    return s;
}

// A periodic box-shaped dip with Gaussian noise at random times.
struct Injected {
    double period, duration, depth, epoch;
};

Series injected(const Injected &in, int n, double span, double noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, span);
    std::normal_distribution<double> g(0, noise);
    std::vector<double> times(n);
    for (double &t : times)
        t = u(rng);
    std::sort(times.begin(), times.end());
    Series s;
    for (double t : times) {
        const double x =
            std::remainder(t - in.epoch, in.period); // time from the nearest mid-transit
        s.t.push_back(t);
        s.flux.push_back(1000 * (1 - (std::fabs(x) < in.duration / 2 ? in.depth : 0)) + g(rng));
        s.error.push_back(noise);
    }
    return s;
}

// Distance in phase of two epochs of one period.
double epochOffset(double a, double b, double period)
{
    const double x = (a - b) / period;
    return std::fabs(x - std::round(x));
}

// The series with points that do not count inserted at every seventh place:
// a flux that is not a number, times that are not finite, errors that weigh
// nothing.
Series withPointsThatDoNotCount(const Series &s)
{
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const double bad[][3] = {{1, nan, 1}, {inf, 1, 1}, {nan, 1, 1}, {1, 1, 0}, {1, 1, -1}};
    Series out;
    for (std::size_t i = 0; i < s.t.size(); ++i) {
        if (i % 7 == 3) {
            const double *b = bad[i / 7 % 5];
            out.t.push_back(b[0] == 1 ? s.t[i] : b[0]);
            out.flux.push_back(b[1] == 1 ? s.flux[i] : b[1]);
            out.error.push_back(b[2] == 1 ? s.error[i] : b[2]);
        }
        out.t.push_back(s.t[i]);
        out.flux.push_back(s.flux[i]);
        out.error.push_back(s.error[i]);
    }
    return out;
}

// The points of s in the order in which the search takes them and folds
// equal phases: those that count by time, then flux, then error, then the
// others in the same order of their bits (-0 before 0, NaN after inf).
Series inSearchOrder(const Series &s)
{
    const auto bits = [](double x) {
        std::int64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
    };
    const auto counts = [&](std::size_t i) {
        const double w = 1 / (s.error[i] * s.error[i]);
        return std::isfinite(s.t[i]) && std::isfinite(s.flux[i]) && s.error[i] > 0 &&
               std::isfinite(w) && w > 0;
    };
    std::vector<std::size_t> order(s.t.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (counts(a) != counts(b))
            return counts(a);
        const auto key = [&](std::size_t i) {
            return std::make_tuple(bits(s.t[i]), bits(s.flux[i]), bits(s.error[i]));
        };
        return key(a) < key(b);
    });
    Series out;
    for (std::size_t i : order) {
        out.t.push_back(s.t[i]);
        out.flux.push_back(s.flux[i]);
        out.error.push_back(s.error[i]);
    }
    return out;
}

// Sets the threads of a search; the default (all cores) again at the end.
struct Threads {
    explicit Threads(int n) { util::setThreads(n); }
    ~Threads() { util::setThreads(0); }
};

// The peaks of a search, computed step by step the direct way: a fold (and
// binning) per frequency and every run of entries summed afresh.
struct Peaks {
    std::vector<double> period, tau, t0, out, in, sde;
};

Peaks directSearch(const Series &s, int nf, double pshort, double plong, double qmin, double qmax,
                   int nb)
{
    const int n = static_cast<int>(s.t.size());
    double wsum = 0, mean = 0;
    for (double e : s.error)
        wsum += 1 / (e * e);
    for (int i = 0; i < n; ++i)
        mean += s.flux[i] / (s.error[i] * s.error[i]) / wsum;
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i)
        y[i] = s.flux[i] - mean;
    Lightcurve lc(arrayOf(s.t), arrayOf(y), arrayOf(s.error));

    struct Best {
        double sr = 0, out = 0, in = 0, width = 0, centre = 0;
    };
    std::vector<Best> best(nf + 1);
    std::vector<double> freq(nf + 1);
    const double df = (1 / pshort - 1 / plong) / (nf - 1);
    double f = 1 / plong;
    for (int i = 1; i <= nf; ++i, f += df) {
        freq[i] = f;
        lc.fold(1 / f);
        if (nb)
            lc.binning_phased(nb);
        const std::vector<double> ph = valuesOf(lc.getPhase()), fl = valuesOf(lc.getPhased_Flux()),
                                  er = valuesOf(lc.getPhased_Error());
        const int m = static_cast<int>(ph.size());
        std::vector<double> w(m);
        double total = 0;
        for (int k = 0; k < m; ++k)
            total += w[k] = 1 / (er[k] * er[k]);
        for (double &x : w)
            x /= total;
        for (int j = 0; j < m; ++j)
            for (int k = j; k < m; ++k) {
                double r = 0, sum = 0;
                for (int l = j; l <= k; ++l)
                    r += w[l], sum += w[l] * fl[l];
                if (std::fabs(r - 1) <= 1e-9)
                    continue;
                const double sr = std::sqrt(sum * sum / (r * (1 - r)));
                const double low = -sum / (1 - r), high = sum / r, d = ph[k] - ph[j];
                if (qmin <= d && d <= qmax) {
                    if (sr > best[i].sr && low > high)
                        best[i] = {sr, low, high, d, (ph[j] + ph[k]) / 2};
                } else if (qmin <= 1 - d && 1 - d <= qmax) {
                    if (sr > best[i].sr && high > low)
                        best[i] = {sr, high, low, 1 - d, (ph[j] + ph[k]) / 2 - 0.5};
                }
            }
    }
    std::vector<int> slot;
    for (int j = 0; j < 10; ++j) {
        int pick = 0;
        for (int k = 1; k <= nf; ++k) {
            bool excluded = false;
            for (int p : slot)
                excluded = excluded || std::fabs(freq[k] - freq[p]) <= 5 * df;
            if (!excluded && best[k].sr > 0 && (pick == 0 || best[k].sr >= best[pick].sr))
                pick = k;
        }
        slot.push_back(pick);
    }
    const double top = best[slot[0]].sr;
    double a = 0, d = 0;
    for (int k = 1; k <= nf; ++k)
        a += best[k].sr / top / nf;
    for (int k = 1; k <= nf; ++k)
        d += std::fabs(best[k].sr / top - a) / (nf - 1);
    Peaks peaks;
    for (int p : slot) {
        peaks.period.push_back(1 / freq[p]);
        peaks.tau.push_back(best[p].width);
        peaks.t0.push_back(best[p].centre / freq[p] + s.t[0]);
        peaks.out.push_back(best[p].out + mean);
        peaks.in.push_back(best[p].in + mean);
        peaks.sde.push_back(std::max(0.0, (best[p].sr / top - a) / d));
    }
    return peaks;
}

// The bits of an array's elements, so that -0 and 0, and NaNs, compare as
// they are stored.
std::vector<std::uint64_t> bitsOf(const orv::MArray<double, 1> &a)
{
    std::vector<std::uint64_t> all;
    for (double x : valuesOf(a)) {
        std::uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        all.push_back(b);
    }
    return all;
}

} // namespace

TEST(LightcurveBoxSearch, FindsAnInjectedTransit)
{
    const Injected in{2.73, 0.11, 0.01, 3.1};
    const double pshort = 1.5, plong = 5;
    // Binned, and (fewer points, as every run of points is tried) unbinned.
    struct Case {
        int nb, points;
        double span;
        int nf;
    };
    for (const Case &c : {Case{200, 3000, 60, 2000}, Case{0, 800, 40, 800}}) {
        SCOPED_TRACE(c.nb);
        const Series s = injected(in, c.points, c.span, 2, 11);
        const int nf = c.nf, nb = c.nb;
        const double df = (1 / pshort - 1 / plong) / (nf - 1);
        Lightcurve lc = s.make();
        lc.boxfitting(nf, pshort, plong, 0.01, 0.1, nb);
        EXPECT_TRUE(lc.isBoxfitted());
        EXPECT_LE(std::fabs(1 / lc.getPeriod_box(1) - 1 / in.period), df);
        EXPECT_NEAR(in.duration / in.period, lc.getTau_box(1), 0.01);
        EXPECT_NEAR(in.depth, lc.getDrop_box(1), 0.0015);
        EXPECT_LT(epochOffset(lc.getT0_box(1), in.epoch, in.period), 0.01);
        EXPECT_GT(lc.getSDE(1), 10);
        // The fluxes are back as they were; the light curve stays weighted and
        // folded at the last (shortest) trial period.
        EXPECT_EQ(s.flux, valuesOf(lc.getFlux()));
        EXPECT_TRUE(lc.isWeighted());
        EXPECT_NEAR(pshort, lc.getPeriod(), 1e-12);
        for (int j = 1; j <= 10; ++j) {
            EXPECT_GE(lc.getSDE(j), 0);
            for (int k = 1; k < j; ++k)
                EXPECT_GT(std::fabs(1 / lc.getPeriod_box(j) - 1 / lc.getPeriod_box(k)),
                          5 * df * (1 - 1e-9));
        }
    }
}

TEST(LightcurveBoxSearch, PeaksMatchADirectSearch)
{
    // Unbinned, and binned over more points than one pass over them takes at
    // a time, with errors of several sizes and points that do not count
    // among them.
    const Series few = injected({1.9, 0.15, 0.003, 0.4}, 150, 20, 2, 5);
    Series many = injected({1.9, 0.15, 0.003, 0.4}, 2500, 20, 2, 5);
    for (std::size_t i = 0; i < many.error.size(); i += 3)
        many.error[i] = 3;
    for (const auto &[s, nb] : {std::pair<const Series &, int>{few, 0}, {few, 40}, {many, 40}}) {
        SCOPED_TRACE(testing::Message() << s.t.size() << " points, " << nb << " bins");
        Lightcurve lc = withPointsThatDoNotCount(s).make();
        lc.boxfitting(120, 1.2, 4, 0.02, 0.15, nb);
        const Peaks want = directSearch(s, 120, 1.2, 4, 0.02, 0.15, nb);
        for (int j = 1; j <= 10; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(want.period[j - 1], lc.getPeriod_box(j));
            EXPECT_NEAR(want.tau[j - 1], lc.getTau_box(j), 1e-9);
            EXPECT_NEAR(want.t0[j - 1], lc.getT0_box(j), 1e-9);
            EXPECT_NEAR((want.out[j - 1] - want.in[j - 1]) / want.out[j - 1], lc.getDrop_box(j),
                        1e-9);
            EXPECT_NEAR(want.sde[j - 1], lc.getSDE(j), 1e-9);
        }
    }
}

TEST(LightcurveBoxSearch, FoldsOfMoreThan2To31CyclesMatchADirectSearch)
{
    // Trial periods so short that a fold counts more than 2^31 cycles (and
    // fewer than the 4e9 within which phases keep 1e-6 of a period).
    const Series s = injected({7.5e-9, 0.9e-9, 0.003, 0.4}, 60, 20, 2, 7);
    for (int nb : {0, 10}) {
        SCOPED_TRACE(nb);
        Lightcurve lc = s.make();
        lc.boxfitting(120, 6e-9, 9e-9, 0.02, 0.15, nb);
        const Peaks want = directSearch(s, 120, 6e-9, 9e-9, 0.02, 0.15, nb);
        for (int j = 1; j <= 10; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(want.period[j - 1], lc.getPeriod_box(j));
            EXPECT_NEAR(want.tau[j - 1], lc.getTau_box(j), 1e-9);
            EXPECT_NEAR((want.out[j - 1] - want.in[j - 1]) / want.out[j - 1], lc.getDrop_box(j),
                        1e-9);
            EXPECT_NEAR(want.sde[j - 1], lc.getSDE(j), 1e-9);
        }
    }
}

TEST(LightcurveBoxSearch, SameBitsOnAnyThreadsInAnyOrderAndWithoutPointsThatDoNotCount)
{
    // The search of the points that count alone, in order of time, on one
    // thread; then on several threads, with points that do not count among
    // them, and in another order.
    Series sorted = injected({2.3, 0.12, 0.004, 0.9}, 3000, 60, 2, 13);
    // Errors of several sizes, whose sums depend on their order.
    for (std::size_t i = 0; i < sorted.error.size(); ++i)
        sorted.error[i] *= 1 + 0.1 * static_cast<double>(i % 7);
    Series shuffled = withPointsThatDoNotCount(sorted);
    std::vector<int> order(shuffled.t.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(4));
    Series mixed;
    for (int i : order) {
        mixed.t.push_back(shuffled.t[i]);
        mixed.flux.push_back(shuffled.flux[i]);
        mixed.error.push_back(shuffled.error[i]);
    }
    const auto peaks = [](const Series &s, int threads, int nb) {
        const Threads use(threads);
        Lightcurve lc = s.make();
        lc.boxfitting(nb ? 203 : 23, 1.5, 5, 0.01, 0.1, nb);
        std::vector<double> all;
        for (int j = 1; j <= 10; ++j)
            for (double x : {lc.getPeriod_box(j), lc.getT0_box(j), lc.getTau_box(j),
                             lc.getDrop_box(j), lc.getSDE(j), lc.getSNR_box(j)})
                all.push_back(x);
        return all;
    };
    for (int nb : {0, 50}) {
        SCOPED_TRACE(nb);
        const std::vector<double> want = peaks(sorted, 1, nb);
        EXPECT_NEAR(2.3, want[0], 0.01);
        for (int threads : {2, 3, 8})
            EXPECT_EQ(want, peaks(withPointsThatDoNotCount(sorted), threads, nb)) << threads;
        EXPECT_EQ(want, peaks(mixed, 3, nb));
    }
}

TEST(LightcurveBoxSearch, SamePeaksAtEveryScaleOfFluxesAndErrors)
{
    // A 1 % dip every 2 days, its fluxes and its errors multiplied by
    // factors across the doubles: powers of two give the same bits, other
    // factors the same peaks to rounding; the fold left behind scales with
    // the fluxes.
    Series s = injected({2.0, 0.1, 0.01, 0.7}, 400, 30, 0.002, 8);
    for (double &f : s.flux)
        f /= 1000;
    struct Peak {
        std::vector<double> period, t0, tau, drop, sde, out;
        double snr = 0; // of peak 1, at the errors' scale of 1
        std::string spectrum;
        std::vector<double> folded;
    };
    test_common::ScratchDir scratch;
    const auto search = [&](double fluxes, double errors, int nb) {
        Series x = s;
        for (std::size_t i = 0; i < x.t.size(); ++i) {
            x.flux[i] *= fluxes;
            x.error[i] = x.error[i] * (1 + 0.3 * (i % 3)) * errors;
        }
        Lightcurve lc = x.make();
        std::string said = printed([&] { lc.boxfitting(300, 1.5, 3, 0.01, 0.1, nb); });
        EXPECT_EQ("", said);
        Peak p;
        for (int j = 1; j <= 10; ++j) {
            p.period.push_back(lc.getPeriod_box(j));
            p.t0.push_back(lc.getT0_box(j));
            p.tau.push_back(lc.getTau_box(j));
            p.drop.push_back(lc.getDrop_box(j));
            p.sde.push_back(lc.getSDE(j));
        }
        p.snr = lc.getSNR_box(1) * errors;
        const std::string file = scratch.file("sr.txt");
        lc.write_SR(file, false);
        p.spectrum = slurp(file);
        for (double f : valuesOf(lc.getPhased_Flux()))
            p.folded.push_back(f / fluxes);
        return p;
    };
    for (int nb : {0, 50}) {
        SCOPED_TRACE(nb);
        const Peak want = search(1, 1, nb);
        EXPECT_NEAR(2.0, want.period[0], 0.01);
        EXPECT_GT(want.sde[0], 5);
        const double two = 2;
        for (const auto &scale : {std::pair<double, double>{std::pow(two, -900), 1},
                                  {std::pow(two, 900), 1},
                                  {1, std::pow(two, -502)},
                                  {1, std::pow(two, 500)},
                                  {std::pow(two, 1000), std::pow(two, -502)}}) {
            SCOPED_TRACE(testing::Message() << scale.first << " " << scale.second);
            const Peak got = search(scale.first, scale.second, nb);
            EXPECT_EQ(want.period, got.period);
            EXPECT_EQ(want.t0, got.t0);
            EXPECT_EQ(want.tau, got.tau);
            EXPECT_EQ(want.drop, got.drop);
            EXPECT_EQ(want.sde, got.sde);
            EXPECT_EQ(want.spectrum, got.spectrum);
            EXPECT_EQ(want.folded, got.folded);
            EXPECT_EQ(want.snr, got.snr);
        }
        for (const auto &scale : {std::pair<double, double>{1e200, 1},
                                  {1e-300, 1},
                                  {1e300, 1e-150},
                                  {1e-100, 1e150},
                                  {1, 1e-150}}) {
            SCOPED_TRACE(testing::Message() << scale.first << " " << scale.second);
            const Peak got = search(scale.first, scale.second, nb);
            // Rounding may part frequencies whose boxes tie (neighbours
            // that fold the same points into their best box): the peak
            // lies within a step of frequency, with the same SDE.
            const double step = (1 / 1.5 - 1 / 3.0) / 299;
            EXPECT_NEAR(1 / want.period[0], 1 / got.period[0], 1.01 * step);
            EXPECT_NEAR(want.sde[0], got.sde[0], 1e-9);
            EXPECT_EQ(std::string::npos, got.spectrum.find("nan"));
            EXPECT_EQ(std::string::npos, got.spectrum.find("inf"));
            ASSERT_EQ(want.folded.size(), got.folded.size());
            for (std::size_t k = 0; k < want.folded.size(); ++k)
                ASSERT_NEAR(want.folded[k], got.folded[k], 1e-12) << k;
        }
    }
}

TEST(LightcurveBoxSearch, TheFoldLeftBehindIsTheSameForAnyOrderOfThePoints)
{
    // Times on a grid of two minutes from time 0, where many points share a
    // phase at the last trial period, and times twice over (two cameras):
    // points of equal phase sum into their bins in the same order however
    // the points are stored, and fold in the same order unbinned.
    Series grid;
    std::mt19937_64 rng(6);
    std::normal_distribution<double> g(0, 0.001);
    for (int i = 0; i < 6000; ++i) {
        const double t = (i < 4000 ? i : i - 2000) * (2.0 / 1440);
        grid.t.push_back(t);
        grid.flux.push_back(1 - (std::fabs(std::remainder(t - 0.3, 1.7)) < 0.05 ? 0.01 : 0) +
                            g(rng));
        grid.error.push_back(0.001 * (1 + 0.1 * (i % 7)));
    }
    const auto folded = [&](const Series &x, int nb) {
        Lightcurve lc = x.make();
        lc.boxfitting(nb ? 40 : 4, 1, 3, 0.01, 0.1, nb);
        return std::vector<std::vector<std::uint64_t>>{
            bitsOf(lc.getPhase()), bitsOf(lc.getPhased_Flux()), bitsOf(lc.getPhased_Error())};
    };
    std::vector<int> order(grid.t.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    const auto reordered = [&](const std::vector<int> &o) {
        Series x;
        for (int i : o) {
            x.t.push_back(grid.t[i]);
            x.flux.push_back(grid.flux[i]);
            x.error.push_back(grid.error[i]);
        }
        return x;
    };
    std::vector<int> reversed(order.rbegin(), order.rend()), shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2));
    for (int nb : {0, 119}) {
        SCOPED_TRACE(nb);
        const auto want = folded(grid, nb);
        EXPECT_EQ(static_cast<std::size_t>(nb ? nb : 6000), want[0].size());
        EXPECT_EQ(want, folded(reordered(reversed), nb));
        EXPECT_EQ(want, folded(reordered(shuffled), nb));
    }
}

// Sets the vector width of the loops; the processor's widest again at the
// end.
struct VectorWidth {
    explicit VectorWidth(int bits) { setVectorWidth(bits); }
    ~VectorWidth() { setVectorWidth(512); }
};

TEST(LightcurveBoxSearch, VectorLoopsGiveTheBitsOfPlainOnes)
{
    // The search with its loops built for each vector width this processor
    // has and with plain ones, over more points than one pass takes at a
    // time, with errors of several sizes and points that do not count.
    Series s = withPointsThatDoNotCount(injected({2.3, 0.12, 0.004, 0.9}, 5000, 60, 2, 17));
    for (std::size_t i = 0; i < s.error.size(); i += 5)
        s.error[i] *= 1.7;
    const auto result = [&](int width, int nb) {
        const VectorWidth use(width);
        Lightcurve lc = s.make();
        lc.boxfitting(nb ? 301 : 31, 1.5, 5, 0.01, 0.1, nb);
        // Bits, as the fold left behind holds NaN.
        std::vector<std::uint64_t> all;
        const auto put = [&](double x) {
            std::uint64_t b;
            std::memcpy(&b, &x, sizeof b);
            all.push_back(b);
        };
        for (int j = 1; j <= 10; ++j)
            for (double x : {lc.getPeriod_box(j), lc.getT0_box(j), lc.getTau_box(j),
                             lc.getDrop_box(j), lc.getSDE(j)})
                put(x);
        for (const auto &a : {lc.getPhase(), lc.getPhased_Flux(), lc.getPhased_Error()})
            for (double x : valuesOf(a))
                put(x);
        return all;
    };
    for (int nb : {0, 13, 50, 500}) {
        SCOPED_TRACE(nb);
        const std::vector<std::uint64_t> plain = result(0, nb);
        double best;
        std::memcpy(&best, &plain[0], sizeof best);
        EXPECT_NEAR(2.3, best, 0.01);
        EXPECT_EQ(plain, result(256, nb));
        EXPECT_EQ(plain, result(512, nb));
    }
}

TEST(LightcurveBoxSearch, PhasesAndBinsOfTheSearchAreThoseOfAFold)
{
    // Phases and bins as the search computes them (in vectors where the
    // processor has them) against foldedPhase and phaseBin one by one: at
    // random times of several scales and periods, and at times whose phases
    // lie on the edges of bins or next to them.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    struct Case {
        double start, span, period;
        int bins;
    };
    // Beyond the first four, times or periods far from 1 and folds of more
    // than 2^31 cycles.
    const Case cases[] = {{0, 400, 1.25, 500},         {2450000.5, 90, 3.21, 200},
                          {-30, 60, 0.0137, 7},        {5e8, 1e6, 777.7, 4096},
                          {1e-300, 1e-297, 1e-299, 3}, {0, 1e-3, 3e-7, 2},
                          {1e200, 1e199, 1e196, 1000}, {0, 1e3, 1e-7, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.start << " " << c.span << " " << c.period << " " << c.bins);
        const double T = c.start + c.period / 2;
        std::vector<double> t(20000);
        for (double &x : t)
            x = c.start + u(rng) * c.span;
        // The last time before an edge of a bin, in the first cycles, and
        // the first after it: found by halving an interval about the edge.
        const auto bin = [&](double x) {
            return phaseBin(foldedPhase(x, c.period, T), c.bins, 1.0 / c.bins);
        };
        for (int k = 0; k + 1 < 4000; k += 2) {
            const double edge = 1 + (k / 2 % c.bins) * (1.0 / c.bins);
            double lo = T + (std::floor(u(rng) * 3) + edge - 0.5 - 0.25 / c.bins) * c.period;
            double hi = lo + 0.5 / c.bins * c.period;
            ASSERT_NE(bin(lo), bin(hi)) << lo;
            for (double mid; (mid = lo + (hi - lo) / 2) != lo && mid != hi;)
                (bin(mid) == bin(lo) ? lo : hi) = mid;
            t[k] = lo;
            t[k + 1] = hi;
        }
        for (int width : {0, 256, 512}) {
            SCOPED_TRACE(width);
            const VectorWidth use(width);
            std::vector<double> phase(t.size());
            std::vector<int> at(t.size());
            binnedPhases(t.data(), static_cast<int>(t.size()), c.period, T, c.bins, phase.data(),
                         at.data());
            int wrong = 0;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const double want = foldedPhase(t[i], c.period, T);
                const int place = PhaseBins::place(phaseBin(want, c.bins, 1.0 / c.bins));
                if (!(phase[i] == want && at[i] == place) && ++wrong <= 3)
                    ADD_FAILURE() << "t = " << t[i] << ": phase " << phase[i] << " for " << want
                                  << ", place " << at[i] << " for " << place;
            }
            EXPECT_EQ(0, wrong);
        }
    }
}

TEST(LightcurveBoxSearch, TheFoldLeftBehindIsThatOfTheCallsThatMakeIt)
{
    // The search leaves the light curve folded at its last trial frequency
    // with the weighted mean flux subtracted, binned and weighted: the
    // state that calc_weights, renorm, fold, binning_phased and
    // calc_phased_weights give, to the bit (the search makes it without
    // the per-point arrays that the binning replaces). Points in the order
    // in which the search takes them, so that both sum the mean in the same
    // order and fold equal phases alike: those that count in order of
    // time, then those that do not; with chi values and names of several
    // files.
    const Series s =
        inSearchOrder(withPointsThatDoNotCount(injected({2.3, 0.12, 0.004, 0.9}, 3000, 60, 2, 5)));
    const int n = static_cast<int>(s.t.size());
    std::vector<double> nchi(n);
    std::vector<std::string> names(n);
    for (int i = 0; i < n; ++i) {
        nchi[i] = 0.5 + i % 11;
        names[i] = "night " + std::to_string(i / 700);
    }
    const auto made = [&] {
        return Lightcurve(arrayOf(s.t), arrayOf(s.flux), arrayOf(s.error), arrayOf(nchi),
                          arrayOf(names));
    };
    for (int nb : {0, 50}) {
        SCOPED_TRACE(nb);
        Lightcurve searched = made();
        searched.boxfitting(nb ? 101 : 11, 1.5, 5, 0.01, 0.1, nb);
        Lightcurve called = made();
        called.calc_weights();
        called.renorm();
        called.fold(searched.getPeriod(), searched.getT0());
        if (nb > 0) {
            called.binning_phased(nb);
            called.calc_phased_weights();
        }
        EXPECT_EQ(bitsOf(called.getPhase()), bitsOf(searched.getPhase()));
        EXPECT_EQ(bitsOf(called.getPhased_Flux()), bitsOf(searched.getPhased_Flux()));
        EXPECT_EQ(bitsOf(called.getPhased_Error()), bitsOf(searched.getPhased_Error()));
        EXPECT_EQ(bitsOf(called.getPhased_Nchi()), bitsOf(searched.getPhased_Nchi()));
        EXPECT_EQ(bitsOf(called.getPhased_Boxval()), bitsOf(searched.getPhased_Boxval()));
        EXPECT_EQ(valuesOf(called.getPhased_Filename()), valuesOf(searched.getPhased_Filename()));
        EXPECT_EQ(nb > 0 ? 50 : n, searched.getPhase().length(1));
    }
}

TEST(LightcurveBoxSearch, FluxesEqualToWithinRoundingHaveNoBox)
{
    // 50 points of flux 1 (or 1 and the next double): their mean is 1 but
    // for rounding, whose depth is no dip. One point lower by 1e-9 is one.
    const std::string none =
        "warning: no box qualified at any trial frequency (the fluxes are equal to within "
        "rounding)!\n";
    const double above = std::nextafter(1.0, 2.0);
    for (int nb : {0, 10}) {
        for (const int kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << nb << " bins, kind " << kind);
            Series s;
            for (int i = 0; i < 50; ++i) {
                s.t.push_back(0.37 * i);
                s.flux.push_back(kind == 1 && i % 2 ? above : kind == 2 && i == 20 ? 1 - 1e-9 : 1);
                s.error.push_back(0.01);
            }
            Lightcurve lc = s.make();
            // Widths that a run of bins spans when binned.
            const double qmin = nb ? 0.1 : 0.01, qmax = nb ? 0.3 : 0.02;
            const std::string said = printed([&] { lc.boxfitting(100, 2, 10, qmin, qmax, nb); });
            if (kind == 2) {
                EXPECT_EQ("", said);
                EXPECT_GT(lc.getPeriod_box(1), 0);
                // The low point, alone or with others in its box.
                EXPECT_GT(lc.getDrop_box(1), 1e-11);
                EXPECT_LE(lc.getDrop_box(1), 1e-9 * (1 + 1e-6));
                continue;
            }
            EXPECT_EQ(none, said);
            EXPECT_TRUE(lc.isBoxfitted());
            for (int j = 1; j <= 10; ++j) {
                EXPECT_EQ(0, lc.getSDE(j)) << j;
                EXPECT_EQ(0, lc.getPeriod_box(j)) << j;
                EXPECT_EQ(0, lc.getDrop_box(j)) << j;
            }
        }
    }
}

TEST(LightcurveBoxSearch, BoxOfARunOfPoints)
{
    // Dips at phases 0.5, 0.5625 and 0.625 of the default fold: the box runs
    // from the first to the last of them.
    Lightcurve lc = boxes({2, 2.25, 2.5}).make();
    lc.boxfitting(1, 4, 4, 0.1, 0.15, 0);
    EXPECT_EQ(4, lc.getPeriod_box(1));
    EXPECT_EQ(0.125, lc.getTau_box(1));
    EXPECT_EQ(2.25, lc.getT0_box(1));
    EXPECT_NEAR(0.01, lc.getDrop_box(1), 1e-12);
    // A single frequency singles out nothing; the other slots are empty.
    EXPECT_EQ(0, lc.getSDE(1));
    for (int j = 2; j <= 10; ++j) {
        EXPECT_EQ(0, lc.getPeriod_box(j));
        EXPECT_EQ(0, lc.getT0_box(j));
        EXPECT_EQ(0, lc.getTau_box(j));
        EXPECT_EQ(0, lc.getDrop_box(j));
        EXPECT_EQ(0, lc.getNumber_box(j, 0));
        EXPECT_EQ(0, lc.getNumber_transit_box(j));
        EXPECT_EQ(0, lc.getNchi_box(j));
        EXPECT_EQ(0, lc.getSNR_box(j));
    }
}

TEST(LightcurveBoxSearch, BoxThroughPhaseZero)
{
    // Dips around the first point (default phases 0.9375, 0 and 0.0625): the
    // box is the complement of the run from phase 0.125 to 0.875.
    Lightcurve lc = boxes({3.75, 0, 0.25}).make();
    lc.boxfitting(1, 4, 4, 0.2, 0.3, 0);
    EXPECT_EQ(0.25, lc.getTau_box(1));
    EXPECT_EQ(0, lc.getT0_box(1));
    EXPECT_NEAR(0.01, lc.getDrop_box(1), 1e-12);
}

TEST(LightcurveBoxSearch, TheThreeTransitWindowsOfAPeak)
{
    // The box of BoxOfARunOfPoints: period 4, width 0.125, and mid-transit
    // 2.25 - 8 = -5.75 from a point of flux 1 at time -8, the earliest and so
    // the origin of the search's folds. Three probes of flux 1, all outside
    // the box of the search: one just beyond the box edge (within the 0.0001
    // margin of the windows) and one exactly at each end of the margined
    // window.
    Series s = boxes({2, 2.25, 2.5});
    const double q = 0.125, lower = 0.4999 - q / 2, upper = q / 2 + 0.5001, epoch = -5.75;
    const double nearProbe = 6.25 + (q / 2 + 0.00005) * 4;           // cycle of the second transit
    const double upperProbe = timeAtPhase(upper, -5.4996, 4, epoch); // a cycle of its own
    const double lowerProbe = timeAtPhase(lower, 1.9996, 4, epoch);  // cycle of the first transit
    for (double t : {nearProbe, upperProbe, lowerProbe, -8.0}) {
        s.t.push_back(t);
        s.flux.push_back(1);
        s.error.push_back(0.01);
    }
    Lightcurve lc = s.make();
    lc.boxfitting(1, 4, 4, 0.1, 0.15, 0);
    ASSERT_EQ(epoch, lc.getT0_box(1));
    ASSERT_EQ(q, lc.getTau_box(1));

    // lower <= phase < upper: the nine dips, the near probe and the lower one.
    EXPECT_EQ(11, lc.getNumber_transit_box(1));
    EXPECT_EQ(4, lc.getPeriod()); // folded at the peak
    // Residuals against the level inside for those eleven, outside for the
    // rest: 1 for each of the two probes, 0 elsewhere.
    EXPECT_NEAR(2.0 / 52, lc.getNchi_box(1), 1e-9);
    // lower <= phase <= upper opens a transit, which counts with at least K
    // points within half a box width of its middle: the upper probe opens
    // one of its own, without points; each transit of the dips has three.
    EXPECT_EQ(4, lc.getNumber_box(1, 0));
    EXPECT_EQ(3, lc.getNumber_box(1, 3));
    EXPECT_EQ(0, lc.getNumber_box(1, 4));
    // |phase - 0.5| < q/2: only the middle dip of each transit (the outer ones
    // lie on the box edges); the error of their mean is 0.01/sqrt(3).
    EXPECT_NEAR(std::sqrt(3.0), lc.getSNR_box(1), 1e-9);
}

TEST(LightcurveBoxSearch, NoQualifyingBoxGivesZerosAndSaysSo)
{
    // Without a dip no box qualifies: the weights (1/8 each) and the mean
    // are exact, so every flux is exactly 0 during the search.
    const Series flat{{0, 1.1, 2.3, 3.2, 4.7, 5.1, 6.6, 7.4},
                      std::vector<double>(8, 3),
                      std::vector<double>(8, 1)};
    // A dip of 1 % and 0.04 of the period, searched with widths that no run
    // of 50 bins spans.
    const Series dip = injected({2.3, 0.04 * 2.3, 0.01, 1.2}, 1000, 60, 2, 3);
    const struct {
        const Series &series;
        double qmin, qmax;
        int nbins;
    } cases[] = {{flat, 0.1, 0.2, 0}, {flat, 0.1, 0.2, 4}, {dip, 0.05 * 0.999, 0.05 * 1.001, 50}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.qmin << " " << c.nbins);
        Lightcurve lc = c.series.make();
        EXPECT_EQ(&c.series == &flat ? "warning: no box qualified at any trial frequency (the "
                                       "fluxes are equal to within rounding)!\n"
                                     : "warning: no box qualified at any trial frequency!\n",
                  printed([&] { lc.boxfitting(200, 2, 3, c.qmin, c.qmax, c.nbins); }));
        EXPECT_TRUE(lc.isBoxfitted());
        for (int j = 1; j <= 10; ++j) {
            EXPECT_EQ(0, lc.getSDE(j));
            EXPECT_EQ(0, lc.getPeriod_box(j));
            EXPECT_EQ(0, lc.getDrop_box(j));
        }
    }
    // The same dip with widths a run of bins spans is found, without a word.
    Lightcurve lc = dip.make();
    EXPECT_EQ("", printed([&] { lc.boxfitting(200, 2, 3, 0.03, 0.05, 50); }));
    EXPECT_NEAR(2.3, lc.getPeriod_box(1), 0.01);
}

TEST(LightcurveBoxSearch, AFlatSpectrumSinglesOutNoPeak)
{
    // One low point and a box that may hold one point: the best box of every
    // frequency is that point alone, so every SR is the same but for the last
    // bits, and no peak stands out.
    for (double step : {1.0, 0.37}) {
        for (int low : {0, 25}) {
            SCOPED_TRACE(std::to_string(step) + " " + std::to_string(low));
            Series s;
            for (int i = 0; i < 50; ++i) {
                s.t.push_back(2450000 + step * i);
                s.flux.push_back(i == low ? 0.9 : 1);
                s.error.push_back(0.001);
            }
            Lightcurve lc = s.make();
            lc.boxfitting(200, 1, 10, 0.0, 0.05, 0);
            for (int j = 1; j <= 10; ++j) {
                EXPECT_GT(lc.getPeriod_box(j), 0) << j;
                EXPECT_EQ(0, lc.getSDE(j)) << j;
            }
        }
    }
}

TEST(LightcurveBoxSearch, UnusableRangesAreRefusedAndEarlierResultsStay)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        double pshort, plong, qmin, qmax;
        int nbins;
        std::string message;
    };
    Lightcurve lc = boxes({2}).make();
    lc.boxfitting(50, 2, 8, 0.05, 0.2, 0);
    const std::vector<double> period = valuesOf(lc.getPeriod_box()), sde = valuesOf(lc.getSDE());
    const std::vector<double> phase = valuesOf(lc.getPhase()), flux = valuesOf(lc.getFlux());
    const double folded = lc.getPeriod();
    const std::string periods = " must be positive and finite!\n", widths = " must lie within ",
                      oneWidth = " are met by no box; give qmin < qmax!\n";
    for (const Case &c :
         {Case{0, 8, 0.05, 0.2, 0, "pshort = 0" + periods},
          Case{-1, 8, 0.05, 0.2, 0, "pshort = -1" + periods},
          Case{2, -8, 0.05, 0.2, 0, "plong = -8" + periods},
          Case{2, 0, 0.05, 0.2, 0, "plong = 0" + periods},
          Case{nan, 8, 0.05, 0.2, 0, "pshort = nan" + periods},
          Case{2, inf, 0.05, 0.2, 0, "plong = inf" + periods},
          Case{2, 8, 0.2, 0.1, 0, "qmax = 0.1" + widths + "[qmin, 1), qmin = 0.2!\n"},
          Case{2, 8, -0.1, 0.2, 0, "qmin = -0.1" + widths + "[0, 1)!\n"},
          Case{2, 8, 0.05, 1, 0, "qmax = 1" + widths + "[qmin, 1), qmin = 0.05!\n"},
          Case{2, 8, 0.05, nan, 0, "qmax = nan" + widths + "[qmin, 1), qmin = 0.05!\n"},
          Case{2, 8, nan, 0.2, 0, "qmin = nan" + widths + "[0, 1)!\n"},
          Case{2, 8, 0.05, 0.2, 1, "nbins = 1 must be 0 (no binning) or 2 or more!\n"},
          Case{2, 8, 0.02, 0.02, 0, "qmin = 0.02 and qmax = 0.02" + oneWidth},
          Case{2, 8, 0.04, 0.04, 50, "qmin = 0.04 and qmax = 0.04" + oneWidth},
          Case{2, 8, 0.05, 0.05, 200, "qmin = 0.05 and qmax = 0.05" + oneWidth}}) {
        SCOPED_TRACE(testing::Message() << c.pshort << " " << c.plong << " " << c.qmin << " "
                                        << c.qmax << " " << c.nbins);
        EXPECT_EQ("error: boxfitting: " + c.message,
                  printed([&] { lc.boxfitting(50, c.pshort, c.plong, c.qmin, c.qmax, c.nbins); }));
        EXPECT_EQ(period, valuesOf(lc.getPeriod_box()));
        EXPECT_EQ(sde, valuesOf(lc.getSDE()));
        EXPECT_EQ(folded, lc.getPeriod());
        EXPECT_EQ(phase, valuesOf(lc.getPhase()));
        EXPECT_EQ(flux, valuesOf(lc.getFlux()));
    }
    // Bins whose sums would not fit in memory.
    const std::string huge =
        printed([&] { lc.boxfitting(50, 2, 8, 0.05, 0.2, std::numeric_limits<int>::max()); });
    EXPECT_EQ(0u, huge.find("error: boxfitting: nf = 50 and nbins = 2147483647 ")) << huge;
    EXPECT_NE(std::string::npos, huge.find("memory")) << huge;
    // Whether a search is served does not depend on the threads, and its
    // refusal does not name them.
    EXPECT_EQ(std::string::npos, huge.find("thread")) << huge;
    EXPECT_EQ(period, valuesOf(lc.getPeriod_box()));
    EXPECT_EQ(sde, valuesOf(lc.getSDE()));
    EXPECT_EQ(phase, valuesOf(lc.getPhase()));
    // As many trial frequencies as an int counts: their spectrum and best
    // boxes, about 90 bytes each, ended the process where they did not fit.
    const int most = std::numeric_limits<int>::max() - 8;
    if (!workSpaceWithin(90.0 * most)) {
        const std::string many = printed([&] { lc.boxfitting(most, 2, 8, 0.05, 0.2, 0); });
        EXPECT_EQ(0u, many.find("error: boxfitting: nf = 2147483639 and nbins = 0 ")) << many;
        EXPECT_EQ(period, valuesOf(lc.getPeriod_box()));
    }
    EXPECT_EQ("error: boxfitting: nf = 2147483647 must lie within 1..2147483639!\n",
              printed([&] { lc.boxfitting(most + 8, 2, 8, 0.05, 0.2, 0); }));
    // The widest range that is accepted: boxes of any width up to just
    // below the whole period, and two bins.
    EXPECT_EQ("", printed([&] { lc.boxfitting(50, 2, 8, 0, std::nextafter(1.0, 0.0), 2); }));
    // Boxes of width 0 alone: single points (or points of one phase).
    EXPECT_EQ("", printed([&] { lc.boxfitting(50, 2, 8, 0, 0, 0); }));
    EXPECT_EQ(0, lc.getTau_box(1));
    Lightcurve fresh = boxes({2}).make();
    EXPECT_EQ("error: boxfitting: pshort = 0" + periods,
              printed([&] { fresh.boxfitting(50, 0, 8, 0.05, 0.2, 0); }));
    EXPECT_FALSE(fresh.isBoxfitted());
}

TEST(LightcurveBoxSearch, WorkSpaceCoversTheSearchOnAsManyThreadsAsFit)
{
    // One thread of a search of 2000 points over 8 frequencies in 10^7 bins
    // was measured at a peak of 2.89 GB: the thread's sums and those of the
    // fold left behind, 128 bytes a bin each.
    const SearchWorkSpace binned = searchWorkSpace(8, 10000000, 2000);
    EXPECT_GE(binned.shared + binned.perThread, 2.89e9);
    // Held once, whatever the threads: the fold's bins and the points'
    // times, weights and fluxes.
    EXPECT_GE(binned.shared, 1.28e9 + 24 * 2000);
    const SearchWorkSpace unbinned = searchWorkSpace(8, 0, 1000000);
    EXPECT_GE(unbinned.shared, 24e6);
    // And the order of all the light curve's points for the fold left
    // behind, 4 bytes each.
    EXPECT_GE(searchWorkSpace(8, 0, 1000000, 3000000).shared, 24e6 + 12e6);
    EXPECT_GE(unbinned.perThread, 48e6);

    // Threads: as many as fit beside the shared part, at most those asked
    // for, and none (refused) only when not even one fits.
    struct Case {
        int most;
        double shared, perThread, budget;
        int threads;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case &c : {Case{8, 1.28e9, 1.68e9, 11.5e9, 6}, Case{8, 1.28e9, 1.68e9, 100e9, 8},
                          Case{8, 1.28e9, 1.68e9, 2.96e9, 1}, Case{64, 1.28e9, 1.68e9, 2.95e9, 0},
                          Case{3, 1e3, 1e3, inf, 3}, Case{0, 1e3, 1e3, inf, 0}}) {
        SCOPED_TRACE(testing::Message() << c.most << " " << c.budget);
        EXPECT_EQ(c.threads,
                  searchThreads(c.most, SearchWorkSpace{c.shared, c.perThread}, c.budget));
    }
}

TEST(LightcurveBoxSearch, ScatterOfTheFluxWithoutTransits)
{
    // Without a transit the simulated flux is the flux without transits.
    long seed = -3;
    Lightcurve lc;
    lc.simulate(5, 1, 0.05, 0, 1.0, 4, 300, seed);
    double squares = 0;
    for (double f : valuesOf(lc.getFlux()))
        squares += (f - 1) * (f - 1);
    EXPECT_NEAR(std::sqrt(squares / 299), lc.getRms_removed(), 1e-12);
    // A point without a finite time is left out.
    const double f = lc.getFlux()(100);
    lc.getJD()(100) = std::nan("");
    EXPECT_NEAR(std::sqrt((squares - (f - 1) * (f - 1)) / 298), lc.getRms_removed(), 1e-12);
}

TEST(LightcurveBoxSearch, GuardsPrintAndReturn)
{
    Lightcurve lc = boxes({2}).make();
    const std::string none = "no boxed-lightcurve available!\n";
    EXPECT_EQ(none, printed([&] { EXPECT_EQ(-1, lc.getNumber_box(1, 0)); }));
    EXPECT_EQ(none, printed([&] { EXPECT_EQ(-1, lc.getNumber_transit_box(1)); }));
    EXPECT_EQ(none, printed([&] { EXPECT_EQ(-1, lc.getNchi_box(1)); }));
    EXPECT_EQ(none, printed([&] { EXPECT_EQ(-1, lc.getSNR_box(1)); }));
    EXPECT_EQ("error: transit is not removed!\n",
              printed([&] { EXPECT_EQ(-1, lc.getRms_removed()); }));
    EXPECT_EQ("error: boxfitting: nf = 0 must lie within 1..2147483639!\n",
              printed([&] { lc.boxfitting(0, 1, 2, 0.1, 0.2, 0); }));
    EXPECT_EQ("error: boxfitting: nbins = -3 must be 0 (no binning) or 2 or more!\n",
              printed([&] { lc.boxfitting(5, 1, 2, 0.1, 0.2, -3); }));
    EXPECT_FALSE(lc.isBoxfitted());

    Lightcurve empty;
    EXPECT_EQ("lightcurve contains no data points!\n",
              printed([&] { empty.boxfitting(5, 1, 2, 0.1, 0.2, 0); }));
    EXPECT_FALSE(empty.isBoxfitted());

    lc.boxfitting(5, 3, 5, 0.05, 0.2, 0);
    EXPECT_EQ("error: getNumber_box: c = 11 must lie within 1..10!\n",
              printed([&] { EXPECT_EQ(-1, lc.getNumber_box(11, 0)); }));
}
