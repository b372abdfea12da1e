#include "torvex/fit/levmar.h"

#include "torvex/fit/countdown.h"

#include "torvex/display/quit.h"
#include "torvex/fit/fitstep.h"
#include "torvex/fit/mrqmin.h"
#include "torvex/model/mkmodel.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ncurses.h>
#include <string>

int (*keypoll_hook)(fitpars *, int *, int, int, float, int) = nullptr;

namespace {

constexpr int ITERMAX_DEFAULT = 100;

// Whether a gain of chi^2 is too small to be worth a step: far below (a
// hundredth of) the gains that the countdown counts as small, 5 times
// sqrt(chi^2 / ndof) or 1e-4 chi^2.
bool negligible_gain(double gain, double chisq, int ndof)
{
    const double chi2nu = ndof > 0 ? chisq / ndof : chisq;
    return gain <= 0.05 * std::sqrt(chi2nu) || gain <= 1e-6 * chisq;
}

// Whether a gain of chi^2 is one that the countdown counts as large: 5
// times sqrt(chi^2 / ndof).
bool large_gain(double gain, double chisq, int ndof)
{
    const double chi2nu = ndof > 0 ? chisq / ndof : chisq;
    return gain >= 5 * std::sqrt(chi2nu);
}

// The damping from which the steps are shorter than those of the gradient
// scaled by the curvature's diagonal: a fit whose steps are refused there
// has no step left that the curvature can be trusted for.
constexpr float STALL_DAMPING = 1;

// The damping that a new run of the restart file starts from (mrqmin's
// set-up).
constexpr float RESTART_DAMPING = 0.01f;

// The iterations of a countdown that has started: the small gains after
// which it ends.
constexpr int COUNTDOWN_STEPS = 10;

void print_rule()
{
    pfunc("================================================================================\n");
}

// The usable pixels of the fit region whose data value a float cannot
// square (beyond sqrt(FLT_MAX), about 1.8e19) and whose residual against
// the model is as large: chi^2 is then not a number because of the data,
// whatever the start values.  The first one in image coordinates.
struct data_too_large {
    long count = 0, x = 0, y = 0;
    float value = 0;
};

data_too_large data_beyond_squares(const image &d, const image &s, int lowx, int lowy)
{
    data_too_large found;
    const float limit = std::sqrt(FLT_MAX);
    const float *msk = mask && mask->z ? &mask->z[1][1] : nullptr;
    for (long y = 1; y <= d.naxes[2]; y++)
        for (long x = 1; x <= d.naxes[1]; x++) {
            const float v = d.z[y][x], r = v - model.z[y][x];
            const long p = (y - 1) * d.naxes[1] + x - 1;
            if (!usable_pixel(msk ? msk[p] : 0.0f, v, s.z[y][x]) || !(std::fabs(v) > limit) ||
                r * r <= FLT_MAX)
                continue;
            if (found.count++ == 0) {
                found.x = lowx + x - 1;
                found.y = lowy + y - 1;
                found.value = v;
            }
        }
    return found;
}

} // namespace

double LevMar(image *d, image *s, fitpars *fpar, const cons *constr, convpars *cpar, double **covar,
              double *sig, int *ndof, int type, fit_end *end)
{
    if (end)
        *end = fit_end::none;
    section_bounds sect{1, 1, 1, 1};
    read_section(d->imgsect, &sect);
    const int lowx = sect.x1, lowy = sect.y1;

    int nfree = 0;
    for (fitpars *p = fpar; p; p = p->next)
        for (int k = 1; k <= 10; k++) {
            if (p->ia[k] == 1)
                nfree++;
            else if (p->ia[k] == -1)
                p->ia[k] = 0;
        }

    double dlim = 0;
    if (type == 1) {
        pfunc("\n");
        print_rule();
        pfunc("Initial parameters:\n");
        printpar(lowx, lowy, fpar);
        print_rule();
        dlim = 1e-4;
    }
    if (display_is("curses"))
        refresh();

    const int ma = 10 * sample.nobjs;
    double **alpha = dmatrix(1, ma, 1, ma);
    const long npix = d->naxes[1] * d->naxes[2];
    if (nfree == 0)
        input.create = 2;

    double chisq = 1e27;
    int itermax = ITERMAX_DEFAULT;
    float alamda = -1;
    int niter = 0, quit = 0;
    bool user_stop = false;    // the keyboard asked to quit
    bool last_refused = false; // the last step was refused
    countdown_state cs;
    // The check before "converged" (see below): the chi^2 that it starts
    // from and the damping up to which it tries steps.  tried_from is the
    // damping of the first step tried from the current parameters.
    bool checking = false, checked = false;
    bool idle = false; // the check ended: its steps gained nothing worth going on for
    double check_from = 0;
    float check_top = 0, tried_from = 0.01f;
    // The check's window: chi^2 at its start and the steps taken in it.
    double window_from = 0;
    int window_steps = 0;
    while (input.create == 0 && cs.countdown >= 0 && nfree > 0) {
        if (quit)
            break;
        const double oldchisq = chisq;
        const float damping = alamda;
        const int status =
            mrqmin(d->z, s->z, ma, covar, alpha, &chisq, &alamda, fpar, constr, cpar, sig);
        *ndof = static_cast<int>(npix - sample.nmask - nfree);
        if (status == MRQ_NO_DOF) {
            pfunc("\n-- ERROR: The fitting region has %ld usable pixels for %d free "
                  "parameters\n   (NDOF = %d), so nothing can be fitted.  Quitting now.\n\n",
                  npix - sample.nmask, nfree, *ndof);
            quit_run(2);
        }
        // Chi^2 and its curvature are sums of single-precision products:
        // when the model, its residuals and derivatives are of a size that
        // a float can square, sums that are not finite come from weights
        // 1/sigma^2 too large for them, not from the start values.
        const char *sums = std::isfinite(chisq) ? "The curvature of Chi^2" : "Chi^2";
        const data_too_large large = status == MRQ_BAD_CHI2 && !std::isfinite(chisq)
                                         ? data_beyond_squares(*d, *s, lowx, lowy)
                                         : data_too_large();
        if (large.count > 0)
            pfunc("\n-- ERROR: Chi^2 of the initial model is not a number (%g): the data pixel\n"
                  "   (%ld, %ld) of %s holds %.7g, whose residual a float cannot square\n"
                  "   (it is beyond %.3g).  %s.\n"
                  "   Scale the data down, or mask %s.  Quitting now.\n\n",
                  chisq, large.x, large.y, input.data, static_cast<double>(large.value),
                  static_cast<double>(std::sqrt(FLT_MAX)),
                  large.count > 1
                      ? (std::to_string(large.count) + " pixels of the fit region hold such values")
                            .c_str()
                      : "It is the only such pixel of the fit region",
                  large.count > 1 ? "them" : "it");
        else if (status == MRQ_BAD_CHI2 && !std::isfinite(chisq))
            pfunc("\n-- ERROR: Chi^2 of the initial model is not a number (%g).  Check the\n"
                  "   initial parameters against the data.  Quitting now.\n\n",
                  chisq);
        else if (status == MRQ_BAD_CHI2)
            pfunc(
                "\n-- ERROR: The curvature of Chi^2 of the initial model is not a finite number.\n"
                "   Check the initial parameters against the data.  Quitting now.\n\n");
        else if (status == MRQ_BAD_WEIGHTS)
            pfunc("\n-- ERROR: %s of the initial model is not a finite number,\n"
                  "   though the model and its residuals are: the sigma image's values are too\n"
                  "   small for the data's scale, and their weights 1/sigma^2 overflow the sums\n"
                  "   (the smallest sigma used is %.3g).  Quitting now.\n\n",
                  sums, static_cast<double>(smallest_sigma(*d, *s, d->naxes)));
        if (status == MRQ_BAD_CHI2 || status == MRQ_BAD_WEIGHTS) {
            // Nothing that the run leaves behind but what main owns.
            free_dmatrix(alpha, 1, ma, 1, ma);
            quit_run(3);
        }
        // The damping grows only when a step is refused.
        last_refused = alamda >= damping && damping > 0;
        if (!last_refused)
            tried_from = alamda;
        const int n = niter + 1;
        int shown = 0;
        if (!checking) {
            shown = countdown_step(&cs, n, chisq, oldchisq, *ndof, dlim, itermax);
        } else if (check_from - chisq > dlim * chisq) {
            // A step of the check that gains what the countdown counts as
            // large: the fit goes on as a new run would, with a new
            // countdown.
            checking = false;
            cs = countdown_state();
            shown = countdown_step(&cs, n, chisq, check_from, *ndof, dlim, itermax);
        } else {
            // Smaller gains go on from where they lead, as a restart's
            // steps would, until ten steps of the check together gain no
            // more than the tolerance, as the countdown ends; refused
            // steps go on up to the damping of the check's top.
            if (chisq < check_from)
                check_from = chisq;
            if (++window_steps == COUNTDOWN_STEPS) {
                idle = window_from - chisq <= dlim * chisq;
                window_from = chisq;
                window_steps = 0;
            }
            if (idle || alamda > check_top || n >= itermax) {
                idle = true;
                checking = false;
                checked = true;
                cs.countdown = -1;
            }
        }

        pfunc("\n");
        pfunc("Iteration : %-2d    Chi2nu: %-11.3e   ", n,
              static_cast<double>(static_cast<float>(chisq / *ndof)));
        // The first iteration has no chi^2 before it to compare with.
        if (n == 1)
            pfunc("dChi2/Chi2: %-10s  alamda: %-10.0e\n", "", static_cast<double>(alamda));
        else
            pfunc("dChi2/Chi2: %-10.2e  alamda: %-10.0e\n",
                  (chisq - static_cast<float>(oldchisq)) / chisq, static_cast<double>(alamda));
        printpar(lowx, lowy, fpar);
        pfunc("COUNTDOWN = %d \n", shown);

        if (!display_is("regular") && keypoll_hook)
            quit = user_stop =
                keypoll_hook(fpar, &itermax, lowx, lowy, static_cast<float>(chisq), *ndof) != 0;
        // A limit typed below the current iteration ends the fit now rather
        // than never matching.
        if (itermax != ITERMAX_DEFAULT && n >= itermax)
            quit = 1;
        // A model that matches the data exactly cannot be improved; going
        // on would only raise the damping until it overflows.
        if (chisq == 0)
            quit = 1;
        niter = n;
        // The countdown has run out.  A fit says "converged" only where its
        // restart file would gain nothing: a restart takes steps from the
        // damping of a new run up, for as long as they are refused, and
        // goes on from every step that lowers chi^2.  Where the gradient
        // and the curvature predict (within the limits) a gain above the
        // countdown's tolerance, the fit tries the steps that such a
        // restart would try and it has not tried from here: from the
        // damping of a new run (or, when it has tried that already, from
        // where it stopped), taking every step that lowers chi^2, up to a
        // damping 100 times that at which it stopped, or that at which the
        // predicted gain, shrunk by the damping, falls below the
        // tolerance, if that is higher.  A step that gains more than the
        // tolerance starts a new countdown.  (Where the predicted gain is
        // below the tolerance, a restart's steps gain less than that too.)
        if (cs.countdown < 0 && !checking && !checked && !quit && n < itermax && chisq != 0) {
            const double tolerance = dlim * chisq;
            const double gain = predicted_gain(alpha, covar, fpar, constr, true);
            if (tolerance > 0 && gain > tolerance) {
                checking = true;
                check_from = window_from = chisq;
                window_steps = 0;
                check_top = static_cast<float>(
                    std::min(std::max(gain / tolerance, 100.0 * alamda), 1e30));
                if (tried_from > RESTART_DAMPING)
                    alamda = RESTART_DAMPING;
                cs.countdown = 0;
            }
        }
    }

    if (nfree == 0) {
        mkmodel(&model, &df, fpar, cpar, 0);
        chisq = chi2calc(fpar, *d, *s, model, d->naxes, ndof);
        if (*ndof <= 0) {
            pfunc("\n-- ERROR: The fitting region has no usable pixel.  Quitting now.\n\n");
            quit_run(2);
        }
        pfunc("\n");
        pfunc("-- No free parameters to fit.  Creating images only.\n\n");
    } else {
        const bool moved = step_accepted();
        // A fit that no step moved has either started at the minimum (a
        // restart of a converged fit: the best step would gain nothing worth
        // a step) or is frozen (steps that would gain much, all refused).
        // What is left within the limits that steps may not pass: a fit
        // that starts at its minimum on a constraint's bound has nothing
        // to gain there either.
        bool every_pinned = false;
        const double within = predicted_gain(alpha, covar, fpar, constr, true, &every_pinned);
        const float damping = alamda;
        alamda = 0;
        mrqmin(d->z, s->z, ma, covar, alpha, &chisq, &alamda, fpar, constr, cpar, sig);
        // A model that matches the data exactly has nothing to lower.
        // (Where the limits hold every free parameter, no step is no sign of
        // a minimum either.)
        const bool frozen = !moved && chisq != 0 &&
                            (!negligible_gain(within, chisq, *ndof) || every_pinned);
        // The countdown ends a fit whose gains have become small; when they
        // are small because every step is refused, at a damping that has
        // grown past the curvature, while the curvature still predicts a
        // gain that the countdown would count as large, the fit has stopped
        // short of a minimum.
        const bool stalled = moved && !user_stop && niter < itermax && (last_refused || idle) &&
                             damping >= STALL_DAMPING && large_gain(within, chisq, *ndof);
        if (frozen)
            pfunc("\n-- WARNING: No step of the fit lowered Chi^2, so the parameters are still\n"
                  "   the start values: this is not a fit.  Check the start values and the\n"
                  "   constraints.\n");
        if (stalled)
            pfunc("\n-- WARNING: The fit stopped short of a minimum: the damping grew to %.0e\n"
                  "   and no step lowered Chi^2 any more, while its gradient and curvature\n"
                  "   predict that the best step would still lower it by %.3g.  It has not\n"
                  "   converged: run the restart file to go on from here, or start nearer.\n",
                  static_cast<double>(damping), within);
        if (end)
            *end = frozen             ? fit_end::no_step_accepted
                   : stalled          ? fit_end::stalled
                   : user_stop        ? fit_end::stopped_by_user
                   : niter >= itermax ? fit_end::iteration_limit
                                      : fit_end::converged;
    }
    if (niter >= itermax) {
        pfunc("\n\n The fitting ended because the maximum number of iterations \n ");
        pfunc("has been reached, not necessarily because of convergence!\n\n");
    }
    free_dmatrix(alpha, 1, ma, 1, ma);
    return chisq;
}
