// The box-shaped transit search on 10^4 points over 10^4 trial frequencies
// with 200 phase bins. The light curve is a periodic box-shaped dip with
// Gaussian noise made here, or the three columns (time, flux, error) of the
// text file given as --lightcurve=FILE, which is how compare_bls.py times
// the same light curve against astropy's BoxLeastSquares. Options:
//
//   --grid=NF,PSHORT,PLONG,QMIN,QMAX,NBINS  another trial grid
//   --threads=N                             N threads (default: all cores,
//                                           or OMP_NUM_THREADS)
//
// The counter allocations/frequency counts the heap allocations of one
// search per trial frequency (on the default grid only): the search
// allocates its work space once per thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "lightcurve/Lightcurve.h"
#include "util/threads.h"

// Heap allocations of the process so far (counting_new.cc).
extern std::atomic<long> allocations;

namespace {

// The trial grid; compare_bls.py uses the same numbers.
struct Grid {
    int frequencies = 10000;
    double shortest = 1, longest = 10;
    double narrowest = 0.01, widest = 0.1;
    int bins = 200;
};

struct Columns {
    std::vector<double> t, flux, error;
};

Columns made()
{
    Columns c;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0, 90);
    std::normal_distribution<double> g(0, 0.002);
    for (int i = 0; i < 10000; ++i)
        c.t.push_back(u(rng));
    std::sort(c.t.begin(), c.t.end());
    for (double t : c.t) {
        const double x = std::remainder(t - 1.7, 3.21);
        c.flux.push_back((std::fabs(x) < 0.06 ? 0.995 : 1.0) + g(rng));
        c.error.push_back(0.002);
    }
    return c;
}

Columns read(const std::string &name)
{
    Columns c;
    std::ifstream in(name);
    double t, f, e;
    while (in >> t >> f >> e) {
        c.t.push_back(t);
        c.flux.push_back(f);
        c.error.push_back(e);
    }
    if (c.t.empty()) {
        std::cerr << "no light curve in " << name << std::endl;
        std::exit(1);
    }
    return c;
}

orv::MArray<double, 1> arrayOf(const std::vector<double> &v)
{
    orv::MArray<double, 1> a(static_cast<int>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
        a(static_cast<int>(i) + 1) = v[i];
    return a;
}

// Heap allocations of one search over nf trial frequencies.
long allocationsOfSearch(Lightcurve &lc, const Grid &g, int nf)
{
    const long before = allocations.load();
    lc.boxfitting(nf, g.shortest, g.longest, g.narrowest, g.widest, g.bins);
    return allocations.load() - before;
}

void BM_boxfitting(benchmark::State &state, const Columns &c, const Grid &g, bool count)
{
    Lightcurve lc(arrayOf(c.t), arrayOf(c.flux), arrayOf(c.error));
    if (count) {
        // What a search allocates beyond a two-frequency one is per frequency
        // (after a first search, which makes the arrays of the light curve's
        // fold).
        allocationsOfSearch(lc, g, 2);
        const long perFrequency =
            allocationsOfSearch(lc, g, g.frequencies) - allocationsOfSearch(lc, g, 2);
        state.counters["allocations/frequency"] =
            static_cast<double>(perFrequency) / (g.frequencies - 2);
    }
    for (auto _ : state)
        lc.boxfitting(g.frequencies, g.shortest, g.longest, g.narrowest, g.widest, g.bins);
    state.counters["best_period"] = lc.getPeriod_box(1);
    state.counters["SDE"] = lc.getSDE(1);
    state.counters["threads"] = util::threads();
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string file;
    static Grid grid;
    bool defaultGrid = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--lightcurve=", 0) == 0) {
            file = a.substr(13);
        } else if (a.rfind("--grid=", 0) == 0) {
            Grid &g = grid;
            if (std::sscanf(a.c_str() + 7, "%d,%lf,%lf,%lf,%lf,%d", &g.frequencies, &g.shortest,
                            &g.longest, &g.narrowest, &g.widest, &g.bins) != 6) {
                std::cerr << "--grid=NF,PSHORT,PLONG,QMIN,QMAX,NBINS" << std::endl;
                return 1;
            }
            defaultGrid = false;
        } else if (a.rfind("--threads=", 0) == 0) {
            util::setThreads(std::atoi(a.c_str() + 10));
        } else {
            continue;
        }
        argv[i--] = argv[--argc];
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    static const Columns columns = file.empty() ? made() : read(file);
    benchmark::RegisterBenchmark("BM_boxfitting", BM_boxfitting, columns, grid, defaultGrid)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
