// Small helpers of the light-curve toolbox: Julian dates, pixel and sky
// coordinates on a linear grid, magnitudes, and waiting.
//
// An argument outside the domain stated is refused with one line on
// standard output that names the function, the argument and the value
// ("error: julian: month = 13 must lie within 1..12!"); the function then
// returns NaN, or leaves its output arguments unchanged.
#ifndef LIGHTCURVE_HELPERS_H
#define LIGHTCURVE_HELPERS_H

// Julian date of a calendar date and time of day (UT). Dates up to
// 4 October 1582 are in the Julian calendar, later ones in the Gregorian;
// the date must exist in its calendar (month 1..12, a day of that month, not
// 5 to 14 October 1582), any year (0 is 1 BC) is taken. hour 0..23, minute
// 0..59, second within [0, 61) (60 in a leap second).
double julian(int year, int month, int day, int hour, int minute, double second);
// The same with the time of day in hours, within [0, 24).
double julian(int year, int month, int day, double hours);

// Right ascension and declination (degrees) of pixel (x, y) on a linear grid
// with reference pixel (x0, y0) at (ra0, dec0) and scales sx, sy in degrees
// per pixel; the right-ascension offset is widened by 1/cos(dec). Every
// argument finite, dec0 within [-90, 90], sx and sy not 0; a pixel whose
// declination is a pole or beyond, or whose right ascension is not finite,
// is refused.
void PixelToradec(double &ra, double &dec, double x, double y, double ra0, double dec0, double x0,
                  double y0, double sx, double sy);
// The inverse of PixelToradec: the pixel at (ra, dec) on the same grid, for
// dec within (-90, 90) (a pole has no pixel) and the grid as above; a pixel
// that is not finite is refused.
void radecToPixel(double ra, double dec, double &x, double &y, double ra0, double dec0, double x0,
                  double y0, double sx, double sy);

// Magnitude of a flux, -2.5 log10(flux / 3060), for a flux above 0 and
// finite.
double flux2mag(double flux);

// Returns once the calendar clock has passed n whole seconds after the
// second of the call (n to n + 1 seconds later), sleeping meanwhile. n is 0
// or more (and ends within the clock's range); another n returns at once
// after the refusal.
void wait_seconds(long n);

#endif
