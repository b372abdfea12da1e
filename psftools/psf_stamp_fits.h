// The Moffat stamp fit of psf::fmoffat for the stars of create_psf, whose
// summary line (above verbosity 2) gives the fitted centre in the image:
// their stamps are cut with index 0 at the star's pixel (x0, y0), which the
// line adds to the centre in the stamp's indices. Internal to psftools.
#ifndef PSFTOOLS_PSF_STAMP_FITS_H
#define PSFTOOLS_PSF_STAMP_FITS_H

#include "orv/MArray.h"

namespace psf_stamp {

int fmoffat(const orv::MArray<float, 2> &stamp, const orv::MArray<float, 2> &estamp,
            double &background, double &slope_x, double &slope_y, double beta_low,
            double beta_high, double fwhm_low, double fwhm_high, double &x, double &y,
            double &amplitude, double &p, double &q, double &angle, double &beta, double &rms_dof,
            long x0, long y0, int verbose);

} // namespace psf_stamp

#endif
