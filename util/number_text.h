// The numbers of both programs' text inputs, read by one rule: the sky
// program's option values (command line and configuration file), and the
// fitting program's parameter file and editor, constraint file, text mask,
// diffusion kernel and typed iteration limit.
//
// A number is a text in decimal notation, as a whole: an optional sign,
// digits with an optional decimal point (or a point and digits), and an
// optional exponent (12, -0.5, .5, 5., 1e-3, 2.5E+4); and, for a float,
// inf, infinity or nan in any case, with an optional sign.  Hexadecimal
// (0x1A, 0x3.8p0), a decimal comma, and a text with anything after its
// number are no number.  A whole number is a number in decimal notation
// whose value is whole and within the range of an int: 30, 30.0 and 3e1
// are 30; 2.5, 4e10 and inf are not whole numbers.  The text is read in
// the notation of the "C" locale, whatever the program's.
#ifndef UTIL_NUMBER_TEXT_H
#define UTIL_NUMBER_TEXT_H

#include <string>

namespace util {

// How a text reads: as a number, as none, as a number that is not whole
// (or a fraction too small to hold), or as a number beyond the range of its
// type (a whole number beyond an int, 1e400 for a double, 1e39 for a
// float).
enum class NumberRead { ok, none, fraction, range };

// A number into the float or double it fills.  A finite text beyond the
// type's range (1e300 for a float) is `range`, with *value the infinity it
// becomes, for the caller to refuse with the text; *value is unchanged when
// the text is no number.
NumberRead readNumber(const std::string &text, float *value);
NumberRead readNumber(const std::string &text, double *value);

// A whole number within the range of an int; *value is set only when the
// text reads.
NumberRead readWhole(const std::string &text, int *value);

} // namespace util

#endif
