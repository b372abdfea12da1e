// The box-shaped transit search on 10^4 points over 10^4 trial frequencies
// with 200 phase bins, and one fold of the same points (BM_fold, at the
// period of the dip). The light curve is a periodic box-shaped dip with
// Gaussian noise made here, or the three columns (time, flux, error) of the
// text file given as --lightcurve=FILE, which is how compare_bls.py times
// the same light curve against astropy's BoxLeastSquares and a numpy fold.
// Options:
//
//   --grid=NF,PSHORT,PLONG,QMIN,QMAX,NBINS  another trial grid
//   --threads=N                             N threads (default: all cores,
//                                           or OMP_NUM_THREADS)
//   --benchmark_filter=BM_fold              the fold alone (or BM_boxfitting)
//
// The light curve holds the arrays read and nothing else of the program's
// (the columns are read straight into them), so that the peak memory of the
// process is that of the light curve and its search.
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

// The period of the dip, at which BM_fold folds.
constexpr double kPeriod = 3.21;

struct Columns {
    orv::MArray<double, 1> t, flux, error;
};

// An array of n elements, indexed from 1, whose element i is value(i - 1).
template <class Value>
orv::MArray<double, 1> arrayOf(int n, Value value)
{
    orv::MArray<double, 1> a(n);
    for (int i = 1; i <= n; ++i)
        a(i) = value(i - 1);
    return a;
}

Columns made()
{
    const int n = 10000;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0, 90);
    std::normal_distribution<double> g(0, 0.002);
    std::vector<double> t(n);
    for (double &x : t)
        x = u(rng);
    std::sort(t.begin(), t.end());
    Columns c;
    c.t.makeReference(arrayOf(n, [&](int i) { return t[i]; }));
    c.flux.makeReference(arrayOf(n, [&](int i) {
        const double x = std::remainder(t[i] - 1.7, kPeriod);
        return (std::fabs(x) < 0.06 ? 0.995 : 1.0) + g(rng);
    }));
    c.error.makeReference(arrayOf(n, [](int) { return 0.002; }));
    return c;
}

// The file's lines counted first, then read into arrays of that size.
Columns read(const std::string &name)
{
    std::ifstream in(name);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find_first_not_of(" \t") != std::string::npos;
    in.clear();
    in.seekg(0);
    Columns c;
    c.t.makeReference(orv::MArray<double, 1>(n));
    c.flux.makeReference(orv::MArray<double, 1>(n));
    c.error.makeReference(orv::MArray<double, 1>(n));
    int rows = 0;
    while (rows < n && in >> c.t(rows + 1) >> c.flux(rows + 1) >> c.error(rows + 1))
        ++rows;
    if (n == 0 || rows != n) {
        std::cerr << "no light curve of three columns in " << name << std::endl;
        std::exit(1);
    }
    return c;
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
    Lightcurve lc(c.t, c.flux, c.error);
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

void BM_fold(benchmark::State &state, const Columns &c)
{
    Lightcurve lc(c.t, c.flux, c.error);
    for (auto _ : state)
        lc.fold(kPeriod);
    state.counters["points"] = lc.getLength();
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
    benchmark::RegisterBenchmark("BM_fold", BM_fold, columns)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
