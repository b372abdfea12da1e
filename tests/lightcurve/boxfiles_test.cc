/*
 * Checks how the light curve writes one box-search peak as a folded table, in text and in FITS. A
 * simulated curve is written, read back and searched; then write_boxed and write_boxed_binary fold
 * it at the chosen peak and write phases, fluxes, errors and optional columns. Each written row is
 * compared with the phased arrays the light curve keeps after the write. The box model must have
 * one level inside the transit window and one outside, and magnitudes must change only the written
 * values. Every refusal must leave no file behind and the earlier fold untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/arrays.h"
#include "common/fits.h"
#include "fitstable.h"
#include "lightcurve/Lightcurve.h"
#include "orv/fits/ascio.h"
#include "orv/fits/fits_exception.h"
#include "printed.h"
#include "written.h"

using namespace test_common;

namespace {

double magnitude(double flux)
{
    // Magnitude relative to 3060, the factor the simulated fluxes are scaled by: a flux of 3060
    // gives 0, and 3060 × 0.99 gives -2.5 log10(0.99) ≈ 0.011.
    return -2.5 * std::log10(flux / 3060);
}

// A light curve of 3060 units with box transits of 1% every 3 days, read
// from a text file and searched: peak 1 is the transit.
Lightcurve searched(const test_common::ScratchDir &scratch)
{
    std::vector<double> t;
    // 600 times 0.02 apart, from 0 to 11.98, so the three-day transits recur about four times.
    for (int i = 0; i < 600; ++i)
        t.push_back(0.02 * i);
    Lightcurve simulated;
    long seed = -5;
    simulated.simulate(3, 1.2, 0.05, 0.01, arrayOf(t), 0.1, seed);
    simulated.scale(3060);
    const std::string file = scratch.file("simulated.txt");
    // Written as text and read back, so the light curve carries this file's name for the summary
    // line, and no file name per point.
    simulated.write(file, false, false, false, false);
    Lightcurve lc;
    lc.read(file, false, 0, 0, 0);
    // 100 trial frequencies between periods 2 and 4 (a step of (1/2 - 1/4)/99 ≈ 0.0025 in
    // frequency), box widths 0.02 to 0.1 of the period, unbinned. The curve is left folded at the
    // last trial period, not at the peak.
    lc.boxfitting(100, 2, 4, 0.02, 0.1, 0);
    return lc;
}

// Whether phase x lies in the transit window of peak 1.
bool inWindow(const Lightcurve &lc, double x)
{
    const double q = lc.getTau_box(1);
    // The peak's box centred on phase 0.5, widened by 0.0001 on each side: for q = 0.02 the window
    // is 0.4899..0.5101.
    return 0.4999 - q / 2 <= x && x <= 0.5001 + q / 2;
}

} // namespace

TEST(BoxFiles, TextTableOfAPeakWithItsHeader)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = searched(scratch);
    // Near period 3, one frequency step is about 9 × 0.0025 ≈ 0.023 in period, well inside the
    // tolerance.
    ASSERT_NEAR(3, lc.getPeriod_box(1), 0.05);
    const std::string file = scratch.file("boxed.txt");
    // Slot 1, fluxes, no optional column, unbinned; the last argument adds the summary line above
    // the column header.
    lc.write_boxed(file, 1, false, false, false, false, 0, true);

    // Folded at the peak, phases ascending.
    EXPECT_EQ(lc.getPeriod_box(1), lc.getPeriod());
    EXPECT_EQ(lc.getT0_box(1), lc.getT0());
    const std::vector<std::string> lines = linesOf(file);
    // Four header lines, then one row per point, since nothing is binned.
    ASSERT_EQ(4u + 600, lines.size());
    // t0 is printed with 18 significant digits, enough to keep every bit of a double; the other
    // numbers get 8.
    EXPECT_EQ(format("# SDE = %.8g, p = %.8g, t0 = %.18g, tau = %.8g filename = %s", lc.getSDE(1),
                     lc.getPeriod_box(1), lc.getT0_box(1), lc.getTau_box(1),
                     scratch.file("simulated.txt").c_str()),
              lines[0]);
    EXPECT_EQ("#", lines[1]);
    EXPECT_EQ("#   phase        flux         error ", lines[2]);
    EXPECT_EQ("#", lines[3]);
    for (int i = 1; i <= 600; ++i) {
        // Each row is rebuilt from the phased arrays after the write, so the written fold and the
        // one kept must agree point for point.
        EXPECT_EQ(format("%10.8g    ", lc.getPhase()(i)) + asFlux(lc.getPhased_Flux()(i)) + "    " +
                      asFlux(lc.getPhased_Error()(i)) + "  ",
                  lines[i + 3]);
        if (i > 1) {
            EXPECT_LE(lc.getPhase()(i - 1), lc.getPhase()(i));
        }
    }
}

TEST(BoxFiles, BoxModelInFluxesOrMagnitudes)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = searched(scratch);
    const std::string file = scratch.file("boxed.txt");
    // All optional columns and no summary line, so the first line is the column header.
    lc.write_boxed(file, 1, false, true, true, true, 0, false);
    EXPECT_EQ(std::string("#   phase        flux         error ") + "     nchi   " +
                  "   boxval   " + "             filename               ",
              linesOf(file).at(0));
    std::vector<std::string> rows = dataRows(file);
    ASSERT_EQ(600u, rows.size());
    const orv::MArray<double, 1> phase = lc.getPhase(), box = lc.getPhased_Boxval();
    // Box values are split by whether their phase lies in the margined window.
    std::set<double> in, out;
    for (int i = 1; i <= 600; ++i) {
        EXPECT_EQ(format("%10.8g    ", phase(i)) + asFlux(lc.getPhased_Flux()(i)) + "    " +
                      asFlux(lc.getPhased_Error()(i)) + "  " + asFlux(lc.getPhased_Nchi()(i)) +
                      "  " + asFlux(box(i)) + format("  %34s  ", "\"no file information\""),
                  rows[i - 1]);
        (inWindow(lc, phase(i)) ? in : out).insert(box(i));
    }
    // One level inside the window and one outside, the relative depth of the
    // peak apart.
    ASSERT_EQ(1u, in.size());
    ASSERT_EQ(1u, out.size());
    const double inLevel = *in.begin(), outLevel = *out.begin();
    // Relative depth from the two levels: an outside level of 3060 and an inside level of 3029.4
    // would give 0.01.
    EXPECT_NEAR(lc.getDrop_box(1), (outLevel - inLevel) / outLevel, 1e-12);
    EXPECT_NEAR(0.01, lc.getDrop_box(1), 0.002);

    // In magnitudes: the written values convert, the light curve keeps its
    // fluxes.
    const std::vector<double> flux = valuesOf(lc.getPhased_Flux()),
                              error = valuesOf(lc.getPhased_Error());
    // Magnitudes with the boxval column as the only optional one, so each row holds four numbers:
    // phase, magnitude, magnitude error and box level.
    lc.write_boxed(file, 1, true, false, false, true, 0, false);
    rows = dataRows(file);
    ASSERT_EQ(600u, rows.size());
    EXPECT_EQ(flux, valuesOf(lc.getPhased_Flux()));
    EXPECT_EQ(error, valuesOf(lc.getPhased_Error()));
    for (int i = 1; i <= 600; ++i) {
        const std::vector<double> row = numbersOf(rows[i - 1], 4);
        const double F = flux[i - 1], E = error[i - 1];
        EXPECT_NEAR(magnitude(F), row[1], 1e-7);
        // The error becomes half the magnitude span from F - E to F + E. For F = 3060 and E = 30.6
        // it is 1.25 log10(1.01/0.99) ≈ 0.0109, and it is positive whenever 0 < E < F.
        EXPECT_NEAR(1.25 * std::log10((F + E) / (F - E)), row[2], 1e-7);
        EXPECT_GT(row[2], 0);
        EXPECT_NEAR(magnitude(inWindow(lc, phase(i)) ? inLevel : outLevel), row[3], 1e-7);
        // The phased box values stay fluxes, equal to the two levels found in the flux file.
        EXPECT_EQ(inWindow(lc, phase(i)) ? inLevel : outLevel, lc.getPhased_Boxval()(i));
    }
    // Around 3060 the magnitudes are near 0.
    EXPECT_NEAR(0, numbersOf(rows[0], 2)[1], 0.02);

    // Without the box column the magnitude switch is reported, and fluxes
    // are written.
    EXPECT_EQ("warning: magnitudes are written only with the boxval column; writing fluxes\n",
              printed([&] { lc.write_boxed(file, 1, true, false, false, false, 0, false); }));
    rows = dataRows(file);
    for (int i = 1; i <= 600; ++i)
        EXPECT_EQ(std::stod(asFlux(flux[i - 1])), numbersOf(rows[i - 1], 2)[1]);
}

TEST(BoxFiles, BinnedRowsAreTheFilledBins)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = searched(scratch);
    // The bins a fold at the peak fills, counted here.
    lc.fold(lc.getPeriod_box(1), lc.getT0_box(1));
    std::set<int> filled;
    for (int i = 1; i <= 600; ++i)
        filled.insert(static_cast<int>(std::floor(lc.getPhase()(i) * 400)));
    // Makes sure some bins stay empty, so the row count below tells skipped bins from written
    // ones.
    ASSERT_LT(filled.size(), 400u);
    const std::string file = scratch.file("binned.txt");
    lc.write_boxed(file, 1, false, true, false, true, 400, false);
    EXPECT_EQ(filled.size(), dataRows(file).size());
    // The light curve is left binned, with one phase per written row.
    EXPECT_EQ(static_cast<int>(filled.size()), lc.getPhase().length(1));
}

TEST(BoxFiles, FitsTableOfAPeak)
{
    KeepPrecision keep; // the stopwatch's status box sets it
    test_common::ScratchDir scratch;
    Lightcurve lc = searched(scratch);
    const std::string text = scratch.file("boxed.txt"), fits = scratch.file("boxed.fits");
    lc.write_boxed(text, 1, true, true, false, true, 0, false);
    // The last argument prints the stopwatch's status box. Its labels are searched for rather than
    // the whole output matched.
    const std::string box =
        printed([&] { lc.write_boxed_binary(fits, 1, true, true, true, true, 0, true); });
    for (const char *label : {"* stopwatch write_boxed_binary", "stopped (4 laps)", "folding",
                              "binning", "calculationg boxval", "writing table"})
        EXPECT_NE(std::string::npos, box.find(label)) << label << "\n" << box;

    // The table holds the text table's values to single precision.
    const FitsTable t = readTable(fits);
    ASSERT_EQ(0, t.status);
    // A primary HDU and the binary table after it.
    EXPECT_EQ(2, t.hdus);
    EXPECT_EQ("TABLE_BINARY", t.extname);
    EXPECT_EQ((std::vector<std::string>{"phase", "flux", "error", "nchi", "boxval"}), t.names);
    // Form E is single precision, hence the relative tolerance of 1e-6 below. No filename column
    // reaches the table.
    EXPECT_EQ(std::vector<std::string>(5, "E"), t.forms);
    EXPECT_EQ(std::vector<std::string>(5, "none"), t.units);
    const std::vector<std::string> rows = dataRows(text);
    ASSERT_EQ(static_cast<long>(rows.size()), t.rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<double> row = numbersOf(rows[i], 5);
        for (int c = 0; c < 5; ++c)
            EXPECT_NEAR(row[c], t.values[c][i], 1e-6 * (1 + std::fabs(row[c]))) << i << c;
    }
    // fitsverify checks the file against the FITS standard; its report is shown on failure.
    const Verdict verdict = fitsverify(fits);
    EXPECT_TRUE(verdict.flawless) << verdict.report;
}

TEST(BoxFiles, RefusalsAndFilesThatCannotBeCreated)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("out.txt");
    // Never searched, so there is no box to write.
    Lightcurve plain(doubles({1, 2}), doubles({1, 1}), doubles({0.1, 0.1}));
    EXPECT_EQ("no boxed-lightcurve available!\n",
              printed([&] { plain.write_boxed(file, 1, false, true, true, true, 0, true); }));
    EXPECT_EQ("no boxed-lightcurve available!\n", printed([&] {
                  plain.write_boxed_binary(file, 1, false, true, true, true, 0, true);
              }));
    Lightcurve lc = searched(scratch);
    // Slots run from 1 to 10, so 11 and 0 are refused.
    EXPECT_EQ("error: write_boxed: c = 11 must lie within 1..10!\n",
              printed([&] { lc.write_boxed(file, 11, false, false, false, false, 0, false); }));
    EXPECT_EQ("error: write_boxed_binary: c = 0 must lie within 1..10!\n", printed([&] {
                  lc.write_boxed_binary(file, 0, false, false, false, false, 0, false);
              }));
    // None of these refusals creates the file.
    EXPECT_FALSE(exists(file));
    // A bin count that bins nothing is refused before the file is made, not
    // written as the unbinned fold.
    EXPECT_EQ("error: write_boxed: bins = -3 must be 0 or more!\n",
              printed([&] { lc.write_boxed(file, 1, false, false, false, false, -3, false); }));
    EXPECT_EQ("error: write_boxed_binary: bins = -3 must be 0 or more!\n", printed([&] {
                  lc.write_boxed_binary(file, 1, false, false, false, false, -3, false);
              }));
    EXPECT_FALSE(exists(file));

    // A search without a qualifying box (no dip: equal fluxes whose mean is
    // exact) leaves every slot empty: nothing to fold at, nothing written.
    Lightcurve none(doubles({1, 2, 3, 4}), doubles({1, 1, 1, 1}), doubles({0.5, 0.5, 0.5, 0.5}));
    // 20 frequencies between periods 1 and 5. No slot gets a peak, but the search still leaves its
    // own fold, which is recorded below.
    none.boxfitting(20, 1, 5, 0.1, 0.3, 0);
    const double period = none.getPeriod();
    const std::vector<double> phases = valuesOf(none.getPhase());
    EXPECT_EQ("error: no peak in slot 1!\n",
              printed([&] { none.write_boxed(file, 1, false, true, true, true, 0, true); }));
    EXPECT_EQ("error: no peak in slot 10!\n", printed([&] {
                  none.write_boxed_binary(file, 10, false, true, true, true, 0, true);
              }));
    EXPECT_FALSE(exists(file));
    // The refusal comes before any fold, so the period and phases are still those of the search.
    EXPECT_EQ(period, none.getPeriod());
    EXPECT_EQ(phases, valuesOf(none.getPhase()));
}

TEST(BoxFiles, AFileThatCannotBeCreatedThrowsBeforeTheFold)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = searched(scratch);
    // A folder that does not exist, and a folder of the name, which stays.
    const std::string folder = scratch.file("dir.out");
    // mkdir returning 0 makes sure the folder is new, so opening it as a file must fail.
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const double period = lc.getPeriod();
    const std::vector<double> phases = valuesOf(lc.getPhase());
    // The search's fold is at its last trial period rather than the peak's, so a fold at the peak
    // would show as a change.
    ASSERT_NE(period, lc.getPeriod_box(1));
    for (const std::string &name : {scratch.file("missing/out"), folder}) {
        for (bool fits : {false, true}) {
            std::string message;
            const std::string out = printed([&] {
                try {
                    if (fits)
                        lc.write_boxed_binary(name, 1, false, false, false, true, 5, false);
                    else
                        lc.write_boxed(name, 1, false, false, false, true, 5, false);
                } catch (const orv::FitsException &e) {
                    // A FitsException's text already starts with its name, so it is kept as it is;
                    // the IOException text gets its name prepended, giving both messages one form.
                    message = e.what();
                } catch (const orv::IOException &e) {
                    message = std::string("IOException: ") + e.what();
                }
            });
            // Each message names the path. Nothing is printed, since the open fails before any
            // fold or status output.
            EXPECT_EQ(fits ? "FitsException: cannot open file " + name + " fits for writing"
                           : "IOException: cannot open file " + name + " for writing",
                      message);
            EXPECT_EQ("", out);
            // Not folded at the peak: the fold of the search stays.
            EXPECT_EQ(period, lc.getPeriod());
            EXPECT_EQ(phases, valuesOf(lc.getPhase()));
        }
    }
    // The folder outlives the failed writes; appending /. checks that it is still a directory.
    EXPECT_TRUE(exists(folder + "/."));
}
