/*
 * Tests the Lightcurve's FITS binary-table writers, along with its text writers where they share a
 * failure case. Each written table is read back with readTable, checked column by column for name,
 * form, type, unit and value, and passed through fitsverify. Other tests check four things:
 * writers refuse a light curve that lacks the needed data, a destination that cannot be opened or
 * written throws and leaves the earlier file and the curve's state as they were, a symbolic link
 * stays a link to a target replaced whole with its mode, and a second write to one name gives one
 * table. slurpWritten and foldState take snapshots before and after a failing call so the two can
 * be compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/arrays.h"
#include "common/fits.h"
#include "fitstable.h"
#include "lightcurve/Lightcurve.h"
#include "orv/fits/fits_exception.h"
#include "planet.h"
#include "printed.h"
#include "written.h"

using namespace test_common;

namespace {

// The values as a float column holds them.
std::vector<double> asFloats(const orv::MArray<double, 1> &a, int n)
{
    std::vector<double> v;
    for (int i = 1; i <= n; ++i)
        v.push_back(static_cast<float>(a(i)));
    return v;
}

// The table in file has these columns, "JD" as double and the others as
// float, all with unit "none", and passes fitsverify.
void expectTable(const std::string &file, const std::vector<std::string> &names,
                 const std::vector<std::vector<double>> &values)
{
    const FitsTable t = readTable(file);
    // ASSERT ends the helper on a read failure, so the fields below are never compared from a
    // table that was not read.
    ASSERT_EQ(0, t.status);
    // Two HDUs means the primary HDU plus a single binary table, with no table left over from an
    // earlier write.
    EXPECT_EQ(2, t.hdus);
    EXPECT_EQ("TABLE_BINARY", t.extname);
    // The row count comes from the first column's values, so values must hold at least one column.
    EXPECT_EQ(static_cast<long>(values.at(0).size()), t.rows);
    EXPECT_EQ(names, t.names);
    // Bounding the loop by both sizes keeps a name mismatch, already reported above, from indexing
    // past either vector.
    for (std::size_t c = 0; c < t.names.size() && c < names.size(); ++c) {
        const bool jd = names[c] == "JD";
        // In FITS TFORM codes, "D" is a 64-bit double and "E" a 32-bit float; only a column named
        // "JD" is expected as double, so "phase" is float.
        EXPECT_EQ(jd ? "D" : "E", t.forms[c]) << names[c];
        // TDOUBLE and TFLOAT are CFITSIO's type codes for the same two forms.
        EXPECT_EQ(jd ? TDOUBLE : TFLOAT, t.types[c]) << names[c];
        EXPECT_EQ("none", t.units[c]) << names[c];
        EXPECT_EQ(values.at(c), t.values[c]) << names[c];
    }
    const Verdict verdict = fitsverify(file);
    EXPECT_TRUE(verdict.flawless) << verdict.report;
}

// Noise-free box transits: the flux is the noise-free flux.
Lightcurve noiseFree()
{
    const orv::MArray<double, 1> t = transitTimes();
    Lightcurve lc;
    long seed = -1;
    lc.simulate(3, 100, 0.05, 0.01, t, arrayOf(std::vector<double>(t.length(1), 0.0)), seed);
    return lc;
}

// A pattern of death tests that matches text as it is.
std::string literally(const std::string &text)
{
    std::string pattern;
    for (char ch : text) {
        // Each regex metacharacter gets a backslash: "a.fits" becomes "a\.fits", so the dots in
        // paths and messages match only dots.
        if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos)
            pattern += '\\';
        pattern += ch;
    }
    return pattern;
}

// Everything the text writers write of lc, which shows its points, its
// fold and its search.
std::string slurpWritten(Lightcurve &lc, const test_common::ScratchDir &scratch)
{
    const std::string file = scratch.file("state.txt");
    std::string all;
    // Writers may print; the captured text is discarded so only file contents enter the snapshot.
    testing::internal::CaptureStdout();
    for (int k = 0; k < 5; ++k) {
        // Removing the file first means a writer that writes nothing yields "none" instead of the
        // previous writer's output.
        std::remove(file.c_str());
        if (k == 0)
            lc.write(file, true, true, true, true);
        else if (k == 1)
            lc.write_folded(file, true, true, true, false);
        else if (k == 2)
            lc.write_SR(file, false);
        else if (k == 3)
            lc.write_removed(file, false, false);
        else
            lc.write_nonoise(file, false, false);
        all += exists(file) ? slurp(file) : "none";
    }
    testing::internal::GetCapturedStdout();
    // Removing the file leaves the scratch folder without state.txt once the snapshot is taken.
    std::remove(file.c_str());
    return all;
}

} // namespace

TEST(FitsTables, LightCurveColumnsAsSwitched)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = three();
    const std::vector<double> jd = valuesOf(lc.getJD());
    const std::vector<double> flux = asFloats(lc.getFlux(), 3), error = asFloats(lc.getError(), 3),
                              nchi = asFloats(lc.getNchi(), 3),
                              boxval = asFloats(lc.getBoxval(), 3);
    // The cases cover all four combinations of the nchi and boxval flags; JD, flux and error are
    // present in each, and a false flag drops its column.
    const struct {
        bool nchi, boxval;
        std::vector<std::string> names;
        std::vector<std::vector<double>> values;
    } cases[] = {
        {true, true, {"JD", "flux", "error", "nchi", "boxval"}, {jd, flux, error, nchi, boxval}},
        {false, true, {"JD", "flux", "error", "boxval"}, {jd, flux, error, boxval}},
        {true, false, {"JD", "flux", "error", "nchi"}, {jd, flux, error, nchi}},
        {false, false, {"JD", "flux", "error"}, {jd, flux, error}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.nchi) + std::to_string(c.boxval));
        const std::string file =
            scratch.file("lc" + std::to_string(c.nchi) + std::to_string(c.boxval) + ".fits");
        lc.write_binary(file, c.nchi, c.boxval, true, true);
        expectTable(file, c.names, c.values);
    }
    // The time keeps its digits, the flux only single precision.
    EXPECT_EQ(2453000.123456789, jd[0]);
    EXPECT_NE(0.9987654321, flux[1]);
}

TEST(FitsTables, FoldSpectrumNoiseFreeAndTransitFreeTables)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("t.fits");

    Lightcurve folded = three();
    // Folding with period 0.7 and epoch 2453000.2 gives the phased arrays that the folded writer
    // puts out, with phase in place of JD.
    folded.fold(0.7, 2453000.2);
    folded.write_folded_binary(file, true, true, false, false);
    expectTable(file, {"phase", "flux", "error", "nchi", "boxval"},
                {asFloats(folded.getPhase(), 3), asFloats(folded.getPhased_Flux(), 3),
                 asFloats(folded.getPhased_Error(), 3), asFloats(folded.getPhased_Nchi(), 3),
                 asFloats(folded.getPhased_Boxval(), 3)});

    Lightcurve model = noiseFree();
    const int n = model.getLength();
    // With both flags false the noise-free table holds only the JD and flux columns.
    model.write_nonoise_binary(file, false, false);
    expectTable(file, {"JD", "flux"}, {valuesOf(model.getJD()), asFloats(model.getFlux(), n)});

    // The flux without the transit is the flux before it was added.
    Lightcurve transit = flat(transitTimes(), 0.001);
    // n comes from the noise-free model, which is built on transitTimes() as the flat curve is, so
    // the lengths agree.
    orv::MArray<double, 1> before(n);
    for (int i = 1; i <= n; ++i)
        before(i) = transit.getFlux()(i) = 1 + 0.001 * (i % 7);
    // Adding the planet's transits is what makes write_removed_binary have transit-free flux to
    // write, expected back as before.
    Planet().addTo(transit);
    transit.write_removed_binary(file, false, false);
    expectTable(file, {"JD", "flux", "error"},
                {valuesOf(transit.getJD()), asFloats(before, n), asFloats(transit.getError(), n)});

    // The spectrum as the text table has it, to single precision.
    model.boxfitting(20, 2, 4, 0.02, 0.1, 0);
    const std::string text = scratch.file("sr.txt");
    model.write_SR(text, false);
    std::vector<double> frequency, sr;
    for (const std::string &line : dataRows(text)) {
        // The text table has the frequency in its first 16 characters and SR from character 17 on;
        // both are cast to float because the binary columns are float.
        frequency.push_back(static_cast<float>(std::stod(line.substr(0, 16))));
        sr.push_back(static_cast<float>(std::stod(line.substr(17))));
    }
    model.write_SR_binary(file, false);
    const FitsTable t = readTable(file);
    ASSERT_EQ(0, t.status);
    EXPECT_EQ((std::vector<std::string>{"1/p", "SR"}), t.names);
    ASSERT_EQ(20, t.rows);
    for (int i = 0; i < 20; ++i) {
        // EXPECT_FLOAT_EQ allows a few units in the last place, which covers the rounding of the
        // text's decimal digits.
        EXPECT_FLOAT_EQ(frequency[i], t.values[0][i]) << i;
        EXPECT_FLOAT_EQ(sr[i], t.values[1][i]) << i;
    }
}

TEST(FitsTables, WritingTwiceToOneNameGivesOneTable)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("twice.fits");
    Lightcurve first = three();
    // The first table has five columns; the second write must replace it, and expectTable's check
    // of two HDUs and three columns shows nothing was appended.
    first.write_binary(file, true, true, false, false);
    Lightcurve second(doubles({1, 2}), doubles({3, 4}), doubles({0.5, 0.25}));
    second.write_binary(file, false, false, false, false);
    expectTable(file, {"JD", "flux", "error"}, {{1, 2}, {3, 4}, {0.5, 0.25}});
}

TEST(FitsTables, WritersRefuseWhatIsMissingAndWriteNoFile)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("out.fits");
    // A default-constructed curve has no points, which is the first thing checked.
    Lightcurve none;
    // This curve has points but was never folded, searched, simulated noise-free or cleared of
    // transits.
    Lightcurve plain = three();
    // Each call is paired with the exact line it prints; the file name goes to the helper as well.
    expectRefusals(
        {
            {[&] { none.write_binary(file, true, true, false, false); },
             "lightcurve contains no data points\n"},
            {[&] { plain.write_folded_binary(file, true, true, false, false); },
             "lightcurve has not been folded, yet!\n"},
            {[&] { plain.write_SR_binary(file, false); }, "no SR-spectrum available!\n"},
            {[&] { plain.write_nonoise_binary(file, false, false); },
             "error: nonoise lightcurve not available!\n"},
            {[&] { plain.write_removed_binary(file, false, false); },
             "error: transits have not yet been removed!\n"},
        },
        file);
}

// What a call throws as orv::FitsException, "" when nothing; nothing is
// printed.
std::string fitsFailure(const std::function<void()> &call)
{
    std::string message;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        call();
    } catch (const orv::FitsException &e) {
        message = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Writers that throw must print nothing to either stream; exceptions of other types are not
    // caught here.
    EXPECT_EQ("", out + testing::internal::GetCapturedStderr());
    return message;
}

TEST(FitsTablesDeathTest, WhatCannotBeReplacedThrowsAndStays)
{
    test_common::ScratchDir scratch;
    const std::string folder = scratch.file("out.fits"), kept = scratch.file("x.fits"),
                      locked = scratch.file("locked.fits"), lockedText = scratch.file("locked.txt");
    // A folder under a ".fits" name puts a directory where the writer expects a file.
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    spit(kept, "kept");
    for (const std::string &file : {locked, lockedText}) {
        spit(file, "kept");
        // Mode 0444 makes the two files read-only.
        ASSERT_EQ(0, chmod(file.c_str(), 0444));
    }
    Lightcurve lc = three();
    // The snapshot is taken before any failing write, to be compared after them all.
    const std::string before = slurpWritten(lc, scratch);
    // A device is never replaced either.
    for (const std::string &name :
         {folder, kept + "[1]", kept + "(template.fits)", std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("FitsException: cannot open file " + name + " for writing",
                  fitsFailure([&] { lc.write_binary(name, true, true, false, false); }));
    }
    EXPECT_EQ(before, slurpWritten(lc, scratch));
    // Root may write any file: the write-protected files are tried by an
    // unprivileged user who owns them and their folder (where a new file
    // could be renamed over them), in a process of its own (which cannot
    // become root again). The text table keeps them as well.
    const passwd *nobody = getpwnam("nobody");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_NE(nullptr, nobody);
        ASSERT_EQ(0, chown(scratch.path().c_str(), nobody->pw_uid, nobody->pw_gid));
        for (const std::string &file : {locked, lockedText})
            ASSERT_EQ(0, chown(file.c_str(), nobody->pw_uid, nobody->pw_gid));
    }
    // The child drops supplementary groups, then the gid, then the uid, because once the uid is
    // unprivileged the other two calls would fail; exit 1 means the drop failed and exit 2 that a
    // write did not throw.
    EXPECT_EXIT(
        {
            if (root && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                         setuid(nobody->pw_uid) != 0))
                std::exit(1);
            int refused = 0;
            try {
                lc.write_binary(locked, true, true, false, false);
            } catch (const orv::FitsException &e) {
                // FitsException's text already begins "FitsException: ", as the expected pattern
                // shows, while IOException's text is given that prefix below.
                std::cerr << e.what() << '\n';
                ++refused;
            }
            try {
                lc.write(lockedText, true, true, true, true);
            } catch (const orv::IOException &e) {
                std::cerr << "IOException: " << e.what();
                ++refused;
            }
            std::exit(refused == 2 ? 0 : 2);
        },
        testing::ExitedWithCode(0),
        "^" + literally("FitsException: cannot open file " + locked + " for writing\n") +
            literally("IOException: cannot open file " + lockedText + " for writing") + "$");
    struct stat st;
    // The refused targets are still a directory, a character device and the original contents.
    EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
    EXPECT_EQ("kept", slurp(kept));
    EXPECT_EQ("kept", slurp(locked));
    EXPECT_EQ("kept", slurp(lockedText));
}

namespace {

// A searched light curve every file of which outgrows three FITS blocks:
// 2000 points, 2000 trial frequencies.
Lightcurve large()
{
    std::vector<double> t;
    for (int i = 0; i < 2000; ++i)
        t.push_back(0.02 * i);
    Lightcurve lc;
    long seed = -4;
    lc.simulate(3, 1.2, 0.05, 0.01, arrayOf(t), 0.001, seed);
    // 2000 trial frequencies, so the spectrum table is as long as the light-curve tables.
    lc.boxfitting(2000, 2, 4, 0.02, 0.1, 0);
    return lc;
}

// A writer of a file of the name given, and the exception it throws.
struct Writer {
    const char *name;
    std::function<void(const std::string &)> write;
    const char *exception;
};

} // namespace

TEST(Writers, AWriteThatFailsHalfWayThrowsAndLeavesTheEarlierFile)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = large();
    const char *text = "IOException: ", *fits = "FitsException: ";
    const Writer writers[] = {
        {"lc.txt", [&](const std::string &f) { lc.write(f, true, true, true, true); }, text},
        {"lc.txt", [&](const std::string &f) { lc.write_nonoise(f, false, false); }, text},
        {"lc.txt", [&](const std::string &f) { lc.write_removed(f, true, false); }, text},
        {"lc.txt", [&](const std::string &f) { lc.write_SR(f, false); }, text},
        {"lc.txt", [&](const std::string &f) { lc.write_folded(f, true, true, true, false); },
         text},
        // The boxed writers fold at the peak before they write: the fold
        // is taken back.
        {"lc.txt",
         [&](const std::string &f) { lc.write_boxed(f, 1, false, true, true, true, 0, true); },
         text},
        {"lc.txt",
         [&](const std::string &f) { lc.write_boxed(f, 1, true, true, true, true, 500, false); },
         text},
        {"lc.fits", [&](const std::string &f) { lc.write_binary(f, true, true, false, false); },
         fits},
        {"lc.fits.gz", [&](const std::string &f) { lc.write_binary(f, true, true, false, false); },
         fits},
        {"lc.fits",
         [&](const std::string &f) { lc.write_folded_binary(f, true, true, false, false); }, fits},
        {"lc.fits", [&](const std::string &f) { lc.write_SR_binary(f, false); }, fits},
        {"lc.fits", [&](const std::string &f) { lc.write_nonoise_binary(f, false, false); }, fits},
        {"lc.fits", [&](const std::string &f) { lc.write_removed_binary(f, false, false); }, fits},
        {"lc.fits",
         [&](const std::string &f) {
             lc.write_boxed_binary(f, 1, false, true, true, true, 0, false);
         },
         fits},
    };
    std::string earlier;
    // The earlier file is about 35000 bytes, several times the limit, so it survives only if it is
    // never truncated in place.
    for (int i = 0; i < 2000; ++i)
        earlier += "earlier line " + std::to_string(i) + "\n";
    const std::string before = foldState(lc);
    for (const Writer &w : writers) {
        const std::string file = scratch.file(w.name);
        SCOPED_TRACE(file);
        spit(file, earlier);
        // The limit passed is three 2880-byte FITS blocks, 8640 bytes; the call gives back the
        // thrown text and the fold state after the write.
        const auto [thrown, after] = underSizeLimit(
            3 * 2880, [&] { w.write(file); }, [&] { return foldState(lc); });
        // "cannot write" is expected here, against "cannot open" elsewhere: the file opens, and
        // the write fails once it passes the limit.
        EXPECT_EQ(std::string(w.exception) + "cannot write file " + file, thrown);
        EXPECT_EQ(before, after);
        EXPECT_EQ(earlier, slurp(file));
        // No part of the new file is left.
        EXPECT_EQ(std::vector<std::string>{w.name}, namesIn(scratch.path()));
        // The next writer of the same name starts from nothing.
        std::remove(file.c_str());
    }
}

TEST(Writers, ALinkStaysALinkAndTheFileItLeadsToIsReplacedWhole)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = three();
    const Writer writers[] = {
        {"lc.txt", [&](const std::string &f) { lc.write(f, true, true, true, true); }, ""},
        {"lc.fits", [&](const std::string &f) { lc.write_binary(f, true, true, false, false); },
         ""},
        {"lc.fits.gz", [&](const std::string &f) { lc.write_binary(f, true, true, false, false); },
         ""},
    };
    for (const Writer &w : writers) {
        const std::string name = w.name, link = scratch.file(name),
                          real = scratch.file("real-" + name),
                          direct = scratch.file("direct-" + name);
        SCOPED_TRACE(link);
        spit(real, "earlier");
        // Mode 0640 on the target must survive the replacement, as checked below.
        ASSERT_EQ(0, chmod(real.c_str(), 0640));
        ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
        w.write(link);
        // The write to a plain path gives the reference bytes the link's target must equal.
        w.write(direct);
        struct stat st;
        // lstat looks at the link itself rather than at the file it leads to.
        ASSERT_EQ(0, lstat(link.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(slurp(direct), slurp(real));
        ASSERT_EQ(0, stat(real.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 0777);
        EXPECT_EQ((std::vector<std::string>{"direct-" + name, name, "real-" + name}),
                  namesIn(scratch.path()));
        for (const std::string &f : {link, real, direct})
            std::remove(f.c_str());
    }
    // The compressed table is the table (CFITSIO reads it back).
    lc.write_binary(scratch.file("lc.fits.gz"), false, false, false, false);
    const FitsTable t = readTable(scratch.file("lc.fits.gz"));
    EXPECT_EQ(0, t.status);
    EXPECT_EQ(valuesOf(lc.getJD()), t.values.at(0));
}

TEST(FitsTables, AFolderThatCannotBeWrittenThrowsAndTheLightCurveStays)
{
    test_common::ScratchDir scratch;
    // The folder "missing" is never created, so opening any file in it fails.
    const std::string nowhere = scratch.file("missing/out.fits");
    Lightcurve lc = noiseFree();
    lc.boxfitting(20, 2, 4, 0.02, 0.1, 0);
    const std::string before = slurpWritten(lc, scratch);
    const struct {
        std::function<void()> write;
        const char *failure;
    } cases[] = {
        {[&] { lc.write_binary(nowhere, true, true, false, false); }, " for writing"},
        {[&] { lc.write_folded_binary(nowhere, true, true, false, false); }, " fits for writing"},
        {[&] { lc.write_SR_binary(nowhere, false); }, " for writing"},
        {[&] { lc.write_nonoise_binary(nowhere, false, false); }, " for writing"},
        {[&] { lc.write_removed_binary(nowhere, false, false); }, " for writing"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ("FitsException: cannot open file " + nowhere + c.failure, fitsFailure(c.write));
        // Each failed call must leave everything the text writers put out as it was before.
        EXPECT_EQ(before, slurpWritten(lc, scratch)) << c.failure;
    }
    EXPECT_FALSE(exists(nowhere));
}
