// Aperture photometry of one star in an image with an error image, and
// evenly spaced index and value lists. A call given an argument outside its
// domain prints one line on standard output, "error: <call>: <argument> =
// <value> refused, must be <rule>", and gives its failure value: flux 0 and
// error −1, or an empty list.
#ifndef PSFTOOLS_APERTURE_H
#define PSFTOOLS_APERTURE_H

#include "orv/MArray.h"

// The flux within radius r of (x, y) minus sky per pixel, and its error (the
// pixel errors added in quadrature). Pixels with (k − fx)² + (l − fy)² < r²
// count, (k, l) the offset from the nearest pixel and (fx, fy) the star's
// offset from it. Any counted pixel that is blank (equal to blank) or not
// finite, whose error cannot weigh it (1/error² not a finite number above 0:
// an error not above 0, NaN, +inf, or one whose square overflows) or that
// lies outside the image, or a star within r of the image edge, gives flux
// 0 and error −1. The images share their caller's storage. Domain: x and y
// finite and within ±1e9; r finite and above √½ ≈ 0.7071, so that the
// aperture holds the star's nearest pixel wherever the star lies in it (a
// smaller one may hold none and read as 0 ± 0); sky finite; any blank value
// (NaN marks no pixel); an error image with the image's index ranges (one
// of another shape is refused with the line "error: aperture: the error
// image has indices a..b x c..d, the image e..f x g..h: refused, they must
// be the same").
void aperture(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y,
              double &flux, double &flux_error, double r, double sky, double blank, int verbose);

// As aperture, with the sky per pixel taken as the median of the usable
// pixels (not blank, finite, an error that can weigh them, inside the
// image) of the annulus r_in² <= d² < r_out²; an annulus without usable
// pixels gives flux 0 and error −1. Domain: x, y, r and the error image as
// for aperture; r_in finite and at least 0; r_out above r_in (+inf: no
// outer limit).
void aperture_sky(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y,
                  double &flux, double &flux_error, double r, double r_in, double r_out,
                  double blank, int verbose);

// n values from a to b, evenly spaced (indices 1..n; the last one is b).
// The int version truncates the steps, taken in single precision. Domain: n
// at least 1, with a list (4 or 8 bytes an element) that takes at most half
// of this machine's memory; a and b of the double version finite, with
// b − a finite; refused: an empty array.
orv::MArray<int, 1> span(int a, int b, int n);
orv::MArray<double, 1> span(double a, double b, int n);

#endif
