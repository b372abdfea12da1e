// The parts of a fit step that do not render: trial limits, the flat
// parameter vectors, chi^2 of a finished model and the uncertainties.
#include "torvex/fit/fitstep.h"

#include "torvex/fit/errsearch.h"
#include "torvex/fit/mrqmin.h"

#include "torvex/input/checkpars.h"
#include "torvex/model/component_types.h"

#include "numerics/numrec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

void copy_pars(float *a, int *ia, fitpars *fpar, int direction)
{
    if (direction != 0 && direction != 1)
        return;
    int k = 1;
    for (fitpars *p = fpar; p; p = p->next)
        for (int s = 1; s <= NSLOTS; s++, k++) {
            if (direction == 1) {
                a[k] = p->a[s];
                if (ia)
                    ia[k] = p->ia[s];
            } else {
                p->a[s] = a[k];
            }
        }
}

int deriv_table(const fitpars *fpar, const derivs *df, const float **tab)
{
    int j = 0;
    for (; fpar && df; fpar = fpar->next, df = df->next)
        for (int s = 1; s <= NSLOTS; s++)
            if (fpar->ia[s] == 1)
                tab[++j] = &df->dpm[s][1][1];
    return j;
}

namespace {

bool size_slot(const char *type, int slot)
{
    const component_type *t = find_component_type(type);
    return t && t->slot[slot].size;
}

// How far one step may take slot s of a component of type t whose slots
// hold a: the change lies in [*down, *up] (*down <= 0 <= *up).  A slot
// without a bound (the sky's, which are linear) gets infinities.
void slot_bounds(const component_type &t, const float *a, int s, double *down, double *up)
{
    *down = -INFINITY;
    *up = INFINITY;
    const double v = a[s];
    // Within a factor of STEP_FACTOR of what v is measured from: a scale
    // never crosses its origin in one step, and halving or doubling it
    // changes the model no more than doubling its distance from it.
    auto factor = [&](double origin) {
        const double d = std::fabs(v - origin);
        if (!(d > 0))
            return;
        const double away = (STEP_FACTOR - 1) * d, back = (1 - 1 / STEP_FACTOR) * d;
        *up = v > origin ? away : back;
        *down = -(v > origin ? back : away);
    };
    auto amount = [&](double most) {
        *down = -most;
        *up = most;
    };
    if (t.kind == component_kind::plane)
        return;
    if (s == SLOT_X || s == SLOT_Y) {
        // About the component's own size: its light moves no further than
        // the model can say where it should be.
        const double size = t.slot[SLOT_SIZE].size ? std::fabs(a[SLOT_SIZE]) : 0;
        amount(std::max(MIN_CENTRE_STEP, size));
    } else if (s == SLOT_MAG) {
        amount(MAX_MAG_STEP);
    } else if (t.slot[s].size) {
        factor(0);
    } else if (s == SLOT_Q) {
        factor(0);
    } else if (s == SLOT_PA) {
        amount(MAX_PA_STEP);
    } else if (s == SLOT_MOFFAT_POWER && std::strcmp(t.word, "moffat") == 0) {
        factor(1); // the flux goes with beta - 1
    } else if ((s == SLOT_SERSIC_N && std::strcmp(t.word, "sersic") == 0) ||
               (s == SLOT_KING_ALPHA && std::strcmp(t.word, "king") == 0)) {
        factor(0);
    } else {
        // Slopes of a Nuker, the diskiness: by half of their size, at
        // least by half a unit.
        amount(SHAPE_STEP * std::max(1.0, std::fabs(v)));
    }
}

// The trial value t of free slot s of component p as the rules of
// par_monitor leave it; the axis ratio is only made positive here
// (across_axes does the rest).
float monitored(const fitpars *p, int s, float t)
{
    switch (s) {
    case SLOT_Q:
        t = std::fabs(t);
        break;
    case SLOT_SERSIC_N: // also the Moffat power law and the Nuker alpha
        if (p && size_slot(p->objtype, s))
            break; // the King truncation radius is a size
        // Beyond 20 it is brought back to 20; below 0 no value renders.
        if (t > 20)
            t = 20;
        else if (t < 0)
            t = STEP_SENTINEL;
        break;
    case SLOT_C:
        if (t <= MIN_DISKINESS)
            t = MIN_DISKINESS;
        else if (t > kMaxDiskiness)
            t = kMaxDiskiness;
        break;
    case SLOT_NUKER_BETA: // also the King alpha
        if (t < 0)
            t = 0;
        break;
    default:
        break;
    }
    // What the rules above let through may still be a value the profile
    // cannot render (a Moffat power law <= 1, a Nuker gamma >= 2, a King
    // alpha of 0, a Sersic index near 0): such a step is rejected like one
    // that leaves the index range.
    if (p && slot_problem(p->objtype, s, t, true))
        t = STEP_SENTINEL;
    return t;
}

// A free axis ratio whose trial (slots from entry first on, a the values
// before the step) has passed 1: the trial model is the one stepped to,
// with its axes swapped (swap_axes) where the component's position angle
// and sizes are free to follow; otherwise the ratio stops at 1.  The ratio
// falls by at most a factor of 100 in one step.
void across_axes(const fitpars *p, int first, const float *a, const int *ia, float *atry)
{
    const component_type *t = p ? find_component_type(p->objtype) : nullptr;
    const int q = first + SLOT_Q - 1;
    if (!t || ia[q] != 1 || !(atry[q] < STEP_SENTINEL))
        return;
    if (atry[q] > 1) {
        bool free = ia[first + SLOT_PA - 1] == 1;
        for (int s = 1; s <= NSLOTS; s++)
            free = free && (!t->slot[s].size || ia[first + s - 1] == 1);
        if (free)
            swap_axes(*t, &atry[first - 1]);
        else
            atry[q] = 1;
    }
    if (std::fabs(a[q] / atry[q]) >= 100)
        atry[q] = a[q] / 100;
}

} // namespace

void bound_step(int ma, const float *a, const int *ia, double *da, const fitpars *fpar)
{
    int j = 0, k = 1;
    for (const fitpars *p = fpar; p && k <= ma; p = p->next) {
        const component_type *t = find_component_type(p->objtype);
        const int first = j + 1;
        double f = 1;
        int pa = 0; // the free position angle's entry
        double pa_most = INFINITY;
        for (int s = 1; s <= NSLOTS; s++, k++) {
            if (k > ma || ia[k] != 1)
                continue;
            j++;
            double down = -INFINITY, up = INFINITY;
            if (t)
                slot_bounds(*t, &a[k - s], s, &down, &up);
            if (t && s == SLOT_PA && t->kind == component_kind::profile) {
                pa = j;
                pa_most = up;
            } else if (da[j] > up) {
                f = std::min(f, up / da[j]);
            } else if (da[j] < down) {
                f = std::min(f, down / da[j]);
            }
        }
        for (int i = first; i <= j; i++)
            da[i] *= f;
        // A step that is not a number stays one, for par_monitor to refuse:
        // clamped, it would read as a turn of the whole bound.
        if (pa && std::fabs(da[pa]) > pa_most)
            da[pa] = std::copysign(pa_most, da[pa]);
    }
}

void par_monitor(int ma, const float *a, const int *ia, float *atry, const double *da,
                 const fitpars *fpar)
{
    int j = 0;
    const fitpars *p = fpar;
    for (int k = 1; k <= ma; k++) {
        const int s = (k - 1) % NSLOTS + 1;
        if (s == 1 && k > 1 && p)
            p = p->next;
        if (ia[k] == 1) {
            j++;
            atry[k] = monitored(p, s, static_cast<float>(a[k] + da[j]));
        }
        if (s == NSLOTS || k == ma)
            across_axes(p, k - s + 1, a, ia, atry);
    }
}

double chi2calc(const fitpars *fpar, const image &data, const image &sigma, const image &model,
                const long naxes[3], int *ndof)
{
    const long npix = naxes[1] * naxes[2];
    const float *d = npix > 0 ? &data.z[1][1] : nullptr;
    const float *s = npix > 0 ? &sigma.z[1][1] : nullptr;
    const float *m = npix > 0 ? &model.z[1][1] : nullptr;
    const float *msk = npix > 0 && mask && mask->z ? &mask->z[1][1] : nullptr;
    double chi2 = 0;
    long used = 0;
    for (long p = 0; p < npix; p++) {
        if (!usable_pixel(msk ? msk[p] : 0.0f, d[p], s[p]))
            continue;
        used++;
        const float r = d[p] - m[p];
        chi2 += (r * r) / (s[p] * s[p]);
    }
    *ndof = static_cast<int>(used - free_slots(fpar));
    return chi2;
}

float smallest_sigma(const image &data, const image &sigma, const long naxes[3])
{
    const long npix = naxes[1] * naxes[2];
    const float *d = npix > 0 ? &data.z[1][1] : nullptr;
    const float *s = npix > 0 ? &sigma.z[1][1] : nullptr;
    const float *msk = npix > 0 && mask && mask->z ? &mask->z[1][1] : nullptr;
    float least = INFINITY;
    for (long p = 0; p < npix; p++)
        if (usable_pixel(msk ? msk[p] : 0.0f, d[p], s[p]))
            least = std::min(least, s[p]);
    return least;
}

int free_slots(const fitpars *fpar)
{
    int nfree = 0;
    for (; fpar; fpar = fpar->next)
        for (int k = 1; k <= NSLOTS; k++)
            nfree += fpar->ia[k] == 1;
    return nfree;
}

int errcalc(double *sigma, double **alpha, int ma, const int *ia, int mfit, double **cov)
{
    for (int k = 1; k <= ma; k++)
        sigma[k] = 0;
    // Entries without curvature are the ones the fit held (chi^2 does not
    // see them): error 0, and left out of the inversion.  The others are
    // seen[1..n].
    std::vector<int> seen(1, 0);
    bool usable = true;
    for (int i = 1; i <= mfit; i++) {
        if (alpha[i][i] == 0)
            continue;
        usable = usable && alpha[i][i] > 0 && std::isfinite(alpha[i][i]);
        seen.push_back(i);
    }
    const int n = static_cast<int>(seen.size()) - 1;
    if (n < 1 || !usable)
        return n < 1 ? 0 : 1;
    double **w = dmatrix(1, n, 1, n);
    double **v = dmatrix(1, n, 1, n);
    double *d = dvector(1, n);
    double *scale = dvector(1, n);
    // The parameters differ in their units by many orders of magnitude, so
    // the curvature is decomposed with unit diagonal: w = S alpha S with
    // S = diag(1 / sqrt(alpha_ii)), and alpha^-1 = S w^-1 S.
    for (int i = 1; i <= n; i++)
        scale[i] = 1 / std::sqrt(alpha[seen[i]][seen[i]]);
    for (int i = 1; i <= n && usable; i++)
        for (int j = 1; j <= n; j++) {
            w[i][j] = alpha[seen[i]][seen[j]] * scale[i] * scale[j];
            usable = usable && std::isfinite(w[i][j]);
        }
    int singular = !usable;
    if (usable) {
        int nrot;
        jacobi(w, n, d, v, &nrot);
        // Eigenvalues at the rounding level of the largest belong to
        // directions that chi^2 does not constrain.
        double dmax = 0;
        for (int j = 1; j <= n; j++)
            dmax = std::fmax(dmax, std::fabs(d[j]));
        for (int j = 1; j <= n; j++)
            if (!(d[j] > 1e-13 * dmax))
                singular = 1;
    }
    if (!singular) {
        // The covariance C = alpha^-1 = S V diag(1/d) V^T S; each error is
        // the standard error sqrt(C_ii), which takes in every direction the
        // parameter shares with others.
        if (cov)
            for (int i = 1; i <= mfit; i++)
                for (int k = 1; k <= mfit; k++)
                    cov[i][k] = 0;
        for (int i = 1; i <= n; i++) {
            for (int k = 1; k <= i; k++) {
                double c = 0;
                for (int j = 1; j <= n; j++)
                    c += v[i][j] * v[k][j] / d[j];
                if (k == i)
                    sigma[seen[i]] = std::sqrt(c) * scale[i];
                if (cov)
                    cov[seen[i]][seen[k]] = cov[seen[k]][seen[i]] = c * scale[i] * scale[k];
            }
        }
        // Spread: each free entry receives its own error, every fixed one 0.
        sortsig(sigma, ma, ia, mfit);
    }
    free_dvector(scale, 1, n);
    free_dvector(d, 1, n);
    free_dmatrix(v, 1, n, 1, n);
    free_dmatrix(w, 1, n, 1, n);
    return singular;
}

void assign_err(fitpars *fpar, const double *sigma, float chi2nu)
{
    const double scale = std::sqrt(static_cast<double>(chi2nu));
    int k = 1;
    for (fitpars *p = fpar; p; p = p->next)
        for (int s = 1; s <= NSLOTS; s++, k++)
            // An uncertainty of 0 (fixed, held, or no fit) stays 0 even when
            // chi^2 is not finite, as in a model-only run of a model that
            // overflows: the header must not read "+/- nan" there.
            p->sig[s] = sigma[k] == 0 ? 0.0f : static_cast<float>(sigma[k] * scale);
}
