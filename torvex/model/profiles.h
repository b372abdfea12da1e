// The exponential disk, Gaussian, Moffat and King profiles.  Each renders
// one component with the calling convention of torvex/model/ellipse.h:
// (a, ia, model, df).
#ifndef TORVEX_MODEL_PROFILES_H
#define TORVEX_MODEL_PROFILES_H

#include "torvex/model/ellipse.h"
#include "torvex/structs.h"

// Exponential disk: a[3] total magnitude, a[4] Rs.
void exponential(float *a, int *ia, image *model, derivs *df);

// Gaussian: a[3] total magnitude, a[4] FWHM (its absolute value is used).
void gaussian(float *a, int *ia, image *model, derivs *df);

// Moffat: a[3] total magnitude, a[4] FWHM (absolute value), a[5] power law.
void moffat(float *a, int *ia, image *model, derivs *df);

// King: I(r) = I0 [(1 + r^2/Rc^2)^(-1/alpha) - (1 + Rt^2/Rc^2)^(-1/alpha)]^alpha
// with a[3] = mu0, the surface brightness of I0, a[4] = Rc the core radius
// (absolute value), a[5] = Rt the truncation radius, a[6] = alpha.  Zero
// from the truncation radius on.  mu0 is not the surface brightness of the
// centre: that is fainter, mu0 - 2.5 alpha log10(1 - (1 + Rt^2/Rc^2)^(-1/alpha)).
void king(float *a, int *ia, image *model, derivs *df);

#endif
