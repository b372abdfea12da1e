/*
 * Checks the typed options of util/option.h one kind at a time. Each test builds an option bound
 * to a local variable, feeds it texts through setValue, and compares the bound variable, toString,
 * toConfigString and the message of the UException thrown for a refused text. A refused text must
 * leave the value as it was. Array options take a shorter list by changing only the leading
 * elements. The last test checks the table row that the stream operator writes for an option.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <sstream>

#include "option_fixture.h"
#include "util/option.h"
#include "util/stringfac.h"

namespace {

using namespace util;

// Renders an option as its row of the option table, through the stream operator, so the whole
// column layout can be compared as one string.
std::string row(const Option &option)
{
    std::ostringstream out;
    out << option;
    return out.str();
}

TEST(BoolOption, TextsAndToggles)
{
    bool bound = true;
    // The default text "false" is applied at construction and overwrites the bound variable's
    // true, which the next check relies on.
    BoolOption flag("spline", "false", "spline", 's', &bound);
    EXPECT_FALSE(bound);
    EXPECT_EQ("FLAG", flag.getTypeName());
    EXPECT_FALSE(flag.needsValue());
    // "toggle" flips the value, so two toggles in a row bring the flag back to false.
    flag.setValue("toggle");
    EXPECT_TRUE(bound);
    EXPECT_EQ("TRUE", flag.toString());
    flag.setValue("toggle");
    EXPECT_FALSE(flag.getBool());
    // The words for a switch, in any case.
    for (const char *text : {"FALSE", "false", "False", "NO", "no", "No", "OFF", "off", "Off", "F",
                             "f", "N", "n", "0"}) {
        // Setting TRUE first makes each check meaningful: a word that was ignored would leave the
        // flag true and the check would fail.
        flag.setValue("TRUE");
        flag.setValue(text);
        EXPECT_FALSE(bound) << text;
    }
    // The empty text also counts as true; the words match in any mix of case, as "oN" shows.
    for (const char *text :
         {"TRUE", "true", "True", "YES", "yes", "ON", "on", "oN", "T", "t", "Y", "y", "1", ""}) {
        flag.setValue("0");
        flag.setValue(text);
        EXPECT_TRUE(bound) << text;
        EXPECT_EQ("TRUE", flag.toString());
    }
    // Any other text is refused, naming the option, and changes nothing.
    for (const char *text : {"maybe", "nan", "2", "-1", " 0", "off ", "yess", "TOGGLE", "o"}) {
        for (bool before : {false, true}) {
            flag.setValue(before ? "on" : "off");
            try {
                flag.setValue(text);
                ADD_FAILURE() << "taken: '" << text << "'";
            } catch (const UException &e) {
                EXPECT_EQ(std::string("Value '") + text +
                              "' of option spline is not a switch (true/false, yes/no, on/off, "
                              "t/f, y/n, 1/0)!",
                          e.what());
            }
            EXPECT_EQ(before, bound) << text;
            EXPECT_EQ(before, flag.getBool()) << text;
        }
    }
    // The bound variable is the value shown; "toggle" inverts the option's own value.
    bound = false;
    EXPECT_EQ("FALSE", flag.toString());
    // toString read the bound false, but toggle inverts the option's own stored value. That value
    // is true from the "on" of the last loop round, so it becomes false and is written back to
    // bound.
    flag.setValue("toggle");
    EXPECT_FALSE(bound);
}

TEST(IntOption, WholeNumbersOnly)
{
    int bound = -1;
    // The default "2" replaces the -1 at construction.
    IntOption order("order", "2", "order", 'o', &bound);
    EXPECT_EQ(2, bound);
    EXPECT_EQ("INT", order.getTypeName());
    // getString of an integer option gives the empty text, not the number.
    EXPECT_EQ("", order.getString());
    // Any text that parses as a number with a whole value is taken, so "30.0" and "3e1" both give
    // 30; blanks around it and a leading plus are allowed. The last value is written as
    // -2147483647 - 1 because 2147483648 does not fit an int.
    const std::pair<const char *, int> good[] = {{"42", 42},
                                                 {" -7 ", -7},
                                                 {"+3", 3},
                                                 {"30.0", 30}, // a number whose value is whole
                                                 {"3e1", 30},
                                                 {"2147483647", 2147483647},
                                                 {"-2147483648", -2147483647 - 1}};
    for (const auto &c : good) {
        order.setValue(c.first);
        EXPECT_EQ(c.second, bound) << c.first;
        EXPECT_EQ(std::to_string(c.second), order.toString());
    }
    // 5 is the known value that every refused text below must leave in place; it is checked after
    // both loops.
    order.setValue("5");
    // Fractions, hexadecimal, two numbers, infinities, NaN and blank text are no integers; the
    // message quotes the text exactly as given.
    for (const char *text : {"two", "3x", "", "  ", "1.5", "0x10", "1 2", "inf", "nan"})
        EXPECT_EQ(std::string("Value '") + text + "' of option order is not an integer!",
                  utilError([&] { order.setValue(text); }));
    // Whole numbers beyond the int range get their own out-of-range message, even one larger than
    // any 64-bit integer.
    for (const char *text : {"2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_EQ(std::string("Value '") + text + "' of option order is out of range!",
                  utilError([&] { order.setValue(text); }));
    EXPECT_EQ(5, bound);
    // A bad default throws from the constructor, and a null binding is allowed.
    EXPECT_EQ("Value 'x' of option bad is not an integer!",
              utilError([] { IntOption bad("bad", "x", "", 0, nullptr); }));
}

TEST(FloatAndDoubleOptions, ShortTableTextsExactConfigTexts)
{
    float f = 0;
    FloatOption nan("nan", "0.", "not a number", 'n', &f);
    nan.setValue("3.14159265");
    EXPECT_EQ(3.14159265f, f);
    // toString rounds to six significant digits for the table, while toConfigString keeps enough
    // digits for strtof to recover the very same float.
    EXPECT_EQ("3.14159", nan.toString());
    EXPECT_EQ(3.14159265f, std::strtof(nan.toConfigString().c_str(), nullptr));
    nan.setValue("-inf");
    EXPECT_EQ("-inf", nan.toString());
    // 1e39 is above the largest float (about 3.4e38), so it is refused as out of range instead of
    // becoming infinity.
    EXPECT_EQ("Value '1e39' of option nan is out of range!",
              utilError([&] { nan.setValue("1e39"); }));
    EXPECT_EQ("Value 'x' of option nan is not a number!", utilError([&] { nan.setValue("x"); }));

    double d = 0;
    DoubleOption kappa("kappa", "1000.", "kappa", 'k', &d);
    EXPECT_EQ(1000.0, d);
    EXPECT_EQ("DOUBLE", kappa.getTypeName());
    kappa.setValue("1e300"); // beyond float: must not show as inf
    EXPECT_EQ("1e+300", kappa.toString());
    kappa.setValue("0.1234567890123");
    EXPECT_EQ(0.1234567890123, kappa.getDouble());
    // The table shows 0.123457, but the config text is the full 0.1234567890123. For 0.1 the
    // config text stays "0.1" rather than a fixed 17 digits.
    EXPECT_EQ("0.123457", kappa.toString());
    EXPECT_EQ("0.1234567890123", kappa.toConfigString());
    kappa.setValue("0.1");
    EXPECT_EQ("0.1", kappa.toConfigString());
    EXPECT_EQ("Value '1e400' of option kappa is out of range!",
              utilError([&] { kappa.setValue("1e400"); }));
    // The decimal separator is the point; a comma is refused.
    EXPECT_EQ("Value '2,5' of option kappa is not a number!",
              utilError([&] { kappa.setValue("2,5"); }));

    // The fixed seed makes the round-trip sample the same on every run.
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-300, 300);
    for (int i = 0; i < 2000; ++i) {
        // A mantissa in [-10,10) times a power of two from 2^-900 to 2^900 spreads the values from
        // about 1e-271 to 1e271.
        const double value = std::ldexp(mantissa(rng), exponent(rng) * 3);
        if (!std::isfinite(value))
            continue;
        // %.17g prints any double exactly, so the option receives the value itself, and the
        // assertion demands that the config text reads back bit for bit.
        kappa.setValue(detail::formatText("%.17g", value));
        ASSERT_EQ(value, std::strtod(kappa.toConfigString().c_str(), nullptr));
        // Only values within float range go to the float option, whose stored float must equal
        // what strtof reads from its own written text.
        if (std::fabs(value) < FLT_MAX) {
            nan.setValue(detail::formatText("%.17g", value));
            ASSERT_EQ(f, std::strtof(nan.toConfigString().c_str(), nullptr));
        }
    }
}

// strtod reads these as NaN; a NaN setting would make every comparison with
// it false, so it is refused like any other text that is no number, and the
// value stays.
TEST(FloatAndDoubleOptions, NaNTextsAreRefused)
{
    float f = 0;
    double d = 0;
    float fa[2] = {0, 0};
    double da[2] = {0, 0};
    FloatOption nan("nan", "1.5", "blank marker", 'n', &f);
    DoubleOption kappa("kappa", "2.5", "kappa", 'k', &d);
    FloatArrayOption weights("weights", "3,4", "weights", 0, 2, fa);
    DoubleArrayOption scales("scales", "5,6", "scales", 0, 2, da);
    for (const char *text : {"nan", "NaN", "-nan", " nan ", "nan(0x7)", "NAN"}) {
        // Both scalar options get the same NaN texts through the base class, and each message
        // names its own option.
        for (Option *option : std::initializer_list<Option *>{&nan, &kappa}) {
            EXPECT_EQ("Value '" + std::string(text) + "' of option " + option->getName() +
                          " is not a number!",
                      utilError([&] { option->setValue(text); }));
        }
        // The NaN is the second element of the list, and the message quotes that element alone,
        // not the whole text.
        EXPECT_EQ("Value '" + std::string(text) + "' of option weights is not a number!",
                  utilError([&] { weights.setValue(std::string("7,") + text); }));
        EXPECT_EQ("Value '" + std::string(text) + "' of option scales is not a number!",
                  utilError([&] { scales.setValue(text); }));
    }
    EXPECT_EQ(1.5f, f);
    EXPECT_EQ(2.5, d);
    EXPECT_EQ(4.0f, fa[1]); // the elements before the NaN are taken, as with any bad element
    EXPECT_EQ(5.0, da[0]);
    // Infinities are numbers: "no upper limit", say.
    kappa.setValue("inf");
    EXPECT_TRUE(std::isinf(d));
}

// A blank marker may be NaN: such an option takes every NaN text, from its
// default on, and writes a text that reads back as NaN; texts that are no
// number are still refused.
TEST(FloatAndDoubleOptions, NaNTakenWhereTheOptionAcceptsIt)
{
    float f = 0;
    double d = 0;
    // NanValue::accepted opts in, and then even the default "nan" is allowed and sets the bound
    // float to NaN.
    FloatOption blank("nan", "nan", "blank marker", 'n', &f, NanValue::accepted);
    DoubleOption level("level", "NaN", "level", 0, &d, NanValue::accepted);
    EXPECT_TRUE(std::isnan(f));
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ("nan", blank.toString());
    for (const char *text : {"nan", "NaN", "-nan", " nan ", "NAN"}) {
        blank.setValue("1");
        blank.setValue(text);
        EXPECT_TRUE(std::isnan(f)) << text;
        // Whatever NaN spelling was given, the written text must read back as NaN in a fresh,
        // unbound option that also accepts NaN.
        FloatOption again("nan", blank.toConfigString(), "", 0, nullptr, NanValue::accepted);
        EXPECT_TRUE(std::isnan(again.getFloat())) << text << " written " << blank.toConfigString();
    }
    blank.setValue("-2.5");
    EXPECT_EQ(-2.5f, f);
    EXPECT_EQ("Value 'x' of option nan is not a number!", utilError([&] { blank.setValue("x"); }));
    // NaN is the word alone: C's nan(...) holds a hexadecimal payload, which
    // no number of the programs' inputs has.
    EXPECT_EQ("Value 'nan(0x7)' of option nan is not a number!",
              utilError([&] { blank.setValue("nan(0x7)"); }));
    // Accepting NaN does not loosen the range check, and neither refusal changes the -2.5.
    EXPECT_EQ("Value '1e39' of option nan is out of range!",
              utilError([&] { blank.setValue("1e39"); }));
    EXPECT_EQ(-2.5f, f);
    // Not without asking.
    EXPECT_EQ("Value 'nan' of option nan is not a number!",
              utilError([] { FloatOption plain("nan", "nan", "", 0, nullptr); }));
}

TEST(StringOption, KeepsTextAsGiven)
{
    std::string bound = "old";
    // The default "s" replaces "old" at construction.
    StringOption prefix("prefix", "s", "prefix", 'p', &bound);
    EXPECT_EQ("s", bound);
    // Blanks and # are kept: a string option stores its text without parsing it.
    prefix.setValue("a b # c");
    EXPECT_EQ("a b # c", bound);
    EXPECT_EQ("a b # c", prefix.toString());
    EXPECT_EQ("STRING", prefix.getTypeName());
    // getInt of a string option gives 0; it does not parse the text.
    EXPECT_EQ(0, prefix.getInt());
}

TEST(NumberArrayOptions, CommaListsAndTheirLimits)
{
    int g[2] = {0, 0};
    IntArrayOption galcenter("galcenter", "1070,1077", "galaxy center", 'g', 2, g);
    EXPECT_EQ(1070, g[0]);
    EXPECT_EQ(1077, g[1]);
    EXPECT_EQ("INTARRAY", galcenter.getTypeName());
    // getIntArray returns the bound array itself, not a copy of it.
    EXPECT_EQ(g, galcenter.getIntArray());
    // A shorter list sets only the leading elements, so "5" leaves g[1] at 1077.
    galcenter.setValue("5");
    EXPECT_EQ("5,1077", galcenter.toString());
    // Blanks around the elements are allowed and are dropped from the shown text.
    galcenter.setValue("1070, 1077 ");
    EXPECT_EQ("1070,1077", galcenter.toString());
    // Three elements for two slots are refused before any element is written, as the next check
    // shows.
    EXPECT_EQ("Too many elements in IntArrayOption galcenter!",
              utilError([&] { galcenter.setValue("1,2,3"); }));
    EXPECT_EQ("1070,1077", galcenter.toString()); // a refused text changes nothing
    EXPECT_EQ("Value 'x' of option galcenter is not an integer!",
              utilError([&] { galcenter.setValue("7,x"); }));
    EXPECT_EQ("1070,1077", galcenter.toString());
    EXPECT_EQ(1077, g[1]);
    // The empty text is refused as an element that is no integer; it is not taken as an empty
    // list.
    EXPECT_EQ("Value '' of option galcenter is not an integer!",
              utilError([&] { galcenter.setValue(""); }));

    // A copy of a bound option shares the bound array. A copy of an unbound one gets its own
    // storage, so setting the copy leaves the original at "1,2".
    IntArrayOption copy(galcenter);
    EXPECT_EQ(g, copy.getIntArray()); // same bound array
    IntArrayOption unbound("u", "1,2", "", 0, 2, nullptr);
    IntArrayOption unboundCopy(unbound);
    unboundCopy.setValue("8,9");
    EXPECT_EQ("1,2", unbound.toString());
    EXPECT_EQ("8,9", unboundCopy.toString());
    EXPECT_NE(unbound.getIntArray(), unboundCopy.getIntArray());

    float w[3] = {};
    FloatArrayOption weights("weights", "0.5,0.25", "", 0, 3, w);
    // Slots beyond the default list keep the array's zeros and are shown as well.
    EXPECT_EQ("0.5,0.25,0", weights.toString());
    EXPECT_EQ("FLOATARRAY", weights.getTypeName());
    weights.setValue("0.1234567,2e-3");
    EXPECT_EQ("0.123457,0.002,0", weights.toString());
    EXPECT_EQ("0.1234567,0.002,0", weights.toConfigString());
    // The trailing comma makes a fourth element for three slots, so the whole text is refused.
    EXPECT_EQ("Too many elements in FloatArrayOption weights!",
              utilError([&] { weights.setValue("1,2,3,"); }));

    DoubleArrayOption scales("scales", "0.5", "", 0, 1, nullptr);
    EXPECT_EQ("DOUBLEARRAY", scales.getTypeName());
    EXPECT_EQ(0.5, scales.getDoubleArray()[0]);
    EXPECT_EQ("Too many elements in DoubleArrayOption scales!",
              utilError([&] { scales.setValue("1,2"); }));
    // An array of size zero refuses even an empty default at construction.
    EXPECT_EQ("Too many elements in DoubleArrayOption none!",
              utilError([] { DoubleArrayOption none("none", "", "", 0, 0, nullptr); }));
}

TEST(RegionArrayOption, RangeListsAreOrdered)
{
    // The range "5:2" is stored with its ends ordered, so start 2 and end 5; getStart(1) reads the
    // single range.
    RegionArrayOption one("box", "5:2", "box", 'b', 1, nullptr);
    EXPECT_EQ(2, one.getRegionArray().getStart(1));
    EXPECT_EQ("2:5", one.toString());
    EXPECT_EQ("[2:5]", one.toRegionString());
    EXPECT_EQ("REGIONARRAY", one.getTypeName());
    // A single number n is taken as the range 0:n and then ordered, so "-3" gives -3:0.
    one.setValue("7");
    EXPECT_EQ("0:7", one.toString());
    one.setValue("-3");
    EXPECT_EQ("-3:0", one.toString());

    Region bound(2);
    // Bound to a two-dimensional Region, the default fills both ranges and orders 20:1 into 1:20.
    RegionArrayOption two("box", "1:10,20:1", "box", 'b', 2, &bound);
    EXPECT_EQ("[1:10,1:20]", bound.toString());
    two.setValue("3:4");
    EXPECT_EQ("[3:4,1:20]", bound.toString());
    EXPECT_EQ("Too many elements in RegionArrayOption box!",
              utilError([&] { two.setValue("1:2,3:4,5:6"); }));
    EXPECT_EQ("[3:4,1:20]", bound.toString()); // a refused text changes nothing
    // The message quotes the bad number alone, not the range that holds it.
    EXPECT_EQ("Value 'x' of option box is not an integer!",
              utilError([&] { two.setValue("9:10,1:x"); }));
    EXPECT_EQ("[3:4,1:20]", bound.toString());
    // Parts after the first colon stay together as "2:3", which is then refused as no integer.
    EXPECT_EQ("Value '2:3' of option box is not an integer!",
              utilError([&] { two.setValue("1:2:3"); }));

    Region small(1);
    // A bound region with fewer dimensions than the option's count makes construction throw the
    // Region's own error text.
    EXPECT_EQ(Region::error_set_dim,
              utilError([&] { RegionArrayOption r("r", "1:2,3:4", "", 0, 2, &small); }));
    EXPECT_EQ("[0:0]", small.toString()); // too small a bound region is left as it was
}

TEST(OptionRow, ColumnsOfTheTable)
{
    int order = 0;
    IntOption withChar("order", "2", "order", 'o', &order);
    order = 5;
    // The row shows the name, the short character, the default and then the current value. The
    // value is read from the bound variable, so it is 5 here although the default is 2.
    EXPECT_EQ("order            | o |                          2 | 5", row(withChar));
    StringOption noChar("write_config_file", "", "output config filename", 0, nullptr);
    // The 17-character name overflows its column and pushes the rest right instead of being cut,
    // and a missing short character leaves a blank.
    EXPECT_EQ("write_config_file |   |                            | ", row(noChar));
    const std::string longDefault(30, 'd');
    StringOption wide("w", longDefault.c_str(), "", 'w', nullptr);
    // A 30-character default also overflows its column rather than being cut.
    EXPECT_EQ("w                | w | " + longDefault + " | " + longDefault, row(wide));
}

} // namespace
