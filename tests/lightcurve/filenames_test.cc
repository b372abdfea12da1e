#include "lightcurve/filenames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/arrays.h"
#include "lightcurve/Lightcurve.h"

using namespace test_common;

namespace {

std::vector<std::string> namesOf(const FileNames &f)
{
    std::vector<std::string> v;
    for (int i = 1; i <= f.length(); ++i)
        v.push_back(f(i));
    return v;
}

// Whether the points i and j hold one string, not two copies of it.
bool shared(const FileNames &f, int i, const FileNames &g, int j)
{
    return &f(i) == &g(j);
}

} // namespace

TEST(LightcurveFileNames, PointsOfOneNameShareItsStorageThroughEveryEdit)
{
    // Runs of a name and names that come back later, from an array of
    // another index base.
    const FileNames f(arrayOf(std::vector<std::string>{"a", "a", "b", "a", "c", "b", "b"}, 0));
    ASSERT_EQ(7, f.length());
    EXPECT_EQ((std::vector<std::string>{"a", "a", "b", "a", "c", "b", "b"}), namesOf(f));
    EXPECT_EQ(namesOf(f), valuesOf(f.array()));
    for (int i : {2, 4})
        EXPECT_TRUE(shared(f, 1, f, i)) << i;
    for (int i : {6, 7})
        EXPECT_TRUE(shared(f, 3, f, i)) << i;
    EXPECT_FALSE(shared(f, 1, f, 3));

    // Gathered, kept and without a point: the names go with their points
    // and are still the strings of f.
    const std::vector<int> source = {0, 5, 1, 7, 3, 2, 6, 4};
    const FileNames g = f.gathered(7, [&](int p) { return source[p]; });
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b", "b", "a", "b", "a"}), namesOf(g));
    const FileNames k = f.kept({1, 0, 1, 0, 1, 1, 0});
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "b"}), namesOf(k));
    const FileNames w = f.without(3);
    EXPECT_EQ((std::vector<std::string>{"a", "a", "a", "c", "b", "b"}), namesOf(w));
    EXPECT_TRUE(shared(g, 1, f, 5) && shared(k, 4, f, 3) && shared(w, 3, f, 1));
    EXPECT_EQ(7, f.length()) << "an edit makes new names";

    // One name for all: one string, also after the edits.
    const FileNames one(4, "no file information");
    EXPECT_EQ(std::vector<std::string>(4, "no file information"), namesOf(one));
    const FileNames fewer = one.without(1).kept({1, 0, 1});
    EXPECT_EQ(2, fewer.length());
    EXPECT_TRUE(shared(one, 1, one, 4) && shared(fewer, 2, one, 2));
    EXPECT_EQ(0, FileNames().array().length(1));
}

TEST(LightcurveFileNames, TheGettersGiveNewArraysOfTheNames)
{
    // The names are read when the light curve is made; the arrays the
    // getters return are the light curve's names, not its storage.
    orv::MArray<std::string, 1> given = strings({"x", "y", "x"});
    Lightcurve lc(doubles({1, 2, 3}), doubles({1, 1, 1}), doubles({1, 1, 1}), given);
    given(2) = "changed";
    lc.getFilename()(1) = "changed";
    EXPECT_EQ((std::vector<std::string>{"x", "y", "x"}), valuesOf(lc.getFilename()));
    lc.fold(2, 0.0);
    lc.getPhased_Filename()(1) = "changed";
    EXPECT_EQ((std::vector<std::string>{"x", "x", "y"}), valuesOf(lc.getPhased_Filename()));
}
