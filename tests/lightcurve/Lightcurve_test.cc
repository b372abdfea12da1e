/*
 * Tests the Lightcurve class: how it is built from three to five arrays, what it fills in when
 * optional arrays are missing, and that it shares storage with the caller's arrays. They also
 * check that arrays of unequal length are refused and that the results of a box search read as
 * sentinels before any search has run. Each misuse is checked twice: by the value returned and by
 * the exact message that printed() returns for the call. Arrays are indexed from 1 throughout.
 */
#include "lightcurve/Lightcurve.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "printed.h"

using namespace test_common;

namespace {

// These are the defaults expected for a five-point curve built without optional arrays: nchi and
// boxval are all zero, and every filename is this placeholder text.
const std::vector<double> kZeros5(5, 0.0);
const std::vector<std::string> kNoFile5(5, "no file information");

} // namespace

TEST(LightcurveConstruction, ThreeArraysGiveDefaults)
{
    const Lightcurve lc(doubles({1, 2, 3, 4, 5}), doubles({10, 11, 12, 13, 14}),
                        doubles({1, 1, 1, 1, 1}));
    EXPECT_EQ(5, lc.getLength());
    EXPECT_EQ(kZeros5, valuesOf(lc.getNchi()));
    EXPECT_EQ(kZeros5, valuesOf(lc.getBoxval()));
    EXPECT_EQ(kNoFile5, valuesOf(lc.getFilename()));
    EXPECT_FALSE(lc.isWeighted());
    EXPECT_FALSE(lc.isFolded());
    EXPECT_FALSE(lc.isBoxfitted());
    // Period, tau, t0, SNR and drop all start at 0, while the count of transit points uses -1 for
    // "not known yet".
    for (double v : {lc.getPeriod(), lc.getTau(), lc.getT0(), lc.getSNR(), lc.getDrop()})
        EXPECT_EQ(0.0, v);
    EXPECT_EQ(-1, lc.getNumber_transit_points());
}

TEST(LightcurveConstruction, OptionalArraysAndTheirDefaults)
{
    const auto jd = [] { return doubles({1, 2, 3, 4, 5}); };
    // A fourth array of doubles is taken as nchi and a fourth array of strings as the filenames.
    // The element type picks the constructor, and the slot that was not given keeps its default.
    const Lightcurve withNchi(jd(), jd(), jd(), doubles({5, 4, 3, 2, 1}));
    EXPECT_EQ((std::vector<double>{5, 4, 3, 2, 1}), valuesOf(withNchi.getNchi()));
    EXPECT_EQ(kNoFile5, valuesOf(withNchi.getFilename()));

    const Lightcurve withNames(jd(), jd(), jd(), strings({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(kZeros5, valuesOf(withNames.getNchi()));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e"}),
              valuesOf(withNames.getFilename()));

    const Lightcurve withBoth(jd(), jd(), jd(), doubles({0, 1, 0, 1, 0}),
                              strings({"a", "b", "c", "d", "e"}));
    EXPECT_EQ((std::vector<double>{0, 1, 0, 1, 0}), valuesOf(withBoth.getNchi()));
    // The filename accessor counts from 1, so index 5 is the last of the five names.
    EXPECT_EQ("e", withBoth.getFilename()(5));
}

TEST(LightcurveConstruction, SharesStorageWithTheCaller)
{
    // Writes go through in both directions because the light curve and the caller share one array.
    // scale(2) turns the caller's flux(1) from 10 into 20.
    orv::MArray<double, 1> flux = doubles({10, 11, 12});
    Lightcurve lc(doubles({1, 2, 3}), flux, doubles({1, 1, 1}));
    flux(2) = 99;
    EXPECT_EQ(99, lc.getFlux()(2));
    lc.getFlux()(3) = -5;
    EXPECT_EQ(-5, flux(3));
    lc.scale(2);
    EXPECT_EQ(20, flux(1));

    // A light curve assigned to another shares its arrays too.
    Lightcurve other(doubles({1}), doubles({1}), doubles({1}));
    // Assignment shares the arrays too, so a write through other's flux reaches the caller's flux.
    other = lc;
    EXPECT_EQ(3, other.getLength());
    other.getFlux()(1) = 7;
    EXPECT_EQ(7, flux(1));

    // Arrays of another index base are seen from 1, still shared.
    orv::MArray<double, 1> jd0 = doubles({7, 8, 9}, 0);
    // Arrays based at 0, -4 and 10 are all read from index 1. Element 3 of the light curve is
    // therefore jd0(2), the third element of an array based at 0.
    Lightcurve based(jd0, doubles({1, 2, 3}, -4), doubles({1, 1, 1}, 10));
    EXPECT_EQ(7, based.getJD()(1));
    EXPECT_EQ(3, based.getFlux()(3));
    based.getJD()(3) = 42;
    EXPECT_EQ(42, jd0(2));
}

TEST(LightcurveConstruction, UnequalLengthsAreRefusedAndLeaveNoData)
{
    const auto five = [] { return doubles({1, 2, 3, 4, 5}); };
    // Each maker has exactly one array of the wrong length: the error array, the JD array, the
    // optional nchi, the filenames, or the filenames in the five-array form.
    const std::function<Lightcurve()> refused[] = {
        [&] {
            return Lightcurve(five(), five(), doubles({1, 2, 3, 4}));
        },
        [&] {
            return Lightcurve(doubles({1, 2, 3, 4}), five(), five());
        },
        [&] { return Lightcurve(five(), five(), five(), doubles({1})); },
        [&] { return Lightcurve(five(), five(), five(), strings({"a"})); },
        [&] {
            return Lightcurve(five(), five(), five(), five(), strings({"a", "b"}));
        },
    };
    for (const auto &make : refused) {
        // lc starts default-built, and a refused construction assigned to it leaves it with zero
        // points.
        Lightcurve lc;
        EXPECT_EQ("vectors have different lengths!\n", printed([&] { lc = make(); }));
        EXPECT_EQ(0, lc.getLength());
        EXPECT_EQ(0, lc.getFlux().elementCount());
        // Nothing reaches outside the empty arrays.
        EXPECT_EQ("lightcurve contains no data points!\n", printed([&] { lc.scale(2); }));
        // The message gives the valid range as (1,length), which is empty when the length is 0.
        // The call stops at the check instead of indexing.
        EXPECT_EQ("error: number(1) out of range (1,0)!\n", printed([&] { lc.manipulate(1, 1); }));
        EXPECT_EQ("error: number(1) out of range (1,0)!\n", printed([&] { lc.remove_point(1); }));
        EXPECT_EQ("", printed([&] {
                      lc.convert2mag(0);
                      lc.convert2flux();
                  }));
    }
}

TEST(LightcurveAccessors, BoxResultsAndCountsBeforeAnySearch)
{
    const Lightcurve lc(doubles({1, 2}), doubles({1, 1}), doubles({1, 1}));
    struct Case {
        std::function<double()> call;
        double value;
        const char *message;
    };
    // Before any box search, these getters print a message and return a sentinel. The per-lap ones
    // return -1, and those that take an index name themselves and the index asked for. Both
    // transit counts give 0, the in-transit box count gives -1, and getNumber_transit_points alone
    // prints nothing.
    const Case cases[] = {
        {[&] { return lc.getDrop_box(1); }, -1.0, "no boxed-lightcurve available!\n"},
        {[&] { return lc.getT0_box(1); }, -1.0, "no boxed-lightcurve available!\n"},
        {[&] { return lc.getTau_box(1); }, -1.0, "no boxed-lightcurve available!\n"},
        {[&] { return lc.getSDE(1); }, -1.0,
         "error: getSDE: i = 1 numbers no element: there are none!\n"},
        {[&] { return lc.getPeriod_box(11); }, -1.0,
         "error: getPeriod_box: i = 11 numbers no element: there are none!\n"},
        {[&] { return lc.getPoints_per_transit(1); }, -1,
         "error: getPoints_per_transit: i = 1 numbers no element: there are none!\n"},
        {[&] { return lc.getNumber_transits(); }, 0, "number of transits not available!\n"},
        {[&] { return lc.getNumber_box(); }, 0, "number of transits not available!\n"},
        {[&] { return lc.getNumber_transit_box(); }, -1,
         "number of points in-transit not available!\n"},
        {[&] { return lc.getNumber_transit_points(); }, -1, ""},
    };
    for (const Case &c : cases) {
        double value = 0;
        EXPECT_EQ(c.message, printed([&] { value = c.call(); }));
        EXPECT_EQ(c.value, value) << c.message;
    }
    // The whole-array forms of these getters give empty arrays rather than a message.
    EXPECT_EQ(0, lc.getSDE().elementCount());
    EXPECT_EQ(0, lc.getPoints_per_transit().elementCount());
}
