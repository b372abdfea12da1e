// Heap allocations of the light curve's operations on many points, counted
// by the global allocation functions of bench/lightcurve/counting_new.cc,
// which only an executable of its own may have: an operation makes its work
// arrays once per call, and file names are kept once per distinct name, so
// what it allocates does not grow with the points.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "common/scratch.h"
#include "lightcurve/Lightcurve.h"
#include "orv/fits/ascio.h"
#include "util/threads.h"

// Heap allocations of the process so far, and the largest block allowed
// (counting_new.cc).
extern std::atomic<long> allocations;
extern std::atomic<std::size_t> largestBlock;

namespace {

// A light curve of n points in random order over 60 days, with a dip every
// 2.3 days; names of two files when asked for.
Lightcurve made(int n, bool named)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 60);
    std::normal_distribution<double> g(0, 0.002);
    std::vector<double> t(n), f(n), e(n, 0.002);
    std::vector<std::string> names(n);
    for (int i = 0; i < n; ++i) {
        t[i] = u(rng);
        f[i] = (std::fabs(std::remainder(t[i], 2.3)) < 0.05 ? 0.995 : 1.0) + g(rng);
        names[i] = i < n / 2 ? "first night" : "second night";
    }
    using test_common::arrayOf;
    if (named)
        return Lightcurve(arrayOf(t), arrayOf(f), arrayOf(e), arrayOf(names));
    return Lightcurve(arrayOf(t), arrayOf(f), arrayOf(e));
}

// The heap allocations of op on a fresh light curve of n points.
long allocationsOf(int n, bool named, const std::function<void(Lightcurve &)> &op)
{
    Lightcurve lc = made(n, named);
    const long before = allocations;
    op(lc);
    return allocations - before;
}

} // namespace

TEST(LightcurveAllocations, OperationsAllocateNoMoreForMorePoints)
{
    // Three threads, whatever the machine: the threads allocate too.
    util::setThreads(3);
    struct Case {
        const char *name;
        bool named;
        std::function<void(Lightcurve &)> op;
    };
    const Case cases[] = {
        {"fold", false, [](Lightcurve &lc) { lc.fold(2.3); }},
        {"fold again", false,
         [](Lightcurve &lc) {
             lc.fold(2.3);
             lc.fold_quick(1.7, 0.5);
         }},
        {"fold of named points", true, [](Lightcurve &lc) { lc.fold(2.3); }},
        {"binned search", false, [](Lightcurve &lc) { lc.boxfitting(40, 1.5, 5, 0.01, 0.1, 100); }},
        {"binned search of named points", true,
         [](Lightcurve &lc) { lc.boxfitting(40, 1.5, 5, 0.01, 0.1, 100); }},
        {"sort, clip, cut, remove", true,
         [](Lightcurve &lc) {
             lc.sort();
             lc.clipping(2);
             lc.maskTransit(2.3, 0, 0.05);
             lc.remove_point(3);
         }},
    };
    for (const Case &c : cases) {
        const long few = allocationsOf(2000, c.named, c.op);
        const long many = allocationsOf(200000, c.named, c.op);
        EXPECT_EQ(few, many) << c.name;
    }
    util::setThreads(0);
}

TEST(LightcurveAllocations, ReadingWithoutFileNamesAllocatesNoMoreForMorePoints)
{
    // Without a file-name column every point has the one name "no file
    // information", made once, not once a point: what the light curve
    // allocates beyond reading its three columns does not grow with them.
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("points.txt");
    const auto beyondColumns = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += std::to_string(i) + " 1 0.01\n";
        test_common::spit(file, text);
        long before = allocations;
        {
            orv::AscFile table(file, 0, "#");
            for (int c = 1; c <= 3; ++c)
                table.readWholeDoubleColumn(c);
        }
        const long columns = allocations - before;
        Lightcurve lc;
        before = allocations;
        lc.read(file, false, 0, 0, 0);
        return allocations - before - columns;
    };
    EXPECT_EQ(beyondColumns(2000), beyondColumns(200000));
}

TEST(LightcurveAllocations, ASearchWithNothingToSearchTakesNoWorkSpaceOfThreads)
{
    // Fluxes all equal have no dip: the search only leaves its fold, on
    // one thread however many there are.
    const auto allocationsOfSearch = [](int threads) {
        util::setThreads(threads);
        std::vector<double> t, f(500, 1.0), e(500, 0.01);
        for (int i = 0; i < 500; ++i)
            t.push_back(0.1 * i);
        using test_common::arrayOf;
        Lightcurve lc(arrayOf(t), arrayOf(f), arrayOf(e));
        testing::internal::CaptureStdout(); // says that no box qualified
        const long before = allocations;
        lc.boxfitting(40, 1.5, 5, 0.01, 0.1, 100);
        const long made = allocations - before;
        testing::internal::GetCapturedStdout();
        util::setThreads(0);
        return made;
    };
    EXPECT_EQ(allocationsOfSearch(1), allocationsOfSearch(4));
}

TEST(LightcurveAllocations, AFileLongerThanTheMemoryHoldsIsRefusedAndTheLightCurveStays)
{
    // A column that the memory does not hold ended the process; now the
    // read fails as any read of a bad file does, naming the file.
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("long.txt");
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(i) + " 1 0.01\n";
    test_common::spit(file, text);
    using test_common::doubles;
    Lightcurve lc(doubles({1, 2}), doubles({3, 4}), doubles({0.1, 0.1}));
    std::string message;
    largestBlock = 400000; // the column takes 800,000 bytes
    try {
        lc.read(file, false, 0, 0, 0);
    } catch (const orv::IOException &e) {
        message = e.what();
    }
    largestBlock = 0;
    EXPECT_EQ("Not enough memory to read file " + file + "!", message);
    EXPECT_EQ(2, lc.getLength());
    EXPECT_EQ(3, lc.getFlux()(1));
}
