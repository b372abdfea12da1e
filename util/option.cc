/*
 * Reads and shows the values of the program's options, each kept as text-derived state with an
 * optional bound variable. Each constructor forwards to the std::string one, which stores name,
 * default, usage and command-line letter in Option and then parses the default through the class's
 * own setValue, so a default that does not read throws from the constructor. Each setValue reads
 * the whole text first and, only once it is accepted, writes value_ (or the own array or region)
 * and then the bound variable if one was given. toString gives the shown form and toConfigString
 * the form written back to a configuration file. Number texts follow util/number_text.h, and
 * refused texts raise UException with the option's name.
 */
#include "util/option.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include "util/number_text.h"
#include "util/stringfac.h"

namespace util {

namespace {

// The text of a value without the blanks around it ("1070, 1077" gives
// " 1077" to the second element).
std::string trimmed(const std::string &text)
{
    const char *const blanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    // The length counts from the first to the last non-blank inclusive: " 1077 " has first 1 and
    // last 4, giving "1077".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A value text must be one number as a whole (blanks around it allowed),
// read by the rule of util/number_text.h: "two", "3x" or an empty text
// would otherwise quietly become 0 or 3.
int toInt(const std::string &text, const std::string &option)
{
    int value = 0;
    // readWhole answers range, or none or fraction (as for "two", "2.5" or ""), and each becomes
    // its own message; value stays 0 unless the text reads.
    const NumberRead r = readWhole(trimmed(text), &value);
    if (r == NumberRead::range)
        throw UException("Value '" + text + "' of option " + option + " is out of range!");
    if (r != NumberRead::ok)
        throw UException("Value '" + text + "' of option " + option + " is not an integer!");
    return value;
}

template <class T>
T toReal(const std::string &text, const std::string &option, NanValue nan)
{
    T value = 0;
    // readNumber never answers fraction, so after the first check only range is left, which here
    // is a finite text beyond T, 1e39 for a float.
    const NumberRead r = readNumber(trimmed(text), &value);
    // A NaN setting would silently disable every comparison made with it,
    // unless the option means it (a blank marker).
    if (r == NumberRead::none ||
        (r == NumberRead::ok && std::isnan(value) && nan == NanValue::refused))
        throw UException("Value '" + text + "' of option " + option + " is not a number!");
    if (r != NumberRead::ok)
        throw UException("Value '" + text + "' of option " + option + " is out of range!");
    return value;
}

// Only the three specializations below are defined; the int one ignores nan because readWhole
// never yields NaN.
template <class T>
T toNumber(const std::string &text, const std::string &option, NanValue nan = NanValue::refused);
template <>
int toNumber<int>(const std::string &text, const std::string &option, NanValue)
{
    return toInt(text, option);
}
template <>
float toNumber<float>(const std::string &text, const std::string &option, NanValue nan)
{
    return toReal<float>(text, option, nan);
}
template <>
double toNumber<double>(const std::string &text, const std::string &option, NanValue nan)
{
    return toReal<double>(text, option, nan);
}

// A null C string becomes the empty text, so a null default is parsed as "".
std::string text(const char *s)
{
    return s ? s : "";
}

std::string shortText(int value)
{
    return std::to_string(value);
}
std::string shortText(double value)
{
    return detail::formatText("%g", value);
}
std::string exactText(int value)
{
    return std::to_string(value);
}

// These names appear in getTypeName and in the "Too many elements" message of the array options.
template <class T>
struct NumberName;
template <>
struct NumberName<int> {
    static constexpr const char *type = "INT";
    static constexpr const char *arrayClass = "IntArrayOption";
    static constexpr const char *arrayType = "INTARRAY";
};
template <>
struct NumberName<float> {
    static constexpr const char *type = "FLOAT";
    static constexpr const char *arrayClass = "FloatArrayOption";
    static constexpr const char *arrayType = "FLOATARRAY";
};
template <>
struct NumberName<double> {
    static constexpr const char *type = "DOUBLE";
    static constexpr const char *arrayClass = "DoubleArrayOption";
    static constexpr const char *arrayType = "DOUBLEARRAY";
};

// Cuts the text before the first sep off rest (with the separator);
// returns whether there was a separator.
bool takeUntil(std::string &rest, char sep, std::string &piece)
{
    // "1,2,3" gives piece "1" and leaves "2,3"; the last call gives "3", empty rest and false. An
    // empty rest still yields one empty piece, so an empty text or a trailing comma gives an
    // element that the number reading then refuses.
    const std::size_t at = rest.find(sep);
    if (at == std::string::npos) {
        piece = rest;
        rest.clear();
        return false;
    }
    piece = rest.substr(0, at);
    rest.erase(0, at + 1);
    return true;
}

} // namespace

// ---------------------------------------------------------------- Option

Option::Option(const char *name, const char *defaultText, const char *usage, char cmdLineChar)
    : Option(text(name), text(defaultText), text(usage), cmdLineChar)
{
}

Option::Option(const std::string &name, const std::string &defaultText, const std::string &usage,
               char cmdLineChar)
    : name_(name), default_(defaultText), usage_(usage), cmdLineChar_(cmdLineChar)
{
}

// Name left-aligned to 16 columns, the command-line letter or a blank, the default right-aligned
// to 26 columns, then the current value; longer texts are not cut, and that row's columns shift.
std::ostream &operator<<(std::ostream &out, const Option &option)
{
    const std::string &name = option.getName();
    const std::string &def = option.getDefault();
    std::string row = name;
    if (name.size() < 16)
        row.append(16 - name.size(), ' ');
    row += " | ";
    row += option.getCmdLineChar() ? option.getCmdLineChar() : ' ';
    row += " | ";
    if (def.size() < 26)
        row.append(26 - def.size(), ' ');
    row += def + " | " + option.toString();
    return out << row;
}

// ---------------------------------------------------------------- number options

template <class T>
NumberOption<T>::NumberOption(const char *name, const char *defaultText, const char *usage, char c,
                              T *bound, NanValue nan)
    : NumberOption(text(name), text(defaultText), text(usage), c, bound, nan)
{
}

template <class T>
NumberOption<T>::NumberOption(const std::string &name, const std::string &defaultText,
                              const std::string &usage, char c, T *bound, NanValue nan)
    : Option(name, defaultText, usage, c), bound_(bound), nan_(nan)
{
    // The qualified call uses this class's setValue, whatever a derived class overrides.
    NumberOption::setValue(getDefault());
}

template <class T>
void NumberOption<T>::setValue(const std::string &text)
{
    // When toNumber throws, neither value_ nor the bound variable changes.
    value_ = toNumber<T>(text, getName(), nan_);
    if (bound_)
        *bound_ = value_;
}

template <class T>
std::string NumberOption<T>::getTypeName() const
{
    return NumberName<T>::type;
}

template <class T>
std::string NumberOption<T>::toString() const
{
    return shortText(shown());
}

template <class T>
std::string NumberOption<T>::toConfigString() const
{
    return exactText(shown());
}

template class NumberOption<int>;
template class NumberOption<float>;
template class NumberOption<double>;

// ---------------------------------------------------------------- BoolOption

BoolOption::BoolOption(const char *name, const char *defaultText, const char *usage, char c,
                       bool *bound)
    : BoolOption(text(name), text(defaultText), text(usage), c, bound)
{
}

BoolOption::BoolOption(const std::string &name, const std::string &defaultText,
                       const std::string &usage, char c, bool *bound)
    : Option(name, defaultText, usage, c), bound_(bound)
{
    BoolOption::setValue(getDefault());
}

void BoolOption::setValue(const std::string &text)
{
    // "toggle" is matched on the text as given, before lowering, so "TOGGLE" is refused; the other
    // words match in any case, and an empty text switches on.
    onlyUtilExceptions([&] {
        // The words people write for a switch, in any case; any other text
        // would otherwise switch it on ("off" among them).
        static const char *const trueTexts[] = {"true", "yes", "on", "t", "y", "1"};
        static const char *const falseTexts[] = {"false", "no", "off", "f", "n", "0"};
        std::string word = text;
        for (char &c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto among = [&word](const char *const(&texts)[6]) {
            for (const char *t : texts)
                if (word == t)
                    return true;
            return false;
        };
        bool value;
        // toggle flips the value currently held, so applying it twice gives the value back.
        if (text == "toggle")
            value = !value_;
        else if (text.empty() || among(trueTexts))
            value = true;
        else if (among(falseTexts))
            value = false;
        else
            throw UException("Value '" + text + "' of option " + getName() +
                             " is not a switch (true/false, yes/no, on/off, t/f, y/n, 1/0)!");
        // Set only after the word was accepted, so a refused text leaves value and bound variable
        // as they were.
        value_ = value;
        if (bound_)
            *bound_ = value_;
    });
}

std::string BoolOption::toString() const
{
    return getBool() ? "TRUE" : "FALSE";
}

// ---------------------------------------------------------------- StringOption

StringOption::StringOption(const char *name, const char *defaultText, const char *usage, char c,
                           std::string *bound)
    : StringOption(text(name), text(defaultText), text(usage), c, bound)
{
}

StringOption::StringOption(const std::string &name, const std::string &defaultText,
                           const std::string &usage, char c, std::string *bound)
    : Option(name, defaultText, usage, c), bound_(bound)
{
    onlyUtilExceptions([&] { StringOption::setValue(getDefault()); });
}

void StringOption::setValue(const std::string &text)
{
    onlyUtilExceptions([&] {
        value_ = text;
        if (bound_)
            *bound_ = text;
    });
}

// A line end is refused because the file is read line by line is not shown; the value is only
// quoted when it starts with a quote or holds '#' or a blank: "my file" gives "\"my file\"", while
// a"b stays as it is.
std::string StringOption::toConfigString() const
{
    const std::string value = getString();
    if (value.find('\n') != std::string::npos)
        throw UException("Value of option " + getName() +
                         " holds a line end and cannot be written to a configuration file!");
    bool quote = !value.empty() && value[0] == '"';
    for (char c : value)
        if (c == '#' || std::isspace(static_cast<unsigned char>(c)))
            quote = true;
    if (!quote)
        return value;
    std::string text = "\"";
    for (char c : value) {
        if (c == '"')
            text += '"'; // a doubled quote stands for one
        text += c;
    }
    return text + "\"";
}

// ---------------------------------------------------------------- array options

template <class T>
NumberArrayOption<T>::NumberArrayOption(const char *name, const char *defaultText,
                                        const char *usage, const char &c, const int &count,
                                        T *bound)
    : NumberArrayOption(text(name), text(defaultText), text(usage), c, count, bound)
{
}

template <class T>
NumberArrayOption<T>::NumberArrayOption(const std::string &name, const std::string &defaultText,
                                        const std::string &usage, const char &c, const int &count,
                                        T *bound)
    : Option(name, defaultText, usage, c),
      own_(count > 0 ? static_cast<std::size_t>(count) : 0, T()), bound_(bound)
{
    NumberArrayOption::setValue(getDefault());
}

template <class T>
void NumberArrayOption<T>::setValue(const std::string &text)
{
    onlyUtilExceptions([&] {
        // Every element is read before any is set: a refused text changes
        // nothing.
        std::vector<T> given;
        std::string rest = text, element;
        for (bool more = true; more;) {
            // The check comes before each element, so with count 2 the text "1,2,3" throws on
            // reaching the third element.
            if (given.size() >= own_.size())
                throw UException(std::string("Too many elements in ") + NumberName<T>::arrayClass +
                                 " " + getName() + "!");
            more = takeUntil(rest, ',', element);
            given.push_back(toNumber<T>(element, getName()));
        }
        // Only the elements given are set: with count 3 the text "5" changes element 0 and keeps
        // elements 1 and 2. The bound array must hold at least count elements.
        std::copy(given.begin(), given.end(), own_.begin());
        if (bound_)
            std::copy(given.begin(), given.end(), bound_);
    });
}

template <class T>
std::string NumberArrayOption<T>::getTypeName() const
{
    return NumberName<T>::arrayType;
}

template <class T>
std::string NumberArrayOption<T>::join(bool exact) const
{
    // Reads the bound array when there is one, so a value that the program has since written there
    // is what is shown or saved.
    const T *values = bound_ ? bound_ : own_.data();
    std::string text;
    for (std::size_t i = 0; i < own_.size(); ++i) {
        if (i > 0)
            text += ',';
        // Config text uses the exact form, shown text the short %g form, so saved values read back
        // unchanged where shortText would round.
        text += exact ? exactText(values[i]) : shortText(values[i]);
    }
    return text;
}

template <class T>
std::string NumberArrayOption<T>::toString() const
{
    return join(false);
}

template <class T>
std::string NumberArrayOption<T>::toConfigString() const
{
    return join(true);
}

template class NumberArrayOption<int>;
template class NumberArrayOption<float>;
template class NumberArrayOption<double>;

RegionArrayOption::RegionArrayOption(const char *name, const char *defaultText, const char *usage,
                                     const char &c, const int &count, Region *bound)
    : RegionArrayOption(text(name), text(defaultText), text(usage), c, count, bound)
{
}

RegionArrayOption::RegionArrayOption(const std::string &name, const std::string &defaultText,
                                     const std::string &usage, const char &c, const int &count,
                                     Region *bound)
    : Option(name, defaultText, usage, c), count_(count > 0 ? count : 0), bound_(bound),
      own_(static_cast<unsigned long>(count_))
{
    RegionArrayOption::setValue(getDefault());
}

void RegionArrayOption::setValue(const std::string &text)
{
    onlyUtilExceptions([&] {
        // Every range is read, and the bound region's size checked, before
        // any is set: a refused text changes nothing.
        std::vector<std::pair<int, int>> given;
        std::string rest = text, pair, first;
        for (bool more = true; more;) {
            if (given.size() >= static_cast<std::size_t>(count_))
                throw UException("Too many elements in RegionArrayOption " + getName() + "!");
            more = takeUntil(rest, ',', pair);
            // A lone number n stands for the range from 0 to n.
            const bool colon = takeUntil(pair, ':', first);
            const int a = toInt(first, getName());
            const int b = colon ? toInt(pair, getName()) : 0;
            given.emplace_back(a < b ? a : b, a < b ? b : a);
        }
        // Checked before any range is set, so a bound region with too few dimensions changes
        // neither region.
        if (bound_ && bound_->getDimensions() < given.size())
            throw UException(Region::error_set_dim);
        // Region dimensions are numbered from 1, hence given[d - 1].
        for (unsigned long d = 1; d <= given.size(); ++d) {
            own_.setRange(d, given[d - 1].first, given[d - 1].second);
            if (bound_)
                bound_->setRange(d, given[d - 1].first, given[d - 1].second);
        }
    });
}

std::string RegionArrayOption::toString() const
{
    const Region &region = bound_ ? *bound_ : own_;
    std::string text;
    // Every one of the count_ dimensions is written as start:end, including those that the last
    // text did not set.
    for (int d = 1; d <= count_; ++d) {
        if (d > 1)
            text += ',';
        text += std::to_string(region.getStart(static_cast<unsigned long>(d))) + ':' +
                std::to_string(region.getEnd(static_cast<unsigned long>(d)));
    }
    return text;
}

} // namespace util
