#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/arrays.h"
#include "common/program.h"
#include "draws.h"
#include "lightcurve/Lightcurve.h"
#include "orv/fits/ascio.h"
#include "planet.h"
#include "printed.h"
#include "written.h"

using namespace test_common;

namespace {

// Fluxes that differ from point to point.
orv::MArray<double, 1> wavy(int n)
{
    orv::MArray<double, 1> f(n);
    for (int i = 1; i <= n; ++i)
        f(i) = 1 + 0.001 * std::sin(i);
    return f;
}

// The light curve of transitTimes() with wavy fluxes and the planet's
// transit added: the flux without transits is the wavy one.
Lightcurve withTransit(const Planet &planet)
{
    const orv::MArray<double, 1> t = transitTimes();
    Lightcurve lc = flat(t, 0.001);
    lc.getFlux() = wavy(t.length(1));
    planet.addTo(lc);
    return lc;
}

// A light curve holding everything a text writer writes: the noise-free
// flux, the flux without transits, a fold and a box search.
Lightcurve everything()
{
    const orv::MArray<double, 1> t = transitTimes();
    Lightcurve lc;
    long seed = -3;
    lc.simulate(3, 100, 0.05, 0.01, t, 0.1, seed);
    lc.boxfitting(20, 2, 4, 0.02, 0.1, 0);
    return lc;
}

std::string columnLine(const char *first)
{
    return std::string(first) + "     nchi   " + "   boxval   " +
           "             filename               ";
}

// The text as %.Pg prints it, read back.
double printedAs(double x, int precision)
{
    return std::stod(format("%.*g", precision, x));
}

// A locale "comma" of its own in folder, found there through LOCPATH:
// numbers with a decimal comma and points between groups of three digits,
// made by localedef from a source and a character map of its own (no
// locale need be installed); its other categories are those of "C".
void makeCommaLocale(const std::string &folder)
{
    std::string charmap = "<escape_char> /\n<code_set_name> ANSI_X3.4-1968\n"
                          "<mb_cur_max> 1\n<mb_cur_min> 1\nCHARMAP\n";
    for (int c = 0; c < 128; ++c)
        charmap += format("<U%04X> /x%02x\n", c, c);
    spit(folder + "/charmap", charmap + "END CHARMAP\n");
    spit(folder + "/source", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                             "grouping 3;3\nEND LC_NUMERIC\n");
    // It warns of the categories the source lacks, and exits with 1.
    const std::string make = "localedef -c -i '" + folder + "/source' -f '" + folder +
                             "/charmap' '" + folder + "/comma' >/dev/null 2>&1";
    if (std::system(make.c_str()) == -1)
        ADD_FAILURE() << make;
    setenv("LOCPATH", folder.c_str(), 1);
}

// Numbers of a decimal comma and points between groups of three digits,
// as the streams of a locale like "comma" have them (one of the facet's
// own: std::locale("comma") would leak glibc's copy of LOCPATH).
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The locale "comma" for C (printf, strtod) and, where `streams`, its
// numbers for the streams made from then on as well; "C" again when it
// goes out of scope.
class CommaLocale {
public:
    explicit CommaLocale(bool streams)
    {
        if (std::setlocale(LC_ALL, "comma") == nullptr)
            ADD_FAILURE() << "no locale comma";
        if (streams)
            std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    }
    ~CommaLocale()
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;
};

} // namespace

TEST(TextTables, UnderALocaleOfADecimalCommaFilesAreWrittenAndReadAsInTheCLocale)
{
    test_common::ScratchDir scratch;
    makeCommaLocale(scratch.path());
    // Every text writer: a parameter header, times of 16 and 18 digits,
    // phases, frequencies and signal residues.
    Lightcurve lc = withTransit(Planet());
    lc.getJD()(1) = 2459000.123456789;
    lc.boxfitting(20, 2, 4, 0.02, 0.1, 0);
    lc.fold(3, 100);
    const std::vector<std::string> names{"lc.txt", "removed.txt", "sr.txt", "folded.txt",
                                         "boxed.txt"};
    const auto writeAll = [&](const std::string &tag) {
        std::vector<std::string> files;
        for (const std::string &name : names)
            files.push_back(scratch.file(tag + name));
        lc.write(files[0], true, true, true, true);
        lc.write_removed(files[1], false, false);
        lc.write_SR(files[2], false);
        lc.write_folded(files[3], true, true, true, false);
        Lightcurve copy = lc; // folds at the peak
        printed([&] { copy.write_boxed(files[4], 1, false, true, true, true, 0, true); });
        std::vector<std::string> texts;
        for (const std::string &f : files)
            texts.push_back(slurp(f));
        return texts;
    };
    const std::vector<std::string> inC = writeAll("c-");
    const Lightcurve plain = three();
    for (bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "C and streams" : "C");
        const std::string tag = streams ? "streams-" : "comma-";
        CommaLocale comma(streams);
        ASSERT_EQ("1,5", format("%g", 1.5));
        EXPECT_EQ(inC, writeAll(tag));
        Lightcurve back;
        EXPECT_NO_THROW(back.read(scratch.file(tag + "lc.txt"), false, 4, 5, 6));
        ASSERT_EQ(lc.getLength(), back.getLength());
        EXPECT_EQ(valuesOf(lc.getJD()), valuesOf(back.getJD()));
        for (int i = 1; i <= lc.getLength(); ++i)
            ASSERT_EQ(static_cast<float>(lc.getFlux()(i)), static_cast<float>(back.getFlux()(i)))
                << i;
        // The field beyond the doubles is told from text that is no number.
        const std::string beyond = scratch.file("beyond.txt");
        spit(beyond, "1 2 0.1\n2 1.5e400 0.1\n");
        try {
            back.read(beyond, false, 0, 0, 0);
            ADD_FAILURE() << "read";
        } catch (const orv::IOException &e) {
            EXPECT_EQ("Failed to read data from file! Line 2 of " + beyond +
                          ", column 2: \"1.5e400\" lies beyond the range of doubles.",
                      std::string(e.what()));
        }
    }
}

TEST(TextTables, WriteLaysOutEachRowAsPrintfDoes)
{
    test_common::ScratchDir scratch;
    const std::string plain = scratch.file("plain.txt"), full = scratch.file("full.txt");
    Lightcurve one(doubles({53.25}), doubles({1.0}), doubles({0.001}));
    one.write(plain, false, false, false, false);
    const std::string row = std::string(11, ' ') + "53.25" + std::string(4 + 9, ' ') + "1" +
                            std::string(4 + 5, ' ') + "0.001" + std::string(2, ' ');
    EXPECT_EQ(46u, row.size());
    EXPECT_EQ((std::vector<std::string>{"#      date           flux          error ", "#", row}),
              linesOf(plain));

    Lightcurve lc = three();
    lc.write(full, true, true, true, false);
    std::vector<std::string> expected{columnLine("#      date           flux          error "),
                                      "#"};
    // The first time takes the 16 digits that give its double back (14
    // lose 0.2 ms of it); the other numbers need no more than their
    // columns' digits.
    const char *times[] = {"2453000.123456789", "2453000.5", "2453001.25"};
    for (int i = 1; i <= 3; ++i)
        expected.push_back(format("%16s    %10.8g    %10.8g  %10.8g  %10.8g  %34s  ", times[i - 1],
                                  lc.getFlux()(i), lc.getError()(i), lc.getNchi()(i),
                                  lc.getBoxval()(i), lc.getFilename()(i).c_str()));
    EXPECT_EQ(expected, linesOf(full));
}

TEST(TextTables, ParameterHeaderOfTheTransit)
{
    test_common::ScratchDir scratch;
    const Planet planet;
    Lightcurve transit = withTransit(planet), plain = three();
    // Without transits: the rms and the transit points read 0.
    const struct {
        Lightcurve *lc;
        std::vector<double> model;
        std::string rms, transits, points;
    } cases[] = {
        {&transit,
         {planet.m_star, planet.r_star, planet.gamma1, planet.gamma2, planet.r_planet,
          planet.inclination},
         format("%.6g", transit.getRms_removed()),
         "2",
         format("%d ( %d, %d )", transit.getNumber_transit_points(),
                transit.getPoints_per_transit(1), transit.getPoints_per_transit(2))},
        {&plain, std::vector<double>(6, 0.0), "0.", "-1", "0"},
    };
    for (const auto &c : cases) {
        const std::string file = scratch.file("header.txt");
        Lightcurve &lc = *c.lc;
        printed([&] { lc.write(file, false, false, false, true); });
        std::vector<std::string> expected{"#", "# lightcurve parameters:", "#"};
        const char *labels[] = {"M_star:      ", "R_star:      ", "gamma1:      ",
                                "gamma2:      ", "R_planet:    ", "inclination: "};
        for (int k = 0; k < 6; ++k)
            expected.push_back(format("# %s%.6g", labels[k], c.model[k]));
        expected.push_back(format("# period:      %.12g", lc.getPeriod()));
        expected.push_back(format("# t0:          %.14g", lc.getT0()));
        expected.push_back(format("# drop:        %.6g", lc.getDrop()));
        expected.push_back("# noise:       0");
        expected.push_back("# rednoise:    0");
        expected.push_back("#");
        expected.push_back("# rms of lightcurve:            " + c.rms);
        expected.push_back(format("# signal-to-noise ratio:        %.6g", lc.getSNR()));
        expected.push_back(format("# fractional transit length:    %.6g", lc.getTau()));
        expected.push_back("# number of transits:           " + c.transits);
        expected.push_back("# number of trasint datapoints: " + c.points);
        expected.push_back("#");
        expected.push_back("#");
        expected.push_back("#      date           flux          error ");
        const std::vector<std::string> lines = linesOf(file);
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(expected,
                  std::vector<std::string>(lines.begin(), lines.begin() + expected.size()));
        EXPECT_EQ(expected.size() + 1 + lc.getLength(), lines.size());
    }
}

TEST(TextTables, ReadBackByTheReaderAndByAnother)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("lc.txt");
    Lightcurve lc = three();
    lc.write(file, true, true, true, false);

    Lightcurve back;
    back.read(file, false, 4, 5, 6);
    ASSERT_EQ(3, back.getLength());
    const std::vector<std::string> rows = dataRows(file);
    ASSERT_EQ(3u, rows.size());
    for (int i = 1; i <= 3; ++i) {
        const std::vector<double> printed{
            lc.getJD()(i), printedAs(lc.getFlux()(i), 8), printedAs(lc.getError()(i), 8),
            printedAs(lc.getNchi()(i), 8), printedAs(lc.getBoxval()(i), 8)};
        EXPECT_EQ(printed, numbersOf(rows[i - 1], 5)) << i;
        EXPECT_EQ(printed,
                  (std::vector<double>{back.getJD()(i), back.getFlux()(i), back.getError()(i),
                                       back.getNchi()(i), back.getBoxval()(i)}))
            << i;
    }
    EXPECT_EQ(valuesOf(lc.getFilename()), valuesOf(back.getFilename()));
}

TEST(TextTables, FileNamesReadBackWhole)
{
    // Names with white space, the comment marker, quotes, backslashes or
    // nothing at all are written in quotes, and read back whole; others as
    // they are.
    test_common::ScratchDir scratch;
    const std::vector<std::string> names{"night 1/frame_001.fits",
                                         "plain.fits",
                                         "",
                                         "tab\there",
                                         "a#b",
                                         "\"lead",
                                         "say \"hi\" \\ n",
                                         "line\nend",
                                         "back\\slash",
                                         "no file information"};
    const int n = static_cast<int>(names.size());
    orv::MArray<double, 1> t(n), f(n), e(n);
    for (int i = 1; i <= n; ++i) {
        t(i) = 2453000 + i;
        f(i) = 1 + 0.01 * i;
        e(i) = 0.001;
    }
    Lightcurve lc(t, f, e, arrayOf(names));
    lc.fold(1.5, 0);
    const std::string file = scratch.file("lc.txt"), folded = scratch.file("folded.txt");
    lc.write(file, true, true, true, false);
    lc.write_folded(folded, true, true, true, false);
    const std::vector<std::string> rows = dataRows(file);
    ASSERT_EQ(names.size(), rows.size());
    EXPECT_EQ(format("%34s  ", "\"night 1/frame_001.fits\""), rows[0].substr(rows[0].size() - 36));
    EXPECT_EQ(format("%34s  ", "plain.fits"), rows[1].substr(rows[1].size() - 36));
    for (const std::string &written : {file, folded}) {
        SCOPED_TRACE(written);
        Lightcurve back;
        back.read(written, false, 4, 5, 6);
        ASSERT_EQ(n, back.getLength());
        const std::vector<std::string> want =
            written == file ? names : valuesOf(lc.getPhased_Filename());
        EXPECT_EQ(want, valuesOf(back.getFilename()));
        EXPECT_EQ(written == file ? valuesOf(lc.getFlux()) : valuesOf(lc.getPhased_Flux()),
                  valuesOf(back.getFlux()));
    }
}

TEST(TextTables, TimesReadBackAsTheSameDoublesAndFluxesAsTheSameFloats)
{
    // Barycentric Julian dates with every bit of a double set at random
    // (14 significant digits lose up to 3.9 ms of 2459000.123456789), and
    // fluxes, errors, chi and box values over many scales.
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("lc.txt"), removed = scratch.file("removed.txt");
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> day(0, 30), unit(0, 1), exponent(-30, 30);
    const int n = 3000;
    std::vector<double> t(n), f(n), e(n), nchi(n);
    for (int i = 0; i < n; ++i) {
        t[i] = i == 0 ? 2459000.123456789 : 2459000 + day(rng);
        f[i] =
            i % 3 == 0 ? (0.5 + unit(rng)) * std::pow(10, exponent(rng)) : 0.98 + 0.04 * unit(rng);
        e[i] = 1e-4 + 1e-2 * unit(rng);
        nchi[i] = unit(rng) * 3;
    }
    Lightcurve lc(arrayOf(t), arrayOf(f), arrayOf(e), arrayOf(nchi));
    orv::MArray<double, 1> box = lc.getBoxval();
    for (int i = 1; i <= n; ++i)
        box(i) = 1 - 0.01 * unit(rng);
    // The epoch of the parameter header is a time as well.
    lc.fold(2.5, t[0]);
    lc.write(file, true, true, false, true);
    EXPECT_EQ("# t0:          2459000.123456789", linesOf(file).at(10));
    Lightcurve back;
    back.read(file, false, 4, 5, 0);
    ASSERT_EQ(n, back.getLength());
    const auto asFloat = [](double x) { return static_cast<float>(x); };
    int longer = 0;
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lc.getJD()(i), back.getJD()(i));
        ASSERT_EQ(asFloat(lc.getFlux()(i)), asFloat(back.getFlux()(i)));
        ASSERT_EQ(asFloat(lc.getError()(i)), asFloat(back.getError()(i)));
        ASSERT_EQ(asFloat(lc.getNchi()(i)), asFloat(back.getNchi()(i)));
        ASSERT_EQ(asFloat(lc.getBoxval()(i)), asFloat(back.getBoxval()(i)));
        longer += asFloat(printedAs(lc.getFlux()(i), 8)) != asFloat(lc.getFlux()(i));
    }
    // Some fluxes need a ninth digit.
    EXPECT_GT(longer, 0);

    // The transit-free flux and its times.
    Lightcurve simulated;
    long seed = -2;
    simulated.simulate(2.5, t[0], 0.05, 0.01, arrayOf(t), 0.3, seed);
    simulated.write_removed(removed, false, false);
    back.read(removed, false, 0, 0, 0);
    ASSERT_EQ(n, back.getLength());
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(t[i - 1], back.getJD()(i));
        ASSERT_EQ(asFloat(simulated.getError()(i)), asFloat(back.getError()(i)));
    }
}

TEST(TextTables, NonFiniteValuesAreWrittenAndReadBack)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("lc.txt"), hand = scratch.file("hand.txt");
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    Lightcurve lc(doubles({nan, 2, 3, 4}), doubles({1, nan, -inf, 1.5}),
                  doubles({0.1, 0.2, inf, 0.4}), doubles({-inf, 0, nan, 1}));
    lc.write(file, true, true, false, false);
    // As printf writes them in any case, signed or not.
    spit(hand, "NaN 1 0.1 -Inf\n2 -nan 0.2 0\n3 -INFINITY +inf NAN\n4 1.5 0.4 1\n");
    for (const std::string &name : {file, hand}) {
        SCOPED_TRACE(name);
        Lightcurve back;
        back.read(name, false, 4, 0, 0);
        ASSERT_EQ(4, back.getLength());
        const auto same = [](const orv::MArray<double, 1> &want,
                             const orv::MArray<double, 1> &got) {
            for (int i = 1; i <= 4; ++i)
                EXPECT_TRUE(std::isnan(want(i)) ? std::isnan(got(i)) : want(i) == got(i)) << i;
        };
        same(lc.getJD(), back.getJD());
        same(lc.getFlux(), back.getFlux());
        same(lc.getError(), back.getError());
        same(lc.getNchi(), back.getNchi());
    }
    // The noise is the scatter of the finite points' fluxes about their
    // median 1.5: sqrt(2 * 0.25^2 / 2).
    const std::string gap = scratch.file("gap.txt"), header = scratch.file("header.txt");
    spit(gap, "10 1.25\n11 nan\n12 1.5\n13 1.75\n");
    Lightcurve back;
    back.read(gap, false, 0, 0, 0);
    back.write(header, false, false, false, true);
    EXPECT_EQ("# noise:       0.25", linesOf(header).at(12));
}

TEST(TextTables, ReaderTakesTheColumnsAsked)
{
    test_common::ScratchDir scratch;
    const std::string six = scratch.file("six.txt"), two = scratch.file("two.txt");
    spit(six, "# a comment line\n"
              "   2453000.5  1.25  0.01  0.5  0.9  a.fits   # after the data\n"
              "\n"
              "2453001.0 1.5 0.02 1.5 1.1 b.fits\n"
              "2453002.0\t1.75 0.03 2.5 1.2 c.fits\n");
    // Two columns, with trailing blanks and comments on the lines.
    spit(two, "10 1.25 # no error\n11 1.5  \n12 1.75\n");
    const std::vector<std::string> none(3, "no file information"),
        names{"a.fits", "b.fits", "c.fits"};
    const std::vector<double> zeros(3, 0.0);
    const struct {
        std::string file;
        int nchi, boxval, names;
        std::vector<double> jd, error, nchiValues, boxvalValues;
        std::vector<std::string> fileNames;
    } cases[] = {
        {six,
         4,
         5,
         6,
         {2453000.5, 2453001.0, 2453002.0},
         {0.01, 0.02, 0.03},
         {0.5, 1.5, 2.5},
         {0.9, 1.1, 1.2},
         names},
        {six,
         5,
         4,
         0,
         {2453000.5, 2453001.0, 2453002.0},
         {0.01, 0.02, 0.03},
         {0.9, 1.1, 1.2},
         {0.5, 1.5, 2.5},
         none},
        {six, 0, 0, 0, {2453000.5, 2453001.0, 2453002.0}, {0.01, 0.02, 0.03}, zeros, zeros, none},
        {two, 0, 0, 0, {10, 11, 12}, {1, 1, 1}, zeros, zeros, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.nchi) + std::to_string(c.boxval) +
                     std::to_string(c.names));
        Lightcurve lc;
        lc.read(c.file, false, c.nchi, c.boxval, c.names);
        EXPECT_EQ(c.jd, valuesOf(lc.getJD()));
        EXPECT_EQ((std::vector<double>{1.25, 1.5, 1.75}), valuesOf(lc.getFlux()));
        EXPECT_EQ(c.error, valuesOf(lc.getError()));
        EXPECT_EQ(c.nchiValues, valuesOf(lc.getNchi()));
        EXPECT_EQ(c.boxvalValues, valuesOf(lc.getBoxval()));
        EXPECT_EQ(c.fileNames, valuesOf(lc.getFilename()));
        // The noise is the scatter about the median 1.5: sqrt(2 * 0.25^2 / 2).
        const std::string header = scratch.file("header.txt");
        lc.write(header, false, false, false, true);
        EXPECT_EQ("# noise:       0.25", linesOf(header).at(12));
    }
}

// The light curve as write writes it with every column and the header,
// which shows each per-point array and the state a read replaces.
std::string whole(Lightcurve &lc, const test_common::ScratchDir &scratch)
{
    const std::string file = scratch.file("whole.txt");
    std::remove(file.c_str());
    lc.write(file, true, true, true, true);
    return slurp(file);
}

TEST(TextTables, FaultsOfTheFileReachTheCallerAndLeaveTheLightCurveAsItWas)
{
    test_common::ScratchDir scratch;
    Lightcurve before = three();
    const std::string kept = whole(before, scratch);
    const std::string file = scratch.file("bad.txt");
    // The line that holds a field that is no number, counted in the file,
    // the column and the field.
    const auto noNumber = [&](int line, int column, const std::string &field,
                              const char *why = "is no number.") {
        return "Failed to read data from file! Line " + std::to_string(line) + " of " + file +
               ", column " + std::to_string(column) + ": \"" + field + "\" " + why;
    };
    const char *beyond = "lies beyond the range of doubles.";
    // The line that lacks a column, counted in the file, and the column.
    const auto noColumn = [&](int line, int column) {
        return "Unexpected EOF encountered! Line " + std::to_string(line) + " of " + file +
               " has no column " + std::to_string(column) + ".";
    };
    const std::string noData = "No data in file " + file + ": every line is empty or a comment!";
    const struct {
        const char *text;
        int nchi, names; // columns of the nchi values and file names
        std::string message;
    } files[] = {
        {"1 2 x\n3 4 0.1\n", 0, 0, noNumber(1, 3, "x")},    // an error that is no number
        {"1 2 0.1\n3 4\n", 0, 0, noColumn(2, 3)},           // an error on one line only
        {"1 2 0.1\n#\n2\n", 0, 0, noColumn(3, 2)},          // a line of a time alone
        {"1 x 0.1\n3 4 0.1\n", 0, 0, noNumber(1, 2, "x")},  // a flux that is no number
        {"1 2 0.1 a\n3 4 0.1\n", 0, 4, noColumn(2, 4)},     // a file name on one line only
        {"1 2 0.1\n3 4 0.1\n", 9, 0, noColumn(1, 9)},       // a column beyond every line
        {"1 2 3 \n", 0, 4, noColumn(1, 4)},                 // no file name before a trailing blank
        {"1 2 3\r\n", 0, 4, noColumn(1, 4)},                // nor before the CR of a CRLF line end
        {"1 1.01D2 0.1\n", 0, 0, noNumber(1, 2, "1.01D2")}, // a Fortran exponent
        {"# t f e\n\n1.5abc 2 0.1\n", 0, 0, noNumber(3, 1, "1.5abc")},     // text after a time
        {"1 2 0.1\n3 4 0.1x\n", 0, 0, noNumber(2, 3, "0.1x")},             // after an error
        {"1 2 0.1 25%\n", 4, 0, noNumber(1, 4, "25%")},                    // after an nchi value
        {"1 2 0.1 nan(1)\n", 4, 0, noNumber(1, 4, "nan(1)")},              // no printf form of NaN
        {"1 2 0.1\n2 1e400 0.1\n", 0, 0, noNumber(2, 2, "1e400", beyond)}, // beyond the doubles
        {"1 2 0.1\n2 3 -1e400\n", 0, 0, noNumber(2, 3, "-1e400", beyond)},
        {"", 0, 0, noData},                                   // an empty file
        {"# time flux error\n\n   \n# none\n", 0, 0, noData}, // comments and blank lines only
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.text);
        spit(file, f.text);
        Lightcurve lc = three();
        try {
            lc.read(file, false, f.nchi, 0, f.names);
            ADD_FAILURE() << "read";
        } catch (const orv::IOException &e) {
            EXPECT_EQ(f.message, std::string(e.what()));
        }
        EXPECT_EQ(kept, whole(lc, scratch));
    }
    // A folder is refused as a missing file is: a mistyped name costs no
    // data.
    for (const std::string &name : {scratch.file("missing.txt"), scratch.path()}) {
        Lightcurve lc = three();
        try {
            lc.read(name, false, 0, 0, 0);
            ADD_FAILURE() << name << " was read";
        } catch (const orv::IOException &e) {
            EXPECT_EQ("Cannot open file " + name + "!", std::string(e.what()));
        }
        EXPECT_EQ(kept, whole(lc, scratch));
    }
}

TEST(RawRecords, DoublesAndFloatsInHostOrder)
{
    test_common::ScratchDir scratch;
    const std::string doublesFile = scratch.file("doubles.raw"),
                      floatsFile = scratch.file("floats.raw");
    const double d[6] = {2453000.123456789, 1.0625, 0.001, 2453000.5, -3.5e-7, 1e300};
    const float f[9] = {2453000.25f, 0.1f, 0.003f, 1.5f, 2.5f, 3.5f, -1e30f, 7.0f, 1e-20f};
    // Two records of doubles and two bytes; three of floats and five bytes.
    spit(doublesFile, std::string(reinterpret_cast<const char *>(d), sizeof d) + "ab");
    spit(floatsFile, std::string(reinterpret_cast<const char *>(f), sizeof f) + "abcde");

    Lightcurve lc;
    lc.read_binary(doublesFile, false);
    EXPECT_EQ((std::vector<double>{d[0], d[3]}), valuesOf(lc.getJD()));
    EXPECT_EQ((std::vector<double>{d[1], d[4]}), valuesOf(lc.getFlux()));
    EXPECT_EQ((std::vector<double>{d[2], d[5]}), valuesOf(lc.getError()));

    lc.read_binary_float(floatsFile, false);
    EXPECT_EQ((std::vector<double>{f[0], f[3], f[6]}), valuesOf(lc.getJD()));
    EXPECT_EQ((std::vector<double>{f[1], f[4], f[7]}), valuesOf(lc.getFlux()));
    EXPECT_EQ((std::vector<double>{f[2], f[5], f[8]}), valuesOf(lc.getError()));

    // The 50 bytes of the doubles file are four records of floats.
    lc.read_binary_float(doublesFile, false);
    ASSERT_EQ(4, lc.getLength());
    float asFloats[12];
    std::memcpy(asFloats, d, sizeof asFloats);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(static_cast<double>(asFloats[3 * i - 3]), lc.getJD()(i)) << i;
        EXPECT_EQ(static_cast<double>(asFloats[3 * i - 1]), lc.getError()(i)) << i;
    }
}

TEST(Readers, ReplaceTheWholeLightCurve)
{
    test_common::ScratchDir scratch;
    const std::string text = scratch.file("lc.txt"), raw = scratch.file("lc.raw"),
                      rawFloats = scratch.file("lc.rawf");
    spit(text, "10 1 0.125\n11 2 0.25\n");
    const double d[6] = {10, 1, 0.125, 11, 2, 0.25};
    const float f[6] = {10, 1, 0.125, 11, 2, 0.25};
    spit(raw, std::string(reinterpret_cast<const char *>(d), sizeof d));
    spit(rawFloats, std::string(reinterpret_cast<const char *>(f), sizeof f));
    const std::function<void(Lightcurve &, bool)> readers[] = {
        [&](Lightcurve &lc, bool mags) { lc.read(text, mags, 0, 0, 0); },
        [&](Lightcurve &lc, bool mags) { lc.read_binary(raw, mags); },
        [&](Lightcurve &lc, bool mags) { lc.read_binary_float(rawFloats, mags); },
    };
    const Planet planet;
    for (const auto &read : readers) {
        // A light curve on the caller's arrays, weighted, folded, searched,
        // with a transit added and the flux without it kept.
        const orv::MArray<double, 1> t = transitTimes(), flux = wavy(t.length(1));
        Lightcurve lc(t, flux, arrayOf(std::vector<double>(t.length(1), 0.001)),
                      arrayOf(std::vector<double>(t.length(1), 3.0)));
        planet.addTo(lc);
        printed([&] { lc.boxfitting(20, 2, 4, 0.02, 0.1, 0); });
        const std::vector<double> times = valuesOf(t), fluxes = valuesOf(flux);

        read(lc, true);
        EXPECT_EQ(times, valuesOf(t));
        EXPECT_EQ(fluxes, valuesOf(flux));
        EXPECT_EQ((std::vector<double>{10, 11}), valuesOf(lc.getJD()));
        EXPECT_EQ((std::vector<double>{1, 2}), valuesOf(lc.getFlux()));
        EXPECT_EQ((std::vector<double>{0.125, 0.25}), valuesOf(lc.getError()));
        EXPECT_EQ((std::vector<double>{0, 0}), valuesOf(lc.getNchi()));
        EXPECT_EQ((std::vector<double>{0, 0}), valuesOf(lc.getBoxval()));
        EXPECT_EQ((std::vector<std::string>(2, "no file information")), valuesOf(lc.getFilename()));
        EXPECT_FALSE(lc.isWeighted());
        EXPECT_FALSE(lc.isFolded());
        EXPECT_FALSE(lc.isBoxfitted());
        EXPECT_EQ(0, lc.getPhase().length(1));
        EXPECT_EQ(-1, lc.getNumber_transit_points());
        EXPECT_EQ(0.0, lc.getTau());
        const std::string out = scratch.file("out.txt");
        EXPECT_EQ("error: transits have not yet been removed!\n",
                  printed([&] { lc.write_removed(out, false, false); }));
        EXPECT_EQ("no SR-spectrum available!\n", printed([&] { lc.write_SR(out, false); }));
        // The magnitude switch declares magnitudes.
        EXPECT_EQ("error: lightcurve in magnitudes!\n", printed([&] { lc.normalize_flux(); }));
        read(lc, false);
        EXPECT_EQ("", printed([&] { lc.normalize_flux(); }));
    }
}

TEST(RawRecords, AFileThatCannotBeReadIsReportedAndLeavesTheLightCurveAsItWas)
{
    test_common::ScratchDir scratch;
    const std::string missing = scratch.file("missing.raw");
    const std::string folder = scratch.file("");
    Lightcurve before = three();
    const std::string kept = whole(before, scratch);
    // A file shorter than one record, empty or not, holds no point.
    const std::string shortFile = scratch.file("short.raw"), empty = scratch.file("empty.raw");
    spit(shortFile, std::string(23, 'x'));
    spit(empty, "");
    for (const std::string &file : {missing, folder, shortFile, empty}) {
        for (bool floats : {false, true}) {
            if (floats && file == shortFile)
                continue; // two records of floats
            Lightcurve lc = three();
            const std::string report = printedOnError(
                [&] { floats ? lc.read_binary_float(file, false) : lc.read_binary(file, false); });
            EXPECT_NE(std::string::npos, report.find("error: cannot")) << report;
            EXPECT_NE(std::string::npos, report.find(file)) << report;
            EXPECT_EQ(kept, whole(lc, scratch));
        }
    }
    EXPECT_EQ("error: cannot open file " + missing + " for reading\n",
              printedOnError([&] { Lightcurve().read_binary(missing, false); }));
    spit(shortFile, std::string(11, 'x'));
    for (bool floats : {false, true})
        EXPECT_EQ("error: cannot read file " + shortFile + ": it holds no record of " +
                      (floats ? "12" : "24") + " bytes\n",
                  printedOnError([&] {
                      Lightcurve lc = three();
                      floats ? lc.read_binary_float(shortFile, false)
                             : lc.read_binary(shortFile, false);
                  }));
}

TEST(TextTables, NoiseFreeAndTransitFreeFluxesInFluxOrMagnitudes)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("out.txt");
    // Without noise the flux is the noise-free one.
    const orv::MArray<double, 1> t = transitTimes();
    const int n = t.length(1);
    Lightcurve model;
    long seed = -1;
    model.simulate(3, 100, 0.05, 0.01, t, arrayOf(std::vector<double>(n, 0.0)), seed);
    // The transit-free flux of an added transit is the flux before it.
    const Planet planet;
    Lightcurve transit = withTransit(planet);
    const orv::MArray<double, 1> f = wavy(n), e = transit.getError();
    const double mag = -2.5 / std::log(10.0);

    for (bool mags : {false, true}) {
        model.write_nonoise(file, mags, false);
        std::vector<std::string> lines = linesOf(file);
        ASSERT_EQ(static_cast<std::size_t>(n + 2), lines.size());
        EXPECT_EQ("#   date         flux         error ", lines[0]);
        EXPECT_EQ("#", lines[1]);
        for (int i = 1; i <= n; ++i) {
            const double x = model.getFlux()(i);
            const std::string date = format("%10.18g    ", t(i));
            ASSERT_EQ(date, lines[i + 1].substr(0, date.size()));
            if (!mags)
                EXPECT_EQ(date + asFlux(x), lines[i + 1]);
            else
                EXPECT_NEAR(mag * std::log(x / 3060), numbersOf(lines[i + 1], 2)[1], 1e-7);
        }

        transit.write_removed(file, mags, false);
        lines = linesOf(file);
        ASSERT_EQ(static_cast<std::size_t>(n + 2), lines.size());
        for (int i = 1; i <= n; ++i) {
            if (!mags) {
                EXPECT_EQ(format("%10.18g    ", t(i)) + asFlux(f(i)) + "    " + asFlux(e(i)) + "  ",
                          lines[i + 1]);
                continue;
            }
            const std::vector<double> row = numbersOf(lines[i + 1], 3);
            EXPECT_NEAR(mag * std::log(f(i) / 3060), row[1], 1e-7);
            EXPECT_NEAR(1.25 * std::log10((f(i) + e(i)) / (f(i) - e(i))), row[2], 1e-10);
            EXPECT_GT(row[2], 0);
        }
    }
}

TEST(TextTables, FoldAndSpectrum)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("out.txt");
    Lightcurve lc = three();
    lc.fold(0.7, 2453000.2);
    lc.write_folded(file, true, true, true, false);
    std::vector<std::string> expected{columnLine("#   date         flux         error "), "#"};
    for (int i = 1; i <= 3; ++i)
        expected.push_back(format("%10.8g    %10.8g    %10.8g  %10.8g  %10.8g  %34s  ",
                                  lc.getPhase()(i), lc.getPhased_Flux()(i), lc.getPhased_Error()(i),
                                  lc.getPhased_Nchi()(i), lc.getPhased_Boxval()(i),
                                  lc.getPhased_Filename()(i).c_str()));
    EXPECT_EQ(expected, linesOf(file));

    // One row per trial frequency, evenly spaced from 1/4 to 1/2; the
    // strongest at the period of the first peak.
    Lightcurve searched = everything();
    searched.write_SR(file, false);
    const std::vector<std::string> lines = linesOf(file);
    ASSERT_EQ(22u, lines.size());
    EXPECT_EQ("#        1/p             SR", lines[0]);
    EXPECT_EQ("#", lines[1]);
    double best = -1, bestFrequency = 0;
    for (int i = 1; i <= 20; ++i) {
        const std::vector<double> row = numbersOf(lines[i + 1], 2);
        EXPECT_EQ(format("%16.10g %16.10g", row[0], row[1]), lines[i + 1]);
        EXPECT_NEAR(0.25 + (i - 1) * 0.25 / 19, row[0], 1e-10);
        if (row[1] > best)
            best = row[1], bestFrequency = row[0];
    }
    EXPECT_NEAR(1 / searched.getPeriod_box(1), bestFrequency, 1e-9);
}

TEST(TextTables, WritersRefuseWhatIsMissingAndWriteNoFile)
{
    test_common::ScratchDir scratch;
    const std::string file = scratch.file("out.txt");
    Lightcurve none;
    Lightcurve plain = three();
    expectRefusals(
        {
            {[&] { none.write(file, false, false, false, false); },
             "lightcurve contains no data points\n"},
            {[&] { plain.write_nonoise(file, false, false); },
             "error: nonoise lightcurve not available!\n"},
            {[&] { plain.write_removed(file, false, false); },
             "error: transits have not yet been removed!\n"},
            {[&] { plain.write_SR(file, false); }, "no SR-spectrum available!\n"},
            {[&] { plain.write_folded(file, false, false, false, false); },
             "lightcurve has not been folded, yet!\n"},
        },
        file);
}

TEST(TextTables, FilesThatCannotBeMadeOrWrittenThrow)
{
    test_common::ScratchDir scratch;
    Lightcurve lc = everything();
    const std::function<void(const std::string &)> writers[] = {
        [&](const std::string &f) { lc.write(f, true, true, true, true); },
        [&](const std::string &f) { lc.write_nonoise(f, false, false); },
        [&](const std::string &f) { lc.write_removed(f, true, false); },
        [&](const std::string &f) { lc.write_SR(f, false); },
        [&](const std::string &f) { lc.write_folded(f, true, true, true, false); },
    };
    // What a call throws as orv::IOException; nothing is printed.
    const auto thrown = [](const std::function<void()> &call) {
        std::string message;
        const std::string said = printedOnError([&] {
            message = printed([&] {
                try {
                    call();
                } catch (const orv::IOException &e) {
                    std::cout << e.what();
                }
            });
        });
        return said + message;
    };
    const std::string nowhere = scratch.file("missing/out.txt"), folder = scratch.path();
    for (const auto &write : writers) {
        EXPECT_EQ("cannot open file " + nowhere + " for writing", thrown([&] { write(nowhere); }));
        EXPECT_EQ("cannot open file " + folder + " for writing", thrown([&] { write(folder); }));
        // Devices are written where they stand: one that takes no data,
        // and one that takes all.
        EXPECT_EQ("cannot write file /dev/full", thrown([&] { write("/dev/full"); }));
        EXPECT_EQ("", thrown([&] { write("/dev/null"); }));
    }
    struct stat st;
    EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
    EXPECT_EQ(std::vector<std::string>{}, namesIn(scratch.path()));
}

TEST(TextTables, APipeWhoseReaderGoesIsAFailedWrite)
{
    // A table written into a pipe (standard output) whose reader quits once
    // the first block has come, SIGPIPE at its default as a shell leaves
    // it: the writer throws and the process goes on.
    test_common::ScratchDir scratch;
    const int n = 20000; // a megabyte of rows: more than a pipe holds
    Lightcurve lc(arrayOf(counting(n)), wavy(n), arrayOf(std::vector<double>(n, 0.001)));
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const std::string said = scratch.file("said");
    std::fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
        skip_leak_check();
        std::signal(SIGPIPE, SIG_DFL);
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        std::string thrown = "returned";
        try {
            lc.write("/dev/stdout", false, false, false, false);
        } catch (const orv::IOException &e) {
            thrown = e.what();
        }
        spit(said, thrown);
        _exit(0);
    }
    close(ends[1]);
    EXPECT_TRUE(wait_until([&] {
        int waiting = 0;
        return ioctl(ends[0], FIONREAD, &waiting) == 0 && waiting > 0;
    }));
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ("cannot write file /dev/stdout", slurp(said));
}
