// The numbers of torvex's text inputs (parameter file and editor,
// constraint file, text mask, diffusion kernel, the typed iteration
// limit), read by one rule.
//
// A number is a word in decimal notation, as a whole: an optional sign,
// digits with an optional decimal point (or a point and digits), and an
// optional exponent (12, -0.5, .5, 5., 1e-3, 2.5E+4); and, for a float,
// inf, infinity or nan in any case, with an optional sign.  Hexadecimal
// (0x1A, 0x3.8p0), a decimal comma, and a word with anything after its
// number are no number.  A whole number is a number in decimal notation
// whose value is whole and within the range of an int: 30, 30.0 and 3e1
// are 30; 2.5, 4e10 and inf are not whole numbers.
#ifndef TORVEX_INPUT_NUMBER_WORDS_H
#define TORVEX_INPUT_NUMBER_WORDS_H

#include <string>

// How a word reads: as a number, as none, as a number that is not whole
// (or a fraction too small to hold), or as a whole number beyond the range
// of an int.
enum class word_read { ok, none, fraction, range };

// A number into the float or double it fills.  A finite word beyond the
// type's range (1e300 for a float) is `range`, with *value the infinity it
// becomes, for the caller to refuse with the word; *value is unchanged when
// the word is no number.
word_read read_number(const std::string &word, float *value);
word_read read_number(const std::string &word, double *value);

// A whole number within the range of an int.  *value is unchanged unless
// the word reads.
word_read read_whole(const std::string &word, int *value);

#endif
