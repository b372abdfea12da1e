// Levenberg-Marquardt fit of a model z = f(x, y; a) to points (x, y, z) with
// errors sig. A subclass supplies the model and its derivatives in funcs;
// Class_gauss_fit and Class_moffat_fit (fit_models.h) are the two at hand.
//
//   Class_gauss_fit fit(x, y, z, sig, start, flags);
//   fit.maxiter = 1000;
//   int status = fit.calc();   // then read a, sa, chisq, rms, rms_dof, dof
//
// A point enters chi² (and npoints) when its error can weigh it, 1/sig² a
// finite number above 0 (not so for sig <= 0, NaN, +inf, or one whose
// square overflows or underflows), and x, y and z are finite; the others are
// left out. Parameters have indices 1..ma with a non-zero flag in ia for
// each one to be fitted. The standard errors sa are the square roots of the
// covariance diagonal, not scaled by rms_dof. A free parameter with which
// chi² does not change at all at the current parameters (its curvature 0:
// the angle of a round profile, whose start p = q is the natural one for a
// star) is held where it is for that step, so that the others still move
// (and p and q part, after which the angle is fitted too); held at the end,
// its row and column of the covariance and its standard error are 0, and
// calc returns 2, not 0.
//
// A call given an argument or a member outside its domain prints one line on
// standard error, "error: <call>: <argument> = <value> refused, must be
// <rule>", returns -1 (mcs: 0) and changes nothing, the generator of mcs
// included. Domains: parameters (a, or p) finite; factor finite and above
// 1 (the damping must grow on a rejected step); maxiter at least 0; alamda
// finite; mfit from 0 to ma. calc also needs points to fit: npoints at least
// 1 and at least the number of free parameters, since fewer fix no solution
// ("error: calc: npoints = 3 refused, must be at least 1 and at least the
// number of free parameters (7)").
#ifndef PSFTOOLS_MARQUARDT_H
#define PSFTOOLS_MARQUARDT_H

#include <vector>

#include "orv/MArray.h"
#include "psftools/random.h"

class marquardt {
public:
    // x, y, z and sig should cover the index range of z; a and ia start at
    // index 1 and a's last index is the number of parameters. All are copied.
    // Otherwise a message on standard error, and only the points all four
    // lists hold are used; a parameter or flag its list lacks is 0 (fixed).
    // Any values: points that are not finite are left out, and calc refuses
    // parameters that are not.
    marquardt(const orv::MArray<double, 1> &x, const orv::MArray<double, 1> &y,
              const orv::MArray<double, 1> &z, const orv::MArray<double, 1> &sig,
              const orv::MArray<double, 1> &a, const orv::MArray<int, 1> &ia);
    virtual ~marquardt();

    // The model value f at (x, y) for the parameters a, and its derivatives
    // d(k) = df/da(k), k = 1..ma. Returns 0, or -1 when the model cannot be
    // evaluated there (which stops the chi² sum). The models at hand refuse
    // an x, y or parameter that is not finite (-1, f and d untouched), with
    // the line only when called from outside the fitter, whose trial steps
    // may leave the domain.
    virtual int funcs(double x, double y, const orv::MArray<double, 1> &a, double &f,
                      orv::MArray<double, 1> &d) = 0;

    // chi² of the parameters p into chisq, with the curvature matrix of the
    // free parameters into c(1..mfit, 1..mfit) and the gradient into b.
    // Returns 0, or -1 when funcs failed. Refused (-1): p not finite in
    // 1..ma, or c and b without room for the free parameters.
    int mrqcof(orv::MArray<double, 1> &p, orv::MArray<double, 2> &c, orv::MArray<double, 1> &b);

    // One damped step: starts the fit when alamda < 0, and with alamda == 0
    // solves undamped and leaves the covariance of all parameters in covar.
    // Returns 0 (step accepted or rejected), -1 (funcs failed at the start),
    // -2 (singular matrix; the step counts as rejected) or -3 (funcs failed at
    // the trial parameters; rejected). Refused (-1): factor or alamda
    // outside its domain, a not finite at the start, mfit out of range.
    int mrqmin();

    // Fits from the current a. Returns 0 when the damping rule stopped the
    // fit, 1 when the iteration limit was passed (results still set), 2 when
    // a free parameter was still held at the end, chi² not changing with it
    // at the fitted values (its sa and covariance 0, the other results set:
    // the angle of a round star, or a parameter that never left a point of
    // no slope, which is no fit of it; 2 wins over 1), -1 when
    // the model cannot be evaluated at the start values (a unchanged, chisq
    // and the rms values NaN), when chi² at the start values is not finite
    // (a point of 1e154 overflows it: a unchanged, chisq and the rms values
    // the sum, +inf or NaN, sa and covar 0; no step could lower it, and as
    // an accepted step only lowers a finite chi², the end's is finite) or
    // the final covariance is singular (a keeps
    // the fitted values, chisq and the rms values refer to them, but sa and
    // covar are 0). Messages on standard error only when verbose > 0.
    // Refused (-1, nothing changed: a, sa, chisq, dof, rms, rms_dof and the
    // other members stay as they were): a not finite, factor or maxiter
    // outside its domain, and a fit without a solution, whose points that
    // count (npoints) are none or fewer than its free parameters.
    int calc();
    // Whether calc has points to fit: npoints at least 1 and at least the
    // number of free parameters (fewer fix no solution, and calc refuses
    // them).
    bool solvable() const;

    // Spreads the covariance of the free parameters, packed into the top-left
    // mfit x mfit block, to the rows and columns of those parameters; fixed
    // parameters get zero rows and columns. Returns 0; -1 (refused) when
    // mfit is not from 0 to ma or c lacks rows and columns 1..ma.
    int cov_srt(orv::MArray<double, 2> &c);

    // The model at (x, y) for the parameters p plus Gaussian noise of
    // standard deviation s from the member generator; 0 when funcs fails.
    // Domain: x, y and p finite, s finite and at least 0.
    double mcs(double x, double y, double s, const orv::MArray<double, 1> &p);

    // Tables on standard output: headings "a( k)", then a, ia and sa as
    // 15-character columns; print_result lists "a k = value  +/- error".
    void print_title();
    void print_a();
    void print_ia();
    void print_sa();
    void print_result();
    // One line "a(k) sa(k)" per parameter into the named file, written as
    // the light-curve writers write theirs: beside the file it replaces and
    // renamed in once whole (a link stays and its file is replaced, a device
    // or pipe is written where it stands). A file that cannot be made or
    // written wholly is named on standard error ("error: cannot open file
    // <name> for writing", "error: cannot write file <name>") and leaves the
    // earlier file as it was; a null name is refused.
    void write_result(const char *fileName);

    int first;   // first data index
    int last;    // last data index
    int ndata;   // number of data values
    int npoints; // number of points with sig > 0
    int ma;      // number of parameters
    orv::MArray<double, 1> x;
    orv::MArray<double, 1> y;
    orv::MArray<double, 1> z;
    orv::MArray<double, 1> sig;
    int mfit;                     // number of free parameters
    double ochisq;                // chi² of the accepted parameters
    orv::MArray<double, 2> alpha; // curvature matrix of the accepted parameters
    orv::MArray<double, 2> covar; // damped curvature, then the covariance
    orv::MArray<double, 1> atry;  // trial parameters
    orv::MArray<double, 1> beta;  // gradient
    orv::MArray<double, 1> da;    // parameter step
    int dof;                      // points minus free parameters, set by calc
    int maxiter;                  // iteration limit of calc
    int verbose;
    int iterations;            // steps taken by the last calc
    double factor;             // multiplier of the damping value
    double chisq;              // chi² of the last evaluation
    double alamda;             // damping; < 0 before the start, 0 for the final step
    double rms;                // sqrt(chisq / npoints)
    double rms_dof;            // sqrt(chisq / dof)
    orv::MArray<double, 1> a;  // the parameters; the result after calc
    orv::MArray<int, 1> ia;    // fit flags, non-zero = free
    orv::MArray<double, 1> sa; // standard errors, set by calc
    C_rangau noise;            // deviates for mcs

protected:
    // Whether the fitter itself evaluates the model: its trial parameters
    // may leave the model's domain, where funcs then fails without a message.
    bool fitting() const { return fitting_ > 0; }

private:
    // mrqcof and mrqmin without the tests of their arguments, for the steps
    // of calc.
    int evaluate(orv::MArray<double, 1> &p, orv::MArray<double, 2> &c, orv::MArray<double, 1> &b);
    int step();
    // Point i enters chi²: its error can weigh it (1/sig² finite and above
    // 0) and x, y and z are finite.
    bool counts(int i) const;
    // Marks the evaluations of the fitter itself while it lives.
    struct Fitting {
        explicit Fitting(marquardt &m) : m_(m) { ++m_.fitting_; }
        ~Fitting() { --m_.fitting_; }
        Fitting(const Fitting &) = delete;
        Fitting &operator=(const Fitting &) = delete;
        marquardt &m_;
    };
    int fitting_ = 0;

    // Work space of mrqcof, sized once for ma parameters: the derivatives of
    // one point, the indices of the free parameters and their derivatives.
    orv::MArray<double, 1> dyda_;
    std::vector<int> free_;
    std::vector<double> dfree_;
};

#endif
