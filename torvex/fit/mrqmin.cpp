#include "torvex/fit/mrqmin.h"

#include "numerics/numrec.h"
#include "torvex/fit/constraints.h"
#include "torvex/input/checkpars.h"
#include "torvex/model/component_types.h"
#include "torvex/model/ellipse.h"
#include "torvex/model/mkmodel.h"
#include "torvex/model/render.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What persists between the calls of one fit: made by the set-up call,
// released by the final call, so that no step allocates.
struct step_state {
    int ma = 0, mfit = 0;
    float *a = nullptr, *atry = nullptr, *aorig = nullptr;
    int *ia = nullptr;
    int *held = nullptr; // the reasons (HELD_ bits) an entry has been warned of
    double *da = nullptr, *beta = nullptr;
    // Per component (0-based): the sums of its light (light_sums) at the
    // current parameters and at the last trial.
    std::vector<light_sums> light, light_try;
    // Per component: held for its light at the last step; told that it is
    // fitted again.
    std::vector<char> lost, told_found;
    // Work of one step (take_step), sized at set-up so that no step
    // allocates: per free entry the step as bounded, whether it is pinned
    // at a limit and the change it keeps there; per component whether its
    // brightness may step in flux, and the entry that did.
    std::vector<double> bounded, kept;
    std::vector<char> pinned, no_flux;
    std::vector<int> brightened;
    double **oneda = nullptr;
    double ochisq = 0;
    bool accepted = false; // a step has lowered chi^2
};
step_state st;

// The curvature sums run over chunks of the fit region.  The usable pixels
// of a chunk are gathered into short contiguous rows (one per free entry),
// and every sum is kept in LANES interleaved partial sums, so that the
// products of two rows vectorise; the partial sums are added at the end.
constexpr int CHUNK = 1024;
constexpr int LANES = 8;

// Work space of the sums: grows once, to the largest fit seen, so that no
// step allocates.
struct sum_space {
    std::vector<const float *> tab;   // derivative images of the free entries
    std::vector<const float *> light; // images of the components judged by their light
    std::vector<int> whose;           // the component (0-based) of each of those
    std::vector<float> rows;          // mfit rows of CHUNK gathered derivatives
    std::vector<float> s2i, dy, w;    // 1/sigma^2, data - model, weighted row
    std::vector<long> at;             // pixel of each gathered entry
    std::vector<double> acc;          // partial sums: chi^2, beta, alpha, light
    void reserve(int mfit, int ncomp)
    {
        const size_t m = static_cast<size_t>(mfit), n = static_cast<size_t>(ncomp);
        if (tab.size() >= m + 1 && light.size() >= n && !s2i.empty())
            return;
        tab.resize(std::max(tab.size(), m + 1));
        light.resize(std::max(light.size(), n));
        whose.resize(std::max(whose.size(), n));
        rows.resize(std::max(rows.size(), m * CHUNK + 1));
        s2i.resize(CHUNK);
        dy.resize(CHUNK);
        w.resize(CHUNK);
        at.resize(CHUNK);
        acc.resize(std::max(acc.size(), (1 + m + m * (m + 1) / 2 + 2 * n) * LANES));
    }
};
sum_space ws;

// acc[0..LANES) += products a[i] * b[i], formed in single precision.
inline void add_products(double *acc, const float *a, const float *b, int n)
{
    int i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int l = 0; l < LANES; l++)
            acc[l] += static_cast<double>(a[i + l] * b[i + l]);
    for (int l = 0; i < n; i++, l++)
        acc[l] += static_cast<double>(a[i] * b[i]);
}

double lane_sum(const double *acc)
{
    double t = 0;
    for (int l = 0; l < LANES; l++)
        t += acc[l];
    return t;
}

void setup(int ma)
{
    st.ma = ma;
    st.accepted = false;
    st.a = vector(1, ma);
    st.ia = ivector(1, ma);
    st.held = ivector(1, ma);
    for (int k = 1; k <= ma; k++)
        st.held[k] = 0;
    st.atry = vector(1, ma);
    st.aorig = vector(1, ma);
    st.da = dvector(1, ma);
    st.beta = dvector(1, ma);
    st.light.assign(static_cast<size_t>(sample.nobjs), light_sums());
    st.light_try = st.light;
    st.lost.assign(static_cast<size_t>(sample.nobjs), 0);
    st.told_found = st.lost;
    st.no_flux = st.lost;
    st.brightened.assign(static_cast<size_t>(sample.nobjs), 0);
}

void release()
{
    const int ma = st.ma;
    if (st.oneda)
        free_dmatrix(st.oneda, 1, st.mfit, 1, 1);
    free_dvector(st.beta, 1, ma);
    free_dvector(st.da, 1, ma);
    free_vector(st.aorig, 1, ma);
    free_vector(st.atry, 1, ma);
    free_ivector(st.held, 1, ma);
    free_ivector(st.ia, 1, ma);
    free_vector(st.a, 1, ma);
    st = step_state();
}

// Light that changes chi^2 by less than this is lost in the noise: a
// change of 1 is one standard deviation.
constexpr double LOST_IN_NOISE = 1;

// What the light of a component at its best brightness lowers chi^2 by,
// all else as it is.  Scaled by s >= 0, its light makes chi^2(s) =
// chi^2(0) - 2 s b + s^2 A, with A its own light and b = resid + A the sum
// of its image against the residual of the model without it: at the best
// s = b / A that is b^2 / A, and nothing where b <= 0 (the best is none).
double best_gain(const light_sums &l)
{
    const double b = l.resid + l.own;
    return l.own > 0 && std::isfinite(l.own) && b > 0 ? b * b / l.own : 0;
}

// Whether the light of a component is lost in the noise, so that the data
// constrain none of its parameters: its whole image changes chi^2 by less
// than LOST_IN_NOISE, so that no change of its position, size or shape can
// change chi^2 by much more.  Left free, such parameters take Gauss-Newton
// steps of hundreds of pixels or magnitudes (their curvature is tiny),
// which fail, and the damping that would tame them stops every other
// parameter too.  With its brightness free it is judged by what its light
// could do as well: one far too faint for light that the image does hold is
// not lost, as its best brightness lowers chi^2 by much.
bool lost_in_noise(const light_sums &l, bool brightness_free)
{
    if (!(l.own < LOST_IN_NOISE))
        return false;
    return !brightness_free || best_gain(l) < LOST_IN_NOISE;
}

// What chi^2 would fall by were a component's brightness at its best
// rather than where it is, where the data hold no light for it (its best
// brightness is none: b <= 0): all that its light adds, A - 2 b, its own
// light and twice the dip of the data under it.  0 where the data hold
// light for it: for a component lost in the noise that gain is below 1
// anyway ((A - b)^2 / A with 0 < b < sqrt(A) < 1).
double light_excess(const light_sums &l)
{
    const double b = l.resid + l.own;
    return l.own > 0 && std::isfinite(l.own) && b <= 0 ? l.own - 2 * b : 0;
}

// Whether slot 3 of component p, flat entry k3, is a brightness that the
// fit has free.
bool brightness_free(const fitpars *p, int k3)
{
    const component_type *t = find_component_type(p->objtype);
    return t && t->kind != component_kind::plane && t->bright != brightness::none && k3 <= st.ma &&
           st.ia[k3] == 1;
}

// The words of a warning about n held parameters.
struct held_words {
    const char *s, *are, *they, *their, *ies;
    explicit held_words(int n)
        : s(n > 1 ? "s" : ""), are(n > 1 ? "are" : "is"), they(n > 1 ? "they are" : "it is"),
          their(n > 1 ? "their" : "its"), ies(n > 1 ? "ies" : "y")
    {
    }
};

// A change of chi^2 below the threshold as the warning shows it: two
// significant digits, or as many more as it takes not to read as the
// threshold (0.996 is not "1").
std::string light_text(double light)
{
    std::string t;
    for (int digits = 2; digits <= 17; digits++) {
        t = format_text("%.*g", digits, light);
        if (strtod(t.c_str(), nullptr) < LOST_IN_NOISE)
            break;
    }
    return t;
}

// Tells of the free parameters (slots named, count of them) of component c
// (p) newly held because its light is lost in the noise; dims: its
// brightness is fitted all the same.
void tell_lost(const fitpars *p, int c, bool free_light, bool dims, const std::string &named,
               int count)
{
    const held_words w(count);
    const light_sums &l = st.light[static_cast<size_t>(c)];
    const std::string light = light_text(l.own);
    const double best = best_gain(l);
    if (!free_light)
        pfunc("\n-- WARNING: The light of component %d (%s) is lost in the noise: it changes\n"
              "   Chi^2 by %s, less than 1, so the data cannot constrain its parameter%s\n"
              "   %s, which %s held where %s (uncertaint%s 0).\n",
              c + 1, p->objtype, light.c_str(), w.s, named.c_str(), w.are, w.they, w.ies);
    else if (best > 0)
        pfunc("\n-- WARNING: The light of component %d (%s) is lost in the noise: it changes\n"
              "   Chi^2 by %s, and even at its best brightness by %s, less than 1, so\n"
              "   the data cannot constrain its parameter%s %s,\n"
              "   which %s held where %s (uncertaint%s 0).\n",
              c + 1, p->objtype, light.c_str(), light_text(best).c_str(), w.s, named.c_str(), w.are,
              w.they, w.ies);
    else
        pfunc("\n-- WARNING: The light of component %d (%s) is lost in the noise: it changes\n"
              "   Chi^2 by %s, less than 1, and the data hold no light for it, so they\n"
              "   cannot constrain its parameter%s %s,\n"
              "   which %s held where %s (uncertaint%s 0).\n",
              c + 1, p->objtype, light.c_str(), w.s, named.c_str(), w.are, w.they, w.ies);
    if (dims)
        pfunc("   Its brightness is fitted: where it is, its light raises Chi^2 by %.2g.\n",
              light_excess(l));
}

// Holds the free entries that cannot be fitted in the matrix m of the free
// entries: those that chi^2 does not see (a diagonal of 0, HELD_UNSEEN) and
// those of a component whose light is lost in the noise (HELD_FAINT).  Each
// one's row and column become 0, and when rhs (the right-hand side) is
// given, its diagonal 1 and its change 0, so that it stays where it is.
// Without rhs (the final call) the reasons go into the components' held
// slots, for the outputs to name them.  With tell, a component's entries
// newly held for a reason are named in a warning, and a component that the
// data come to hold light for again is named as fitted again.  Returns the
// number of entries held.
int hold_unconstrained(double **m, double **rhs, fitpars *fpar, bool tell = true)
{
    int j = 0, k = 1, c = 0, held = 0;
    for (fitpars *p = fpar; p && k <= st.ma; p = p->next, c++) {
        const bool free_light = brightness_free(p, k + SLOT_MAG - 1);
        const light_sums &l = st.light[static_cast<size_t>(c)];
        const bool lost = lost_in_noise(l, free_light);
        // Its brightness stays free while its light adds 1 or more to
        // chi^2: the data hold no light for it and want it fainter, and
        // held where it is it would keep that excess.
        const bool dims = lost && free_light && light_excess(l) >= LOST_IN_NOISE;
        std::string named[3]; // slots of this component newly held, by reason
        int count[3] = {0, 0, 0};
        for (int s = 1; s <= NSLOTS; s++, k++) {
            if (st.ia[k] != 1)
                continue;
            j++;
            const int why = m[j][j] == 0                      ? HELD_UNSEEN
                            : lost && !(dims && s == SLOT_MAG) ? HELD_FAINT
                                                               : 0;
            if (!why)
                continue;
            held++;
            for (int i = 1; i <= st.mfit; i++)
                m[i][j] = m[j][i] = 0;
            if (rhs) {
                m[j][j] = 1;
                rhs[j][1] = 0;
            } else {
                p->held[s] = why;
            }
            if (tell && !(st.held[k] & why)) {
                st.held[k] |= why;
                named[why] += (count[why]++ ? ", " : "") + std::to_string(s);
            }
        }
        if (!tell)
            continue;
        char &was_lost = st.lost[static_cast<size_t>(c)];
        char &told = st.told_found[static_cast<size_t>(c)];
        if (was_lost && !lost && !told) {
            told = 1;
            pfunc("\n-- Component %d (%s) is no longer lost in the noise: its parameters are\n"
                  "   fitted again.\n",
                  c + 1, p->objtype);
        }
        was_lost = lost;
        if (count[HELD_UNSEEN] > 0) {
            const held_words w(count[HELD_UNSEEN]);
            pfunc("\n-- WARNING: Chi^2 does not change with parameter%s %s of component %d (%s),\n"
                  "   so %s held where %s while that lasts; %s uncertaint%s %s 0.\n",
                  w.s, named[HELD_UNSEEN].c_str(), c + 1, p->objtype, w.they, w.they, w.their,
                  w.ies, w.are);
        }
        if (count[HELD_FAINT] > 0)
            tell_lost(p, c, free_light, dims, named[HELD_FAINT], count[HELD_FAINT]);
    }
    return held;
}

// The limit of its range (par_monitor) at which free slot s of a component
// of type t stands with value v, into *limit; false when it stands at none.
bool at_range_limit(const component_type &t, int s, float v, float *limit)
{
    const bool king = std::strcmp(t.word, "king") == 0;
    if (t.kind != component_kind::profile)
        return false;
    if (s == SLOT_SERSIC_N && !king && v == 20)
        *limit = 20;
    else if (s == SLOT_NUKER_BETA && v == 0)
        *limit = 0;
    else if (s == SLOT_C && (v == MIN_DISKINESS || v == kMaxDiskiness))
        *limit = v;
    else
        return false;
    return true;
}

// The final call: the free entries that ended at a limit of their range
// are held there (HELD_LIMIT), their rows and columns of the curvature m
// made 0 so that they are left out of the uncertainties, and named in a
// warning.  Entries that the fit holds for another reason are left so.
void hold_at_limits(double **m, fitpars *fpar)
{
    int j = 0, k = 1, c = 1;
    for (fitpars *p = fpar; p && k <= st.ma; p = p->next, c++) {
        const component_type *t = find_component_type(p->objtype);
        for (int s = 1; s <= NSLOTS; s++, k++) {
            if (st.ia[k] != 1)
                continue;
            j++;
            float limit = 0;
            if (!t || p->held[s] || !at_range_limit(*t, s, st.a[k], &limit))
                continue;
            p->held[s] = HELD_LIMIT;
            for (int i = 1; i <= st.mfit; i++)
                m[i][j] = m[j][i] = 0;
            pfunc("\n-- WARNING: Parameter %d of component %d (%s) ended at %g, %s that\n"
                  "   torvex allows it: the fit is at its minimum within that limit, not beyond\n"
                  "   it.  It is held there; its uncertainty is given as 0.\n",
                  s, c, p->objtype, static_cast<double>(limit),
                  s == SLOT_SERSIC_N || (s == SLOT_C && limit > 0) ? "the most" : "the least");
        }
    }
}

// The relative change of a component's flux above which its brightness
// steps in flux (flux_steps): the linear change u of the Gauss-Newton step
// would more than double it.  (A step of u up to 1 is taken along the
// magnitude scale, which multiplies the flux by e^u, up to e.)
constexpr double FLUX_STEP = 1;

// A component's model is its flux times its shape, linear in the flux.  The
// Gauss-Newton step of its brightness (a magnitude or a surface
// brightness) is a linear change u of the flux read along the tangent of
// the logarithmic scale, which overshoots as u grows: from 4 magnitudes
// too faint (u near 40) it would be a step of some 40 magnitudes, which
// fails, and the damping that tames it stops the whole fit.  Where the
// step would more than double the flux (u > 1), it is taken in flux instead: the
// brightness changes by the factor 1 + u, which is the best scaling of the
// component when it is fitted alone, and its other free parameters are
// held for the step: solved for at the present flux, far too faint, their
// steps would take a size to nothing and a shape to its edge.  Steps da
// over the free entries; a component marked in st.no_flux steps as solved.
// st.brightened receives, per component, the flat entry of a brightness
// that stepped in flux (0 for none).
void flux_steps(const fitpars *fpar, double *da)
{
    int j = 0, k = 1, c = 0;
    for (const fitpars *p = fpar; p && k <= st.ma; p = p->next, c++) {
        const bool free_light = brightness_free(p, k + SLOT_MAG - 1) && !st.no_flux[c];
        const int first = j + 1;
        int bright = 0;
        st.brightened[c] = 0;
        for (int s = 1; s <= NSLOTS; s++, k++) {
            if (st.ia[k] != 1)
                continue;
            j++;
            if (s == SLOT_MAG && free_light)
                bright = j;
        }
        if (!bright)
            continue;
        const double u = -render::kLn10Over25 * da[bright];
        if (!(u > FLUX_STEP))
            continue;
        da[bright] = -2.5 * std::log10(1 + u);
        st.brightened[c] = k - NSLOTS + SLOT_MAG - 1;
        for (int i = first; i <= j; i++)
            if (i != bright)
                da[i] = 0;
    }
}

// A Gaussian's or Moffat's FWHM and a King's core radius render as their
// absolute values: a free one that starts below 0 is fitted from the same
// model with the size above 0, with a note, as the steps that bound a size
// by a factor keep its sign.
void start_positive_sizes(fitpars *fpar)
{
    int k = 1, c = 1;
    for (const fitpars *p = fpar; p && k <= st.ma; p = p->next, c++, k += NSLOTS) {
        const int at = k + SLOT_SIZE - 1;
        if (st.ia[at] != 1 || !(st.a[at] < 0) || !has_position(p->objtype))
            continue;
        const float size = -st.a[at];
        pfunc("-- Component %d (%s), parameter %d: the start value %g renders as %g;\n"
              "   the fit starts from %g.\n",
              c, p->objtype, SLOT_SIZE, static_cast<double>(st.a[at]), static_cast<double>(size),
              static_cast<double>(size));
        st.a[at] = st.aorig[at] = size;
    }
    copy_pars(st.a, nullptr, fpar, 0);
}

// A start outside the range of a constraint would freeze the fit: every
// trial step is pulled back into the range, a jump that chi^2 does not
// reward, so no step would ever be accepted.  The start is brought to the
// nearest bound instead, with a note, unless the component cannot be
// rendered there (then no step can be taken either way).
void start_within(fitpars *fpar, const cons *constr)
{
    for (int k = 1; k <= st.ma; k++)
        st.atry[k] = st.a[k];
    constraints(st.ma, st.atry, st.a, st.ia, constr, st.aorig);
    // Positions are told in image coordinates, as the parameter and the
    // constraint file give them; the fit works in those of its region.
    section_bounds region{1, 1, 1, 1};
    read_section(model.imgsect, &region);
    int k = 1, c = 1;
    for (const fitpars *p = fpar; p && k <= st.ma; p = p->next, c++) {
        for (int s = 1; s <= 10; s++, k++) {
            if (st.atry[k] == st.a[k])
                continue;
            const bool position = has_position(p->objtype) && (s == SLOT_X || s == SLOT_Y);
            const double shift = !position ? 0 : s == SLOT_X ? region.x1 - 1 : region.y1 - 1;
            const double from = st.a[k] + shift, to = st.atry[k] + shift;
            if (slot_problem(p->objtype, s, st.atry[k], true)) {
                pfunc("-- Component %d (%s), parameter %d: the start value %g is outside its\n"
                      "   constraint, but the component cannot take the bound %g.\n",
                      c, p->objtype, s, from, to);
                continue;
            }
            pfunc("-- Component %d (%s), parameter %d: the start value %g is outside its\n"
                  "   constraint; the fit starts from %g.\n",
                  c, p->objtype, s, from, to);
            st.a[k] = st.atry[k];
        }
    }
    copy_pars(st.a, nullptr, fpar, 0);
}

// Whether chi^2, the gradient and the curvature that mrqcof has just summed
// are finite numbers.
bool sums_finite(double **alpha, const double *beta, double chisq)
{
    bool finite = std::isfinite(chisq);
    for (int j = 1; j <= st.mfit; j++) {
        finite = finite && std::isfinite(beta[j]);
        for (int k = 1; k <= j; k++)
            finite = finite && std::isfinite(alpha[j][k]);
    }
    return finite;
}

// Whether the start values are what makes the sums that mrqcof has just
// made not finite: on a usable pixel the model, its residual or one of the
// derivatives of the free entries is not a finite number, or the square of
// one is not (chi^2 and the curvature are sums of such products, each
// times a weight).  If not, the weights 1/sigma^2 alone have carried
// single-precision products past the largest float.
bool start_at_fault(float **y, float **sig)
{
    const long npix = model.naxes[1] * model.naxes[2];
    const float *yv = &y[1][1], *sv = &sig[1][1], *mod = &model.z[1][1];
    const float *msk = mask && mask->z ? &mask->z[1][1] : nullptr;
    const float *const *tab = ws.tab.data();
    for (long p = 0; p < npix; p++) {
        if (!usable_pixel(msk ? msk[p] : 0.0f, yv[p], sv[p]))
            continue;
        // (A value that is not a number fails the comparison too.)
        const float dy = yv[p] - mod[p];
        if (!(dy * dy <= FLT_MAX))
            return true;
        for (int j = 1; j <= st.mfit; j++)
            if (!(tab[j][p] * tab[j][p] <= FLT_MAX))
                return true;
    }
    return false;
}

// The least damping after a step that failed.  A long run of accepted
// steps leaves the damping far below 1 (1e-12 after twenty), where a
// tenfold growth per refusal would take the countdown's ten iterations
// without ever shortening the step.
constexpr float REFUSED_DAMPING = 1e-3f;

// A step that failed: the list keeps the parameters of the last accepted
// step (or the start) and chi^2 its value, and the damping grows tenfold
// (to at least REFUSED_DAMPING), so that the next step is shorter and
// nearer the gradient.  It stops at the largest float.
int refuse_step(float *alamda, double *chisq, fitpars *fpar)
{
    *alamda = *alamda >= FLT_MAX / 10 ? FLT_MAX : std::max(*alamda * 10, REFUSED_DAMPING);
    *chisq = st.ochisq;
    copy_pars(st.a, nullptr, fpar, 0);
    return 0;
}

// The free entry (1..mfit) of flat entry k, which must be free.
int entry_of(int k)
{
    int j = 0;
    for (int i = 1; i <= k; i++)
        j += st.ia[i] == 1;
    return j;
}

// Whether free flat entry k is a size of a component whose axes the step
// (over the free entries) swaps: it grows with them (swap_axes), rather
// than stop at a limit.
bool grows_with_axes(int k, const double *step)
{
    const int s = (k - 1) % NSLOTS + 1, q = k - s + SLOT_Q;
    return s != SLOT_Q && q <= st.ma && st.ia[q] == 1 &&
           std::fabs(st.a[q] + step[entry_of(q)]) > 1;
}

// Whether free flat entry k may be pinned at a limit by the step: not the
// axis ratio and the position angle, whose trial values turn with the axes
// rather than stop at a limit, nor a size that grows with them.
bool may_pin(int k, const double *step)
{
    const int s = (k - 1) % NSLOTS + 1;
    return s != SLOT_Q && s != SLOT_PA && !grows_with_axes(k, step);
}

// Solves the damped system alpha (diagonal times 1 + damping) against
// st.beta into st.da, without the entries that the fit holds
// (hold_unconstrained) and with every pinned entry's change set to its
// kept one, the others solved for given it.  False when it cannot be
// solved (singular, or not finite).
bool solve_step(double **covar, double **alpha, float damping, fitpars *fpar)
{
    const int mfit = st.mfit;
    for (int j = 1; j <= mfit; j++) {
        for (int k = 1; k <= mfit; k++)
            covar[j][k] = alpha[j][k];
        covar[j][j] = alpha[j][j] * (1.0 + damping);
        st.oneda[j][1] = st.beta[j];
    }
    hold_unconstrained(covar, st.oneda, fpar);
    for (int j = 1; j <= mfit; j++)
        if (st.pinned[j])
            for (int i = 1; i <= mfit; i++)
                if (!st.pinned[i])
                    st.oneda[i][1] -= covar[i][j] * st.kept[j];
    for (int j = 1; j <= mfit; j++)
        if (st.pinned[j]) {
            for (int i = 1; i <= mfit; i++)
                covar[i][j] = covar[j][i] = 0;
            covar[j][j] = 1;
            st.oneda[j][1] = st.kept[j];
        }
    bool finite = true;
    for (int j = 1; j <= mfit; j++)
        for (int k = 1; k <= mfit; k++)
            finite = finite && std::isfinite(covar[j][k]);
    // (The curvature is finite, as no trial whose curvature is not is
    // accepted; a damping at the largest float can make its diagonal
    // overflow.)
    if (!finite || gaussj_solve(covar, mfit, st.oneda, 1))
        return false;
    for (int j = 1; j <= mfit; j++)
        st.da[j] = st.oneda[j][1];
    return true;
}

// The trial st.atry of the step st.da: steps in flux, bounded, limited
// (par_monitor) and constrained, in that order.
void trial(fitpars *fpar, const cons *constr)
{
    std::copy(st.da + 1, st.da + st.mfit + 1, st.bounded.begin() + 1);
    flux_steps(fpar, st.bounded.data());
    bound_step(st.ma, st.a, st.ia, st.bounded.data(), fpar);
    par_monitor(st.ma, st.a, st.ia, st.atry, st.bounded.data(), fpar);
    constraints(st.ma, st.atry, st.a, st.ia, constr, st.aorig);
}

// The most rounds in which a step is solved again for entries newly
// pinned; each pins at least one more.
constexpr int PIN_ROUNDS = 4;

// Takes the step of the damped system into st.atry.  A brightening that
// the constraints take back (more than half of its change of magnitude)
// holds nothing: that component steps as solved.  A free entry that the
// limits of par_monitor or a constraint leave less than half of its change
// (a Sersic index at 20, a magnitude or a position at its constraint's
// bound) is pinned at the value they give it, and the others are solved
// again for that: a step whose other entries were solved for a change that
// is not taken would be refused, and the fit would stop at the limit short
// of its minimum there.  False when the damped system cannot be solved.
bool take_step(double **covar, double **alpha, float damping, fitpars *fpar, const cons *constr)
{
    std::fill(st.pinned.begin(), st.pinned.end(), 0);
    std::fill(st.no_flux.begin(), st.no_flux.end(), 0);
    if (!solve_step(covar, alpha, damping, fpar))
        return false;
    for (int round = 0;; round++) {
        trial(fpar, constr);
        bool again = false;
        int c = 0;
        for (const fitpars *p = fpar; p; p = p->next, c++) {
            const int k = st.brightened[static_cast<size_t>(c)];
            if (k && !((st.atry[k] - st.a[k]) / st.bounded[entry_of(k)] >= 0.5)) {
                st.no_flux[static_cast<size_t>(c)] = 1;
                again = true;
            }
        }
        bool pins = false;
        for (int k = 1, j = 0; k <= st.ma; k++) {
            if (st.ia[k] != 1)
                continue;
            const double want = st.bounded[++j];
            if (st.pinned[j] || want == 0 || !may_pin(k, st.bounded.data()) ||
                !(std::fabs(st.atry[k]) < STEP_SENTINEL))
                continue;
            // (A change that a float cannot hold is no limit's doing.)
            const double kept = st.atry[k] - st.a[k];
            if (kept / want < 0.5 && st.atry[k] != static_cast<float>(st.a[k] + want)) {
                st.pinned[j] = 1;
                st.kept[j] = kept;
                pins = true;
            }
        }
        if ((!again && !pins) || round == PIN_ROUNDS)
            return true;
        if (pins && !solve_step(covar, alpha, damping, fpar))
            return false;
    }
}

} // namespace

void mrqcof(float **y, float **sig, const int *ia, int ma, double **alpha, double *beta,
            double *chisq, fitpars *fpar, convpars *cpar, light_sums *light)
{
    int mfit = 0;
    for (int k = 1; k <= ma; k++)
        mfit += ia[k] == 1;

    mkmodel(&model, &df, fpar, cpar, 0);

    ws.reserve(mfit, sample.nobjs);
    const float **tab = ws.tab.data();
    deriv_table(fpar, &df, tab);
    // The components whose light is summed: those with a position and a
    // free parameter.
    int nlight = 0, c = 0;
    const derivs *node = &df;
    for (const fitpars *p = fpar; p && node && light && c < sample.nobjs;
         p = p->next, node = node->next, c++) {
        light[c] = light_sums();
        const component_type *t = find_component_type(p->objtype);
        if (!t || t->kind == component_kind::plane ||
            std::none_of(p->ia + 1, p->ia + NSLOTS + 1, [](int f) { return f == 1; }))
            continue;
        ws.light[nlight] = &node->dpm[0][1][1];
        ws.whose[nlight++] = c;
    }
    float *rows = ws.rows.data(), *s2i = ws.s2i.data(), *dy = ws.dy.data(), *w = ws.w.data();
    long *at = ws.at.data();
    double *acc = ws.acc.data();
    const size_t npairs = static_cast<size_t>(mfit) * (mfit + 1) / 2;
    std::fill(acc, acc + (1 + mfit + npairs + 2 * nlight) * LANES, 0.0);
    double *acc_chi2 = acc, *acc_beta = acc + LANES, *acc_alpha = acc + (1 + mfit) * LANES;
    double *acc_light = acc_alpha + npairs * LANES, *acc_resid = acc_light + nlight * LANES;

    const long npix = model.naxes[1] * model.naxes[2];
    const float *yv = &y[1][1], *sv = &sig[1][1], *mod = &model.z[1][1];
    const float *msk = mask && mask->z ? &mask->z[1][1] : nullptr;
    long nmask = 0;
    for (long p0 = 0; p0 < npix; p0 += CHUNK) {
        const long p1 = std::min(npix, p0 + CHUNK);
        int n = 0;
        for (long p = p0; p < p1; p++) {
            if (!usable_pixel(msk ? msk[p] : 0.0f, yv[p], sv[p])) {
                nmask++;
                continue;
            }
            at[n] = p;
            s2i[n] = 1.0f / (sv[p] * sv[p]);
            dy[n] = yv[p] - mod[p];
            n++;
        }
        for (int j = 1; j <= mfit; j++) {
            float *row = rows + static_cast<size_t>(j - 1) * CHUNK;
            for (int i = 0; i < n; i++)
                row[i] = tab[j][at[i]];
        }
        for (int i = 0; i < n; i++)
            w[i] = dy[i] * dy[i];
        add_products(acc_chi2, w, s2i, n);
        double *pair = acc_alpha;
        for (int j = 1; j <= mfit; j++) {
            const float *rj = rows + static_cast<size_t>(j - 1) * CHUNK;
            for (int i = 0; i < n; i++)
                w[i] = rj[i] * s2i[i];
            add_products(acc_beta + (j - 1) * LANES, dy, w, n);
            for (int k = 1; k <= j; k++, pair += LANES)
                add_products(pair, rows + static_cast<size_t>(k - 1) * CHUNK, w, n);
        }
        for (int l = 0; l < nlight; l++) {
            for (int i = 0; i < n; i++)
                w[i] = ws.light[l][at[i]] * s2i[i];
            add_products(acc_resid + l * LANES, dy, w, n);
            for (int i = 0; i < n; i++)
                rows[i] = ws.light[l][at[i]];
            add_products(acc_light + l * LANES, rows, w, n);
        }
    }

    const double *pair = acc_alpha;
    for (int j = 1; j <= mfit; j++) {
        beta[j] = lane_sum(acc_beta + (j - 1) * LANES);
        for (int k = 1; k <= j; k++, pair += LANES)
            alpha[j][k] = alpha[k][j] = lane_sum(pair);
    }
    for (int l = 0; l < nlight; l++) {
        light[ws.whose[l]].own = lane_sum(acc_light + l * LANES);
        light[ws.whose[l]].resid = lane_sum(acc_resid + l * LANES);
    }
    sample.nmask = nmask;
    *chisq = lane_sum(acc_chi2);
}

int mrqmin(float **y, float **sig, int ma, double **covar, double **alpha, double *chisq,
           float *alamda, fitpars *fpar, const cons *constr, convpars *cpar, double *sigma)
{
    const bool setting_up = *alamda < 0;
    if (setting_up) {
        setup(ma);
        copy_pars(st.aorig, nullptr, fpar, 1);
        // What an earlier fit of the list held is no news of this one.
        for (fitpars *p = fpar; p; p = p->next)
            std::fill(p->held, p->held + NSLOTS + 1, 0);
    }
    copy_pars(st.a, st.ia, fpar, 1);
    // Only a flag of 1 is free; covsrt and errcalc count every non-zero one.
    for (int k = 1; k <= ma; k++)
        st.ia[k] = st.ia[k] == 1;
    if (setting_up) {
        st.mfit = 0;
        for (int k = 1; k <= ma; k++)
            st.mfit += st.ia[k];
        st.oneda = st.mfit > 0 ? dmatrix(1, st.mfit, 1, 1) : nullptr;
        st.bounded.assign(static_cast<size_t>(st.mfit) + 1, 0);
        st.kept = st.bounded;
        st.pinned.assign(static_cast<size_t>(st.mfit) + 1, 0);
        *alamda = 0.01f;
        start_positive_sizes(fpar);
        start_within(fpar, constr);
        mrqcof(y, sig, st.ia, ma, alpha, st.beta, chisq, fpar, cpar, st.light.data());
        // Neither a fit without degrees of freedom nor one from a chi^2 or
        // a curvature that is not a finite number can end in anything but
        // garbage (a curvature that is not finite cannot even be solved).
        const long npix = model.naxes[1] * model.naxes[2];
        int why = 0;
        if (npix - sample.nmask - st.mfit <= 0)
            why = MRQ_NO_DOF;
        else if (!sums_finite(alpha, st.beta, *chisq))
            why = start_at_fault(y, sig) ? MRQ_BAD_CHI2 : MRQ_BAD_WEIGHTS;
        if (why) {
            release();
            return why;
        }
        st.ochisq = *chisq;
        for (int k = 1; k <= ma; k++)
            st.atry[k] = st.a[k];
    }
    const int mfit = st.mfit;

    for (int j = 1; j <= mfit; j++) {
        for (int k = 1; k <= mfit; k++)
            covar[j][k] = alpha[j][k];
        covar[j][j] = alpha[j][j] * (1.0 + *alamda);
        st.oneda[j][1] = st.beta[j];
    }

    if (*alamda == 0) {
        // The errors and the covariance come from the inverse of alpha,
        // without the entries that the fit holds; a curvature that cannot
        // be inverted leaves the fitted parameters as they are.
        if (mfit > 0) {
            hold_unconstrained(alpha, nullptr, fpar);
            hold_at_limits(alpha, fpar);
        }
        int singular = errcalc(sigma, alpha, ma, st.ia, mfit, covar);
        if (singular) {
            pfunc("\n-- WARNING: The curvature matrix is singular: some parameters are not\n"
                  "   constrained by the data.  The parameter uncertainties could not be\n"
                  "   computed and are given as 0.\n");
        } else if (mfit > 0) {
            covsrt(covar, ma, st.ia, mfit);
            covsrt(alpha, ma, st.ia, mfit);
        }
        release();
        return singular;
    }

    if (mfit > 0 && !take_step(covar, alpha, *alamda, fpar, constr))
        return refuse_step(alamda, chisq, fpar);
    if (mfit == 0)
        trial(fpar, constr);

    // A trial value at the sentinel (or not a number) cannot be rendered,
    // nor can one that a constraint has moved where the profile has no
    // value: the step fails without a model.
    bool renderable = true;
    for (int k = 1; k <= ma; k++)
        if (!(std::fabs(st.atry[k]) < STEP_SENTINEL))
            renderable = false;
    int k = 1;
    for (const fitpars *p = fpar; p && renderable; p = p->next)
        for (int s = 1; s <= 10; s++, k++)
            if (k <= ma && st.ia[k] == 1 && slot_problem(p->objtype, s, st.atry[k], true))
                renderable = false;

    if (renderable) {
        copy_pars(st.atry, nullptr, fpar, 0);
        mrqcof(y, sig, st.ia, ma, covar, st.da, chisq, fpar, cpar, st.light_try.data());
    }
    // A trial whose curvature or gradient is not finite could not be
    // stepped from: it is refused like one that raises chi^2.
    if (renderable && st.ochisq > *chisq && sums_finite(covar, st.da, *chisq)) {
        // A long run of accepted steps must not take the damping to 0,
        // which is the final call's signal; below FLT_MIN it damps nothing
        // anyway.
        *alamda = std::max(static_cast<float>(*alamda * 0.1), FLT_MIN);
        st.ochisq = *chisq;
        st.accepted = true;
        st.light.swap(st.light_try);
        for (int j = 1; j <= mfit; j++) {
            for (int k = 1; k <= mfit; k++)
                alpha[j][k] = covar[j][k];
            st.beta[j] = st.da[j];
        }
        for (int k = 1; k <= ma; k++)
            st.a[k] = st.atry[k];
        copy_pars(st.a, nullptr, fpar, 0);
        return 0;
    }
    return refuse_step(alamda, chisq, fpar);
}

bool step_accepted()
{
    return st.accepted;
}

bool last_accepted(fitpars *fpar, double *chisq)
{
    if (!st.a)
        return false;
    copy_pars(st.a, nullptr, fpar, 0);
    *chisq = st.ochisq;
    return true;
}

double predicted_gain(double **alpha, double **work, fitpars *fpar, const cons *constr,
                      bool at_limits, bool *every_pinned)
{
    if (every_pinned)
        *every_pinned = false;
    const int mfit = st.mfit;
    if (!st.a || mfit == 0)
        return 0;
    // Entries held at a limit of their range or of a constraint that the
    // step would push them past (with at_limits).
    std::vector<char> pinned(static_cast<size_t>(mfit) + 1, 0);
    std::vector<double> scale(static_cast<size_t>(mfit) + 1), rhs(scale), step(scale);
    for (;;) {
        // Held entries stay where they are, as in a step; the rest is
        // solved with unit diagonal, as the parameters differ in their
        // units by many orders of magnitude: (S alpha S) y = S beta, step
        // S y, S = diag(1 / sqrt(alpha_jj)).
        for (int j = 1; j <= mfit; j++) {
            for (int k = 1; k <= mfit; k++)
                work[j][k] = pinned[j] || pinned[k] ? (j == k) : alpha[j][k];
            st.oneda[j][1] = pinned[j] ? 0 : st.beta[j];
        }
        // With every free entry held nothing can be fitted: no step is no
        // sign of a minimum.
        if (hold_unconstrained(work, st.oneda, fpar, false) == mfit)
            return INFINITY;
        for (int j = 1; j <= mfit; j++)
            scale[j] = 1 / std::sqrt(work[j][j]);
        for (int j = 1; j <= mfit; j++) {
            for (int k = 1; k <= mfit; k++)
                work[j][k] *= scale[j] * scale[k];
            st.oneda[j][1] *= scale[j];
            rhs[j] = st.oneda[j][1];
        }
        if (gaussj_solve(work, mfit, st.oneda, 1))
            return INFINITY;
        double gain = 0;
        for (int j = 1; j <= mfit; j++) {
            gain += rhs[j] * st.oneda[j][1];
            step[j] = scale[j] * st.oneda[j][1];
        }
        if (!std::isfinite(gain))
            return INFINITY;
        if (!at_limits)
            return gain;
        // The step as the limits and the constraints leave it: an entry
        // that keeps less than half of its change sits at a limit, where
        // the gain past it is none to be had.
        par_monitor(st.ma, st.a, st.ia, st.atry, step.data(), fpar);
        constraints(st.ma, st.atry, st.a, st.ia, constr, st.aorig);
        bool more = false;
        for (int k = 1, j = 0; k <= st.ma; k++) {
            if (st.ia[k] != 1 || pinned[++j] || step[j] == 0 || grows_with_axes(k, step.data()))
                continue;
            const double kept = st.atry[k] - st.a[k];
            if (!(std::fabs(st.atry[k]) < STEP_SENTINEL) ||
                (!(kept / step[j] > 0.5) &&
                 st.atry[k] != static_cast<float>(st.a[k] + step[j])))
                pinned[j] = more = true;
        }
        if (!more)
            return gain;
        if (every_pinned && std::all_of(pinned.begin() + 1, pinned.end(), [](char p) { return p; }))
            *every_pinned = true;
    }
}
