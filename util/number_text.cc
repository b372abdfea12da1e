#include "util/number_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <strings.h>

namespace util {

namespace {

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// True when p is a number in decimal notation as a whole.  strtod alone
// would also take hexadecimal (0x1A) and "nan(...)", which the parameter
// files of the fitting program do not take either.
bool decimal(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    const char *start = p;
    while (digit(*p))
        ++p;
    bool digits = p > start;
    if (*p == '.') {
        start = ++p;
        while (digit(*p))
            ++p;
        digits = digits || p > start;
    }
    if (!digits)
        return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        start = p;
        while (digit(*p))
            ++p;
        if (p == start)
            return false;
    }
    return *p == '\0';
}

// inf, infinity or nan, in any case, with an optional sign.
bool notFinite(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    return strcasecmp(p, "inf") == 0 || strcasecmp(p, "infinity") == 0 || strcasecmp(p, "nan") == 0;
}

// The "C" locale, in which a decimal point is a point (null in the
// unlikely case that it cannot be had: the program's locale then, which is
// "C" unless the program chose another).
locale_t cLocale()
{
    static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return c;
}

float convert(const char *p, float *)
{
    const locale_t c = cLocale();
    return c ? ::strtof_l(p, nullptr, c) : std::strtof(p, nullptr);
}

double convert(const char *p, double *)
{
    const locale_t c = cLocale();
    return c ? ::strtod_l(p, nullptr, c) : std::strtod(p, nullptr);
}

template <class T>
NumberRead number(const std::string &text, T *value)
{
    const char *p = text.c_str();
    if (!decimal(p) && !notFinite(p))
        return NumberRead::none;
    errno = 0;
    const T x = convert(p, static_cast<T *>(nullptr));
    *value = x;
    return std::isinf(x) && errno == ERANGE ? NumberRead::range : NumberRead::ok;
}

} // namespace

NumberRead readNumber(const std::string &text, float *value)
{
    return number(text, value);
}

NumberRead readNumber(const std::string &text, double *value)
{
    return number(text, value);
}

NumberRead readWhole(const std::string &text, int *value)
{
    if (!decimal(text.c_str()))
        return NumberRead::none;
    errno = 0;
    const double x = convert(text.c_str(), static_cast<double *>(nullptr));
    // The whole value rather than the leading digits, so that 2.5 does not
    // pass as 2; a fraction too small for a double (1e-400) is no whole
    // number either.
    if ((errno == ERANGE && std::fabs(x) < 1) || x != std::floor(x))
        return NumberRead::fraction;
    if (x < INT_MIN || x > INT_MAX)
        return NumberRead::range;
    *value = static_cast<int>(x);
    return NumberRead::ok;
}

} // namespace util
