// Lightcurve: the time series of one star (time, flux or magnitude, error
// and per-point extras) together with what the toolbox derives from it: the
// folded light curve, the box-search results, the flux with its transits
// removed, a noise-free model and the parameters of a simulated transit.
//
// Arrays are orv::MArray with indices from 1 and share storage like all
// orv::MArray copies: a light curve built from arrays works on the caller's
// elements, and the arrays its accessors return give write access to the
// light curve's own. File names are kept apart, once per distinct name
// (filenames.h), and given and returned as copies. Misuse prints a one-line
// message on standard output and leaves the light curve unchanged.
//
// Every numeric argument has the domain stated at its operation (a count
// from 1, a period above 0 and finite, ...), sizes included: a count that
// sizes a work space has an upper end, where the work space would take more
// than half of this machine's memory or its indices would overflow an int.
// An argument outside it is refused with one line on standard output that
// names the operation, the argument and the value given,
//   error: fold: P = nan must be positive and finite!
// and the operation returns its failure value (-1, 0, an empty table) and
// changes nothing: no point, length, flag, result or file, no array passed
// in, no seed and no draw of the random generator. An element of an array
// is named with its number from 1 (amplitude[2]). Where an operation needs
// a state (data, a fold, a box search), it says so, and refuses without it
// in that state's message.
//
// A point counts when its time and flux are finite (not NaN, not an
// infinity) and its error weighs it: 1/error^2 is a finite number above 0,
// which an error of 0 or less, or one below about 1e-154 or above about
// 1e154, is not. A point that does not count enters no sum, mean, median,
// weight, fold epoch, search, red-noise window, transit count or noise
// level: every other point ends as it would on the light curve without that
// point (Gaussian noise still takes one draw for every point or time given).
// The clippings remove such points (and count them); the other
// operations keep them (with weight 0). A light curve without noise, whose
// errors are 0 wherever they do not weigh (as a simulation at noise level 0
// makes them), is measured all the same: its points of error 0 count and
// weigh alike.
//
// Phases: a period P and an epoch T give a time t the phase (t - T)/P less
// its whole cycles, which keeps 1e-6 of a period only up to about 4.5e9
// cycles. Every operation that takes phases or counts cycles (the folds,
// maskTransit, the box search, the simulations, the analytic transit and
// add_rednoise) refuses a period and epoch that count more than 4e9 cycles,
// |t - T|/P, to a time it takes (of a point that counts, or a finite time
// given); phases that precise are what "keeps phases" means below. Real
// data lie far inside: times of 2.5e6 days at a period of 0.01 day count
// 2.5e8 cycles. The box-shaped simulate and add_rednoise count the cycles
// of each time from time 0 instead (|t|/P, not |t - T|/P; see there): at
// times of Julian dates they refuse periods below about 53 s.
//
// The operations are grouped by topic; each group is defined in a source
// file of its own (named at the group), so that further groups add their
// declarations here and their definitions beside the others.
#ifndef LIGHTCURVE_LIGHTCURVE_H
#define LIGHTCURVE_LIGHTCURVE_H

#include <string>
#include <vector>

#include "lightcurve/filenames.h"
#include "orv/MArray.h"

class PhaseBins;
struct FluxScales;

class Lightcurve {
public:
    // ---- construction (Lightcurve.cc) ---------------------------------------
    // Arrays of any index base are renumbered from 1 (still sharing the
    // caller's storage). Arrays of unequal length are refused with "vectors
    // have different lengths!": the light curve then holds no data. File
    // names are the exception: the light curve keeps each distinct name once
    // (points that share a name share its storage), read from the array
    // given when it is made.

    // No data.
    Lightcurve();
    // Times, fluxes and errors; nchi 0 and every file name
    // "no file information".
    Lightcurve(orv::MArray<double, 1> jd, orv::MArray<double, 1> flux,
               orv::MArray<double, 1> error);
    // With per-point chi values.
    Lightcurve(orv::MArray<double, 1> jd, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
               orv::MArray<double, 1> nchi);
    // With the name of each point's source file (nchi 0).
    Lightcurve(orv::MArray<double, 1> jd, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
               orv::MArray<std::string, 1> filename);
    // With both.
    Lightcurve(orv::MArray<double, 1> jd, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
               orv::MArray<double, 1> nchi, orv::MArray<std::string, 1> filename);

    // Copies share the arrays, assignment as well as construction (an
    // orv::MArray assignment would copy elements into the existing storage).
    Lightcurve(const Lightcurve &) = default;
    Lightcurve &operator=(const Lightcurve &other);

    // ---- accessors (Lightcurve.cc) ------------------------------------------
    // Indexed getters take i from 1 to the length of their array (the 10
    // peaks after a box search, none before; the transits of a simulation)
    // and refuse another i, returning -1.

    int getLength() const;
    double getPeriod() const;
    double getTau() const;
    double getT0() const;
    double getSNR() const;
    double getDrop() const;
    bool isFolded() const;
    bool isWeighted() const;
    bool isBoxfitted() const;

    // Box-search results of peak i (1..10).
    double getSDE(int i) const;
    double getPeriod_box(int i) const;
    // (out-of-transit level - in-transit level) / out-of-transit level; -1
    // with "no boxed-lightcurve available!" before a box search.
    double getDrop_box(int i) const;
    double getT0_box(int i) const;
    // The box's width over the period: an estimate of the time between the
    // planet's centre crossing the limb on the way in and out, as getTau
    // is, not of first to last contact (T14).
    double getTau_box(int i) const;

    // Points inside each transit of a simulation.
    int getPoints_per_transit(int i) const;
    // Points inside transits; -1 while not counted.
    int getNumber_transit_points() const;
    // The same, with "number of points in-transit not available!" while not
    // counted.
    int getNumber_transit_box() const;
    // Number of transits; 0 with "number of transits not available!" while
    // not counted. The two are the same.
    int getNumber_transits() const;
    int getNumber_box() const;

    orv::MArray<double, 1> getJD() const;
    orv::MArray<double, 1> getFlux() const;
    orv::MArray<double, 1> getError() const;
    orv::MArray<double, 1> getNchi() const;
    orv::MArray<double, 1> getBoxval() const;
    orv::MArray<double, 1> getPhase() const;
    orv::MArray<double, 1> getPhased_Flux() const;
    orv::MArray<double, 1> getPhased_Error() const;
    orv::MArray<double, 1> getPhased_Nchi() const;
    orv::MArray<double, 1> getPhased_Boxval() const;
    orv::MArray<double, 1> getSDE() const;
    orv::MArray<double, 1> getPeriod_box() const;
    // File names, per point and in phase order: new arrays of the names,
    // which are kept once per distinct name (writing to them changes nothing
    // in the light curve).
    orv::MArray<std::string, 1> getFilename() const;
    orv::MArray<std::string, 1> getPhased_Filename() const;
    orv::MArray<int, 1> getPoints_per_transit() const;

    // ---- editing and normalisation (editing.cc) ------------------------------
    // All work on points 1..getLength(). Magnitudes are -2.5 log10(flux).

    // Dilutes an analytic transit in fluxes: every flux f below 1 becomes
    // f + c (1 - f), c the share of the depth that extra light fills in,
    // within [0, 1]. Refused unless the flux holds an analytic transit
    // (add_analytical, simulate_analytical) and is not in magnitudes.
    void blend(double c);
    // Multiplies fluxes by s and errors by |s|: s finite and not 0, and
    // every point that counts must still count afterwards (s = 1e160, which
    // takes an error of 0.01 beyond 1e154, is refused).
    void scale(double s);
    // Multiplies each error by its nchi.
    void nchi_scale();
    // weights = (1/error^2) / sum of all 1/error^2 over the points that
    // count (1 / their number without noise); 0 for the others. The sum is
    // taken at a power of two that puts the largest near 1, so that errors
    // down to about 1e-154 (weights up to about 1e308 each) weigh too. A
    // light curve without points is refused, as one without data is.
    void calc_weights();
    // Subtracts the weighted mean flux and keeps it; needs calc_weights.
    void renorm();
    // Adds the kept mean back, also to the box search's flux levels.
    void upscale();
    // Adds x, finite, to the flux of point n, 1..getLength() (another n is
    // refused with "error: number(n) out of range (1,length)!"); a sum that
    // takes a finite flux beyond the range of doubles is refused.
    void manipulate(int n, double x);
    // Removes point n, 1 or more (the last one for n beyond the end); later
    // points move down by one.
    void remove_point(int n);
    // Orders the points by time; points of equal time keep their order,
    // points without a time (NaN) their places.
    void sort();
    // Divides fluxes and errors by the median flux (of the points that count;
    // refused without one). A median that is not above 0 is refused, not
    // divided by its absolute value: a light curve around 0 or below it (a
    // difference of fluxes, say) has no scale to normalise to. So is a median
    // whose division would leave a point that counts without a finite flux
    // or an error that weighs it.
    void normalize();
    // The same, refused for magnitudes.
    void normalize_flux();
    // Magnitudes to fluxes, then normalize_flux (median flux 1); when the
    // fluxes cannot be normalised the light curve stays in magnitudes as it
    // was.
    void convert2flux();
    // Fluxes to magnitudes whose median (over the points that count with a
    // flux above 0; refused without one) is the zero point z, finite. A flux
    // of 0 or less, or an error not below its flux, has no magnitude (NaN),
    // and its point then no longer counts.
    void convert2mag(double z);

    // ---- folding and phase binning (folding.cc) -------------------------------
    // A fold at period P and epoch T puts T + kP at phase 0.5 and every time
    // into [0, 1); an epoch of exactly 0 stands for the time of the first
    // point that counts plus P/2, which puts that point at phase 0. The fold
    // keeps P and the epoch used as the light curve's period and t0 and holds
    // every per-point array in phase order (points of equal phase in their
    // order, points without a finite time, which have no phase, last) as new
    // phased arrays. Refused without points, with a period that is not
    // positive and finite or an epoch that is not finite, for the epoch 0
    // without a point that counts, and for a period and epoch (the default
    // one included) that keep no phases (see Phases above) at the points
    // that count (the earlier fold stays). The forms without
    // arguments fold at the light curve's own period and t0, refused in the
    // same way (before any fold the period is 0).

    void fold_quick(double P, double T);
    void fold_quick(double P);
    // At the light curve's own period and t0.
    void fold_quick();
    // The same as fold_quick.
    void fold(double P, double T);
    void fold(double P);
    void fold();
    // Replaces the folded light curve (phases, fluxes, errors) by its means in
    // N equal phase bins, each entry that counts weighted by 1/error^2; the
    // error of a bin is 1/sqrt(sum of the weights) (0 without noise). Bins
    // without weight are dropped. The other phased arrays keep their
    // per-point content. N is 1 or more, and the sums of N bins (about 150
    // bytes each) take at most half of this machine's memory; refused
    // outside that and before a fold.
    void binning_phased(int N);
    // phased_weights = (1/phased_error^2) / sum of all 1/phased_error^2 over
    // the entries that count; 0 for the others. Refused before a fold.
    void calc_phased_weights();

    // ---- box-shaped transit search (boxsearch.cc) -----------------------------
    // Searches nf trial frequencies evenly spaced from 1/plong to 1/pshort for
    // periodic box-shaped dips whose width, a fraction of the period, lies in
    // [qmin, qmax]. At each frequency the light curve is folded (and binned
    // into nbins phase bins, 0 for none) and every run of consecutive entries,
    // or its complement through phase 0, is scored by its signal residue. The
    // ten strongest frequencies more than five steps apart become the peaks
    // 1..10 with their period, epoch of mid-transit, width, flux levels and
    // signal detection efficiency (0 when the spectrum is flat to within
    // rounding); slots without a peak read 0. The fluxes keep their values;
    // the light curve is left weighted and folded (and binned) at the last
    // trial frequency with its mean flux subtracted.
    //
    // The points need no sorting: the search takes the points that count in
    // order of time (then of flux and error, each in the total order of
    // their bits, -0 before 0), the earliest at phase 0 of its folds, so any
    // order of the same points gives the same bits: the peaks, the spectrum,
    // the weights and the fold left behind. That fold takes points of equal
    // phase (on a grid of times, or at equal times) in the same order, those
    // that count first, then the others (in the same order of their bits),
    // whatever their order in the light curve; only points whose time, flux
    // and error are the same bits (whose phases, fluxes, errors and weights
    // are then the same too) keep their order among themselves, and with it
    // that of their nchi, box values and file names. Fluxes that
    // are all equal to within rounding (a spread below 16 times the machine
    // epsilon of the largest) have no dip: no box qualifies.
    //
    // Every flux and error of a point that counts is served alike: the
    // search sums fluxes and weights scaled by powers of two that put the
    // largest flux and the largest weight 1/error^2 near 1 (as do the fold
    // left behind, calc_weights and getSNR_box), so no sum overflows or
    // underflows. A power of two scales exactly: a light curve whose fluxes
    // or errors are those of another times a power of two gives the same
    // peaks, spectrum and SDE to the bit (its levels, fold and getSNR_box
    // scaled with them), and times any other factor the same to rounding:
    // fluxes of 1e-300 or 1e300 find the period that fluxes of 1 do, with
    // errors of 1e-150 or 1e150 as with 0.001. The bits are those that the
    // sums unscaled gave wherever they stayed within the normal doubles;
    // only errors whose square or weight is not a normal double (below
    // about 1.5e-154 or above about 6.7e153) weigh their points to a
    // rounding that depends on their scale. The trial
    // frequencies are spread over util::threads() threads (util/threads.h:
    // all cores, or OMP_NUM_THREADS; fewer where memory holds fewer work
    // spaces, see below); the results are the same bit for bit for any
    // number. Binned, a trial frequency costs one pass over the
    // points plus one over the runs of bins, which costs what the unbinned
    // search of nbins points does; unbinned (nbins = 0), a sort of
    // the points plus every run of points whose phase width, or that of its
    // complement, lies within [qmin, qmax]: about 2 n^2 (qmax - qmin) runs of
    // n points at each frequency. Bin long light curves.
    //
    // The domains: nf from 1 to 2^31 - 9 (frequencies are counted in ints);
    // pshort and plong positive and finite (in either order), the shorter
    // keeping phases (see Phases above) over the span of the points that
    // count, one cycle more (that of a peak's epoch) included; 0 <= qmin <=
    // qmax < 1, qmin < qmax unless both are 0 (a box width is a difference
    // of phases, which one value other than 0 is essentially never); nbins
    // 0 or 2 or more (one bin holds all the weight), and a work space of at
    // most half of this machine's memory for one thread: about 90 bytes a
    // trial frequency for the spectrum and the best boxes, 24 bytes a point
    // that counts and 4 bytes a point of the light curve (the order of its
    // fold left behind) and, binned, about 130 bytes a bin for that fold,
    // all held once; and the thread's own, the sums of up to 8
    // trial frequencies, about 130 bytes a bin each, and 40 bytes a bin
    // more, or about 50 bytes a point unbinned. The search runs on as many
    // of its threads as that memory holds (at least one): whether a search
    // is served does not depend on the number of threads.
    // Refused, with the results of an earlier search kept, outside them,
    // without points and without a point that counts. A search in which no
    // box qualified at any trial frequency says so on standard output.
    void boxfitting(int nf, double pshort, double plong, double qmin, double qmax, int nbins);
    // The peak accessors take c from 1 to 10 and return -1 for another c.
    // Transits of peak c with at least K points (K 0 or more; 0 counts every
    // transit) within half a box width of their middle; -1 without a search.
    int getNumber_box(int c, int K) const;
    // Points inside the box of peak c (folds at the peak); -1 without a
    // search.
    int getNumber_transit_box(int c);
    // Mean squared normalised residual of the box model of peak c (folds at
    // the peak); -1 without a search.
    double getNchi_box(int c);
    // Relative depth of peak c over the error of the mean in-transit flux; -1
    // without a search or without a point in transit. The weights of the
    // points in transit are summed scaled (see boxfitting above), so errors
    // down to about 1e-154 give a finite ratio.
    double getSNR_box(int c) const;
    // Scatter of the flux without transits around 1; -1 without it or with
    // fewer than two points.
    double getRms_removed() const;

    // ---- transit masking and clipping (clipping.cc) ---------------------------
    // Each removes points; the others keep their order and their weights.
    // Refused without points; the clippings also refuse a kappa that is not
    // above 0 (returning 0); a kappa of +inf removes only the points that do
    // not count.

    // Removes the points whose phase in a fold at period P and epoch T (used
    // as it is, 0 included) lies within 0.4999 - q/2 .. 0.5001 + q/2; the
    // arrays become new ones. Refuses, as fold does, a period that is not
    // positive and finite, an epoch that is not finite, and a period and
    // epoch that keep no phases (see Phases above) at the points that count;
    // and a width that is not finite or is negative. A width of 1 or more
    // removes every point.
    void maskTransit(double P, double T, double q);
    // Removes the points whose flux lies kappa standard deviations or more
    // from the median flux, prints the median and the standard deviation
    // (both of the points that count), then weighs the rest and subtracts
    // their weighted mean (calc_weights, renorm). Points that do not count are
    // removed too. Returns the number removed.
    int clipping(double kappa);
    // The same for errors kappa root-mean-square deviations or more above the
    // median error.
    int error_clipping(double kappa);

private:
    // The clipping of the fluxes, or of the errors when errors is set.
    int clipAbout(bool errors, double kappa);

public:
    // ---- red-noise analysis (rednoise.cc) -----------------------------------
    // The scatter of the means of k neighbouring points against the white-
    // noise expectation rms/sqrt(k), k = 1, 2, ... Each needs at least two
    // points in ascending time, and takes the points that count alone, as if
    // the light curve had no others.

    // Windows of time width W sliding along the light curve in steps of a
    // fifth of the smallest time step. Row k: k, the scatter of the means of
    // the windows of k points about the median flux, rms/sqrt(k) (both
    // divided by the median) and the number of such windows; rows of sizes
    // with fewer than two windows hold 0. Prints the median and rms/median.
    // W is positive and finite; a window that would need 2^62 steps or more
    // to pass the light curve is refused too. A refusal (of these, or of a
    // light curve of fewer than two points that count) gives a table of no
    // rows.
    orv::MArray<double, 2> analyze_rednoise2(double W) const;
    // The windows of all pairs of points whose time distance lies in each of
    // N lag intervals up to L. Row i: the mean red-noise amplitude
    // sqrt(scatter^2 - rms^2/k) over the sizes k with at least M windows (and
    // a positive amplitude), divided by the median flux, and the number of
    // those sizes. Prints a line per size and per interval and leaves the
    // precision of standard output at 10. L is positive and finite, N and M
    // are 1 or more, and N small enough that its table (16 bytes a row)
    // takes at most half of this machine's memory; a refusal (of these, or
    // of a light curve of fewer than two points that count) gives a table of
    // no rows.
    orv::MArray<double, 2> analyze_rednoise(double L, int N, int M) const;
    // Windows of at most the time span D over the flux without transits: per
    // size k, the mean and scatter of the window means against the white-
    // noise expectation error[1]/sqrt(k) (of the first point; points without
    // a finite flux without transits are left out too), printed (leaving the
    // precision of standard output at 3) and, as 2k and the red-noise
    // amplitude, written to "corrspec.tbl" as the writers write (whole or
    // not at all), but a file that cannot be made or written is reported on
    // standard error ("error: cannot open file corrspec.tbl for writing",
    // "error: cannot write file corrspec.tbl") and the table is printed all
    // the same. Needs the flux without transits (a
    // simulation or add_analytical); D is positive and finite. A refused call
    // writes no file.
    void analyse_rednoise(double D) const;

    // ---- simulated light curves and added noise (simulation.cc) -------------
    // The random numbers come from ran3 and rangau through the seed; a
    // negative seed restarts their sequence, so a simulation started with it
    // repeats. A simulation replaces the data (times are copied) and forgets
    // whatever was derived from the old data: folds, weights, box-search
    // results, transit counts and the kept mean. There is one draw per time
    // given; the noise is the mean noise level (error) of the points that
    // count, and only those are counted in transits. Fewer noise levels than
    // times are refused with "error: fewer noise levels than times!".
    //
    // A noise level given for every point (s, sigma, percent / 100, error)
    // is 0, no noise, or an error that weighs its point: 1/level^2 a finite
    // number above 0 (about 1e-154 to 1e154); another one would leave no
    // point counting. Times and levels given point by point are data like
    // those of a light curve, taken whatever they hold: a point without a
    // finite time, or whose level does not weigh it, does not count. The
    // seed may be any long. A simulation at times given needs one at least:
    // an empty array of times is refused ("length of t = 0").

    // Flux 1 plus Gaussian noise of level sigma[i] at each time t[i], minus
    // depth in the box-shaped transits of width q (a fraction of the period)
    // around the epoch t0 and its repetitions; removed_flux keeps the noisy
    // flux without transits and nonoise_flux the noise-free model. Counts the
    // points in transit and the transits. There is at least one time; the
    // period is positive and finite, t0 and depth are finite (a negative
    // depth brightens), q lies within [0, 1], and the period keeps the
    // phases (see Phases above) of t0 and of every finite time, each counted
    // from time 0, not from t0: |t|/P and |t0|/P at most 4e9 cycles (the
    // transits are placed by the phases t/P and t0/P less their whole
    // cycles). At Julian dates (2.46e6 days) the period must therefore be
    // at least 2.46e6 / 4e9 days, about 53 s, however short the time span;
    // times counted from an epoch near them (t - 2459000, say) serve
    // periods down to the span over 4e9.
    void simulate(double period, double t0, double q, double depth, orv::MArray<double, 1> t,
                  orv::MArray<double, 1> sigma, long &seed);
    // The same with one noise level of percent per cent for every point.
    void simulate(double period, double t0, double q, double depth, orv::MArray<double, 1> t,
                  double percent, long &seed);
    // The same at n times drawn uniformly over the first `periods` periods
    // after time 0, in ascending order; n and periods are 1 or more,
    // periods * period finite, and n small enough that its points (about 150
    // bytes each) take at most half of this machine's memory.
    void simulate(double period, double t0, double q, double depth, double percent, int periods,
                  int n, long &seed);
    // Flux 1 plus Gaussian noise of level sigma[i] at each time t[i]; no
    // transits, so removed_flux and nonoise_flux are not valid.
    void simulate_noise(orv::MArray<double, 1> t, orv::MArray<double, 1> sigma, long &seed);
    // The same with the level sigma (not in per cent) for every point.
    void simulate_noise(orv::MArray<double, 1> t, double sigma, long &seed);
    // Adds Gaussian noise of level s to every flux; errors e become
    // sqrt(e^2 + s^2).
    void add_whitenoise(double s, long &seed);
    // Adds sum_j amplitude[j] sin(omega[j] jd + phase[j]) to every flux (and to
    // removed_flux while it is valid). A phase of 0 is drawn at random, and
    // drawn again for every observing segment: a new one begins after a gap of
    // more than 0.25 or once the current one has lasted 1 (times in days: a
    // night), both among the points that count. Fewer frequencies or phases
    // than amplitudes are refused with "error: fewer frequencies or phases
    // than amplitudes!", and so is an amplitude, angular frequency or phase
    // that is not finite, amplitudes whose squares sum beyond the range of
    // doubles (about 1e308), and an angular frequency and phase that keep no
    // phase (see Phases above) at a finite time of a point: more than 4e9
    // cycles (|omega t| + max(|phase|, 2 pi)) / 2 pi, counted from time 0
    // (the sines take omega jd itself), not from an epoch. At Julian dates
    // (2.46e6 days) that refuses periods 2 pi / omega below about 53 s
    // (omega above about 1.0e4 radians a day), however short the time span;
    // times counted from an epoch near them serve shorter periods.
    void add_rednoise(orv::MArray<double, 1> amplitude, orv::MArray<double, 1> omega,
                      orv::MArray<double, 1> phase, long &seed);

    // ---- analytic transit (analytical.cc) -----------------------------------
    // A planet of r_planet Jupiter radii on a circular orbit of the period
    // (days) and inclination (degrees, 90 edge-on) around a star of m_star
    // solar masses and r_star solar radii, in mid-transit at t0 (days, on the
    // scale of jd); quadratic limb darkening
    // I(mu) = 1 - gamma1 (1 - mu) - gamma2 (1 - mu)^2.
    //
    // The domains: period, m_star, r_star and r_planet positive and finite;
    // t0 finite; the inclination within [0, 180]; gamma1 and gamma2 finite
    // with an intensity that is not negative anywhere on the disc (0 <= mu
    // <= 1: 1 - gamma1 - gamma2 >= 0 at the limb, and, when gamma2 < 0, at
    // the least of I inside). The radii in metres and the depth must be
    // finite, and the orbit, whose radius Kepler's law gives from the period
    // and m_star, must clear the star and the planet (a planet inside its
    // star is refused). The period and t0 must keep the phases (see Phases
    // above) of the points that count (add_analytical) or of the finite
    // times given (simulate_analytical).

    // Adds the transit to flux (removed_flux keeps the flux before the call,
    // nonoise_flux is no longer valid), then weights, folds at the period and
    // t0, and sets tau (the time between the planet's centre crossing the
    // star's limb on the way in and out, over the period: sqrt(1 - b^2)
    // R_star / (pi a), not first to last contact; NaN when the planet's
    // centre misses the disc), drop (the squared radius ratio), the
    // points in transit, the transits with the points of each, and snr. An
    // epoch of 0 is a mid-transit like any other (not the fold's default
    // epoch). small_planet selects the small-planet approximation (warned
    // about beyond a radius ratio of 0.1) instead of the exact formulas. The
    // seed is not used. Needs points; a refused call changes nothing.
    void add_analytical(double period, double t0, double inclination, double m_star, double r_star,
                        double r_planet, double gamma1, double gamma2, bool small_planet,
                        long &seed);

    // ---- analytic transit simulation (analytical_simulation.cc) -------------
    // Replaces the data by flux 1 plus Gaussian noise of level error[i] at the
    // times t[i] (one rangau draw per point, in order) with the analytic
    // transit added, keeping the noisy flux without transit in removed_flux
    // and the noise-free model in nonoise_flux. Then weights, folds the
    // renormalised flux at the period and t0, and sets tau, drop, the transit
    // counts and snr as add_analytical does. Like the other simulations it
    // forgets results derived from the old data and refuses an empty array of
    // times and fewer errors than times. The errors are noise levels as in
    // the simulations above.
    void simulate_analytical(double period, double t0, double inclination, double m_star,
                             double r_star, double r_planet, double gamma1, double gamma2,
                             orv::MArray<double, 1> t, orv::MArray<double, 1> error,
                             bool small_planet, long &seed);
    // The same with one error for every point.
    void simulate_analytical(double period, double t0, double inclination, double m_star,
                             double r_star, double r_planet, double gamma1, double gamma2,
                             orv::MArray<double, 1> t, double error, bool small_planet, long &seed);

    // ---- ASCII and raw files (files.cc) --------------------------------------
    // A reader replaces the light curve by the one in the file: every per-
    // point array is new (storage shared with a caller's arrays is released,
    // not overwritten) and whatever was derived from the old data is gone,
    // as after a constructor. The magnitude switch declares that the file
    // holds magnitudes; the name is kept as the source file. A read that
    // fails (a file that cannot be opened or read, a line or value that
    // cannot be taken) leaves the light curve as it was: the whole file is
    // read before anything changes.
    //
    // Writers refuse with a message on standard output when the light curve
    // lacks what they write, and make no file then. Every file a writer
    // makes (the text tables here, the FITS tables and the box-fit files
    // below) is written whole or not at all: under a name of its own in the
    // folder of the file it replaces (".part-" and six letters), renamed
    // over that file once complete, with the permission bits of the file
    // it replaces. A symbolic link stays a link and the file it leads to is
    // replaced; a device or a pipe is written where it stands (text tables
    // only; the FITS tables refuse it). One rule for every writer: a file
    // that cannot be made (a missing folder or one that takes no new file,
    // a folder of the name, a write-protected file) throws, before anything
    // is written, "cannot open file <name> for writing", and one that
    // cannot be written wholly (a full disk, a file-size limit, a pipe whose
    // reader has gone; none ends the process) throws "cannot write file
    // <name>": orv::IOException from the text tables, orv::FitsException
    // from the FITS tables (see there). Either way no
    // part of the new file is left, the earlier file of the name stays as
    // it was, and so does the light curve. Numbers are written and read in
    // the notation of the "C" locale (a decimal point, no grouping of
    // digits) whatever the locale of the program (setlocale, or
    // std::locale::global), so that a file reads back under any locale.
    // They are written as printf's %W.Pg, W and P given per column; a writer's
    // magnitude switch converts on output through flux2mag. Times (and the
    // t0 of write's header) take as many more digits as they need to read
    // back as the same double (up to 17: 2459000.123456789 is written so,
    // where 14 digits lose up to 3.9 ms); fluxes, errors, magnitudes, nchi
    // and box values as many as they need to read back as the same float
    // at least (8 or 9 digits; a number beyond the largest float as one
    // beyond it). A number that P digits give so is written as before (read
    // takes files of either kind); phases, frequencies and signal residues
    // keep P digits.

    // A text table of white-space separated columns, "#" starting a comment:
    // time, flux and error in columns 1 to 3, nchi, boxval and file names in
    // the columns given (0: absent; nchi and boxval then 0, every file name
    // "no file information"). A column in double quotes (as write writes a
    // file name with white space or "#") is read without them, blanks and
    // "#" inside it included, a backslash and the character after it as
    // that character ("\n" as a line end); a quote that is never closed is
    // read as a character. Without a third column in any line the errors
    // are 1. The non-finite values that write writes (nan, inf, -inf, in any
    // case) are read as such. A line lacking a column (blanks or a CR after
    // the last column are no column), or a value that is no number as a
    // whole (1.5abc, the Fortran 1.01D2) or lies beyond the doubles (1e400),
    // raises orv::IOException whose one line names the file, the line
    // (counted in the file) and the column ("Failed to read data from file!
    // Line 3 of lc.txt, column 1: "1.5abc" is no number."), as does a file
    // that cannot be opened or a folder ("Cannot open file lc.txt!") and a
    // file without a data line, empty or of comments only ("No data in file
    // lc.txt: every line is empty or a comment!"); the light curve keeps its
    // data. A column number below 0 is refused before the file is opened.
    // noise becomes the scatter of the fluxes of the points that count about
    // their median.
    void read(std::string file, bool magnitudes, int nchi_column, int boxval_column,
              int filename_column);
    // Raw records of time, flux and error as three doubles (24 bytes) or
    // three floats (12 bytes) in host byte order; a trailing partial record
    // is ignored. nchi and boxval become 0, every file name
    // "no file information". A file that cannot be opened or read, or one
    // shorter than one record, is reported with one line on standard error
    // ("error: cannot read file lc.bin: it holds no record of 24 bytes"),
    // and the light curve keeps its data.
    void read_binary(std::string file, bool magnitudes);
    void read_binary_float(std::string file, bool magnitudes);
    // Rows of time (%16.14g, and more digits where they are needed), flux
    // and error (%10.8g, see above), then the nchi and boxval (%10.8g) and
    // file-name (34 characters) columns switched on, under a column line;
    // with `parameters` first a header of the transit parameters and what
    // is known of the transits. A file name that would not read back whole
    // as one column (one that holds white space or "#", is empty or begins
    // with a double quote, such as "no file information") is written in
    // double quotes, with a backslash before each quote and backslash in it
    // and a line end as "\n": read takes them off.
    void write(std::string file, bool with_nchi, bool with_boxval, bool with_filename,
               bool parameters);
    // Rows of time (%10.18g) and noise-free flux (%10.8g).
    void write_nonoise(std::string file, bool magnitudes, bool unused);
    // Rows of time (%10.18g), flux without transits and error (%10.8g); in
    // magnitudes the error is half the magnitude difference of flux - error
    // and flux + error.
    void write_removed(std::string file, bool magnitudes, bool unused);
    // Rows of trial frequency and signal residue of the box search (%16.10g).
    void write_SR(std::string file, bool unused);
    // The folded light curve as write writes the light curve (the phase
    // %10.8g in place of the time), without the parameter header.
    void write_folded(std::string file, bool with_nchi, bool with_boxval, bool with_filename,
                      bool unused);

    // ---- FITS binary tables (fitstables.cc) ---------------------------------
    // One binary table "TABLE_BINARY" per file, an existing regular file
    // that may be written replaced (as the text writers replace it): one
    // column per quantity with unit "none", "JD" as double and every other
    // column as float; a name ending in ".gz" is written compressed with
    // gzip. Refusals as the text writers; a file that cannot be created, or
    // a name whose file may not be replaced (a folder, a device, a
    // write-protected file, a name with an extension or section such as
    // "x.fits[1]"), throws orv::FitsException with the one line "cannot
    // open file <name> for writing" (write_binary, write_SR_binary,
    // write_nonoise_binary, write_removed_binary) or the same with " fits
    // for writing" (write_folded_binary) before anything is written, and a
    // table that cannot be written wholly throws orv::FitsException "cannot
    // write file <name>": the light curve and the earlier file stay as they
    // were, and the caller's process goes on.

    // "JD", "flux", "error", then "nchi" and "boxval" when switched on.
    void write_binary(std::string file, bool with_nchi, bool with_boxval, bool unused1,
                      bool unused2);
    // "phase", "flux", "error", then "nchi" and "boxval" of the fold.
    void write_folded_binary(std::string file, bool with_nchi, bool with_boxval, bool unused1,
                             bool unused2);
    // "1/p" and "SR" of the box search.
    void write_SR_binary(std::string file, bool unused);
    // "JD" and the noise-free "flux".
    void write_nonoise_binary(std::string file, bool unused1, bool unused2);
    // "JD", the "flux" without transits and "error".
    void write_removed_binary(std::string file, bool unused1, bool unused2);

    // ---- box-fit result files (boxfiles.cc) ---------------------------------
    // The light curve folded at peak c (1..10) of the box search and binned
    // in `bins` phase bins (0: not binned), with the peak's box model: the
    // in-transit level within 0.4999 - tau/2 .. 0.5001 + tau/2 in phase, the
    // out-of-transit level elsewhere. The light curve stays folded (and
    // binned) at the peak, phased_boxval holding the box model when asked
    // for. The magnitude switch converts the written flux, error and box
    // values (not the light curve) and needs the boxval switch; without it
    // fluxes are written, with a message. c outside 1..10, a negative `bins`
    // or one whose sums take more memory than binning_phased allows, and a
    // slot without a peak ("error: no peak in slot c!") are refused before
    // any file is made, and nothing changes. A file that cannot be made
    // throws as the other writers do (orv::IOException from write_boxed,
    // orv::FitsException "cannot open file <name> fits for writing" from
    // write_boxed_binary) before the fold; one that cannot be written wholly
    // throws "cannot write file <name>" after it, and the fold is taken
    // back: the light curve and the earlier file stay as they were.

    // Rows of phase, flux and error, then the nchi, boxval and file-name
    // columns switched on, as write_folded; with `parameters` first a line of
    // the peak's SDE, period, epoch, width and the source file.
    void write_boxed(std::string file, int c, bool magnitudes, bool with_nchi, bool with_filename,
                     bool with_boxval, int bins, bool parameters);
    // The same as a table of "phase", "flux", "error", "nchi" and "boxval"
    // as write_folded_binary writes it, timed by a stopwatch whose status
    // box is printed once the table is in place.
    void write_boxed_binary(std::string file, int c, bool magnitudes, bool with_nchi,
                            bool with_filename, bool with_boxval, int bins, bool parameters);

private:
    // The form every constructor comes to: the points of arrays of equal
    // length (sharing their storage) and their file names, refused as
    // above.
    Lightcurve(orv::MArray<double, 1> jd, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
               orv::MArray<double, 1> nchi, FileNames names);
    // Prints the message of a guard that needs data; true when there are.
    bool checkData() const;
    // The points that count, in ascending order: those with a finite time
    // and flux and an error that weighs them (weights.h). Any other point
    // enters no sum, mean, median, weight or search, so that it changes
    // nothing about the rest: they end as they would without it. Where no
    // error weighs and some are 0 (a light curve without noise, as a
    // simulation at noise level 0 makes), the points of error 0 count and
    // weigh alike; alike, when given, tells which.
    std::vector<int> countedPoints(bool *alike = nullptr) const;
    // calc_weights of the points that count, as countedPoints lists them.
    void setWeights(const std::vector<int> &points, bool alike);
    // The first such point; 0 when there is none.
    int firstCountedPoint() const;
    // Whether a fold at period P and epoch T keeps the phases of the points
    // that count to 1e-6 of a period (phasesPrecise in guards.h); prints the
    // refusal of call, naming the period and the epoch so, when not.
    bool phasesKept(const char *call, const char *periodName, double P,
                    const std::string &epochName, double T) const;
    // The same for the entries of the folded light curve: a finite phase and
    // flux and an error that weighs them.
    std::vector<int> countedEntries(bool *alike = nullptr) const;
    // The elements of a at the points that count, in order, indexed from 1.
    orv::MArray<double, 1> atCountedPoints(const orv::MArray<double, 1> &a) const;
    // A light curve of the given points alone: their times, fluxes, errors
    // and, while valid, fluxes without transits.
    Lightcurve pointsOnly(const std::vector<int> &points) const;
    // The mean error of the points that count, as countedPoints lists them
    // (the noise of a simulation).
    double meanCountedError(const std::vector<int> &points) const;
    // Divides fluxes and errors by the median flux of the points that count;
    // false, with the refusal of call printed, when there is no such median,
    // it is not above 0, or dividing by it would leave a point that counts
    // without a finite flux or an error that weighs it.
    bool divideByMedian(const char *call);
    // Whether multiplying (divide: dividing) every flux by factor and every
    // error by |factor| leaves each point that counts counting; prints the
    // refusal of call, naming `what` and the first point lost, when not.
    bool keepsPointsScaled(const char *call, const std::string &what, double factor,
                           bool divide) const;
    // The fold of call at period P and epoch T as the arguments named so,
    // refused as the folds refuse (an epoch of 0 is the default one).
    void foldFor(const char *call, const char *periodName, double P, const char *epochName,
                 double T);
    // The fold at period P and epoch T, both usable, T taken as it is;
    // points of equal phase in the order of their numbers, or in that of
    // rank[i] (distinct, for the points i = 1..length) when given.
    void foldAt(double P, double T, const int *rank = nullptr);
    // What foldAt(P, T, rank), the weighted mean flux subtracted from
    // phased_flux, binning_phased(N) and calc_phased_weights() leave, made
    // without the per-point phases, fluxes, errors and weights that the
    // binning replaces, its sums taken at the scales of the box search
    // (weights.h); bins is the work space of N bins, all sums 0.
    void foldBinnedAt(double P, double T, const int *rank, const FluxScales &scales, int N,
                      PhaseBins &bins);

    // ---- simulation helpers (simulation.cc) ---------------------------------
    // Whether there is a time at least and a noise level for each time t;
    // prints the refusal of call ("length of t = 0", then "fewer noise
    // levels than times") when not.
    static bool levelsCover(const char *call, const orv::MArray<double, 1> &t,
                            const orv::MArray<double, 1> &levels);
    // Whether the phases of a simulation at period P of the finite times t
    // keep 1e-6 of a period (cyclesPrecise in guards.h): each time's counted
    // from the epoch T, or, where fromZero, each time's and T's from 0 (as
    // simulate counts them); prints the refusal of call when not.
    static bool simulatedPhasesKept(const char *call, double P, double T,
                                    const orv::MArray<double, 1> &t, bool fromZero);
    // Replaces the data by the points at the times t with the noise levels
    // as errors (flux and noise not yet set), and forgets the results derived
    // from the old data.
    void startSimulation(const orv::MArray<double, 1> &t, const orv::MArray<double, 1> &levels);

    // ---- analytic transit helpers (analytical.cc) ---------------------------
    // Whether the model arguments of call lie in their domains (see
    // add_analytical); prints the refusal when not.
    static bool transitModelUsable(const char *call, double period, double t0, double inclination,
                                   double m_star, double r_star, double r_planet, double gamma1,
                                   double gamma2);
    // Stores the model of the analytic transit.
    void setTransitModel(double period, double t0, double inclination, double m_star, double r_star,
                         double r_planet, double gamma1, double gamma2);
    // Keeps flux in a new removed_flux, then adds the transit of the stored
    // model to flux, and to nonoise_flux as well when asked.
    void addTransit(bool small_planet, bool to_nonoise);
    // fold_quick at the model's period and mid-transit epoch.
    void foldAtTransit();
    // tau and drop of the stored model.
    void setTransitShape();
    // The points in transit, the transits with the points of each, and snr.
    void countTransits();

    // ---- file helpers (files.cc, boxfiles.cc) -------------------------------
    // Becomes the light curve `points` as read from file.
    void replaceBy(const Lightcurve &points, const std::string &file, bool mags);
    // Reads raw records of three numbers of type Number.
    template <class Number>
    void readRecords(const std::string &file, bool mags);
    // Whether peak c can be written in `bins` phase bins (0: unbinned); the
    // refusal is printed when not, before any file is made.
    bool boxedReady(const char *call, int c, bool magnitudes, bool with_boxval, int bins) const;
    // The box model of peak c in phased_boxval (when with_boxval) and the
    // flux, error and box values to be written, converted to magnitudes when
    // asked for.
    void boxedValues(int c, bool magnitudes, bool with_boxval, orv::MArray<double, 1> &f,
                     orv::MArray<double, 1> &e, orv::MArray<double, 1> &bv);

    // Per point (1..length) and folded (1..phased_length).
    FileNames filename;
    FileNames phased_filename;
    orv::MArray<double, 1> jd;
    orv::MArray<double, 1> flux; // magnitudes when `magnitudes` is set
    orv::MArray<double, 1> error;
    orv::MArray<double, 1> weights;
    orv::MArray<double, 1> nchi;
    orv::MArray<double, 1> boxval;
    orv::MArray<double, 1> phase;
    orv::MArray<double, 1> phased_flux;
    orv::MArray<double, 1> phased_error;
    orv::MArray<double, 1> phased_weights;
    orv::MArray<double, 1> phased_nchi;
    orv::MArray<double, 1> phased_boxval;
    orv::MArray<double, 1> removed_flux; // valid when transits_removed
    orv::MArray<double, 1> nonoise_flux; // valid when nonoise
    // Box search: per trial frequency, then per peak (1..10).
    orv::MArray<double, 1> sr;
    orv::MArray<double, 1> frequency;
    orv::MArray<double, 1> sde;
    orv::MArray<double, 1> period_box;
    orv::MArray<double, 1> reserved_box;
    orv::MArray<double, 1> out_level_box;
    orv::MArray<double, 1> in_level_box;
    orv::MArray<double, 1> tau_box;
    orv::MArray<double, 1> t0_box;
    orv::MArray<int, 1> points_per_transit; // 1..number_transits

    bool has_data = false;
    bool weighted = false;
    bool folded = false;
    bool boxfitted = false;
    bool transits_removed = false;
    bool nonoise = false;
    bool magnitudes = false;
    bool analytical = false;

    int length = 0;
    int phased_length = 0;
    int number_transit_points = -1; // -1: not counted
    int number_transits = -1;

    double rednoise = 0; // of a simulation
    double noise = 0;
    double norm = 0; // weighted mean removed by renorm
    double period = 0;
    double tau = 0; // fractional transit length
    double t0 = 0;
    double drop = 0;
    double snr = 0;
    // Orbit and star of the analytic transit model.
    double inclination = 0;
    double m_star = 0;
    double r_star = 0;
    double r_planet = 0;
    double gamma1 = 0;
    double gamma2 = 0;

    std::string source_file;
};

#endif
