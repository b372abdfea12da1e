// Class psf: one point-spread function on a sub-pixel grid, with an error
// for every sample, binned to whole pixels at sub-pixel shifts, and the
// operations that work with it. The members live in one source file per
// topic (psf*.cc).
//
// Conventions: arrays are orv::MArray; the first index is x, the second y;
// PSF arrays have index 0 at the PSF centre. A sub-grid step is 1/_subgrid
// pixel. A shift index s stands for a shift of s/_subpixel pixel; a star at x
// uses s = lrint(_subpixel·(x − lrint(x))).
//
// Domains: every call states what its numeric arguments and the object
// must be. A call given anything else prints one line on standard output,
// "error: <call>: <argument> = <value> refused, must be <rule>" (or names
// what the object lacks), returns its failure value where it has one, and
// changes nothing else: no size, PSF sample or table, image or error pixel,
// list or map. (find's failure value is three empty lists, no stars: a
// refused find empties its lists.) A size that sets a work space (a
// half-width, a number of shifts or of elements, the psf's sizes) has an
// upper end where that work space would take more than half of this
// machine's memory or its indices would overflow an int. What holds
// throughout:
//   - positions x, y (of a star, in image indices): finite, within ±1e9;
//   - a fit radius: finite, of size above 0.5 (its sign is ignored; the
//     chi √(χ²/(n − 1)) needs two fit pixels, which no position has in a
//     smaller circle); 1e300 takes every pixel the tables hold;
//   - verbosities, star numbers, tags and blank values: any value (a NaN
//     blank marks no pixel);
//   - an error image (an error stamp): the index ranges of its image (its
//     stamp), in every call that takes one; another shape would leave
//     pixels without an error, or give errors to no pixel ("error: add_psf:
//     the error image has indices 0..39 x 1..40, the image 1..40 x 1..40:
//     refused, they must be the same");
//   - the chi, map, source, measuring and finding calls and the star
//     operations need the shift tables (calc_base first).
//
// Typical use:
//   psf p(boxlen, analyt, subgrid, interpolation);
//   p.generate_moffat(3, 3, 0, 2.5, 0);   // or read_psf, readfits_psf, ...
//   p.calc_base(5, 0);                    // the shift tables
//   p.add_psf(image, error, x, y, flux, 0, -1, 0);
#ifndef PSFTOOLS_PSF_H
#define PSFTOOLS_PSF_H

#include <memory>
#include <ostream>
#include <string>

#include "orv/MArray.h"

class psf {
public:
    // Every size 0, every array without storage.
    psf();
    // _slen = analyt·subgrid + subgrid/2; the sub-grid arrays get indices
    // −_slen.._slen, the binned ones −analyt..analyt, all zero. The shift
    // tables stay empty until calc_base. _subpixel starts at 0. Domain:
    // boxlen, analyt and interpolation at least 0, subgrid at least 1,
    // _slen and boxlen at most 2^30 - 1 (indices of 2n + 1 pixels fit an
    // int), and the arrays of these sizes within half of this machine's
    // memory: the sub-grid PSF and its errors, 16·(2·_slen + 1)² bytes, the
    // binned pair, 16·(2·analyt + 1)², and a star stamp of construction with
    // its errors, 8·(2·boxlen + 1)². Otherwise refused, and the object is
    // made as psf() makes it.
    psf(int boxlen, int analyt, int subgrid, int interpolation);
    ~psf();

    // Copies share the arrays, assignment as well as construction: the PSF,
    // its errors, the binned pair and the shift tables of a copy are those
    // of the original, and writing the samples of one (generate_gauss,
    // factor, ...) changes the other. A call that gives an array new
    // storage (read_psf, calc_base, a binning to another shape) ends the
    // sharing of that array. (An orv::MArray assignment would copy elements
    // into the existing storage, which a psf() has none of.) An independent
    // PSF: make one of the same sizes and copy the samples into its arrays,
    //   psf c(a.get_boxlen(), a.get_analyt(), a.get_subgrid(),
    //         a.get_interpolation());
    //   c.get_psf() = a.get_psf();   // copies the elements
    //   c.get_epsf() = a.get_epsf();
    // then c.calc_base for its own tables. The element copy throws
    // orv::RangeException when a's arrays have another shape than its sizes
    // give (after read_psf, set_analyt or set_subgrid).
    psf(const psf &) = default;
    psf &operator=(const psf &other);

    // Setters, no reshaping: set_analyt and set_subgrid recompute _slen; the
    // arrays keep their shapes until rebuilt by the caller (the binned pair
    // by the next binning). Domain: boxlen, analyt and interpolation at
    // least 0, subgrid and subpixel at least 1, and boxlen, analyt and
    // subgrid with the other sizes within the constructor's bounds on _slen,
    // boxlen and the arrays' memory; otherwise refused, the size as it
    // was.
    void set_boxlen(int v);
    void set_analyt(int v);
    void set_subgrid(int v);
    void set_subpixel(int v);
    void set_interpolation(int v);

    int get_boxlen() const { return _boxlen; }
    int get_analyt() const { return _analyt; }
    int get_subgrid() const { return _subgrid; }
    int get_subpixel() const { return _subpixel; }
    int get_interpolation() const { return _interpolation; }

    // Arrays that share the members' storage: writing their elements changes
    // the object. An array without storage gives an empty array.
    orv::MArray<double, 2> get_psf() const { return _psf; }
    orv::MArray<double, 2> get_epsf() const { return _epsf; }
    orv::MArray<double, 2> get_binned_psf() const { return _binned_psf; }
    orv::MArray<double, 2> get_ebinned_psf() const { return _ebinned_psf; }
    orv::MArray<double, 4> get_all_binned_psf() const { return _all_binned_psf; }
    orv::MArray<double, 4> get_all_ebinned_psf() const { return _all_ebinned_psf; }
    orv::MArray<double, 4> get_all_e2binned_psf() const { return _all_e2binned_psf; }

    // The tables take over t's storage and shape; nothing is copied or checked.
    void write_all_binned_psf(orv::MArray<double, 4> &t);
    void write_all_ebinned_psf(orv::MArray<double, 4> &t);
    void write_all_e2binned_psf(orv::MArray<double, 4> &t);

    // " psf-norm = " and the sum of _psf on standard output.
    void print_norm_psf();
    // Multiplies _psf and _epsf by f. Domain: f finite and above 0 (errors
    // stay errors), small and large enough that every sample and error
    // stays finite and, where not 0, not 0.
    void factor(double f);
    // Divides _psf and _epsf by the sum of _psf. Needs a sum that is finite
    // and above 0 and leaves every quotient finite; otherwise refused.
    // The PSF then sums to 1 over its own box of −_slen.._slen sub-grid
    // steps (±(_analyt + ½) pixels): fitted amplitudes are the flux within
    // that box, which for a profile with wings, a Moffat's, is short of the
    // total flux (psftools/README.md says by how much and how to correct
    // it).
    void normalize_psf();

    // ---- binning (psf_binning.cc) ----
    // Bins the sub-grid PSF shifted by (dx, dy) pixels into _binned_psf and
    // _ebinned_psf (errors added in quadrature). A pixel with any sample
    // outside the sub-grid, any sample exactly 0 or any error not above 0 is
    // 0 with error 0. The shift is rounded to whole sub-grid steps. Binned
    // arrays of another shape than −_analyt.._analyt are replaced by new ones.
    // Domain: dx, dy finite (any size: beyond the sub-grid every pixel is 0).
    void binning(double dx, double dy);
    // Sets _subpixel = n and tabulates the binned PSF, its errors and their
    // squares for the shift indices −(n/2)..n/2 on both axes. n should be
    // odd (a message otherwise) and below _subgrid (a warning on standard
    // error otherwise; shifts then share sub-grid offsets). Domain: n at
    // least 1 and small enough that the three tables, 24·n²·(2·_analyt + 1)²
    // bytes, take at most half of this machine's memory, and a psf with a
    // sub-grid (not one made by psf()). The second argument has no effect.
    void calc_base(int n, int unused);

    // ---- files (psf_files.cc) ----
    // Pairs of FITS images (BITPIX −32): values, and errors under the same
    // name with "e." in front of the part after the last "/". An array with
    // indices −n..n is stored as 2n + 1 pixels, pixel 1 holding index −n.
    // A file that cannot be read (missing, or no FITS image) or created (a
    // folder that does not exist or may not be written) throws
    // orv::FitsException from all six calls; a read that throws changes
    // nothing, a write that throws may leave the value file of a pair
    // without its error file.
    //
    // D + "psf_%4.4i_" (with _subgrid) + B, D the directory part of name and
    // B the rest; readfits_psf keeps the shape of _psf and crops or pads the
    // file around its centre.
    void writefits_psf(std::string name);
    void readfits_psf(std::string name);
    // Under the name itself; read_psf takes the size from the file and sets
    // _slen = (side)/2, copying what overlaps.
    void write_psf(std::string name);
    void read_psf(std::string name);
    // _binned_psf and _ebinned_psf under the name itself.
    void write_binned_psf(std::string name);
    // Every shift of the tables as name_SX_SY.fits, SX and SY the shift
    // indices as int2str(s, 3) (000-1, 000, 001, ...).
    void write_binned(std::string name);

    // ---- stars (psf_stars.cc) ----
    // A star of the given flux at (x, y) into an image and its error image,
    // from the shift tables (calc_base first). Pixels outside the image,
    // whose value equals blank or whose error equals eblank are left alone.
    // add_psf covers a disc of radius _analyt around the star; the error
    // grows by the table error times the flux, in quadrature. Domain: a
    // position, and a finite flux small enough that every pixel and error it
    // changes stays a finite float (a flux of 1e300 would fill them with
    // +inf).
    void add_psf(orv::MArray<float, 2> &image, orv::MArray<float, 2> &error, double x, double y,
                 double flux, double blank, double eblank, int verbose);
    // The same with the disc radius √(_analyt(_analyt − 1)), subtracting; the
    // error grows as in add_psf.
    void subtract_psf(orv::MArray<float, 2> &image, orv::MArray<float, 2> &error, double x,
                      double y, double flux, double blank, double eblank, int verbose);
    // add_psf with photon noise of variance value·gain per pixel from
    // rangau(seed); exactly (2·_analyt + 1)² deviates per call; no noise
    // where value·gain is not above 0 (a negative flux). Domain: as add_psf,
    // and a gain finite, at least 0 and small enough that the noise keeps
    // every error finite; any seed. Refused: image, error and seed stay as
    // they were.
    void add_psf_noise(orv::MArray<float, 2> &image, orv::MArray<float, 2> &error, double x,
                       double y, double flux, double gain, long &seed, double blank, double eblank,
                       int verbose);
    // Bins at the star's exact offset (overwriting _binned_psf) and adds it
    // in a disc around the nearest pixel; no blank test, no errors. Domain:
    // as add_psf; refused, the binned pair stays as it was too.
    void add_psf_exact(orv::MArray<float, 2> &image, double x, double y, double flux, int verbose);

    // ---- synthetic PSFs (psf_generate.cc) ----
    // Fills _psf with an elliptical Gaussian or Moffat profile (widths in
    // pixels, θ in radians), normalised so that pixel (0, 0) of the binning
    // at shift 0 sums to 1, and _epsf with 1: errors that swamp every chi,
    // to be set to a small fraction of the PSF before chi maps or star
    // finding (README.md and bench/psftools/find_stars.cc show how). Above
    // verbosity 2 the binned PSF is written to "psftest00.fits" and fitted.
    // Domain: FWHMs and β finite and above 0, θ finite, a psf with a
    // sub-grid, and together a profile whose norm is finite and above 0 and
    // whose every sample is finite (a Gaussian of FWHM 1e-300 has none, nor
    // a Moffat of β 1e-300); refused, the PSF stays as it was.
    void generate_gauss(double fwhm_x, double fwhm_y, double theta, int verbose);
    void generate_moffat(double fwhm_x, double fwhm_y, double theta, double beta, int verbose);

    // ---- PSF-fit chi at a position (psf_chi.cc) ----
    // Fits the amplitude A of the tabulated PSF at the shift nearest to
    // (x, y) to the pixels within |radius| of (x, y) (strict), each weighted
    // by its error, and returns the normalised chi √(χ²/(n − 1)) with
    // χ² = Σ (A·p − I)² / (e² + A²·ep²), ep the table error. Fit pixels lie
    // inside both images, have a finite value, an error that can weigh them
    // (1/error² a finite number above 0: not so for an error not above 0,
    // NaN or +inf) and a table value not 0, at offsets up to _analyt. A
    // centre pixel that fails these tests gives amplitude 0, amplitude error
    // 1e100 and 1e100.
    // The verbosity has no effect. No fit pixel at all (possible for radii
    // up to about 0.71) gives −0 (amplitude NaN), a single one +∞. Refused
    // (a position or radius outside the domain, no tables): the failure
    // values above.
    double nchi_calc(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                     double x, double y, double &amplitude, double &amplitude_error, double radius,
                     int verbose) const;
    double nchi_calc(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                     double x, double y, double &amplitude, double radius, int verbose) const;
    double nchi_calc(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                     double x, double y, double radius, int verbose) const;
    // The same fit without the amplitude error; a failure or a refusal
    // returns 1e100 and leaves the amplitude as it was.
    double nchi_calc_fast(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                          double x, double y, double &amplitude, double radius) const;

    // ---- chi maps (psf_maps.cc) ----
    // Each map operation gives its maps new zero-filled storage (index base
    // below) and fills them with nchi_calc at positions 1/_subpixel apart. A
    // position is evaluated only when its nearest pixel keeps
    // max(_boxlen, fit block) pixels from every image border. Positions of
    // one row that share a shift are fitted several at once with the vector
    // units, and the rows of the whole-image maps (and the passes of find)
    // run on all cores, OMP_NUM_THREADS of them when set: every cell gets
    // the numbers of nchi_calc, whatever the number of threads.
    //
    // Local grid around (x, y): indices sx − nx .. sx + nx by sy − ny ..
    // sy + ny (sx, sy the nearest shift of x, y); cell (i, j) is the position
    // (lrint(x) + i/_subpixel, lrint(y) + j/_subpixel). Cells in the margin
    // and failed fits hold nchi 1e100, amplitude 0, amplitude error 1e100.
    // Dots on standard output at verbosity 5 exactly. Domain: a position,
    // nx and ny from 0 to 2^30 - 1 (indices fit an int) with maps, 8 bytes a
    // cell each, that take at most half of this machine's memory, a fit
    // radius, tables; refused, the maps stay as they were (so do those of
    // every map call).
    void mapping(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error, double x,
                 double y, orv::MArray<double, 2> &nchi, orv::MArray<double, 2> &amplitude,
                 orv::MArray<double, 2> &amplitude_error, int nx, int ny, double radius,
                 int verbose) const;
    void mapping(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error, double x,
                 double y, orv::MArray<double, 2> &nchi, orv::MArray<double, 2> &amplitude, int nx,
                 int ny, double radius, int verbose) const;
    // As mapping, without the amplitude error and without output.
    void mapping_fast(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                      double x, double y, orv::MArray<double, 2> &nchi,
                      orv::MArray<double, 2> &amplitude, int nx, int ny, double radius) const;
    // Sub-pixel grid of the whole image: indices 1 .. Lx·S by 1 .. Ly·S
    // (S = _subpixel, Lx, Ly the image lengths); cell (k, l) is the position
    // (Bx + (k − 1 − S/2)/S, By + (l − 1 − S/2)/S), Bx, By the index bases,
    // so pixel p owns cells S·(p − Bx) + 1 .. S·(p − Bx + 1). Cells in the
    // margin hold 0 in all three maps, failed fits nchi 1e100, amplitude 0
    // and amplitude error 1e100. The maps take 3·8·S² bytes per image pixel
    // (2.5 GB for a 2048² image at S = 5); the allocation is announced on
    // standard output. Dots at verbosity above 4. Domain: a fit radius,
    // tables, and an image whose maps take at most half of this machine's
    // memory, with Lx·S and Ly·S within an int's range (mapping_some too).
    void mapping_full(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                      orv::MArray<double, 2> &nchi, orv::MArray<double, 2> &amplitude,
                      orv::MArray<double, 2> &amplitude_error, double radius, int verbose) const;
    // The same grid, evaluated only in the cells of the 3 × 3 pixels around
    // each star (xs(j), ys(j)), j = 1.. (as far as both lists go; any
    // pixels); the other cells hold 0.
    void mapping_some(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                      orv::MArray<double, 2> &nchi, orv::MArray<double, 2> &amplitude,
                      orv::MArray<double, 2> &amplitude_error, const orv::MArray<int, 1> &xs,
                      const orv::MArray<int, 1> &ys, double radius, int verbose) const;

    // ---- best-source maps (psf_sources.cc) ----
    // Per image pixel, the cell of the sub-pixel chi maps with the smallest
    // nchi gives the pixel's best chi, amplitude and amplitude error (maps
    // with the image's index ranges). A pixel is a source when its best chi
    // is above 0, at most largest_chi and a local minimum, and
    // |amplitude| >= significance × amplitude error. Each source is printed on
    // out (verbosity above 0: number, x, y, the tag, amplitude, its error and
    // chi) and its tabulated PSF, scaled by the amplitude, is added to the
    // model image; finally the model is cleared where the image is 0 or not
    // finite or the error not above 0 (pixels off the border ring).
    //
    // Domain: significance finite and at least 0 (a negative one passes
    // every cell, holes and noise alike), largest_chi above 0 (+inf: no
    // limit), a fit radius, tables, and for mapping_full_best_source a grid
    // of Lx·S and Ly·S cells within an int's range; refused, the four maps
    // stay as they were and nothing is printed.
    //
    // Candidates (xs(i), ys(i)) only, from mapping_some; a candidate's best
    // chi must not exceed any of its eight neighbours'.
    void mapping_some_best_source(
        const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
        orv::MArray<double, 2> &best_chi, orv::MArray<double, 2> &best_amplitude,
        orv::MArray<double, 2> &best_amplitude_error, orv::MArray<double, 2> &model,
        const orv::MArray<int, 1> &xs, const orv::MArray<int, 1> &ys, double significance,
        double largest_chi, double radius, double tag, std::ostream &out, int verbose) const;
    // Every pixel, from the maps of mapping_full, computed and searched in
    // bands of rows (some megabytes) rather than whole. The best-chi map
    // carries −chi where a neighbour has a smaller positive best chi.
    void mapping_full_best_source(const orv::MArray<float, 2> &image,
                                  const orv::MArray<float, 2> &error,
                                  orv::MArray<double, 2> &best_chi,
                                  orv::MArray<double, 2> &best_amplitude,
                                  orv::MArray<double, 2> &best_amplitude_error,
                                  orv::MArray<double, 2> &model, double significance,
                                  double largest_chi, double radius, double tag, std::ostream &out,
                                  int verbose) const;

    // ---- position and flux measurement (psf_measure.cc) ----
    // Refines (x, y) to the minimum of a Gaussian fitted to the local chi map
    // (mapping, half-widths n) within P(P + 1), P = n/2, cells of its lowest
    // cell; flux and flux error are the amplitude and its error at the map
    // cell nearest to that minimum. Returns 0, or 1 with nothing changed when
    // the star lies within _analyt + 2 pixels of the border, fewer than 7
    // cells with a chi value surround the minimum, the fit fails or
    // degenerates (no depth, or a flat map that does not fix the centre),
    // or it moves the star more than 0.75·n/_subpixel pixel.
    // Above verbosity 2 the maps go to "nchi_NNNNN.fits" and
    // "flux_NNNNN.fits" (NNNNN the number). Domain: a position, a fit
    // radius, n at least 4 (below, fewer than the 7 cells the Gaussian
    // needs surround the minimum) and at most 2^30 - 1, with its three maps
    // and fit points (about 72 bytes a cell of (2n + 1)²) within half of
    // this machine's memory, tables; refused: 1, nothing changed.
    int measure_pos(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                    double &x, double &y, double &flux, double &flux_error, double radius, int n,
                    int number, int verbose) const;
    int measure_pos(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                    double &x, double &y, double radius, int n, int number, int verbose) const;
    // Every star i = 1.. of the lists (as far as all of them go), numbered i;
    // stars that fail keep their values. Returns 0, or 1 when refused (a
    // radius or n as above, no tables, or a star whose position is outside
    // the domain): then no star is measured.
    int measure_pos(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                    orv::MArray<double, 1> &x, orv::MArray<double, 1> &y,
                    orv::MArray<double, 1> &flux, orv::MArray<double, 1> &flux_error, double radius,
                    int n, int verbose) const;
    int measure_pos(const orv::MArray<float, 2> &image, const orv::MArray<float, 2> &error,
                    orv::MArray<double, 1> &x, orv::MArray<double, 1> &y, double radius, int n,
                    int verbose) const;
    // The amplitude fit of nchi_calc with the PSF binned at the exact offset
    // of (x, y) (overwriting _binned_psf and _ebinned_psf), within
    // min(_boxlen, _analyt) pixels. A star within _boxlen + 2 pixels of the
    // border, a failed centre pixel, a radius that is not finite or a circle
    // that holds no usable pixel (a radius below about 0.71) gives flux 0,
    // flux error −1 and nchi 1e100; a single fit pixel gives nchi +∞, the
    // flux and its error of that pixel. Above verbosity 3 the binned PSF
    // goes to "shifted_psf_NNNNN.fits" and the image stamp to
    // "object_psf_NNNNN.fits". Domain: a position, a radius finite and not 0
    // (its sign ignored; one pixel is enough for a flux); refused: flux 0,
    // flux error −1, nchi 1e100, and the binned pair as it was.
    void measure_flux(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y,
                      double radius, double &flux, double &flux_error, double &nchi, int number,
                      int verbose);

    // ---- star finding (psf_find.cc) ----
    // Stars from the sub-pixel chi maps (mapping_full): the chi map smoothed
    // by the mean of the valued cells of the 13-cell diamond around each
    // cell, strict local minima of the smoothed map (neighbours without a
    // value ignored) with nchi <= largest_chi and
    // amplitude >= significance × amplitude error. The lists get one entry
    // per star, in grid order: the pixel owning the cell and the amplitude.
    // The maps are computed, smoothed and searched in bands of rows (some
    // megabytes), except above verbosity 0, where they go whole to FITS
    // files "nchi_binned_", "nchi_", "flux_", "error_", "min_" and "star_" +
    // name + ".fits".
    //
    // The fit has no sky term: subtract the image's sky first. Stars within
    // _boxlen pixels of the border are not found (pad the image with pixels
    // of error 0 to reach them). A star wider than a few cells gives several
    // minima, each reported: merge them (psftools/README.md has the figures
    // and the settings that follow a star's FWHM). Two stars closer than
    // about 1.6 FWHM are fitted as one, whose chi grows with their flux: at
    // a largest chi of 3 most such pairs are not reported at all, neither
    // star; a higher largest chi or PSF error finds them (the README has
    // the figures). An image without pixels gives no stars.
    //
    // Refused with a message on standard output, leaving the three lists
    // empty: a significance that is negative or not finite (a negative one
    // passes every minimum), a largest chi that is not above 0 (no chi
    // passes; +inf is no limit), a radius outside the fit radii, an error
    // image of other index ranges than the image, a psf without shift
    // tables (calc_base first), and a grid of Lx·S or Ly·S cells beyond an
    // int's range or, above verbosity 0, whole maps beyond the bounds of
    // mapping_full.
    void find(orv::MArray<float, 2> image, orv::MArray<float, 2> error, orv::MArray<double, 1> &x,
              orv::MArray<double, 1> &y, orv::MArray<double, 1> &amplitude, double significance,
              double largest_chi, double radius, std::string name, int verbose) const;

    // ---- star-stamp fits (psf_stamp_fits.cc) ----
    // Fits an elliptical Moffat profile on a tilted plane to the usable
    // pixels (value not 0 and finite, an error that can weigh it) of a stamp
    // within a circle of radius (columns − 1)/2 around (x, y). The stamp's
    // own indices are the coordinates, whatever their base: (x, y) and the
    // fitted centre are stamp indices, and the plane is c + gx·i + gy·j at
    // stamp pixel (i, j). A stamp cut with index 0 at the star's nearest
    // pixel (x0, y0) of an image, −L..L, takes the star's offset (x − x0,
    // y − y0); one indexed 1..2L + 1 from pixel x0 − L takes x − x0 + L + 1.
    // 12345 as background or slope means "fit it"; any other value fixes
    // it; equal β limits fix β. On status 0 x, y, the background, the
    // slopes, the amplitude, the inverse widths p and q, the angle (radians,
    // [−π/4, π/4]) and β receive the fit; otherwise they stay as they were.
    // rms_dof is always written. Above verbosity 2 a summary line with the
    // centre in stamp indices. The profile is compared at pixel centres
    // with pixels that hold its integral: a star's FWHM reads wider, by
    // 3.9 % at FWHM 3 (fitted FWHM² ≈ FWHM² + 0.72 pixel² for β 2.5;
    // psftools/README.md has the figures).
    // Status: 0 accepted, −2 fewer than 10 usable pixels in the circle,
    // however many parameters are free (no fit is run; rms_dof NaN), −3 a
    // FWHM outside the limits or no fit (among them a flat stamp, whose
    // usable pixels are all of one value), −4 β outside its limits, −5
    // centre outside the stamp, −6 amplitude not significant. Instantiated
    // for float and double.
    // A usable pixel's error can weigh it: 1/error² finite and above 0.
    // Domain: background and slopes finite (12345 included), 0 < beta_low
    // <= beta_high, 0 <= fwhm_low <= fwhm_high with fwhm_high above 0, all
    // finite, x within the stamp's first index range and y within its
    // second (the circle's centre on the stamp; an image position given for
    // a stamp indexed from −L lies off it), estamp of the stamp's index
    // ranges; refused: −3 (no fit), and nothing changed, x, y and rms_dof
    // included.
    template <class T>
    static int fmoffat(const orv::MArray<T, 2> &stamp, const orv::MArray<T, 2> &estamp,
                       double &background, double &slope_x, double &slope_y, double beta_low,
                       double beta_high, double fwhm_low, double fwhm_high, double &x, double &y,
                       double &amplitude, double &p, double &q, double &angle, double &beta,
                       double &rms_dof, int verbose);
    // Fits an elliptical Gaussian on a constant within the circle (strict)
    // around (x, y) in the stamp's own indices, as fmoffat; background 12345
    // means "fit it". On status 0 the amplitude and the centre (stamp
    // indices) receive the fit; otherwise all three stay as they were.
    // Status 0, −1 for fewer than 10 usable pixels or no fit (a flat stamp
    // among them), or −5 for a fitted centre outside the stamp's index
    // ranges (a fit that left its stamp fits no star of it).
    // Instantiated for double. Domain: x and y within the stamp's index
    // ranges and estamp of those ranges, as fmoffat; background finite;
    // refused: −1, nothing changed.
    template <class T>
    static int fgauss(const orv::MArray<T, 2> &stamp, const orv::MArray<T, 2> &estamp, double &x,
                      double &y, double &amplitude, double background, int verbose);

    // ---- sub-grid distribution of star pixels (psf_distribute.cc) ----
    // Inverts, in M (indices 1..n² in both dimensions, n = 2L + 1), the
    // conditions on the local polynomial of radius L: its integral over the
    // pixel (row 1) and its values at the centres of the neighbours within L
    // (dy outer, dx inner, (0, 0) left out). Coefficient l·n + m + 1 belongs
    // to u^m·v^l, u along x and v along y, the pixel covering [0, 1]². A
    // singular matrix prints " error in gaussj". Returns 0. Domain: L from
    // 0 to 23000 and M holding 1..n²; refused: −1, M as it was.
    static int erzeuge_M(orv::MArray<double, 2> &M, int L);
    // Spreads a star stamp (background removed; 0 is blank; error −1 on a
    // blank pixel masks it; a value or an error that is not finite makes
    // both) onto the sub-grid window that psf_out's index ranges define,
    // conserving each pixel's flux: every pixel becomes the local polynomial
    // of the largest radius up to _interpolation whose neighbourhood holds
    // no blank, integrated over (5·_subgrid)² sub-cells; each sub-cell goes
    // whole to the sub-grid point nearest to its centre after the map
    // (x, y) → (t[1]x + t[2]y + t[5], t[3]x + t[4]y + t[6]).
    // psf_out then holds the flux per sub-grid cell, epsf_out its 1σ error
    // (the pixel errors spread as variances); points no sub-cell reaches
    // hold 0, points that a masked pixel reaches 0 and −1. Above verbosity 3
    // it prints diagnostics and writes the coverage to "count.fits", and
    // leaves standard output at precision 20. The tables of the polynomials
    // are made once per _subgrid and _interpolation. Instantiated for float.
    // Domain: transform[1..6] finite (transform[0] is not read), error of
    // the stamp's shape, epsf_out of psf_out's shape, _subgrid at least 1
    // and _interpolation at least 0, with tables (per radius L up to
    // _interpolation about 24·(2L + 1)⁴ + 200·_subgrid²·(2L + 1)² bytes)
    // that take at most half of this machine's memory; refused with a
    // message, psf_out and epsf_out all 0 (what a stamp that lands nowhere
    // gives).
    template <class T>
    void divvy(const orv::MArray<T, 2> &data, const orv::MArray<T, 2> &error,
               orv::MArray<double, 2> &psf_out, orv::MArray<double, 2> &epsf_out,
               const double *transform, int verbose) const;

    // ---- construction from standard stars (psf_construct.cc) ----
    // Builds _psf and _epsf from the stars at (x(j), y(j)), j = 1..n (n the
    // length of x; every star array covers 1..n): per star the sky plane
    // sky + sky_x·i + sky_y·k is subtracted from the stamp of half-size
    // _analyt, which divvy spreads onto the sub-grid at the star's offset
    // from its nearest pixel; the results are summed. With fit set, a Moffat
    // profile is first fitted to the stamp of half-size _boxlen (12345 in a
    // sky entry: fit that term; fitted terms are written back when the PSF
    // is built); a failed fit
    // keeps the given plane, and a star whose plane is still unknown then is
    // left out. A star of weight 0 is always used; any other star only when
    // fewer than a tenth of its stamp is blank and its centre is not, and the
    // sum is scaled by all weights over the weights used. A sub-grid point
    // takes its value from the stars that have data there, scaled up by the
    // share of those that have none, so that a bad pixel of one star leaves
    // no hole; it ends 0 only where no used star has data. A star's share is
    // its flux on the points where every star has data. With a blank pixel
    // in a stamp only those count where the stars' sum also exceeds
    // 3·error/_subgrid (its pixels 3σ above their noise; values beside a
    // blank pixel count too, their polynomials lost shape, not flux), and a
    // share is used when the noise lets it be known: 3 times the error of
    // its ratio to the others' flux there within that ratio or within
    // 1/(m − 1), an average star's ratio (m stars used). A star whose share
    // is not known (every missing one where the others' flux is not above
    // 0) counts as the average of the stars that have data at the point. A
    // star's values at points that its pixels within _interpolation of a
    // blank one reach (whose polynomials lost neighbours) count only where
    // no star has others. Pixels outside the image and pixels whose value
    // or error is not finite are blank and masked. With _boxlen < _analyt,
    // the points beyond _boxlen pixels take a Moffat profile fitted to the
    // inner part (none if that fit fails). Above verbosity 2: a table of the
    // fits, "psftest00.fits" (the PSF binned at shift 0) and its fit; above
    // 7 the stamp files.
    //
    // A star whose nearest pixel lies off the image has no data: it is left out, with the line "create_psf: star j at (x, y)
    // lies off the image, left out", and the PSF is built from the others;
    // its weight still counts in the sum of all weights. A build from no
    // usable star, with empty lists or from stars none of which gives data
    // (each off the image, left out for its blank pixels or without a sky
    // plane), is refused with one line ("error: create_psf: none of the 1
    // stars gives data (...): refused, the PSF stays as it was"; "no star
    // given" for empty lists): a PSF of zeros would replace the one there
    // is. Domain: x, y, sky,
    // sky_x and sky_y of every star finite, with a sky plane within a float's
    // range on the stamp, |sky| + _analyt·(|sky_x| + |sky_y|) at most about
    // 3.4e38 (a larger one would make stamp pixels infinite, so blank, and
    // leave zeros in the PSF), every weight finite and at least 0 (their sum
    // finite), 0 < beta_min <= beta_max, 0 <= fwhm_min <= fwhm_max with
    // fwhm_max above 0, all finite (the wing fit uses them even without
    // fit), divvy's tables within its bounds, and the sums of the stars,
    // about 100 bytes a sub-grid point, (2·_slen + 1)² of them, within half
    // of this machine's memory (each star without data somewhere, a bad
    // pixel or sub-grid points at the edge its stamp does not reach, keeps
    // 13 bytes a point more until the end); refused: the PSF and the lists
    // stay as they were.
    void create_psf(orv::MArray<float, 2> image, orv::MArray<float, 2> error,
                    orv::MArray<double, 1> x, orv::MArray<double, 1> y, orv::MArray<double, 1> sky,
                    orv::MArray<double, 1> sky_x, orv::MArray<double, 1> sky_y,
                    orv::MArray<double, 1> weight, double beta_min, double beta_max,
                    double fwhm_min, double fwhm_max, bool fit, int verbose);
    // Every weight 0.
    void create_psf(orv::MArray<float, 2> image, orv::MArray<float, 2> error,
                    orv::MArray<double, 1> x, orv::MArray<double, 1> y, orv::MArray<double, 1> sky,
                    orv::MArray<double, 1> sky_x, orv::MArray<double, 1> sky_y, double beta_min,
                    double beta_max, double fwhm_min, double fwhm_max, bool fit, int verbose);
    // One sky plane for every star, every weight 0.
    void create_psf(orv::MArray<float, 2> image, orv::MArray<float, 2> error,
                    orv::MArray<double, 1> x, orv::MArray<double, 1> y, double sky, double sky_x,
                    double sky_y, double beta_min, double beta_max, double fwhm_min,
                    double fwhm_max, bool fit, int verbose);

private:
    int _boxlen;                  // half-size of the star box of construction, maps and finding
    int _analyt;                  // half-size of the binned PSF
    int _subgrid;                 // sub-grid points per pixel and axis
    int _subpixel;                // tabulated shifts per axis
    int _interpolation;           // largest neighbourhood radius of the sub-grid spreading
    int _slen;                    // half-size of the sub-grid PSF
    orv::MArray<double, 2> _psf;  // (x, y), −_slen.._slen
    orv::MArray<double, 2> _epsf; // its 1σ errors
    orv::MArray<double, 2> _binned_psf;       // −_analyt.._analyt, last binning
    orv::MArray<double, 2> _ebinned_psf;      // its errors
    orv::MArray<double, 4> _all_binned_psf;   // (sx, sy, i, j)
    orv::MArray<double, 4> _all_ebinned_psf;  // errors
    orv::MArray<double, 4> _all_e2binned_psf; // squared errors

    // The polynomial tables of divvy for one _subgrid and _interpolation.
    struct DivvyTables;
    // Whether those tables, unless made already, take at most half of this
    // machine's memory; prints the refusal of call when not.
    bool divvyTablesFit(const char *call) const;
    mutable std::shared_ptr<const DivvyTables> _divvy_tables;
};

// The Moffat stamp fit of psf::fmoffat for float stamps with single-precision
// arguments (the position and the circle in single precision, the fit in
// double precision); its domain and refusal are those of psf::fmoffat.
int fmoffat(const orv::MArray<float, 2> &stamp, const orv::MArray<float, 2> &estamp,
            float &background, float &slope_x, float &slope_y, float beta_low, float beta_high,
            float fwhm_low, double fwhm_high, float &x, float &y, float &amplitude, float &p,
            float &q, float &angle, float &beta, float &rms_dof, int verbose);

// Index lists of stars (indices of v): idx(k) is set for every index k of v
// (idx must hold them), the entries whose value equals marker go to the end
// and the others are sorted by increasing value (±inf as the extremes). Any
// marker (NaN marks none). An empty v, an idx too short, or a value that is
// not a number and not marked (it has no place in the order) is refused
// with a message, idx as it was.
void sortpos(orv::MArray<double, 1> &v, orv::MArray<int, 1> &idx, double marker);
// The same, with the entries whose mark is below 0 going to the end.
void sortpos_marker(const orv::MArray<double, 1> &v, const orv::MArray<int, 1> &marks,
                    orv::MArray<int, 1> &idx);

#endif
