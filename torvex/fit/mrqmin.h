// One Levenberg-Marquardt step of the fit, and chi^2 with its gradient and
// curvature.
//
// During a fit all parameters form one flat vector of ma = 10 * (number of
// components) entries: entry 10*(c-1)+s is slot s of component c (1-based,
// list order).  Flags: 1 free, 0 fixed.
//
// A pixel takes part in chi^2 when its mask value (the global mask, cut to
// the fit region) is below 1 and its data and sigma values are finite
// numbers; any other pixel counts as masked (sample.nmask).
#ifndef TORVEX_FIT_MRQMIN_H
#define TORVEX_FIT_MRQMIN_H

#include "torvex/fit/fitstep.h"
#include "torvex/structs.h"

#include <cmath>

// One step.  Protocol of one fit: a call with *alamda < 0 sets up (making
// the work vectors, counting the free entries, computing chi^2, gradient
// and curvature at the list's parameters into alpha) and takes the first
// step; calls with *alamda > 0 take further steps; a call with *alamda = 0
// ends the fit: the errors of the free entries go into sigma[1..ma] (0 for
// the fixed ones) and the work vectors are released.
// A start value outside the range of a constraint is first brought to the
// range's nearest bound (with a note), as every trial step would be.
// A step renders the model at the damped Gauss-Newton trial parameters
// (each component's step scaled within its bounds by bound_step, limited
// by par_monitor, then by the constraints) and is accepted when chi^2
// falls and chi^2, the gradient and the curvature there are finite:
// *alamda shrinks tenfold and *chisq takes the new value.  Otherwise, and
// when the damped system cannot be solved (singular or not finite), the
// step is refused: the damping grows tenfold (to at least 1e-3, at most the
// largest float) and *chisq keeps the old value.  Either way the component
// list holds the current best parameters.
// A free size slot (a FWHM, a King core radius) that starts below 0, which
// renders as its absolute value, starts from that value, with a note.
// covar and alpha are ma x ma (1-based); only the leading mfit block is used.
// y and sig are the fit-region data and sigma pixels.
// A free entry that the data cannot constrain is held for the step (its
// change is 0), with a warning the first time: one whose curvature is 0
// (chi^2 does not change with it), and every one of a component whose
// light is lost in the noise: its whole image changes chi^2 by less than 1
// and, with its brightness free, even at its best brightness (the best
// scaling of its image against the residual without it) it would lower
// chi^2 by less than 1, so that a component started far too faint for
// light that the image holds is fitted.  Its brightness alone stays free
// while its light, where the data hold none for it, adds 1 or more to chi^2
// (its own light and twice the dip of the data under it): the data want it
// fainter.  That is judged again at every step: a component that the data
// come to hold light for is fitted again (with a note).  The final call
// leaves held entries out of the uncertainties (they get 0) and marks them
// in the components' held slots with the reason (HELD_UNSEEN, HELD_FAINT,
// and HELD_LIMIT for a free entry that ended at a limit of par_monitor: a
// Sersic index of 20, a Nuker beta of 0, a diskiness at its bounds, named
// in a warning); the set-up call clears those marks.
// Where the step would more than double a component's flux, its
// brightness steps by that factor of flux rather than along the tangent of
// the magnitude scale, which overshoots, and its other free parameters are
// held for that step: a component started magnitudes too faint reaches its
// brightness in a few steps.  A brightening that the constraints take back
// by more than half holds nothing.  An entry that the limits of
// par_monitor or the constraints leave less than half of its change is
// held at the value they give it for the step, and the others are solved
// again for that (but not an axis ratio, a position angle, or a size that
// grows with swapped axes).
// Returns 0; in the final call 1 when the curvature matrix is singular
// (the uncertainties are then all 0 and a warning has been printed).  The
// set-up call takes no step and releases its work vectors when there is
// nothing to fit: MRQ_NO_DOF when the usable pixels do not outnumber the
// free entries; when chi^2, its gradient or its curvature at the starting
// parameters is not a finite number, MRQ_BAD_CHI2 if the model or one of
// its derivatives is not finite on a usable pixel (the starting values are
// at fault), else MRQ_BAD_WEIGHTS (the weights 1/sigma^2 are too large for
// the single-precision products of the sums).
constexpr int MRQ_NO_DOF = 2;
constexpr int MRQ_BAD_CHI2 = 3;
constexpr int MRQ_BAD_WEIGHTS = 4;
int mrqmin(float **y, float **sig, int ma, double **covar, double **alpha, double *chisq,
           float *alamda, fitpars *fpar, const cons *constr, convpars *cpar, double *sigma);

// While a fit is in progress (from the set-up call to the final one):
// whether a step has been accepted; false otherwise.
bool step_accepted();

// While a fit is in progress (from the set-up call to the final one): puts
// the parameters of the last accepted step (or the start) back into the
// list and gives their chi^2; false, with nothing changed, otherwise.
bool last_accepted(fitpars *fpar, double *chisq);

// While a fit is in progress (from the set-up call to the final one): the
// decrease of chi^2 that the gradient and the curvature alpha at the
// list's parameters predict for the undamped Gauss-Newton step, over the
// free entries that are not held (beta' alpha^-1 beta); +inf when every
// free entry is held (nothing can be fitted) or that curvature cannot be
// solved; 0 when no entry is free or no fit is in progress.  With
// at_limits, entries that the step would push past a limit of their range
// (par_monitor) or of a constraint, and that keep less than half of their
// change there, are held too, and the gain is that of the others: a fit
// at such a limit is at its minimum within it; *every_pinned, when given,
// tells whether the limits hold every free entry that is not held (the
// gain is then 0: nothing is left to fit).  work is an ma x ma matrix that
// it may overwrite.
double predicted_gain(double **alpha, double **work, fitpars *fpar, const cons *constr = nullptr,
                      bool at_limits = false, bool *every_pinned = nullptr);

// What the light of one component can do to chi^2: own is the chi^2 of its
// light, the sum of (its image / sigma)^2 over the usable pixels, and resid
// the sum of (data - model) * image / sigma^2 (+inf and 0 for a component
// that is not judged by its light).
struct light_sums {
    double own = INFINITY, resid = 0;
};

// Renders the model and its derivative images at the list's parameters
// (mkmodel) and sums chi^2 (*chisq), the gradient beta[1..mfit] and the
// curvature alpha[1..mfit][1..mfit] over the usable pixels, mfit being the
// number of entries of ia[1..ma] equal to 1.  Sets sample.nmask.  When
// light is given (an entry per component, 0-based), light[c] receives the
// light_sums of component c for every component with a position and a free
// parameter, and those of no judged component for the others.
void mrqcof(float **y, float **sig, const int *ia, int ma, double **alpha, double *beta,
            double *chisq, fitpars *fpar, convpars *cpar, light_sums *light = nullptr);

#endif
