/*
 * Checks the sorting helpers against plain references: the in-place sorts against std::sort, sort1
 * against a textbook exchange sort, median and rms against direct formulas, and integ against
 * worked trapezoid sums. Seeded std::mt19937 generators make every random input repeatable. Arrays
 * are built and read back through arrayOf, doubles and valuesOf, often with first indices other
 * than 1 or with strided views, so index bases are tested too. Refusals are checked by capturing
 * what is printed to stdout and then checking that the arguments are left unchanged.
 */
#include "lightcurve/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/arrays.h"

using namespace test_common;

namespace {

// Used both to plant NaN keys and to mark cases whose expected rms is NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The textbook exchange sort that sorted copies, medians and scatters were
// defined by: every position against every later one.
std::vector<double> exchangeSorted(std::vector<double> v)
{
    // The bound i + 1 < size avoids size() - 1 wrapping round on an empty vector. A comparison
    // with a NaN is always false, so NaNs never move. The other values are sorted into the slots
    // the NaNs leave free.
    for (std::size_t i = 0; i + 1 < v.size(); ++i)
        for (std::size_t j = i + 1; j < v.size(); ++j)
            if (v[i] > v[j])
                std::swap(v[i], v[j]);
    return v;
}

// Random values with many ties, and NaNs when asked.
std::vector<double> tiedValues(std::mt19937 &rng, int n, bool withNaN)
{
    // Levels 0..9 give values -1, -0.5, ..., 3.5, so ties are frequent. The coin draws 0..7, so
    // about one entry in eight is NaN when withNaN is set.
    std::uniform_int_distribution<int> level(0, 9);
    std::uniform_int_distribution<int> coin(0, 7);
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(withNaN && coin(rng) == 0 ? kNaN : 0.5 * level(rng) - 1);
    return v;
}

// NaN never equals NaN, so a NaN entry is matched with isnan rather than EXPECT_EQ.
void expectSameValues(const std::vector<double> &want, const std::vector<double> &got)
{
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
        else
            EXPECT_EQ(want[i], got[i]) << "at " << i;
    }
}

using SortOne = void (*)(orv::MArray<double, 1>);
using SortFour = void (*)(orv::MArray<double, 1>, orv::MArray<double, 1>, orv::MArray<double, 1>,
                          orv::MArray<double, 1>);

// hpsort4 is overloaded for one and four arrays, so each sort family fills both slots of the
// table.
struct InPlaceSort {
    const char *name;
    SortOne one;
    SortFour four;
};

const InPlaceSort kSorts[] = {{"hpsort4", hpsort4, hpsort4}, {"quicksort", quicksort, quicksort4}};

} // namespace

// Sizes 0 and 1 cover the degenerate cases; the inputs are random, sorted, reversed and heavily
// tied.
TEST(InPlaceSorts, AgreeWithStdSortOnAssortedInputs)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1e3, 1e3);
    for (const InPlaceSort &sort : kSorts)
        for (int n : {0, 1, 2, 3, 7, 8, 9, 50, 1000, 100000}) {
            std::vector<std::vector<double>> inputs(4);
            for (int i = 0; i < n; ++i) {
                inputs[0].push_back(uniform(rng));
                inputs[1].push_back(i);              // sorted
                inputs[2].push_back(n - i);          // reversed
                // 7919 % 5 is 4, so i*7919 % 5 walks through 0, 4, 3, 2, 1 and repeats: only five
                // distinct values.
                inputs[3].push_back((i * 7919) % 5); // few distinct values
            }
            for (const std::vector<double> &input : inputs) {
                orv::MArray<double, 1> a = arrayOf(input);
                sort.one(a);
                std::vector<double> want = input;
                std::sort(want.begin(), want.end());
                EXPECT_EQ(want, valuesOf(a)) << sort.name << " n=" << n;
            }
        }
}

// First a three-row example, then 20000 tied rows. There b2 = i identifies the row, c2 = 2*b2 and
// d2 = 10*key, so any companion separated from its key breaks an equality.
TEST(InPlaceSorts, CompanionsFollowTheirKeys)
{
    for (const InPlaceSort &sort : kSorts) {
        orv::MArray<double, 1> key = doubles({3, 1, 2}), c = doubles({30, 10, 20});
        orv::MArray<double, 1> b = doubles({-3, -1, -2}), d = doubles({9, 1, 4});
        sort.four(key, b, c, d);
        EXPECT_EQ((std::vector<double>{1, 2, 3}), valuesOf(key)) << sort.name;
        EXPECT_EQ((std::vector<double>{-1, -2, -3}), valuesOf(b)) << sort.name;
        EXPECT_EQ((std::vector<double>{10, 20, 30}), valuesOf(c)) << sort.name;
        EXPECT_EQ((std::vector<double>{1, 4, 9}), valuesOf(d)) << sort.name;

        // Large, with ties: every row (key, companions) survives intact.
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> level(0, 99);
        const int n = 20000;
        orv::MArray<double, 1> k2(n), b2(n), c2(n), d2(n);
        std::vector<std::vector<double>> rows;
        for (int i = 1; i <= n; ++i) {
            k2(i) = level(rng);
            b2(i) = i;
            c2(i) = 2 * i;
            d2(i) = k2(i) * 10;
            // Equal keys may come out in any order, so the sets of (key, b) rows are compared
            // after sorting both with std::sort.
            rows.push_back({k2(i), b2(i)});
        }
        sort.four(k2, b2, c2, d2);
        std::vector<std::vector<double>> after;
        for (int i = 1; i <= n; ++i) {
            // ASSERT ends the test at the first bad row instead of reporting thousands.
            if (i > 1) {
                ASSERT_LE(k2(i - 1), k2(i)) << sort.name;
            }
            ASSERT_EQ(2 * b2(i), c2(i)) << sort.name;
            ASSERT_EQ(k2(i) * 10, d2(i)) << sort.name;
            after.push_back({k2(i), b2(i)});
        }
        std::sort(rows.begin(), rows.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(rows, after) << sort.name;
    }
}

TEST(InPlaceSorts, OtherBasesStridesAndShortCompanions)
{
    for (const InPlaceSort &sort : kSorts) {
        // First index -2: the sorts must not assume a base of 1.
        orv::MArray<double, 1> based = doubles({5, 4, 3, 2, 1}, -2);
        sort.one(based);
        EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5}), valuesOf(based)) << sort.name;

        // Every other element of a longer array: the others stay untouched.
        orv::MArray<double, 1> all =
            doubles({9, 0, 8, 0, 7, 0, 6, 0, 5, 0, 4, 0, 3, 0, 2, 0, 1, 0});
        // Range(1, 17, 2) is a view of the nine odd-indexed elements 9, 8, ..., 1. Sorting the
        // view writes through to all, and the zeros in between must stay put.
        sort.one(all(orv::Range(1, 17, 2)));
        EXPECT_EQ((std::vector<double>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0}),
                  valuesOf(all))
            << sort.name;

        // The companion shorter has 2 elements against a key of 3, so the call is refused before
        // anything moves; ok is passed twice.
        orv::MArray<double, 1> key = doubles({3, 2, 1}), ok = doubles({3, 2, 1}),
                               shorter = doubles({1, 2});
        testing::internal::CaptureStdout();
        sort.four(key, ok, shorter, ok);
        EXPECT_EQ("error: companion arrays shorter than the key array!\n",
                  testing::internal::GetCapturedStdout());
        EXPECT_EQ((std::vector<double>{3, 2, 1}), valuesOf(key)) << "refused, unchanged";
    }
}

// NaNs have no place in an order; the sorts must still stay inside the array
// (the sanitizer build watches) and order every value when there is none.
TEST(InPlaceSorts, NaNKeysStayInsideTheArray)
{
    // Sizes run 1..60, and every fifth round is all NaN. The four-array form gets c twice as
    // aliased companions. Only NaN counts are compared, since NaNs have no defined place.
    std::mt19937 rng(3);
    for (const InPlaceSort &sort : kSorts)
        for (int round = 0; round < 200; ++round) {
            std::vector<double> v = tiedValues(rng, 1 + round % 60, true);
            if (round % 5 == 0)
                v.assign(v.size(), kNaN);
            orv::MArray<double, 1> a = arrayOf(v), b = arrayOf(v), c = arrayOf(v), d = arrayOf(v);
            sort.one(a);
            sort.four(b, c, c, d);
            const auto nans = [](const std::vector<double> &x) {
                return std::count_if(x.begin(), x.end(), [](double y) { return std::isnan(y); });
            };
            EXPECT_EQ(nans(v), nans(valuesOf(a))) << sort.name;
            EXPECT_EQ(nans(v), nans(valuesOf(b))) << sort.name;
        }
}

TEST(Sort1, SameAsTheExchangeSortAndLeavesItsArgument)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        // round % 3 - 1 cycles the base through -1, 0 and 1. sort1 must return a copy with that
        // base, sorted exactly as the exchange sort would sort it, NaN slots included.
        const std::vector<double> v = tiedValues(rng, round % 40, round % 2 == 1);
        const orv::MArray<double, 1> a = arrayOf(v, round % 3 - 1);
        const orv::MArray<double, 1> sorted = sort1(a);
        EXPECT_EQ(a.firstIndex(1), sorted.firstIndex(1));
        expectSameValues(exchangeSorted(v), valuesOf(sorted));
        expectSameValues(v, valuesOf(a));
    }
}

TEST(MedianAndRms, WorkedValues)
{
    struct Case {
        std::vector<double> values;
        double median, rms;
    };
    // rms is the root of the squared deviations from the median over n - 1. For {4, 1, 3, 2}: the
    // median is 2.5, the squares are 2.25 + 0.25 + 0.25 + 2.25 = 5, and the rms is sqrt(5/3). A
    // single value divides by 0 and gives NaN.
    const Case cases[] = {
        {{3, 1, 2}, 2, 1},    {{4, 1, 3, 2}, 2.5, std::sqrt(5.0 / 3)},
        {{1, 3, 5}, 3, 2},    {{7}, 7, kNaN},
        {{2, 2, 2, 2}, 2, 0},
    };
    for (const Case &c : cases) {
        const orv::MArray<double, 1> a = arrayOf(c.values);
        EXPECT_EQ(c.median, median(a));
        if (std::isnan(c.rms))
            EXPECT_TRUE(std::isnan(rms(a)));
        else
            EXPECT_DOUBLE_EQ(c.rms, rms(a));
        EXPECT_EQ(c.values, valuesOf(a)) << "the argument keeps its order";
    }
    EXPECT_TRUE(std::isnan(median(orv::MArray<double, 1>())));
    EXPECT_TRUE(std::isnan(rms(orv::MArray<double, 1>())));
}

TEST(MedianAndRms, DirectComputationOnRandomDataWithTies)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 400; ++round) {
        const std::vector<double> v = tiedValues(rng, 1 + round % 101, round % 4 == 3);
        const std::vector<double> s = exchangeSorted(v);
        const std::size_t n = v.size();
        // The exchange sort keeps NaNs in their slots, so m is NaN only when a middle slot holds
        // one. Otherwise median must still equal m, and rms must be NaN because its sum includes
        // the NaN.
        const double m = n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) * 0.5;
        // A strided view with another base must give the same.
        orv::MArray<double, 1> spread(orv::Range(0, 2 * static_cast<int>(n) - 1));
        for (std::size_t i = 0; i < n; ++i)
            spread(2 * static_cast<int>(i)) = v[i];
        const orv::MArray<double, 1> view = spread(orv::Range(0, 2 * static_cast<int>(n) - 2, 2));
        for (const orv::MArray<double, 1> &a : {arrayOf(v), view}) {
            const double got = median(a);
            if (std::isnan(m)) {
                EXPECT_TRUE(std::isnan(got));
                continue;
            }
            EXPECT_EQ(m, got);
            // With fewer than two values, n - 1 leaves no divisor for the rms.
            if (n < 2)
                continue;
            double sum = 0;
            for (double x : v)
                sum += (x - m) * (x - m);
            const double want = std::sqrt(sum / (n - 1));
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(rms(a)));
            else
                EXPECT_DOUBLE_EQ(want, rms(a));
        }
    }
}

TEST(Integ, TrapezoidalSums)
{
    // The first argument is the integrand and the second the abscissa: (2+4)/2·1 + (4+6)/2·1 = 8.
    // The expected 5 for abscissae {3, 4, 3} matches the points taken in abscissa order, (5+9)/2·0
    // + (9+1)/2·1. The given order would give -2.
    EXPECT_EQ(2, integ(doubles({1, 1}), doubles({0, 2})));
    EXPECT_EQ(8, integ(doubles({2, 4, 6}), doubles({0, 1, 2})));
    EXPECT_EQ(5, integ(doubles({5, 1, 9}), doubles({3, 4, 3})));
    EXPECT_EQ(0, integ(orv::MArray<double, 1>(), orv::MArray<double, 1>()));
    // x^2 on [0, 1] by 1000 trapezoids: 1/3 + h^2/6.
    const int n = 1001;
    // f has base 1 and x base 0, so f(i + 1) pairs with x(i). For x² the trapezoid error is h²/6
    // with h = 0.001.
    orv::MArray<double, 1> f(n), x(orv::Range(0, n - 1));
    for (int i = 0; i < n; ++i) {
        x(i) = i / 1000.0;
        f(i + 1) = x(i) * x(i);
    }
    EXPECT_NEAR(1.0 / 3 + 1e-6 / 6, integ(f, x), 1e-12);

    testing::internal::CaptureStdout();
    // Two abscissae for three values: the message is printed and NaN is returned.
    const double refused = integ(doubles({1, 2, 3}), doubles({0, 1}));
    EXPECT_EQ("error: integ needs an abscissa for every integrand value!\n",
              testing::internal::GetCapturedStdout());
    EXPECT_TRUE(std::isnan(refused));
}

// The places count from the key's first index, whatever it is; an n beyond
// the key is refused rather than read past it.
TEST(SortingSources, PlacesFromTheFirstIndex)
{
    // In {3, 1, 2} the smallest value sits at place 2, then place 3, then place 1. With n = 3 the
    // trailing -5 of the base -7 key is ignored.
    const std::vector<int> order = {0, 2, 3, 1}; // element 0 unused
    EXPECT_EQ(order, sortingSources(doubles({3, 1, 2}), 3));
    EXPECT_EQ(order, sortingSources(doubles({3, 1, 2}, 0), 3));
    EXPECT_EQ(order, sortingSources(doubles({3, 1, 2, -5}, -7), 3));
    testing::internal::CaptureStdout();
    // A refusal returns just the unused element 0.
    EXPECT_EQ(std::vector<int>{0}, sortingSources(doubles({3, 1, 2}), 4));
    EXPECT_EQ("error: sortingSources: n = 4 must lie within 0..3!\n",
              testing::internal::GetCapturedStdout());
}

TEST(IntVector, ValidFromLowToHighPlusOneSpare)
{
    // intvector(nl, nh) is valid from nl through nh + 1, hence the write to v[51]. With nh = nl -
    // 1 only the spare element exists.
    int *v = intvector(1, 50);
    ASSERT_NE(nullptr, v);
    for (long i = 1; i <= 51; ++i)
        v[i] = static_cast<int>(i);
    EXPECT_EQ(51, v[51]);
    free_intvector(v, 1, 50);

    int *empty = intvector(3, 2);
    ASSERT_NE(nullptr, empty);
    empty[3] = 1; // the spare
    free_intvector(empty, 3, 2);

    // Refused: a negative nl, nh below nl - 1, and sizes too large to allocate, each reported as
    // an allocation failure.
    const struct {
        long nl, nh;
        const char *message;
    } refused[] = {{-1, 5, "error: intvector: nl = -1 must be 0 or more!\n"},
                   {5, 2, "error: intvector: nh = 2 must be 4 or more!\n"},
                   {0, LONG_MAX, "allocation failure in intvector()\n"},
                   // 4 TB: beyond the memory of the machine, not tried.
                   {0, 1000000000000L, "allocation failure in intvector()\n"}};
    for (const auto &r : refused) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(nullptr, intvector(r.nl, r.nh));
        EXPECT_EQ(r.message, testing::internal::GetCapturedStdout());
    }
    // Freeing a null pointer with any bounds must be accepted.
    free_intvector(nullptr, 1, 2);
}
