// The PSF once it has been read: padding to even sizes, the charge-diffusion
// kernel and the FWHM.
//
// The PSF's centre pixel is column nx/2 + 1, row ny/2 + 1 (nx, ny even after
// psfcheck); every kernel that is prepared for convolution is centred the
// same way.
#ifndef TORVEX_PSF_PSFCHECK_H
#define TORVEX_PSF_PSFCHECK_H

#include "torvex/structs.h"

// The sum of the absolute values of a PSF's pixels above which psfcheck
// scales it to unit sum, far below the largest float (3.4e38).
constexpr double PSF_LARGEST_SUM = 1e30;

// Pads an odd-sized PSF to even sizes in place: an odd axis gains one zero
// row or column at its start.  A PSF whose pixels sum, in absolute value,
// beyond PSF_LARGEST_SUM is scaled to unit sum (a PSF is only its shape);
// any other keeps its values.  Refuses, with a message through pfunc and a
// result of 1, a PSF smaller than 2 x 2 pixels, one whose axes are shorter
// than its oversampling factor input.sampfac (it would span less than a data
// pixel), or one whose pixels sum to 0 or to a value that is not a finite
// number (it could not be normalised); the PSF is then left as it was.  0
// when the PSF is fit for use.
int psfcheck(image *psf);

// Reads the charge-diffusion kernel from a text file: one row per line,
// numbers separated by white space, every line as long as the first.  An odd
// size gains a zero first row or column, as the PSF does.  Null for a file
// that cannot be opened, for a word that is not a number, for rows of
// unequal length, for a kernel of at most one number, for one with a value
// that a float cannot hold (not a number, an infinity, 1e39) and for one
// whose numbers sum, in single precision, to 0 or not to a finite number.
// The caller owns the record and its matrix (rows 1..naxes[2], columns
// 1..naxes[1]).
image *getkernel(const char *input_kernel);

// FWHM of the PSF in PSF pixels: the mean of the half-maximum widths along
// the peak's row and column, by linear interpolation, less 0.5 when below 3.
// Pixels beyond the border count as 0; a PSF without a positive pixel gives 0.
float psf_fwhm(image psf);

#endif
