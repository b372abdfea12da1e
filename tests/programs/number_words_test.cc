// The numbers of both programs follow one rule: the same words are whole
// numbers and floats, with the same values, in torvex's parameter file and
// in dornel's options.  Each word is given to both binaries.
#include "common/program.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

using namespace test_common;

namespace {

// What a program made of a word: no number (refused), or the number and
// what it took it as.
struct Read {
    bool number = false;
    double value = NAN;
    std::string said; // the refusal, or the line that shows the value
};

// The value after the last '|' of dornel's settings row for the option.
Read dornel_reads(const ScratchDir &dir, const std::string &option, const std::string &word)
{
    const ProgramRun r = run_in(dir, "'" DORNEL_BIN "' --" + option + " '" + word + "' 2>&1");
    Read read;
    const size_t refused = r.out.find("Caught exception : ");
    if (refused != std::string::npos) {
        read.said = r.out.substr(refused, r.out.find('\n', refused) - refused);
        return read;
    }
    const size_t row = r.out.find("\n" + option + " ");
    if (row == std::string::npos) {
        read.said = "no settings row for " + option + " in:\n" + r.out;
        return read;
    }
    read.said = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
    read.number = true;
    read.value = std::strtod(read.said.substr(read.said.rfind('|') + 1).c_str(), nullptr);
    return read;
}

// torvex reads the word as the first value of the fit region H) (a whole
// number) or as the level of a sky (a float), and shows the value in the
// parameter file it prints; a refused line is named instead.
Read torvex_reads(const ScratchDir &dir, bool whole, const std::string &word)
{
    const std::string region = whole ? "H) " + word + " 5 1 5\n" : "H) 1 5 1 5\n";
    const std::string sky = "0) sky\n1) " + (whole ? std::string("1") : word) + " 0\n";
    spit(dir.file("n.param"), region + sky);
    const ProgramRun r = run_in(dir, "'" TORVEX_BIN "' n.param 2>&1");
    Read read;
    const size_t refused = r.out.find("-- Parameter file n.param, line ");
    if (refused != std::string::npos) {
        read.said = r.out.substr(refused, r.out.find('\n', refused) - refused);
        return read;
    }
    const std::string key = whole ? "\nH) " : "\n 1) ";
    const size_t at = r.out.find(key);
    if (at == std::string::npos) {
        read.said = "no line" + key + "in:\n" + r.out;
        return read;
    }
    read.said = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    read.number = true;
    read.value = std::strtod(read.said.c_str() + key.size() - 1, nullptr);
    return read;
}

// Whether a read took the word as the expected number (nullopt: refused).
// torvex keeps a float in single precision, and dornel shows six digits.
void expect_read(const Read &read, std::optional<double> want, const std::string &what)
{
    ASSERT_EQ(read.number, want.has_value()) << what << ": " << read.said;
    if (want) {
        EXPECT_NEAR(read.value, *want, std::fabs(*want) * 1e-6) << what << ": " << read.said;
    }
}

TEST(NumberWords, BothProgramsReadTheSameWordsAsTheSameNumbers)
{
    const std::optional<double> none;
    const struct {
        const char *word;
        std::optional<double> whole, real;
    } cases[] = {
        {"3", 3, 3},
        {"-12", -12, -12},
        {"+3", 3, 3},
        {"-0", 0, 0},
        // A whole number may be written as any number whose value is whole.
        {"30.0", 30, 30},
        {"3e1", 30, 30},
        {"2.5E+1", 25, 25},
        {"5.", 5, 5},
        {".5", none, 0.5},
        {"2.5", none, 2.5},
        {"1e-3", none, 1e-3},
        {"4e10", none, 4e10}, // beyond an int
        // Decimal notation only: hexadecimal is no number in either.
        {"0x10", none, none},
        {"0X1A", none, none},
        {"0x3.8", none, none},
        {"0x1p3", none, none},
        {"0x", none, none},
        // A word with anything after its number, or no digits.
        {"3,5", none, none},
        {"3x", none, none},
        {"1e", none, none},
        {"1e+", none, none},
        {"e5", none, none},
        {".", none, none},
        {"-", none, none},
        {"1.2.3", none, none},
        {"one", none, none},
        // Not finite: no whole number (floats below).
        {"inf", none, std::nullopt},
        {"nan", none, std::nullopt},
    };
    ScratchDir dir;
    for (const auto &c : cases) {
        const std::string w = c.word;
        expect_read(torvex_reads(dir, true, w), c.whole, "torvex H) " + w);
        expect_read(dornel_reads(dir, "order", w), c.whole, "dornel --order " + w);
        if (w == "inf" || w == "nan")
            continue;
        expect_read(torvex_reads(dir, false, w), c.real, "torvex sky level " + w);
        expect_read(dornel_reads(dir, "tresh", w), c.real, "dornel --tresh " + w);
    }
}

TEST(NumberWords, InfinitiesAndNaNAreNumbersTakenOnlyWhereTheyMeanSomething)
{
    // inf, infinity and nan in any case, with a sign, are numbers; no value
    // of torvex takes one (nor 1e400, which becomes one), while dornel's
    // --tresh and --kappa take the infinities and --nan NaN too.
    const struct {
        const char *word;
        double value; // what dornel takes
    } numbers[] = {{"inf", INFINITY},      {"-inf", -INFINITY}, {"+INF", INFINITY},
                   {"Infinity", INFINITY}, {"nan", NAN},        {"NaN", NAN},
                   {"+nan", NAN}};
    ScratchDir dir;
    for (const auto &n : numbers) {
        const std::string w = n.word;
        const Read t = torvex_reads(dir, false, w);
        EXPECT_FALSE(t.number) << w;
        EXPECT_NE(t.said.find("The value must be a finite number; '" + w + "' refused."),
                  std::string::npos)
            << t.said;
        const Read blank = dornel_reads(dir, "nan", w);
        ASSERT_TRUE(blank.number) << w << ": " << blank.said;
        if (std::isnan(n.value)) {
            EXPECT_TRUE(std::isnan(blank.value)) << blank.said;
            EXPECT_EQ(dornel_reads(dir, "tresh", w).said,
                      "Caught exception : Value '" + w + "' of option tresh is not a number!");
        } else {
            EXPECT_EQ(blank.value, n.value) << blank.said;
            EXPECT_EQ(dornel_reads(dir, "tresh", w).value, n.value) << w;
            EXPECT_EQ(dornel_reads(dir, "kappa", w).value, n.value) << w;
        }
    }
    // Words that only begin like them are none.
    for (const char *w : {"infinit", "inf5", "nanx", "nan(1)", "nan(0x7)"}) {
        EXPECT_NE(torvex_reads(dir, false, w).said.find("The value must be a number; '"),
                  std::string::npos)
            << w;
        EXPECT_EQ(dornel_reads(dir, "nan", w).said, std::string("Caught exception : Value '") + w +
                                                        "' of option nan is not a number!");
    }
    // A finite word beyond the range: torvex's float becomes infinite and is
    // refused so, dornel's double is out of range.
    EXPECT_NE(torvex_reads(dir, false, "1e400").said.find("must be a finite number; '1e400'"),
              std::string::npos);
    EXPECT_EQ(dornel_reads(dir, "tresh", "1e400").said,
              "Caught exception : Value '1e400' of option tresh is out of range!");
}

} // namespace
