// Every public call of the PSF toolbox, with each of its numeric arguments
// at the values outside its domain among NaN, +inf, −inf, 0, −1, 1e-300 and
// 1e300, and sizes whose work space this machine lacks (1e5 for a half-width
// or number of shifts) or whose indices overflow an int (2^31 − 1) (and the
// state a call needs, where it lacks it): one printed line
// that names the call, the argument and the value; the call's failure value
// where it has one; and nothing else changed, bit for bit: no getter, PSF
// sample or table, image or error pixel, list, map, fit member or generator
// state. A new call joins the table with a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "lightcurve/guards.h"
#include "psftools/aperture.h"
#include "psftools/fit_models.h"
#include "psftools/gamma_bessel.h"
#include "psftools/lu.h"
#include "psftools/polyfit.h"
#include "psftools/printF.h"
#include "psftools/psf.h"
#include "psftools/random.h"

using orv::MArray;
using orv::Range;

namespace {

// nan is a quiet NaN and inf is HUGE_VAL, which is positive infinity on IEEE doubles; the lists
// below use -inf as its negation. Each list holds the values outside a domain, and its trailing
// comment names the domain itself.
const double nan = std::nan(""), inf = HUGE_VAL;

// The values outside the common domains.
const std::vector<double> kNotFinite{nan, inf, -inf};
// Out of "finite and above 0": the three non-finite values, plus 0 and −1 as the finite values at
// or below the bound.
const std::vector<double> kNotPositive{nan, inf, -inf, 0, -1};   // finite and above 0
// Zero is inside this domain, so −1 is the only finite value listed.
const std::vector<double> kNegative{nan, inf, -inf, -1};         // finite and at least 0
// 1e300 is finite but lies far beyond any pixel index, so a position check has to catch it along
// with the non-finite ones.
const std::vector<double> kPosition{nan, inf, -inf, 1e300};      // a pixel position
// The centre of a stamp fit: within the stamp's indices (−6..6 here); an
// image position given for a stamp indexed from −L lies off it.
const std::vector<double> kOffStamp{nan, inf, -inf, 1e300, -6.5, 6.01, 20.3};
// 1e-300 is positive but below the 0.5 that a fit radius must exceed, so it tests the bound itself
// and not just the sign.
const std::vector<double> kFitRadius{nan, inf, -inf, 0, 1e-300}; // size above 0.5
// +inf is left out because it stands for no limit on the chi. Zero and −1 stay in because the
// limit must be above 0.
const std::vector<double> kLargestChi{nan, -inf, 0, -1};         // above 0, +inf no limit
// Used only by rows with whole set, so I() turns each value into an int argument and text() prints
// it without a decimal point.
const std::vector<double> kBelowZero{-1}, kBelowOne{0, -1};      // whole numbers
// The half-width of measure_pos: at least 4.
const std::vector<double> kMeasureN{3, 0, -1, 1e5, 2147483647};
// Only NaN is listed: the infinities are numbers that these calls must accept.
const std::vector<double> kNumbers{nan};                   // anything but NaN
// 1e300 is finite as a double but overflows a float, so a sky plane built from it would leave
// float range.
const std::vector<double> kSkyTerm{nan, inf, -inf, 1e300}; // finite, its plane within floats
// Whole numbers from 0 or 1 whose work space is beyond the machine (a
// terabyte at 1e5) or whose indices overflow an int.
const std::vector<double> kSizeFrom0{-1, 1e5, 2147483647}, kSizeFrom1{0, -1, 1e5, 2147483647};
// A half-width of a map whose other half-width is 2: 240 GB of maps at 1e9.
const std::vector<double> kHalfWidth{-1, 1e9, 2147483647};

// The values with `size` (2^31 − 1 unless given) for a size whose work
// space at that size, `bytes`, takes more than half of this machine's
// memory.
std::vector<double> beyondMemory(std::vector<double> values, double bytes, double size = 2147483647)
{
    // The size joins the list only when workSpaceWithin reports that `bytes` does not fit. On a
    // machine with enough room the size is valid and is left out. For example, an int span of 2^31
    // − 1 needs 4 × 2147483647 ≈ 8.6 GB.
    if (!workSpaceWithin(bytes))
        values.push_back(size);
    // The list is returned by value, so the shared constants such as kBelowOne are never altered.
    return values;
}

// Points of an elliptical Gaussian on a 5 × 5 grid, errors 0.1.
struct Points {
    // Four arrays of 25 points indexed 1..25: positions, values and errors of one 5 × 5 grid,
    // shared by both fit objects in World.
    MArray<double, 1> x{25}, y{25}, z{25}, s{25};
    Points()
    {
        // For i = 0..24, x = i % 5 − 2 and y = i / 5 − 2 run over −2..2. For example, i = 7 gives
        // (0, −1).
        for (int i = 0; i < 25; ++i) {
            x(i + 1) = i % 5 - 2;
            y(i + 1) = i / 5 - 2;
            // A peak of 10 on a level of 1. At i = 7 this is 1 + 10·exp(−0.2) ≈ 9.19. The numbers
            // 1, 10, 0.3 and 0.2 also open a7 and trial.
            z(i + 1) = 1 + 10 * std::exp(-0.3 * x(i + 1) * x(i + 1) - 0.2 * y(i + 1) * y(i + 1));
            // Every point has the same error, 0.1, so no point outweighs another.
            s(i + 1) = 0.1;
        }
    }
};

// A square array with both dimensions indexed lo..hi and every element v. For example, filled(-6,
// 6, 0) is 13 × 13 with index 0 at its centre.
MArray<double, 2> filled(int lo, int hi, double v)
{
    // Ranges give the array its own lower index, so a stamp can be centred on 0 rather than
    // starting at 1.
    MArray<double, 2> a{Range(lo, hi), Range(lo, hi)};
    a = v;
    return a;
}

// Everything a call may touch. The objects and arrays the calls are given
// are compared before and after; the results of a refused call (res) are
// checked by its row.
struct World {
    // The constructor gives p a Gaussian profile and tables for 3 shifts. flat keeps the same
    // sizes but never gets tables, which the "no binned psf tables" rows need.
    psf p{6, 4, 5, 1};    // a Gaussian PSF with tables of 3 shifts
    psf flat{6, 4, 5, 1}; // all zero, without tables
    // Default-made, with no sizes; the "the psf's subgrid" rows call into it.
    psf none;             // made without sizes
    // A 40 × 40 image and its errors, both indexed 1..40 and filled by the constructor.
    MArray<float, 2> image{40, 40}, error{40, 40};
    // Three star positions inside the image; the first is the star drawn into the image at (20.3,
    // 19.6).
    MArray<double, 1> xs = test_common::doubles({20.3, 12.1, 30.6});
    MArray<double, 1> ys = test_common::doubles({19.6, 28.2, 11.4});
    // Outputs of the list form of measure_pos. They sit in the snapshot, so a refused call must
    // leave them at 0.
    MArray<double, 1> fluxes = test_common::doubles({0, 0, 0});
    MArray<double, 1> flux_errors = test_common::doubles({0, 0, 0});
    // The third star's weight is 0. The weight(1) row varies only the first one.
    MArray<double, 1> sky = test_common::doubles({1, 1, 1}),
                      sky_x = test_common::doubles({0, 0, 0}),
                      sky_y = test_common::doubles({0, 0, 0}),
                      weight = test_common::doubles({1, 1, 0});
    // Two pixel positions given to mapping_some and mapping_some_best_source.
    MArray<int, 1> ixs = test_common::ints({20, 12}), iys = test_common::ints({20, 28});
    // idx starts as 7, 7, 7, values that no sort of three items would produce, so any write by
    // sortpos shows in the snapshot.
    MArray<int, 1> marks = test_common::ints({1, -1, 1}), idx = test_common::ints({7, 7, 7});
    // Unsorted on purpose; the sort rows replace one element with NaN.
    MArray<double, 1> values = test_common::doubles({3, 1, 2});
    // Maps the map calls replace, with values of their own.
    MArray<double, 2> m1 = filled(1, 3, 7), m2 = filled(1, 3, 8), m3 = filled(1, 3, 9),
                      m4 = filled(1, 3, 10);
    MArray<double, 2> stamp = filled(-6, 6, 0), estamp = filled(-6, 6, 1);
    MArray<float, 2> fstamp{Range(-6, 6), Range(-6, 6)}, festamp{Range(-6, 6), Range(-6, 6)};
    // A stamp indexed from 1, as orv arrays are by default.
    MArray<double, 2> stamp1 = filled(1, 13, 1), estamp1 = filled(1, 13, 1);
    // An error image of another shape than the image.
    MArray<float, 2> error2{Range(0, 39), Range(1, 40)};
    // An error stamp of another shape than the stamp.
    MArray<double, 2> estamp2{Range(-6, 5), Range(-6, 6)};
    // A 9 × 9 matrix given to erzeuge_M; the snapshot requires it unchanged after a refused L.
    MArray<double, 2> M = filled(1, 9, 5);
    // lu with indx is given to lubacksub; A is given to ludecomp and lu_iter; rhs is shared by
    // both solvers.
    MArray<double, 2> lu = test_common::matrix(2, {3, 4, 1.0 / 3, 2.0 / 3});
    MArray<int, 1> indx = test_common::ints({2, 2});
    MArray<double, 1> rhs = test_common::doubles({5, 6});
    MArray<double, 2> A = test_common::matrix(2, {1, 2, 3, 4});
    // The points are built before gauss and moffat, whose initialisers read them; member order
    // makes this hold.
    Points pts;
    // Seven parameters for the Gaussian model, all free by ia7. Ten for the Moffat model, whose
    // last two are held by the zeros of ia10.
    MArray<double, 1> a7 = test_common::doubles({1, 10, 0.3, 0.2, 0, 0, 0.1});
    MArray<double, 1> a10 = test_common::doubles({1, 10, 0.5, 0.4, 0, 0, 0.1, 2.5, 0, 0});
    MArray<int, 1> ia7 = test_common::ints({1, 1, 1, 1, 1, 1, 1}),
                   ia10 = test_common::ints({1, 1, 1, 1, 1, 1, 1, 1, 0, 0});
    // Both fit objects are built from the same points. Their marquardt state, including the
    // generator, goes into the snapshot.
    Class_gauss_fit gauss{pts.x, pts.y, pts.z, pts.s, a7, ia7};
    Class_moffat_fit moffat{pts.x, pts.y, pts.z, pts.s, a10, ia10};
    // Ten zeros, enough for either model's parameter count, given as funcs' last argument.
    MArray<double, 1> d = test_common::doubles({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A copy of a7's values that rows spoil instead of gauss.a. This lets funcs, mrqcof and mcs
    // see a bad parameter while the fit object itself is untouched.
    MArray<double, 1> trial = test_common::doubles({1, 10, 0.3, 0.2, 0, 0, 0.1});
    // c is 7 × 7 and b has 7 elements, matching the Gaussian model's seven parameters, for mrqcof
    // and cov_srt.
    MArray<double, 2> c = filled(1, 7, 0);
    MArray<double, 1> b = test_common::doubles({0, 0, 0, 0, 0, 0, 0});
    // Seven numbers for divvy. Rows replace element 1 or element 6.
    double transform[7] = {0, 5, 0, 0, 5, -1, 0.5};
    // Passed by reference to add_psf_noise. Because it is in the snapshot, a refused call must not
    // advance it.
    long seed = -5;
    // Scalars given by reference (positions, sky terms, fit outputs).
    double io[12] = {20.3, 19.6, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    // The float twin of io for the free fmoffat; its first two entries are a position in the
    // stamps' −6..6 indices.
    float fio[12] = {0.3, -0.4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    // A star's position in the stamps' indices.
    double at[2] = {0.3, -0.4};

    // Results of a refused call, checked by its row.
    double res[4] = {-77, -77, -77, -77};
    // −77 is a value that no failure code checked here takes. A row that checks status therefore
    // proves the call returned the expected code and did not leave the field as it was.
    int status = -77;
    // Like res and status, these outputs are not in the snapshot. noStars checks them instead:
    // they start with two elements each, so length 0 shows that find emptied them.
    MArray<double, 1> list1 = test_common::doubles({1, 2}), list2 = test_common::doubles({1, 2}),
                      list3 = test_common::doubles({1, 2});
    // Two 11 × 11 outputs of divvy, filled with 3. A refused divvy must zero them, so 3 would show
    // a call that left them alone.
    MArray<double, 2> out1 = filled(-5, 5, 3), out2 = filled(-5, 5, 3);
    // Empty until a span row binds a result with makeReference; the row then checks its element
    // count.
    MArray<int, 1> ispan;
    MArray<double, 1> dspan;
    // The text a call wrote to its own stream. Refused calls must leave it empty.
    std::string printed;
    // made and interval hold objects built by constructor rows, so the row's check can query them
    // after the call.
    std::unique_ptr<psf> made;
    std::unique_ptr<C_ranivl> interval;

    // The calls that several rows make, with arguments in their domains
    // unless a row gives one.
    void createPsf(double beta_min = 2, double beta_max = 3, double fwhm_min = 1,
                   double fwhm_max = 6, bool fit = false)
    {
        // All arguments except those a row overrides are in their domains. This keeps each failure
        // attributable to the one argument being varied.
        p.create_psf(image, error, xs, ys, sky, sky_x, sky_y, weight, beta_min, beta_max, fwhm_min,
                     fwhm_max, fit, 0);
    }
    // A template, so the same helper calls the static fmoffat on either double stamps
    // (stamp/estamp) or float ones (fstamp/festamp).
    template <class T>
    void fitMoffat(const MArray<T, 2> &s, const MArray<T, 2> &e, double beta_low = 2,
                   double beta_high = 3, double fwhm_low = 1, double fwhm_high = 6)
    {
        // Background and slopes come from io[5..7] and the centre from at. Results go to
        // io[8..11], io[2] and io[3], all of which the snapshot compares.
        status = psf::fmoffat(s, e, io[5], io[6], io[7], beta_low, beta_high, fwhm_low, fwhm_high,
                              at[0], at[1], io[8], io[9], io[10], io[11], io[2], io[3], 0);
    }
    // Calls the free fmoffat, whose references are floats. Its position and outputs therefore live
    // in fio, not io.
    void fitMoffatFloats(float beta_low = 2, double fwhm_high = 6)
    {
        status = fmoffat(fstamp, festamp, fio[5], fio[6], fio[7], beta_low, 3, 1, fwhm_high, fio[0],
                         fio[1], fio[8], fio[9], fio[10], fio[11], fio[2], fio[3], 0);
    }

    // What a refused call must leave as it was, taken by a row that first
    // puts an argument in place (as check does for the others).
    std::vector<unsigned char> before;
    // Set by ready. It tells check to compare against the snapshot taken after a row placed its
    // bad argument. Without it, the row's own change of that argument would count as "something
    // changed".
    bool taken = false;
    void ready();
    // Puts an argument in place (a whole number as an int), then ready.
    template <class T>
    void put(T &slot, double v)
    {
        // The cast gives the slot its own type's value. For example, mfit or indx(1) receives an
        // int, and fio receives a float.
        slot = static_cast<T>(v);
        // The snapshot is taken only after the argument is in place, so the bad value itself is
        // part of the state that must survive.
        ready();
    }

    // Each check builds a fresh World, so no row can leave state that another row sees.
    World()
    {
        // Output from this setup is captured and dropped. Only the call under test may print the
        // one line that check counts.
        testing::internal::CaptureStdout();
        // Gives p a Gaussian PSF, sets its error array to 0.01, normalises it and builds tables
        // for 3 shifts. None of this is done to flat or none.
        p.generate_gauss(2, 2, 0, 0);
        MArray<double, 2> e = p.get_epsf();
        e = 0.01;
        p.normalize_psf();
        p.calc_base(3, 0);
        testing::internal::GetCapturedStdout();
        // A star of peak 500 at (20.3, 19.6) on a sky of 1, plus 0.1 × ((x·y) mod 7). At (20, 20):
        // r² = 0.25, giving 1 + 500·exp(−0.083) + 0.1 ≈ 461.1.
        for (int x = 1; x <= 40; ++x)
            for (int y = 1; y <= 40; ++y) {
                const double r2 = (x - 20.3) * (x - 20.3) + (y - 19.6) * (y - 19.6);
                image(x, y) = static_cast<float>(1 + 500 * std::exp(-r2 / 3) + 0.1 * ((x * y) % 7));
                error(x, y) = 1;
            }
        // error2 is filled like error, so only its index ranges differ from the image's.
        error2 = 1.0f;
        estamp2 = 1.0;
        // A centred Gaussian stamp of peak 100 on a level of 2. At (0, 0) it is 102, and at (2, 0)
        // it is 2 + 100/e ≈ 38.8. fstamp is the same stamp as floats.
        for (int i = -6; i <= 6; ++i)
            for (int j = -6; j <= 6; ++j) {
                stamp(i, j) = 2 + 100 * std::exp(-(i * i + j * j) / 4.0);
                fstamp(i, j) = static_cast<float>(stamp(i, j));
                festamp(i, j) = 1;
            }
    }
};

// The bytes of everything a refused call must leave as it was.
class Bytes {
public:
    // Appends the object's raw bytes. The comparison is therefore bit for bit: NaN matches only
    // the same NaN bits, and −0 differs from 0. Fixed arrays such as io are taken whole.
    template <class T>
    void add(const T &v)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(&v);
        bytes_.insert(bytes_.end(), p, p + sizeof v);
    }
    // This overload is more specialised than the raw-byte one, so it wins for MArrays. It records
    // each dimension's first index and length, then the elements in iterator order, so a change of
    // shape or base shows as well as a change of value.
    template <class T, int N>
    void add(const MArray<T, N> &a)
    {
        for (int d = 1; d <= N; ++d) {
            add(a.firstIndex(d));
            add(a.length(d));
        }
        for (auto it = a.begin(); it != a.end(); ++it)
            add(*it);
    }
    // Five sizes and settings as ints, then seven arrays. A refused call must not change a setting
    // or any sample of the PSF or its tables.
    void add(const psf &p)
    {
        for (int v : {p.get_boxlen(), p.get_analyt(), p.get_subgrid(), p.get_subpixel(),
                      p.get_interpolation()})
            add(v);
        add(p.get_psf());
        add(p.get_epsf());
        add(p.get_binned_psf());
        add(p.get_ebinned_psf());
        add(p.get_all_binned_psf());
        add(p.get_all_ebinned_psf());
        add(p.get_all_e2binned_psf());
    }
    // The fitter's counters, scalars, vectors and matrices, then its generator taken as raw bytes,
    // so a refused fit cannot consume random numbers unnoticed.
    void add(const marquardt &m)
    {
        for (int v : {m.first, m.last, m.ndata, m.npoints, m.ma, m.mfit, m.dof, m.maxiter,
                      m.verbose, m.iterations})
            add(v);
        for (double v : {m.ochisq, m.factor, m.chisq, m.alamda, m.rms, m.rms_dof})
            add(v);
        for (const MArray<double, 1> *v :
             {&m.x, &m.y, &m.z, &m.sig, &m.atry, &m.beta, &m.da, &m.a, &m.sa})
            add(*v);
        add(m.alpha);
        add(m.covar);
        add(m.ia);
        add(m.noise); // the generator's state
    }
    const std::vector<unsigned char> &bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// Covers everything passed into calls. Outputs that rows check themselves (res, status, the lists,
// out1, out2, the spans, printed, made and interval) are left out.
std::vector<unsigned char> snapshot(const World &w)
{
    Bytes b;
    for (const psf *p : {&w.p, &w.flat, &w.none})
        b.add(*p);
    b.add(w.image);
    b.add(w.error);
    for (const MArray<double, 1> *a :
         {&w.xs, &w.ys, &w.fluxes, &w.flux_errors, &w.sky, &w.sky_x, &w.sky_y, &w.weight, &w.values,
          &w.rhs, &w.d, &w.trial, &w.b})
        b.add(*a);
    for (const MArray<int, 1> *a : {&w.ixs, &w.iys, &w.marks, &w.idx, &w.indx})
        b.add(*a);
    for (const MArray<double, 2> *a :
         {&w.m1, &w.m2, &w.m3, &w.m4, &w.stamp, &w.estamp, &w.M, &w.lu, &w.A, &w.c})
        b.add(*a);
    b.add(w.fstamp);
    b.add(w.festamp);
    b.add(w.stamp1);
    b.add(w.estamp1);
    b.add(w.error2);
    b.add(w.estamp2);
    // at, transform, io, fio and seed go through the raw-byte add; for arrays that means every
    // element.
    b.add(w.at);
    // The cast selects the marquardt overload. Without it, the generic template would be an exact
    // match for the derived type and copy the object's raw bytes instead of its members.
    b.add(static_cast<const marquardt &>(w.gauss));
    b.add(static_cast<const marquardt &>(w.moffat));
    b.add(w.transform);
    b.add(w.seed);
    b.add(w.io);
    b.add(w.fio);
    // A copy of the buffer, so later snapshots cannot alter this one.
    return b.bytes();
}

// Called by put and by rows that change World themselves (set_interpolation, at[0] = 7) before the
// call under test.
void World::ready()
{
    before = snapshot(*this);
    taken = true;
}

// One call and one of its arguments. run makes the call with the argument
// at v (a whole-number argument gets v as an int); failed checks the
// failure value. A row without values is one of the state a call needs:
// it runs once, and its line names the call and `argument`.
struct Row {
    // The call's name, which the printed line must contain.
    const char *call;
    // The argument's name, or for state rows the description that the line must contain verbatim.
    const char *argument;
    // Empty for a state row, which then runs once with v = 0.
    std::vector<double> values;
    std::function<void(World &, double)> run;
    // Left null when the only checks are the printed line and the unchanged state.
    std::function<void(const World &)> failed = nullptr;
    // Whole rows print v as an integer, so the expected text reads "n = 2147483647" and not the
    // six-digit "2.14748e+09".
    bool whole = false;
    // The call throws std::domain_error, as for a singular matrix.
    bool throws = false;
};

// Builds the value's text as the call is expected to print it. A whole value goes through long
// long; any other value uses default stream formatting, so 1e300 becomes "1e+300".
std::string text(double v, bool whole)
{
    std::ostringstream s;
    if (whole)
        s << static_cast<long long>(v);
    else
        s << v;
    return s.str();
}

// Truncates toward zero. Every whole value in the table, up to 2147483647 and down to −1e9, fits
// in an int.
int I(double v)
{
    return static_cast<int>(v);
}

// Failure values.
void flagged(const World &w) // flux 0, error −1
{
    // res[0] takes the flux and res[1] its error; both start at −77, so 0 and −1 must have been
    // written.
    EXPECT_EQ(0, w.res[0]);
    EXPECT_EQ(-1, w.res[1]);
}

// The chi, amplitude and amplitude-error outputs of nchi_calc sit in res[0..2].
void noChi(const World &w) // chi 1e100, amplitude 0, amplitude error 1e100
{
    EXPECT_EQ(1e100, w.res[0]);
    EXPECT_EQ(0, w.res[1]);
    EXPECT_EQ(1e100, w.res[2]);
}

// Only the returned chi is checked. nchi_calc_fast's reference output io[2] is covered by the
// snapshot instead.
void chiOnly(const World &w) // nchi_calc without amplitude outputs, nchi_calc_fast
{
    EXPECT_EQ(1e100, w.res[0]);
}

void status(int s, const World &w)
{
    EXPECT_EQ(s, w.status);
}

// Checks the function's return value, which rows store in res[0].
void noNumber(const World &w)
{
    EXPECT_TRUE(std::isnan(w.res[0])) << w.res[0];
}

// The three lists started with two elements each, so length 0 shows that the call emptied them.
void noStars(const World &w)
{
    EXPECT_EQ(0, w.list1.length(1));
    EXPECT_EQ(0, w.list2.length(1));
    EXPECT_EQ(0, w.list3.length(1));
}

// The line's words for World's error2 beside its image.
const char *const kOtherShape =
    "the error image has indices 0..39 x 1..40, the image 1..40 x 1..40";

// Built once, on the first call, as a function-local static. Both tests iterate over it and pick
// rows by their throws flag.
const std::vector<Row> &rows()
{
    using W = World;
    // Capture-free lambdas shared by rows whose calls report failure through status.
    const auto minus1 = [](const W &w) { status(-1, w); };
    const auto minus3 = [](const W &w) { status(-3, w); };
    const auto one = [](const W &w) { status(1, w); };
    // The fit objects that refuse: the Gaussian one.
    static const std::vector<Row> table = {
        // ---- psf: sizes, setters, normalisation, binning ----
        {"psf", "boxlen", kSizeFrom0,
         [](W &w, double v) { w.made = std::make_unique<psf>(I(v), 4, 5, 1); },
         [](const W &w) { EXPECT_EQ(0, w.made->get_psf().elementCount()); }, true},
        {"psf", "analyt", kSizeFrom0,
         [](W &w, double v) { w.made = std::make_unique<psf>(6, I(v), 5, 1); },
         [](const W &w) { EXPECT_EQ(0, w.made->get_boxlen()); }, true},
        {"psf", "subgrid", {0, -1, 1e6, 2147483647},
         [](W &w, double v) { w.made = std::make_unique<psf>(6, 4, I(v), 1); },
         [](const W &w) { EXPECT_EQ(0, w.made->get_analyt()); }, true},
        {"psf", "interpolation", kBelowZero,
         [](W &w, double v) { w.made = std::make_unique<psf>(6, 4, 5, I(v)); },
         [](const W &w) { EXPECT_EQ(0, w.made->get_subgrid()); }, true},
        {"set_boxlen", "v", kSizeFrom0, [](W &w, double v) { w.p.set_boxlen(I(v)); }, nullptr, true},
        {"set_analyt", "v", kSizeFrom0, [](W &w, double v) { w.p.set_analyt(I(v)); }, nullptr, true},
        {"set_subgrid", "v", {0, -1, 1e6, 2147483647}, [](W &w, double v) { w.p.set_subgrid(I(v)); }, nullptr, true},
        {"set_subpixel", "v", kBelowOne, [](W &w, double v) { w.p.set_subpixel(I(v)); }, nullptr,
         true},
        {"set_interpolation", "v", kBelowZero, [](W &w, double v) { w.p.set_interpolation(I(v)); },
         nullptr, true},
        {"factor", "f", kNotPositive, [](W &w, double v) { w.p.factor(v); }},
        {"normalize_psf", "the sum of the psf", {}, [](W &w, double) { w.flat.normalize_psf(); }},
        {"binning", "dx", kNotFinite, [](W &w, double v) { w.p.binning(v, 0.2); }},
        {"binning", "dy", kNotFinite, [](W &w, double v) { w.p.binning(0.2, v); }},
        {"calc_base", "n", kSizeFrom1, [](W &w, double v) { w.p.calc_base(I(v), 0); }, nullptr, true},
        {"calc_base", "the psf's subgrid", {}, [](W &w, double) { w.none.calc_base(3, 0); }},

        // ---- stars into images ----
        {"add_psf", "x", kPosition,
         [](W &w, double v) { w.p.add_psf(w.image, w.error, v, 19.6, 1000, -1e30, -1, 0); }},
        {"add_psf", "y", kPosition,
         [](W &w, double v) { w.p.add_psf(w.image, w.error, 20.3, v, 1000, -1e30, -1, 0); }},
        {"add_psf", "flux", {nan, inf, -inf, 1e300},
         [](W &w, double v) { w.p.add_psf(w.image, w.error, 20.3, 19.6, v, -1e30, -1, 0); }},
        {"add_psf", "no binned psf tables", {},
         [](W &w, double) { w.flat.add_psf(w.image, w.error, 20.3, 19.6, 1000, -1e30, -1, 0); }},
        {"subtract_psf", "x", kPosition,
         [](W &w, double v) { w.p.subtract_psf(w.image, w.error, v, 19.6, 1000, -1e30, -1, 0); }},
        {"subtract_psf", "y", kPosition,
         [](W &w, double v) { w.p.subtract_psf(w.image, w.error, 20.3, v, 1000, -1e30, -1, 0); }},
        {"subtract_psf", "flux", {nan, inf, -inf, 1e300},
         [](W &w, double v) { w.p.subtract_psf(w.image, w.error, 20.3, 19.6, v, -1e30, -1, 0); }},
        {"subtract_psf", "no binned psf tables", {},
         [](W &w, double) { w.flat.subtract_psf(w.image, w.error, 20.3, 19.6, 1, -1e30, -1, 0); }},
        {"add_psf_noise", "x", kPosition,
         [](W &w, double v) {
             // The seed is in the snapshot, so the refused call must leave it at −5 as well as
             // keeping the image unchanged.
             w.p.add_psf_noise(w.image, w.error, v, 19.6, 1000, 1, w.seed, -1e30, -1, 0);
         }},
        {"add_psf_noise", "y", kPosition,
         [](W &w, double v) {
             w.p.add_psf_noise(w.image, w.error, 20.3, v, 1000, 1, w.seed, -1e30, -1, 0);
         }},
        {"add_psf_noise", "flux", {nan, inf, -inf, 1e300},
         [](W &w, double v) {
             w.p.add_psf_noise(w.image, w.error, 20.3, 19.6, v, 1, w.seed, -1e30, -1, 0);
         }},
        {"add_psf_noise", "gain", {nan, inf, -inf, -1, 1e300},
         [](W &w, double v) {
             w.p.add_psf_noise(w.image, w.error, 20.3, 19.6, 1000, v, w.seed, -1e30, -1, 0);
         }},
        {"add_psf_noise", "no binned psf tables", {},
         [](W &w, double) {
             w.flat.add_psf_noise(w.image, w.error, 20.3, 19.6, 1, 1, w.seed, -1e30, -1, 0);
         }},
        {"add_psf_exact", "x", kPosition,
         [](W &w, double v) { w.p.add_psf_exact(w.image, v, 19.6, 1000, 0); }},
        {"add_psf_exact", "y", kPosition,
         [](W &w, double v) { w.p.add_psf_exact(w.image, 20.3, v, 1000, 0); }},
        {"add_psf_exact", "flux", {nan, inf, -inf, 1e300},
         [](W &w, double v) { w.p.add_psf_exact(w.image, 25.3, 25.1, v, 0); }},

        // ---- synthetic PSFs ----
        {"generate_gauss", "fwhm_x", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) { w.p.generate_gauss(v, 2, 0, 0); }},
        {"generate_gauss", "fwhm_y", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) { w.p.generate_gauss(2, v, 0, 0); }},
        {"generate_gauss", "theta", kNotFinite,
         [](W &w, double v) { w.p.generate_gauss(2, 2, v, 0); }},
        {"generate_gauss", "the psf's subgrid", {},
         [](W &w, double) { w.none.generate_gauss(2, 2, 0, 0); }},
        {"generate_moffat", "fwhm_x", kNotPositive,
         [](W &w, double v) { w.p.generate_moffat(v, 2, 0, 2.5, 0); }},
        {"generate_moffat", "fwhm_y", kNotPositive,
         [](W &w, double v) { w.p.generate_moffat(2, v, 0, 2.5, 0); }},
        {"generate_moffat", "theta", kNotFinite,
         [](W &w, double v) { w.p.generate_moffat(2, 2, v, 2.5, 0); }},
        {"generate_moffat", "beta", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) { w.p.generate_moffat(2, 2, 0, v, 0); }},

        // ---- PSF-fit chi at a position ----
        {"nchi_calc", "x", kPosition,
         [](W &w, double v) {
             // This overload has two extra outputs; noChi requires 1e100, 0 and 1e100 in
             // res[0..2].
             w.res[0] = w.p.nchi_calc(w.image, w.error, v, 19.6, w.res[1], w.res[2], 3, 0);
         },
         noChi},
        {"nchi_calc", "y", kPosition,
         [](W &w, double v) {
             w.res[0] = w.p.nchi_calc(w.image, w.error, 20.3, v, w.res[1], w.res[2], 3, 0);
         },
         noChi},
        {"nchi_calc", "radius", kFitRadius,
         [](W &w, double v) {
             w.res[0] = w.p.nchi_calc(w.image, w.error, 20.3, 19.6, w.res[1], w.res[2], v, 0);
         },
         noChi},
        {"nchi_calc", "no binned psf tables", {},
         [](W &w, double) {
             w.res[0] = w.flat.nchi_calc(w.image, w.error, 20.3, 19.6, w.res[1], w.res[2], 3, 0);
         },
         noChi},
        {"nchi_calc", "radius", kFitRadius,
         [](W &w, double v) {
             // An overload with one amplitude output. Its failure check adds that res[1] becomes
             // 0.
             w.res[0] = w.p.nchi_calc(w.image, w.error, 20.3, 19.6, w.res[1], v, 0);
         },
         [](const W &w) {
             chiOnly(w);
             // res[1] started at −77, so 0 shows that the refused call still set the amplitude.
             EXPECT_EQ(0, w.res[1]);
         }},
        {"nchi_calc", "x", kPosition,
         [](W &w, double v) { w.res[0] = w.p.nchi_calc(w.image, w.error, v, 19.6, 3, 0); },
         chiOnly},
        {"nchi_calc_fast", "x", kPosition,
         [](W &w, double v) { w.res[0] = w.p.nchi_calc_fast(w.image, w.error, v, 19.6, w.io[2], 3); },
         chiOnly},
        {"nchi_calc_fast", "y", kPosition,
         [](W &w, double v) {
             // io[2] is a reference output in the snapshot, so a refused call must not write it.
             w.res[0] = w.p.nchi_calc_fast(w.image, w.error, 20.3, v, w.io[2], 3);
         },
         chiOnly},
        {"nchi_calc_fast", "radius", kFitRadius,
         [](W &w, double v) {
             w.res[0] = w.p.nchi_calc_fast(w.image, w.error, 20.3, 19.6, w.io[2], v);
         },
         chiOnly},
        {"nchi_calc_fast", "no binned psf tables", {},
         [](W &w, double) {
             w.res[0] = w.flat.nchi_calc_fast(w.image, w.error, 20.3, 19.6, w.io[2], 3);
         },
         chiOnly},

        // ---- chi maps: the maps stay as they were ----
        {"mapping", "x", kPosition,
         [](W &w, double v) { w.p.mapping(w.image, w.error, v, 19.6, w.m1, w.m2, w.m3, 2, 2, 3, 0); }},
        {"mapping", "y", kPosition,
         [](W &w, double v) { w.p.mapping(w.image, w.error, 20.3, v, w.m1, w.m2, w.m3, 2, 2, 3, 0); }},
        {"mapping", "nx", kHalfWidth,
         [](W &w, double v) {
             // nx takes I(v). The kHalfWidth values −1, 1e9 and 2^31 − 1 are either negative or
             // imply maps beyond memory or int indices.
             w.p.mapping(w.image, w.error, 20.3, 19.6, w.m1, w.m2, w.m3, I(v), 2, 3, 0);
         },
         nullptr, true},
        {"mapping", "ny", kHalfWidth,
         [](W &w, double v) {
             w.p.mapping(w.image, w.error, 20.3, 19.6, w.m1, w.m2, w.m3, 2, I(v), 3, 0);
         },
         nullptr, true},
        {"mapping", "radius", kFitRadius,
         [](W &w, double v) {
             // m1..m3 are 3 × 3 and filled with 7, 8 and 9. The snapshot requires they are neither
             // resized nor overwritten.
             w.p.mapping(w.image, w.error, 20.3, 19.6, w.m1, w.m2, w.m3, 2, 2, v, 0);
         }},
        {"mapping", "no binned psf tables", {},
         [](W &w, double) {
             w.flat.mapping(w.image, w.error, 20.3, 19.6, w.m1, w.m2, w.m3, 2, 2, 3, 0);
         }},
        {"mapping", "nx", kHalfWidth,
         [](W &w, double v) { w.p.mapping(w.image, w.error, 20.3, 19.6, w.m1, w.m2, I(v), 2, 3, 0); },
         nullptr, true},
        {"mapping", "radius", kFitRadius,
         [](W &w, double v) { w.p.mapping(w.image, w.error, 20.3, 19.6, w.m1, w.m2, 2, 2, v, 0); }},
        {"mapping_fast", "x", kPosition,
         [](W &w, double v) { w.p.mapping_fast(w.image, w.error, v, 19.6, w.m1, w.m2, 2, 2, 3); }},
        {"mapping_fast", "y", kPosition,
         [](W &w, double v) { w.p.mapping_fast(w.image, w.error, 20.3, v, w.m1, w.m2, 2, 2, 3); }},
        {"mapping_fast", "nx", kHalfWidth,
         [](W &w, double v) {
             w.p.mapping_fast(w.image, w.error, 20.3, 19.6, w.m1, w.m2, I(v), 2, 3);
         },
         nullptr, true},
        {"mapping_fast", "ny", kHalfWidth,
         [](W &w, double v) {
             w.p.mapping_fast(w.image, w.error, 20.3, 19.6, w.m1, w.m2, 2, I(v), 3);
         },
         nullptr, true},
        {"mapping_fast", "radius", kFitRadius,
         [](W &w, double v) { w.p.mapping_fast(w.image, w.error, 20.3, 19.6, w.m1, w.m2, 2, 2, v); }},
        {"mapping_fast", "no binned psf tables", {},
         [](W &w, double) { w.flat.mapping_fast(w.image, w.error, 20.3, 19.6, w.m1, w.m2, 2, 2, 3); }},
        {"mapping_full", "radius", kFitRadius,
         [](W &w, double v) { w.p.mapping_full(w.image, w.error, w.m1, w.m2, w.m3, v, 0); }},
        {"mapping_full", "no binned psf tables", {},
         [](W &w, double) { w.flat.mapping_full(w.image, w.error, w.m1, w.m2, w.m3, 3, 0); }},
        {"mapping_some", "radius", kFitRadius,
         [](W &w, double v) {
             // ixs and iys name the pixels to map; they too must stay as they were.
             w.p.mapping_some(w.image, w.error, w.m1, w.m2, w.m3, w.ixs, w.iys, v, 0);
         }},
        {"mapping_some", "no binned psf tables", {},
         [](W &w, double) {
             w.flat.mapping_some(w.image, w.error, w.m1, w.m2, w.m3, w.ixs, w.iys, 3, 0);
         }},

        // ---- best-source maps ----
        {"mapping_some_best_source", "significance", kNegative,
         [](W &w, double v) {
             // A local stream per call. This row and the kOtherShape ones pass 1 as the last
             // argument and keep the text; the others pass 0 and discard it.
             std::ostringstream out;
             w.p.mapping_some_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, w.ixs, w.iys, v,
                                          3, 3, 1, out, 1);
             // Stored so the row's check can require that nothing reached the stream.
             w.printed = out.str();
         },
         [](const W &w) { EXPECT_EQ("", w.printed); }},
        {"mapping_some_best_source", "largest_chi", kLargestChi,
         [](W &w, double v) {
             std::ostringstream out;
             // largest_chi values include 0 and −1 but not +inf, which is accepted as no limit.
             w.p.mapping_some_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, w.ixs, w.iys, 5,
                                          v, 3, 1, out, 0);
         }},
        {"mapping_some_best_source", "radius", kFitRadius,
         [](W &w, double v) {
             std::ostringstream out;
             w.p.mapping_some_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, w.ixs, w.iys, 5,
                                          3, v, 1, out, 0);
         }},
        {"mapping_some_best_source", "no binned psf tables", {},
         [](W &w, double) {
             std::ostringstream out;
             w.flat.mapping_some_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, w.ixs, w.iys,
                                             5, 3, 3, 1, out, 0);
         }},
        {"mapping_full_best_source", "significance", kNegative,
         [](W &w, double v) {
             std::ostringstream out;
             w.p.mapping_full_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, v, 3, 3, 1, out,
                                          0);
         }},
        {"mapping_full_best_source", "largest_chi", kLargestChi,
         [](W &w, double v) {
             std::ostringstream out;
             w.p.mapping_full_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, 5, v, 3, 1, out,
                                          0);
         }},
        {"mapping_full_best_source", "radius", kFitRadius,
         [](W &w, double v) {
             std::ostringstream out;
             w.p.mapping_full_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, 5, 3, v, 1, out,
                                          0);
         }},
        {"mapping_full_best_source", "no binned psf tables", {},
         [](W &w, double) {
             std::ostringstream out;
             w.flat.mapping_full_best_source(w.image, w.error, w.m1, w.m2, w.m3, w.m4, 5, 3, 3, 1,
                                             out, 0);
         }},

        // ---- position and flux measurement ----
        {"measure_pos", "x", kPosition,
         [](W &w, double v) {
             // The position is written through put before the call, so the snapshot already holds
             // the bad value. measure_pos must then return 1 and leave io as it was.
             w.put(w.io[0], v);
             w.status = w.p.measure_pos(w.image, w.error, w.io[0], w.io[1], w.io[2], w.io[3], 3,
                                        6, 1, 0);
         },
         one},
        {"measure_pos", "y", kPosition,
         [](W &w, double v) {
             w.put(w.io[1], v);
             w.status = w.p.measure_pos(w.image, w.error, w.io[0], w.io[1], w.io[2], w.io[3], 3,
                                        6, 1, 0);
         },
         one},
        {"measure_pos", "radius", kFitRadius,
         [](W &w, double v) {
             w.status = w.p.measure_pos(w.image, w.error, w.io[0], w.io[1], w.io[2], w.io[3], v,
                                        6, 1, 0);
         },
         one},
        {"measure_pos", "n", kMeasureN,
         [](W &w, double v) {
             // n = 3 falls below the half-width minimum of 4. The values 1e5 and 2^31 − 1 need
             // work space or indices that are out of reach.
             w.status = w.p.measure_pos(w.image, w.error, w.io[0], w.io[1], w.io[2], w.io[3], 3,
                                        I(v), 1, 0);
         },
         one, true},
        {"measure_pos", "no binned psf tables", {},
         [](W &w, double) {
             // flat has no tables, so even arguments inside their domains must be refused.
             w.status = w.flat.measure_pos(w.image, w.error, w.io[0], w.io[1], w.io[2], w.io[3],
                                           3, 6, 1, 0);
         },
         one},
        {"measure_pos", "x", kPosition,
         [](W &w, double v) {
             w.put(w.io[0], v);
             w.status = w.p.measure_pos(w.image, w.error, w.io[0], w.io[1], 3, 6, 1, 0);
         },
         one},
        {"measure_pos", "n", kMeasureN,
         [](W &w, double v) {
             w.status = w.p.measure_pos(w.image, w.error, w.io[0], w.io[1], 3, I(v), 1, 0);
         },
         one, true},
        {"measure_pos", "x(2)", kPosition,
         [](W &w, double v) {
             // Spoils one entry of the list form. The whole call must still refuse, leaving fluxes
             // and flux_errors at 0.
             w.put(w.xs(2), v);
             w.status = w.p.measure_pos(w.image, w.error, w.xs, w.ys, w.fluxes, w.flux_errors, 3,
                                        6, 0);
         },
         one},
        {"measure_pos", "y(3)", kPosition,
         [](W &w, double v) {
             w.put(w.ys(3), v);
             w.status = w.p.measure_pos(w.image, w.error, w.xs, w.ys, w.fluxes, w.flux_errors, 3,
                                        6, 0);
         },
         one},
        {"measure_pos", "radius", kFitRadius,
         [](W &w, double v) {
             w.status = w.p.measure_pos(w.image, w.error, w.xs, w.ys, w.fluxes, w.flux_errors, v,
                                        6, 0);
         },
         one},
        {"measure_pos", "n", kMeasureN,
         [](W &w, double v) {
             w.status = w.p.measure_pos(w.image, w.error, w.xs, w.ys, w.fluxes, w.flux_errors, 3,
                                        I(v), 0);
         },
         one, true},
        {"measure_pos", "n", kMeasureN,
         [](W &w, double v) { w.status = w.p.measure_pos(w.image, w.error, w.xs, w.ys, 3, I(v), 0); },
         one, true},
        {"measure_pos", "x(1)", kPosition,
         [](W &w, double v) {
             w.put(w.xs(1), v);
             w.status = w.p.measure_pos(w.image, w.error, w.xs, w.ys, 3, 6, 0);
         },
         one},
        {"measure_flux", "x", kPosition,
         [](W &w, double v) {
             // The x row additionally checks res[2] as 1e100; the y and radius rows check only
             // flux and error.
             w.p.measure_flux(w.image, w.error, v, 19.6, 3, w.res[0], w.res[1], w.res[2], 1, 0);
         },
         [](const W &w) {
             flagged(w);
             EXPECT_EQ(1e100, w.res[2]);
         }},
        {"measure_flux", "y", kPosition,
         [](W &w, double v) {
             w.p.measure_flux(w.image, w.error, 20.3, v, 3, w.res[0], w.res[1], w.res[2], 1, 0);
         },
         flagged},
        {"measure_flux", "radius", {nan, inf, -inf, 0},
         [](W &w, double v) {
             // Zero is out of domain for this radius, unlike for aperture's r, where 1e-300 is
             // also listed.
             w.p.measure_flux(w.image, w.error, 20.3, 19.6, v, w.res[0], w.res[1], w.res[2], 1, 0);
         },
         flagged},
        {"sortpos", "v(2)", kNumbers,
         [](W &w, double v) {
             // NaN in values must be refused without reordering values or touching idx, whose 7,
             // 7, 7 the snapshot keeps.
             w.put(w.values(2), v);
             sortpos(w.values, w.idx, -1);
         }},
        {"sortpos_marker", "v(3)", kNumbers,
         [](W &w, double v) {
             w.put(w.values(3), v);
             sortpos_marker(w.values, w.marks, w.idx);
         }},

        // ---- star finding: no stars ----
        {"find", "significance", kNegative,
         [](W &w, double v) {
             // The string "x" is passed as find's ninth argument in every find row; only the
             // numeric arguments vary.
             w.p.find(w.image, w.error, w.list1, w.list2, w.list3, v, 3, 3, "x", 0);
         },
         noStars},
        {"find", "largest_chi", kLargestChi,
         [](W &w, double v) {
             w.p.find(w.image, w.error, w.list1, w.list2, w.list3, 5, v, 3, "x", 0);
         },
         noStars},
        {"find", "radius", kFitRadius,
         [](W &w, double v) {
             w.p.find(w.image, w.error, w.list1, w.list2, w.list3, 5, 3, v, "x", 0);
         },
         noStars},
        {"find", "no binned psf tables", {},
         [](W &w, double) {
             w.flat.find(w.image, w.error, w.list1, w.list2, w.list3, 5, 3, 3, "x", 0);
         },
         noStars},

        // ---- an error image of another shape than the image, everywhere:
        // its pixels would have no error, or errors of no pixel ----
        {"add_psf", kOtherShape, {},
         [](W &w, double) { w.p.add_psf(w.image, w.error2, 20.3, 19.6, 1000, -1e30, -1, 0); }},
        {"subtract_psf", kOtherShape, {},
         [](W &w, double) { w.p.subtract_psf(w.image, w.error2, 20.3, 19.6, 1000, -1e30, -1, 0); }},
        {"add_psf_noise", kOtherShape, {},
         [](W &w, double) {
             // error2 is indexed 0..39 by 1..40 against the image's 1..40 by 1..40. Each call must
             // refuse it even though it has the same size.
             w.p.add_psf_noise(w.image, w.error2, 20.3, 19.6, 1000, 1, w.seed, -1e30, -1, 0);
         }},
        {"nchi_calc", kOtherShape, {},
         [](W &w, double) {
             w.res[0] = w.p.nchi_calc(w.image, w.error2, 20.3, 19.6, w.res[1], w.res[2], 3, 0);
         },
         noChi},
        {"nchi_calc_fast", kOtherShape, {},
         [](W &w, double) {
             w.res[0] = w.p.nchi_calc_fast(w.image, w.error2, 20.3, 19.6, w.io[2], 3);
         },
         chiOnly},
        {"mapping", kOtherShape, {},
         [](W &w, double) {
             w.p.mapping(w.image, w.error2, 20.3, 19.6, w.m1, w.m2, w.m3, 2, 2, 3, 0);
         }},
        {"mapping_fast", kOtherShape, {},
         [](W &w, double) { w.p.mapping_fast(w.image, w.error2, 20.3, 19.6, w.m1, w.m2, 2, 2, 3); }},
        {"mapping_full", kOtherShape, {},
         [](W &w, double) { w.p.mapping_full(w.image, w.error2, w.m1, w.m2, w.m3, 3, 0); }},
        {"mapping_some", kOtherShape, {},
         [](W &w, double) {
             w.p.mapping_some(w.image, w.error2, w.m1, w.m2, w.m3, w.ixs, w.iys, 3, 0);
         }},
        {"mapping_some_best_source", kOtherShape, {},
         [](W &w, double) {
             std::ostringstream out;
             // Last argument 1, as in the significance row, so any text written would reach
             // printed.
             w.p.mapping_some_best_source(w.image, w.error2, w.m1, w.m2, w.m3, w.m4, w.ixs, w.iys,
                                          5, 3, 3, 1, out, 1);
             w.printed = out.str();
         },
         [](const W &w) { EXPECT_EQ("", w.printed); }},
        {"mapping_full_best_source", kOtherShape, {},
         [](W &w, double) {
             std::ostringstream out;
             w.p.mapping_full_best_source(w.image, w.error2, w.m1, w.m2, w.m3, w.m4, 5, 3, 3, 1,
                                          out, 1);
             w.printed = out.str();
         },
         [](const W &w) { EXPECT_EQ("", w.printed); }},
        {"measure_pos", kOtherShape, {},
         [](W &w, double) {
             w.status = w.p.measure_pos(w.image, w.error2, w.io[0], w.io[1], w.io[2], w.io[3], 3,
                                        6, 1, 0);
         },
         one},
        {"measure_pos", kOtherShape, {},
         [](W &w, double) {
             // The list form with a mismatched error image must also return 1 and leave fluxes
             // untouched.
             w.status = w.p.measure_pos(w.image, w.error2, w.xs, w.ys, w.fluxes, w.flux_errors, 3,
                                        6, 0);
         },
         one},
        {"measure_flux", kOtherShape, {},
         [](W &w, double) {
             w.p.measure_flux(w.image, w.error2, 20.3, 19.6, 3, w.res[0], w.res[1], w.res[2], 1, 0);
         },
         [](const W &w) {
             flagged(w);
             EXPECT_EQ(1e100, w.res[2]);
         }},
        {"create_psf", kOtherShape, {},
         [](W &w, double) {
             // create_psf is checked only through the line and the snapshot: p must keep its
             // Gaussian samples.
             w.p.create_psf(w.image, w.error2, w.xs, w.ys, w.sky, w.sky_x, w.sky_y, w.weight, 2, 3,
                            1, 6, false, 0);
         }},
        {"find", kOtherShape, {},
         [](W &w, double) {
             w.p.find(w.image, w.error2, w.list1, w.list2, w.list3, 5, 3, 3, "x", 0);
         },
         noStars},
        {"fmoffat", "the error stamp has indices -6..5 x -6..6, the stamp -6..6 x -6..6", {},
         [](W &w, double) { w.fitMoffat(w.stamp, w.estamp2); }, minus3},
        {"fgauss", "the error stamp has indices -6..5 x -6..6, the stamp -6..6 x -6..6", {},
         [](W &w, double) {
             // The error stamp lacks row 6, so the stamps' shapes differ and fgauss must return
             // −1.
             w.status = psf::fgauss(w.stamp, w.estamp2, w.at[0], w.at[1], w.io[2], 12345, 0);
         },
         minus1},

        // ---- star-stamp fits: no fit, nothing changed ----
        {"fmoffat", "background", kNotFinite,
         [](W &w, double v) {
             // Background is an input read from io[5], so it is put there before the snapshot is
             // taken.
             w.put(w.io[5], v);
             w.fitMoffat(w.stamp, w.estamp);
         },
         minus3},
        {"fmoffat", "slope_x", kNotFinite,
         [](W &w, double v) {
             w.put(w.io[6], v);
             w.fitMoffat(w.fstamp, w.festamp);
         },
         minus3},
        {"fmoffat", "slope_y", kNotFinite,
         [](W &w, double v) {
             w.put(w.io[7], v);
             w.fitMoffat(w.stamp, w.estamp);
         },
         minus3},
        {"fmoffat", "beta_low", {nan, inf, -inf, 0, -1, 1e300},
         [](W &w, double v) {
             // beta_low includes 1e300, far above beta_high's 3. Zero and negatives are also out
             // of domain.
             w.fitMoffat(w.stamp, w.estamp, v);
         },
         minus3},
        {"fmoffat", "beta_high", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             // beta_high includes 1e-300, positive but below beta_low's 2.
             w.fitMoffat(w.fstamp, w.festamp, 2, v);
         },
         minus3},
        {"fmoffat", "fwhm_low", {nan, inf, -inf, -1, 1e300},
         [](W &w, double v) {
             // fwhm_low lists no 0: a lower bound of 0 is inside its domain.
             w.fitMoffat(w.stamp, w.estamp, 2, 3, v);
         },
         minus3},
        {"fmoffat", "fwhm_high", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             w.fitMoffat(w.stamp, w.estamp, 2, 3, 1, v);
         },
         minus3},
        {"fmoffat", "x", kOffStamp,
         [](W &w, double v) {
             // −6.5 and 6.01 lie just outside −6..6, and 20.3 is an image position mistaken for a
             // stamp position.
             w.put(w.at[0], v);
             w.fitMoffat(w.stamp, w.estamp);
         },
         minus3},
        {"fmoffat", "y", kOffStamp,
         [](W &w, double v) {
             w.put(w.at[1], v);
             w.fitMoffat(w.fstamp, w.festamp);
         },
         minus3},
        // The offset of a star from its pixel given for a stamp from 1.
        {"fmoffat", "x", {0.3, -0.4, 13.5},
         [](W &w, double v) {
             // stamp1 runs 1..13, so 0.3 and −0.4 (offsets from a pixel) lie below it and 13.5
             // above.
             w.put(w.at[0], v);
             w.fitMoffat(w.stamp1, w.estamp1);
         },
         minus3},
        // The free fmoffat takes floats: values a float holds.
        {"fmoffat", "background", kNotFinite,
         [](W &w, double v) {
             w.put(w.fio[5], v);
             w.fitMoffatFloats();
         },
         minus3},
        {"fmoffat", "beta_low", kNotPositive,
         [](W &w, double v) {
             // The free fmoffat takes beta_low as a float. NaN, the infinities, 0 and −1 keep
             // their value through the cast.
             w.fitMoffatFloats(static_cast<float>(v));
         },
         minus3},
        {"fmoffat", "fwhm_high", kNotPositive,
         [](W &w, double v) {
             w.fitMoffatFloats(2, v);
         },
         minus3},
        {"fmoffat", "x", {nan, inf, -inf, -7, 6.5},
         [](W &w, double v) {
             // −7 and 6.5 lie off the float stamp's −6..6.
             w.put(w.fio[0], v);
             w.fitMoffatFloats();
         },
         minus3},
        {"fgauss", "x", kOffStamp,
         [](W &w, double v) {
             w.put(w.at[0], v);
             w.status = psf::fgauss(w.stamp, w.estamp, w.at[0], w.at[1], w.io[2], 12345, 0);
         },
         minus1},
        {"fgauss", "y", kOffStamp,
         [](W &w, double v) {
             w.put(w.at[1], v);
             w.status = psf::fgauss(w.stamp, w.estamp, w.at[0], w.at[1], w.io[2], 12345, 0);
         },
         minus1},
        {"fgauss", "y", {-0.4, 0, 13.01},
         [](W &w, double v) {
             // at[0] is set before put, so it is already in the snapshot and only y = v is out of
             // place: −0.4 and 0 fall below 1, and 13.01 falls above 13.
             w.at[0] = 7; // on the stamp from 1
             w.put(w.at[1], v);
             w.status = psf::fgauss(w.stamp1, w.estamp1, w.at[0], w.at[1], w.io[2], 12345, 0);
         },
         minus1},
        {"fgauss", "background", kNotFinite,
         [](W &w, double v) {
             // The sixth argument of fgauss, 12345 in the other rows, is the background being
             // varied here.
             w.status = psf::fgauss(w.stamp, w.estamp, w.at[0], w.at[1], w.io[2], v, 0);
         },
         minus1},

        // ---- sub-grid distribution: outputs 0 ----
        {"divvy", "transform[1]", kNotFinite,
         [](W &w, double v) {
             // transform is a plain array in the snapshot, so put records the spoiled element
             // first.
             w.put(w.transform[1], v);
             w.p.divvy(w.fstamp, w.festamp, w.out1, w.out2, w.transform, 0);
         },
         [](const W &w) { EXPECT_EQ(0, orv::max(orv::fabs(w.out1)) + orv::max(orv::fabs(w.out2))); }},
        {"divvy", "transform[6]", kNotFinite,
         [](W &w, double v) {
             // Only out1 is checked here, against any nonzero value.
             w.put(w.transform[6], v);
             w.p.divvy(w.fstamp, w.festamp, w.out1, w.out2, w.transform, 0);
         },
         [](const W &w) { EXPECT_EQ(0, orv::max(orv::fabs(w.out1))); }},
        {"erzeuge_M", "L", {-1, 23001, 2147483647},
         [](W &w, double v) { w.status = psf::erzeuge_M(w.M, I(v)); }, minus1, true},

        // ---- construction from standard stars: the PSF stays ----
        // Spreading tables of terabytes for the polynomials of radius 100.
        {"create_psf", "the psf's interpolation", {100, 2147483647},
         [](W &w, double v) {
             // The setter is not the call under test, so ready takes the snapshot after it. Only
             // create_psf must then leave everything as it was.
             w.p.set_interpolation(I(v));
             w.ready();
             w.createPsf();
         },
         nullptr, true},
        {"divvy", "the psf's interpolation", {100, 2147483647},
         [](W &w, double v) {
             w.p.set_interpolation(I(v));
             w.ready();
             w.p.divvy(w.fstamp, w.festamp, w.out1, w.out2, w.transform, 0);
         },
         [](const W &w) { EXPECT_EQ(0, orv::max(orv::fabs(w.out1)) + orv::max(orv::fabs(w.out2))); },
         true},
        {"create_psf", "x(2)", kNotFinite,
         [](W &w, double v) {
             // A non-finite position in the list must be refused before the PSF changes.
             w.put(w.xs(2), v);
             w.createPsf();
         }},
        {"create_psf", "y(1)", kNotFinite,
         [](W &w, double v) {
             w.put(w.ys(1), v);
             w.createPsf();
         }},
        {"create_psf", "sky(3)", kSkyTerm,
         [](W &w, double v) {
             w.put(w.sky(3), v);
             w.createPsf();
         }},
        {"create_psf", "sky_x(1)", kSkyTerm,
         [](W &w, double v) {
             w.put(w.sky_x(1), v);
             // The only create_psf row that passes true as the fit flag, so the sky slope is also
             // checked on that path.
             w.createPsf(2, 3, 1, 6, true);
         }},
        {"create_psf", "sky_y(2)", kSkyTerm,
         [](W &w, double v) {
             w.put(w.sky_y(2), v);
             w.createPsf();
         }},
        {"create_psf", "weight(1)", kNegative,
         [](W &w, double v) {
             // Zero is an allowed weight (the third star's is 0), so −1 is the only finite value
             // listed.
             w.put(w.weight(1), v);
             w.createPsf();
         }},
        {"create_psf", "beta_min", {nan, inf, -inf, 0, -1, 1e300},
         [](W &w, double v) {
             w.createPsf(v);
         }},
        {"create_psf", "beta_max", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             w.createPsf(2, v);
         }},
        {"create_psf", "fwhm_min", {nan, inf, -inf, -1, 1e300},
         [](W &w, double v) {
             w.createPsf(2, 3, v);
         }},
        {"create_psf", "fwhm_max", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             w.createPsf(2, 3, 1, v);
         }},
        {"create_psf", "x(1)", kNotFinite,
         [](W &w, double v) {
             w.put(w.xs(1), v);
             // The overload without a weight list. Its row repeats the position test for that
             // signature.
             w.p.create_psf(w.image, w.error, w.xs, w.ys, w.sky, w.sky_x, w.sky_y, 2, 3, 1, 6, false, 0);
         }},
        {"create_psf", "fwhm_max", kNotPositive,
         [](W &w, double v) {
             w.p.create_psf(w.image, w.error, w.xs, w.ys, w.sky, w.sky_x, w.sky_y, 2, 3, 1, v, false, 0);
         }},
        {"create_psf", "sky", kSkyTerm,
         [](W &w, double v) {
             // The overload taking one sky level and two slopes as scalars instead of lists.
             w.p.create_psf(w.image, w.error, w.xs, w.ys, v, 0.0, 0.0, 2, 3, 1, 6, false, 0);
         }},
        {"create_psf", "sky_x", kSkyTerm,
         [](W &w, double v) {
             w.p.create_psf(w.image, w.error, w.xs, w.ys, 1.0, v, 0.0, 2, 3, 1, 6, false, 0);
         }},
        {"create_psf", "sky_y", kSkyTerm,
         [](W &w, double v) {
             w.p.create_psf(w.image, w.error, w.xs, w.ys, 1.0, 0.0, v, 2, 3, 1, 6, false, 0);
         }},
        {"create_psf", "beta_min", kNotPositive,
         [](W &w, double v) {
             w.p.create_psf(w.image, w.error, w.xs, w.ys, 1.0, 0.0, 0.0, v, 3, 1, 6, false, 0);
         }},

        // ---- aperture photometry: flux 0, error −1 ----
        {"aperture", "x", kPosition,
         [](W &w, double v) {
             // Radius 3, sky 1 and blank value −1e30 in every aperture row, so only the varied
             // argument is outside its domain.
             aperture(w.image, w.error, v, 19.6, w.res[0], w.res[1], 3, 1, -1e30, 0);
         },
         flagged},
        {"aperture", "y", kPosition,
         [](W &w, double v) {
             aperture(w.image, w.error, 20.3, v, w.res[0], w.res[1], 3, 1, -1e30, 0);
         },
         flagged},
        {"aperture", "r", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             aperture(w.image, w.error, 20.3, 19.6, w.res[0], w.res[1], v, 1, -1e30, 0);
         },
         flagged},
        {"aperture", "sky", kNotFinite,
         [](W &w, double v) {
             aperture(w.image, w.error, 20.3, 19.6, w.res[0], w.res[1], 3, v, -1e30, 0);
         },
         flagged},
        {"aperture", "the error image has indices 0..39 x 1..40, the image 1..40 x 1..40", {},
         [](W &w, double) {
             // A mismatched error image must give flux 0 and error −1, like an unmeasurable star.
             aperture(w.image, w.error2, 20.3, 19.6, w.res[0], w.res[1], 3, 1, -1e30, 0);
         },
         flagged},
        {"aperture_sky", "x", kPosition,
         [](W &w, double v) {
             // Radius 3 with an annulus from 5 to 8 in every aperture_sky row.
             aperture_sky(w.image, w.error, v, 19.6, w.res[0], w.res[1], 3, 5, 8, -1e30, 0);
         },
         flagged},
        {"aperture_sky", "y", kPosition,
         [](W &w, double v) {
             aperture_sky(w.image, w.error, 20.3, v, w.res[0], w.res[1], 3, 5, 8, -1e30, 0);
         },
         flagged},
        {"aperture_sky", "r", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             aperture_sky(w.image, w.error, 20.3, 19.6, w.res[0], w.res[1], v, 5, 8, -1e30, 0);
         },
         flagged},
        {"aperture_sky", "the error image has indices 0..39 x 1..40, the image 1..40 x 1..40",
         {},
         [](W &w, double) {
             aperture_sky(w.image, w.error2, 20.3, 19.6, w.res[0], w.res[1], 3, 5, 8, -1e30, 0);
         },
         flagged},
        {"aperture_sky", "r_in", kNegative,
         [](W &w, double v) {
             // r_in may be 0, an annulus starting at the centre.
             aperture_sky(w.image, w.error, 20.3, 19.6, w.res[0], w.res[1], 3, v, 8, -1e30, 0);
         },
         flagged},
        {"aperture_sky", "r_out", {nan, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             // +inf is absent, since an outer radius beyond any image is accepted. The values 0,
             // −1 and 1e-300 all lie below r_in's 5.
             aperture_sky(w.image, w.error, 20.3, 19.6, w.res[0], w.res[1], 3, 5, v, -1e30, 0);
         },
         flagged},
        {"span", "n", beyondMemory(kBelowOne, 4 * 2147483647.0),
         [](W &w, double v) { w.ispan.makeReference(span(0, 10, I(v))); },
         [](const W &w) { EXPECT_EQ(0, w.ispan.elementCount()); }, true},
        {"span", "n", beyondMemory(kBelowOne, 8 * 2147483647.0),
         [](W &w, double v) { w.dspan.makeReference(span(0.0, 1.0, I(v))); },
         [](const W &w) { EXPECT_EQ(0, w.dspan.elementCount()); }, true},
        {"span", "a", kNotFinite, [](W &w, double v) { w.dspan.makeReference(span(v, 1.0, 5)); },
         [](const W &w) { EXPECT_EQ(0, w.dspan.elementCount()); }},
        {"span", "b", kNotFinite, [](W &w, double v) { w.dspan.makeReference(span(0.0, v, 5)); },
         [](const W &w) { EXPECT_EQ(0, w.dspan.elementCount()); }},

        // ---- the fitter and its models ----
        {"Class_gauss_fit::funcs", "x", kNotFinite,
         [](W &w, double v) { w.status = w.gauss.funcs(v, 0, w.gauss.a, w.io[2], w.d); }, minus1},
        {"Class_gauss_fit::funcs", "y", kNotFinite,
         [](W &w, double v) { w.status = w.gauss.funcs(0, v, w.gauss.a, w.io[2], w.d); }, minus1},
        {"Class_gauss_fit::funcs", "a(3)", kNotFinite,
         [](W &w, double v) {
             w.put(w.trial(3), v);
             // trial is spoiled instead of gauss.a, so the fit object's own parameters stay valid.
             w.status = w.gauss.funcs(0, 0, w.trial, w.io[2], w.d);
         },
         minus1},
        {"Class_moffat_fit::funcs", "x", kNotFinite,
         [](W &w, double v) { w.status = w.moffat.funcs(v, 0, w.moffat.a, w.io[2], w.d); }, minus1},
        {"Class_moffat_fit::funcs", "y", kNotFinite,
         [](W &w, double v) { w.status = w.moffat.funcs(0, v, w.moffat.a, w.io[2], w.d); }, minus1},
        {"Class_moffat_fit::funcs", "a(8)", kNotFinite,
         [](W &w, double v) {
             // The Moffat object's own a(8) is spoiled through put, so the snapshot of its
             // marquardt state includes the bad value.
             w.put(w.moffat.a(8), v);
             w.status = w.moffat.funcs(0, 0, w.moffat.a, w.io[2], w.d);
         },
         minus1},
        {"mrqcof", "p(2)", kNotFinite,
         [](W &w, double v) {
             w.put(w.trial(2), v);
             // A refused mrqcof must leave c and b, both in the snapshot, at zero.
             w.status = w.gauss.mrqcof(w.trial, w.c, w.b);
         },
         minus1},
        {"mrqmin", "a(5)", kNotFinite,
         [](W &w, double v) {
             w.put(w.gauss.a(5), v);
             w.status = w.gauss.mrqmin();
         },
         minus1},
        {"mrqmin", "factor", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             // factor is a marquardt member, written through put; 1e-300 is out of domain as well
             // as 0 and negatives.
             w.put(w.gauss.factor, v);
             w.status = w.gauss.mrqmin();
         },
         minus1},
        {"mrqmin", "alamda", kNotFinite,
         [](W &w, double v) {
             w.put(w.gauss.alamda, v);
             w.status = w.gauss.mrqmin();
         },
         minus1},
        {"mrqmin", "mfit", kBelowZero,
         [](W &w, double v) {
             // alamda is set first so the snapshot includes it, leaving mfit as the only value out
             // of place.
             w.gauss.alamda = 0.001;
             w.put(w.gauss.mfit, v);
             w.status = w.gauss.mrqmin();
         },
         minus1, true},
        {"calc", "a(1)", kNotFinite,
         [](W &w, double v) {
             w.put(w.moffat.a(1), v);
             w.status = w.moffat.calc();
         },
         minus1},
        {"calc", "factor", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) {
             w.put(w.gauss.factor, v);
             w.status = w.gauss.calc();
         },
         minus1},
        {"calc", "maxiter", kBelowZero,
         [](W &w, double v) {
             // maxiter −1 is the whole number below 0 given to calc.
             w.put(w.gauss.maxiter, v);
             w.status = w.gauss.calc();
         },
         minus1, true},
        {"cov_srt", "mfit", kBelowZero,
         [](W &w, double v) {
             w.put(w.gauss.mfit, v);
             // c is given as cov_srt's matrix and is in the snapshot, so a refused call must not
             // reorder it.
             w.status = w.gauss.cov_srt(w.c);
         },
         minus1, true},
        {"mcs", "x", kNotFinite, [](W &w, double v) { w.res[0] = w.gauss.mcs(v, 0, 1, w.gauss.a); },
         [](const W &w) { EXPECT_EQ(0, w.res[0]); }},
        {"mcs", "y", kNotFinite, [](W &w, double v) { w.res[0] = w.gauss.mcs(0, v, 1, w.gauss.a); },
         [](const W &w) { EXPECT_EQ(0, w.res[0]); }},
        {"mcs", "s", kNegative, [](W &w, double v) { w.res[0] = w.gauss.mcs(0, 0, v, w.gauss.a); },
         [](const W &w) { EXPECT_EQ(0, w.res[0]); }},
        {"mcs", "p(4)", kNotFinite,
         [](W &w, double v) {
             w.put(w.trial(4), v);
             // mcs must return 0 for a non-finite parameter as well as for a non-finite position.
             w.res[0] = w.gauss.mcs(0, 0, 1, w.trial);
         },
         [](const W &w) { EXPECT_EQ(0, w.res[0]); }},

        // ---- generators: an interval without deviates draws NaN ----
        {"C_ranivl", "lower", {nan, inf, -inf, 1e300},
         [](W &w, double v) { w.interval = std::make_unique<C_ranivl>(v, 4, 3); },
         [](const W &w) { EXPECT_TRUE(std::isnan(w.interval->eval())); }},
        {"C_ranivl", "upper", {nan, inf, -inf, 0, -1, 1e-300},
         [](W &w, double v) { w.interval = std::make_unique<C_ranivl>(2, v, 3); },
         [](const W &w) { EXPECT_TRUE(std::isnan(w.interval->eval())); }},

        // ---- linear algebra: std::domain_error, as for a singular matrix ----
        {"ludecomp", "a(2, 1)", kNotFinite,
         [](W &w, double v) {
             w.put(w.A(2, 1), v);
             // det is local, so only A and indx in the snapshot show whether ludecomp wrote
             // anything before throwing.
             double det;
             ludecomp(w.A, w.indx, det);
         },
         nullptr, false, true},
        {"lubacksub", "lu(2, 2)", {nan, inf, -inf, 0},
         [](W &w, double v) {
             // A zero on the diagonal makes the factor singular, the same case the non-finite
             // values join.
             w.put(w.lu(2, 2), v);
             lubacksub(w.lu, w.indx, w.rhs);
         },
         nullptr, false, true},
        {"lubacksub", "indx(1)", kBelowOne,
         [](W &w, double v) {
             // An index below 1 must make lubacksub throw, naming "indx(1) = 0".
             w.put(w.indx(1), v);
             lubacksub(w.lu, w.indx, w.rhs);
         },
         nullptr, true, true},
        {"lu_iter", "A(1, 2)", kNotFinite,
         [](W &w, double v) {
             // lu_iter runs one step here; the steps row below is whole but not marked throws, so
             // it goes through the printed-line test.
             w.put(w.A(1, 2), v);
             lu_iter(w.A, w.rhs, 1, 0);
         },
         nullptr, false, true},
        {"lu_iter", "steps", kBelowZero, [](W &w, double v) { lu_iter(w.A, w.rhs, I(v), 0); },
         nullptr, true},
        {"poly2d_nomix", "x(3)", kNotFinite,
         [](W &w, double v) {
             w.put(w.pts.x(3), v);
             // An order-1 fit whose coefficients go to dspan. The snapshot covers pts only through
             // the fit objects, which hold their own points.
             w.status = poly2d_nomix(w.pts.x, w.pts.y, w.pts.z, w.pts.s, 1, w.dspan);
         },
         minus1},
        {"poly2d_nomix", "z(4)", kNotFinite,
         [](W &w, double v) {
             w.put(w.pts.z(4), v);
             w.status = poly2d_nomix(w.pts.x, w.pts.y, w.pts.z, w.pts.s, 1, w.dspan);
         },
         minus1},
        {"poly2d_nomix", "w(5)", {nan, inf, -inf, 0, -1, 1e-300, 1e300},
         [](W &w, double v) {
             w.put(w.pts.s(5), v);
             w.status = poly2d_nomix(w.pts.x, w.pts.y, w.pts.z, w.pts.s, 1, w.dspan);
         },
         [](const W &w) {
             status(-1, w);
             // The coefficient output must hold no nonzero value after the refusal.
             EXPECT_EQ(0, orv::max(orv::fabs(w.dspan)));
         }},
        // The normal equations of order 300 take 16.5 GB.
        {"poly2d_nomix", "n", beyondMemory({-1, 301, 2147483647}, 16.5e9, 300),
         [](W &w, double v) {
             // 301 is listed on every machine. 300, whose normal equations take 16.5 GB, joins
             // only where that does not fit.
             w.status = poly2d_nomix(w.pts.x, w.pts.y, w.pts.z, w.pts.s, I(v), w.dspan);
         },
         minus1, true},

        // ---- special functions: no value ----
        {"gammln", "x", kNotPositive, [](W &w, double v) { w.res[0] = gammln(v); }, noNumber},
        {"gser", "a", kNotPositive, [](W &w, double v) { gser(w.io[2], v, 1, w.io[3]); }},
        {"gser", "x", kNotFinite, [](W &w, double v) { gser(w.io[2], 2, v, w.io[3]); }},
        // The series gives P = 0 (and ln Γ(a)) at a negative x.
        {"gser", "x", {-1}, [](W &w, double v) { gser(w.res[0], 2, v, w.res[1]); },
         [](const W &w) { EXPECT_EQ(0, w.res[0]); }},
        {"gcf", "a", kNotPositive, [](W &w, double v) { gcf(w.io[2], v, 3, w.io[3]); }},
        {"gcf", "x", kNotPositive, [](W &w, double v) { gcf(w.io[2], 2, v, w.io[3]); }},
        {"gammp", "a", kNotPositive, [](W &w, double v) { w.res[0] = gammp(v, 1); }, noNumber},
        {"gammp", "x", {nan, inf}, [](W &w, double v) { w.res[0] = gammp(2, v); }, noNumber},
        {"gammp", "x", {-1, -inf}, [](W &w, double v) { w.res[0] = gammp(2, v); },
         [](const W &w) { EXPECT_EQ(0, w.res[0]); }},
        {"gammq", "a", kNotPositive, [](W &w, double v) { w.res[0] = gammq(v, 1); }, noNumber},
        {"gammq", "x", {nan, inf}, [](W &w, double v) { w.res[0] = gammq(2, v); }, noNumber},
        {"gammq", "x", {-1, -inf}, [](W &w, double v) { w.res[0] = gammq(2, v); },
         [](const W &w) { EXPECT_EQ(1, w.res[0]); }},
        {"bessi0", "x", kNumbers, [](W &w, double v) { w.res[0] = bessi0(v); }, noNumber},
        {"bessi1", "x", kNumbers, [](W &w, double v) { w.res[0] = bessi1(v); }, noNumber},
        {"bessk0", "x", {nan, -inf, 0, -1}, [](W &w, double v) { w.res[0] = bessk0(v); }, noNumber},
        {"bessk1", "x", {nan, -inf, 0, -1}, [](W &w, double v) { w.res[0] = bessk1(v); }, noNumber},
        // A field wider than 1000 places overflowed the stack.
        {"printF", "digits", {-1, 1001, 2147483647},
         [](W &w, double v) {
             std::ostringstream out;
             // A temporary printF with width 15, the digits under test, value 3.25 and indent 1,
             // applied to the local stream.
             printF{15, I(v), 3.25, 1}(out);
             w.printed = out.str();
         },
         [](const W &w) { EXPECT_EQ("", w.printed); }, true},
        {"printF", "width", {1001, 1e7, 2147483647},
         [](W &w, double v) {
             std::ostringstream out;
             // Widths above 1000 are refused, as are 1e7 and 2^31 − 1.
             printF{I(v), 5, 3.25, 1}(out);
             w.printed = out.str();
         },
         [](const W &w) { EXPECT_EQ("", w.printed); }, true},
        {"printF", "indent", {1001, 2147483647, -1e9},
         [](W &w, double v) {
             std::ostringstream out;
             // −1e9 is included, so a negative indent is refused as well as an oversized one.
             printF{15, 5, 3.25, I(v)}(out);
             w.printed = out.str();
         },
         [](const W &w) { EXPECT_EQ("", w.printed); }, true},
    };
    // The same static table serves every call.
    return table;
}

// Runs a row at one value: the printed line, then nothing changed.
void check(const Row &row, double v, bool state)
{
    // A fresh World per value, so an earlier refusal cannot hide or cause a change seen here.
    World w;
    // The fallback baseline for rows that change no argument before the call; rows that call put
    // or ready replace it with w.before.
    const std::vector<unsigned char> before = snapshot(w);
    testing::internal::CaptureStdout();
    // Both streams are captured and joined, so the one line may go to either.
    testing::internal::CaptureStderr();
    row.run(w, v);
    const std::string line =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Exactly one newline: one line, not silence and not several messages.
    EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
    EXPECT_NE(std::string::npos, line.find(row.call)) << line;
    // State rows must name only their description; other rows must print "argument = value", for
    // example "radius = 1e-300".
    const std::string named = state ? row.argument : row.argument + (" = " + text(v, row.whole));
    EXPECT_NE(std::string::npos, line.find(named)) << line;
    if (row.failed)
        row.failed(w);
    // Compares the whole snapshot bit for bit, against the one taken after the row's own change
    // when there was one.
    EXPECT_TRUE((w.taken ? w.before : before) == snapshot(w)) << "something changed";
}

} // namespace

TEST(Domain, EveryCallRefusesValuesOutsideItsDomainAndChangesNothing)
{
    // Throwing rows are left to the linear-algebra test, since running them here would let the
    // exception escape check.
    for (const Row &row : rows()) {
        if (row.throws)
            continue;
        // A state row runs once, with v = 0 as a placeholder; a row with values never runs in
        // state mode.
        if (row.values.empty()) {
            SCOPED_TRACE(std::string(row.call) + ": " + row.argument);
            check(row, 0, true);
        }
        for (double v : row.values) {
            SCOPED_TRACE(std::string(row.call) + ": " + row.argument + " = " + text(v, row.whole));
            check(row, v, false);
        }
    }
}

TEST(Domain, SubpixelGridsBeyondTheMachinesMemoryOrAnIntAreRefused)
{
    // One-pixel tables at 1001 shifts a pixel: 24 MB of tables, but 24 TB of
    // maps for an image of a million pixels, which ended the process.
    psf p(0, 0, 1, 0);
    // The table-building step writes to stderr; that output is dropped so only the mapping calls'
    // lines are checked.
    testing::internal::CaptureStderr();
    p.calc_base(1001, 0);
    testing::internal::GetCapturedStderr();
    // 1000 × 1000 = 10^6 pixels, with maps at 1001 steps a pixel.
    const MArray<float, 2> image{1000, 1000}, error{1000, 1000};
    MArray<double, 2> m1 = filled(1, 3, 7), m2 = filled(1, 3, 8), m3 = filled(1, 3, 9);
    for (const char *call : {"mapping_full", "mapping_some"}) {
        SCOPED_TRACE(call);
        testing::internal::CaptureStdout();
        // Comparing with a std::string compares text, not the address of the literal.
        if (call == std::string("mapping_full"))
            p.mapping_full(image, error, m1, m2, m3, 3, 0);
        else
            p.mapping_some(image, error, m1, m2, m3, test_common::ints({5}), test_common::ints({5}),
                           3, 0);
        const std::string line = testing::internal::GetCapturedStdout();
        // Position 0: the message must open the output and name the call, its pixel count and the
        // step count.
        EXPECT_EQ(0u, line.find(std::string("error: ") + call +
                                ": the image's pixels = 1000000 refused, must be small enough "
                                "that the work space of the maps at 1001 steps a pixel ("))
            << line;
        EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
        // The maps must keep their 3 × 3 shape, and m1 its 7 at the centre.
        for (const MArray<double, 2> *m : {&m1, &m2, &m3}) {
            EXPECT_EQ(3, m->length(1));
            EXPECT_EQ(3, m->length(2));
        }
        EXPECT_EQ(7, m1(2, 2));
    }
    // A strip of 2.2 million pixels has 2.2e9 cells a row, beyond an int's
    // index, even where the search goes band by band.
    const MArray<float, 2> strip{2200000, 1}, strip_error{2200000, 1};
    // Each list starts with one element, so a summed length of 0 shows that find emptied all
    // three.
    MArray<double, 1> x = test_common::doubles({1}), y = x, a = x;
    MArray<double, 2> m4 = filled(1, 3, 10);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    p.find(strip, strip_error, x, y, a, 5, 3, 3, "strip", 0);
    p.mapping_full_best_source(strip, strip_error, m1, m2, m3, m4, 5, 3, 3, 1, out, 0);
    // Both calls' lines are expected in call order, each naming its own call.
    EXPECT_EQ("error: find: the image's pixels = 2200000 refused, must be few enough that the "
              "cells of the maps at 1001 steps a pixel fit an int index\n"
              "error: mapping_full_best_source: the image's pixels = 2200000 refused, must be few "
              "enough that the cells of the maps at 1001 steps a pixel fit an int index\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, x.length(1) + y.length(1) + a.length(1));
    EXPECT_EQ(10, m4(2, 2));
    // Nothing may reach the stream given to mapping_full_best_source.
    EXPECT_EQ("", out.str());
}

// A psf too large for the machine names the size whose arrays take the
// room: lowering the one named must be what makes it fit.
TEST(Domain, APsfTooLargeNamesTheSizeThatTakesTheRoom)
{
    // Each case makes one size huge and the others small, so the line must name exactly the size
    // responsible.
    const struct {
        int boxlen, analyt, subgrid;
        const char *named;
    } cases[] = {
        {5, 0, 2000000000, "subgrid = 2000000000"}, // a stamp wider than a grid of 0
        {5, 1000000, 2, "analyt = 1000000"},
        {2000000, 1, 5, "boxlen = 2000000"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        // The refusal is printed by the constructor itself; a boxlen of 0 afterwards shows the
        // object kept no sizes.
        const psf p(c.boxlen, c.analyt, c.subgrid, 0);
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0u, line.find(std::string("error: psf: ") + c.named + " refused")) << line;
        EXPECT_EQ(0, p.get_boxlen());
    }
}

// Runs only the rows marked throws. Each must raise std::domain_error whose text holds "call:
// argument = value", for example "lubacksub: indx(1) = 0".
TEST(Domain, TheLinearAlgebraThrowsNamingTheValueAndChangesNothing)
{
    for (const Row &row : rows()) {
        if (!row.throws)
            continue;
        for (double v : row.values) {
            const std::string named =
                std::string(row.call) + ": " + row.argument + " = " + text(v, row.whole);
            SCOPED_TRACE(named);
            World w;
            const std::vector<unsigned char> before = snapshot(w);
            try {
                row.run(w, v);
                // Reached only when run returns normally, which counts as a failure.
                ADD_FAILURE() << "no exception";
            } catch (const std::domain_error &e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find(named)) << e.what();
            }
            // The inputs must be unchanged even though the call left by an exception.
            EXPECT_TRUE((w.taken ? w.before : before) == snapshot(w)) << "something changed";
        }
    }
}
