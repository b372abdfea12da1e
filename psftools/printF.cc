#include "psftools/printF.h"

#include <cmath>
#include <iostream>

#include "psftools/domain.h"

std::ostream &printF::operator()(std::ostream &s) const
{
    // A negative number of places has no notation: nothing is written. The
    // stream lays a field and its digits out on the stack, so a column has
    // at most kWidest places (a wider one would overflow the stack).
    using psf_domain::atMost;
    // The field counts in long long: width - indent overflows an int for
    // widths and indents near its ends.
    const long long n = static_cast<long long>(width) - indent; // the number's field
    if (!psf_domain::atLeast("printF", "digits", digits, 0, std::cerr) ||
        !atMost("printF", "digits", digits, kWidest, std::cerr) ||
        !atMost("printF", "width", width, kWidest, std::cerr) ||
        !atMost("printF", "indent", indent, kWidest, std::cerr) ||
        (n > kWidest &&
         !psf_domain::refuse("printF", "indent", indent,
                             "at least width - " + psf_domain::text(kWidest), std::cerr)))
        return s;
    for (int i = 0; i < indent; ++i)
        s << ' ';
    const long long p = n - (value < 0 ? 1 : 0); // places for the digits
    const double a = std::fabs(value);
    if (p >= 5) {
        // The comparisons are false for NaN, which therefore falls through to
        // the general notation.
        if (digits != 0) {
            if (a >= std::pow(10.0, p - digits - 1)) {
                // One digit, the point and a four-character exponent besides.
                s.setf(std::ios::scientific, std::ios::floatfield);
                s.precision(p - 6);
            } else if (a > std::pow(10.0, -digits) || a == 0) {
                s.setf(std::ios::fixed, std::ios::floatfield);
                s.precision(digits);
            } else {
                s.unsetf(std::ios::floatfield);
                s.precision(digits);
            }
        } else if (a >= std::pow(10.0, p)) {
            s.unsetf(std::ios::floatfield);
            s.precision(p - 5);
        } else if (a > 1 || a == 0) {
            s.setf(std::ios::fixed, std::ios::floatfield);
            s.precision(0);
        } else {
            s.unsetf(std::ios::floatfield);
            s.precision(0);
        }
        s.width(n);
        s << value;
    } else if (p == 4) {
        int precision = 0;
        if (a >= 10 && a < 10000)
            precision = 0;
        else if (a >= 0.1 && a < 10)
            precision = 1;
        else if (a >= 0.01 && a < 0.1)
            precision = 2;
        s.setf(std::ios::fixed, std::ios::floatfield);
        s.precision(precision);
        s.width(n);
        s << value;
    } else {
        s << ' ';
        for (long long i = 0; i < p; ++i)
            s << '#';
    }
    s.unsetf(std::ios::floatfield);
    return s;
}
