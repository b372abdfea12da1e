#include "torvex/input/number_words.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace {

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// True when w is a number in decimal notation as a whole.  strtod alone
// would also take hexadecimal (0x1A) and "nan(...)", which nobody writes
// for a number of a parameter file and which the options of the sky
// program do not take either.
bool decimal(const char *p)
{
    if (*p == '+' || *p == '-')
        p++;
    const char *start = p;
    while (digit(*p))
        p++;
    bool digits = p > start;
    if (*p == '.') {
        start = ++p;
        while (digit(*p))
            p++;
        digits = digits || p > start;
    }
    if (!digits)
        return false;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-')
            p++;
        start = p;
        while (digit(*p))
            p++;
        if (p == start)
            return false;
    }
    return *p == '\0';
}

// inf, infinity or nan, in any case, with an optional sign.
bool not_finite(const char *p)
{
    if (*p == '+' || *p == '-')
        p++;
    return strcasecmp(p, "inf") == 0 || strcasecmp(p, "infinity") == 0 || strcasecmp(p, "nan") == 0;
}

template <class T>
word_read number(const std::string &word, T *value, T (*convert)(const char *, char **))
{
    const char *w = word.c_str();
    if (!decimal(w) && !not_finite(w))
        return word_read::none;
    errno = 0;
    const T x = convert(w, nullptr);
    *value = x;
    return std::isinf(x) && errno == ERANGE ? word_read::range : word_read::ok;
}

} // namespace

word_read read_number(const std::string &word, float *value)
{
    return number<float>(word, value, strtof);
}

word_read read_number(const std::string &word, double *value)
{
    return number<double>(word, value, strtod);
}

word_read read_whole(const std::string &word, int *value)
{
    if (!decimal(word.c_str()))
        return word_read::none;
    errno = 0;
    const double x = strtod(word.c_str(), nullptr);
    // Reading the whole value rather than the leading digits keeps 2.5
    // from passing as 2; a fraction too small for a double (1e-400) is no
    // whole number either.
    if ((errno == ERANGE && std::fabs(x) < 1) || x != std::floor(x))
        return word_read::fraction;
    if (x < INT_MIN || x > INT_MAX)
        return word_read::range;
    *value = static_cast<int>(x);
    return word_read::ok;
}
