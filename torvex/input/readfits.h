// FITS images in (through CFITSIO).  File names go to CFITSIO unchanged, so
// its extended file-name syntax (file.fits[1], sections, filters) works
// everywhere.
#ifndef TORVEX_INPUT_READFITS_H
#define TORVEX_INPUT_READFITS_H

#include "torvex/structs.h"

#include <string>
#include <vector>

// What readfits does with a file that exists but does not open as FITS.
enum fits_other {
    FITS_REQUIRED, // a fatal error (data, sigma and PSF images)
    FITS_OR_TEXT,  // reported as "not read" (a mask may be a text list)
};

// What readfits returns.
enum readfits_result {
    READ_OK = 0,
    READ_NOT_FOUND = 1,       // no such file
    READ_NO_EXPTIME = 2,      // read; EXPTIME is missing
    READ_EXPTIME_REFUSED = 3, // read; EXPTIME is no positive number a float holds
};

// A header keyword whose value lies outside its domain, and what is used
// instead, for the warning.
struct refused_keyword {
    std::string keyword; // as in the header
    std::string value;   // the value as written, or "(no value)"
    std::string what;    // what it gives ("gain")
    std::string domain;  // what its value must be
    std::string used;    // what is used instead ("the default 7")
};

// Reads the 2-D image named by img->name into img->z (rows 1..naxes[2],
// columns 1..naxes[1]) with the detector keywords: gain (GAIN, CCDGAIN,
// ATODGAIN, else 7), rdnoise (RDNOISE, else 5.24), ncombine (NCOMBINE, else
// 1) and exptime (EXPTIME, which also raises both zeropoints by
// 2.5 log10(exptime)).  Each keyword is taken only with a value in its
// domain: a number (not a string or logical) that a float holds as a
// normal number, above 0 for the gain and the exposure time, 0 or above
// for the read noise, and a whole number of 1 or more for NCOMBINE.  One
// that is there with any other value is refused as if it were missing, and
// noted in *refused when that is given.  Undefined pixels arrive as NaN:
// NaN pixels, and the pixels of an integer image that equal its BLANK,
// which img->nblank counts; infinities arrive as they are stored.
// Returns READ_OK, or READ_NO_EXPTIME or READ_EXPTIME_REFUSED when the image
// was read without a usable EXPTIME (exptime is then 1 and the zeropoints
// stay), or READ_NOT_FOUND with img->err = 1 when the file does not exist;
// nothing else changes then.  A file that exists but is no readable 2-D
// image ends the process with CFITSIO's report and status (see fits_other).
int readfits(image *img, fits_other other = FITS_REQUIRED,
             std::vector<refused_keyword> *refused = nullptr);

// The exit status of a run that CFITSIO ends with a status that 8 bits do
// not hold (above 255): no CFITSIO status and no other status of torvex.
constexpr int EXIT_LARGE_FITS_STATUS = 99;

// Nothing for status 0; otherwise CFITSIO's report on standard error and
// the end of the process with the status as exit code (1 to 255), or
// EXIT_LARGE_FITS_STATUS for one above 255.
void printerror(int status);

// The file that a name given to CFITSIO stands for, without the extended
// syntax: "data.fits[1]" -> "data.fits", "!out.fits" -> "out.fits".
std::string fits_root(const char *name);

// Why CFITSIO reads a name as more than the name of a plain file, or null
// when it reads it as such: a leading "!" (overwrite), the standard output
// ("-", "stdout"), a kind of access before "://" (mem://, ftp://, also
// file://), or an extension, filter or template after the file name
// ("[1]", "+1", "(template.fits)").  A compressed name (out.fits.gz) is a
// plain name here.
const char *fits_special_name(const char *name);

#endif
