#include <cmath>
#include <iostream>

#include "lightcurve/random.h"
#include "psftools/domain.h"
#include "psftools/psf.h"
#include "psftools/psf_index.h"

using orv::MArray;

namespace {

// Where a star falls: its nearest pixel, its offset from it and the shift
// indices of its table plane.
struct Place {
    long lx, ly;
    double fx, fy;
    int sx, sy;
    bool ok; // the tables hold the plane
};

int clamp(long v, int lo, int hi)
{
    return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

// A star exactly halfway between pixels asks for the shift index one beyond
// the tables for some shift counts (3, 7, 11, ...): the nearest tabulated
// shift is taken instead.
Place place(const char *call, const MArray<double, 4> &t, const MArray<double, 4> &e, int subpixel,
            int L, double x, double y)
{
    Place p;
    p.lx = psf_index::nearestPixel(x);
    p.ly = psf_index::nearestPixel(y);
    p.fx = x - p.lx;
    p.fy = y - p.ly;
    const psf_index::Span xs = psf_index::common(t, 1, e, 1), ys = psf_index::common(t, 2, e, 2);
    const psf_index::Span is = psf_index::common(t, 3, e, 3), js = psf_index::common(t, 4, e, 4);
    p.ok =
        xs.lo <= xs.hi && ys.lo <= ys.hi && is.lo <= -L && is.hi >= L && js.lo <= -L && js.hi >= L;
    p.sx = clamp(std::lrint(subpixel * p.fx), xs.lo, xs.hi);
    p.sy = clamp(std::lrint(subpixel * p.fy), ys.lo, ys.hi);
    if (!p.ok)
        psf_domain::noTables(call);
    return p;
}

// A flux that is not finite would write NaN or infinities into the image,
// and a position that is not finite names no pixel.
bool star(const char *call, double x, double y, double flux)
{
    return psf_domain::finite(call, "flux", flux) && psf_domain::position(call, "x", x) &&
           psf_domain::position(call, "y", y);
}

// A flux so large that a pixel would overflow a float, the value or its
// error, is refused as well: one pixel of +inf spoils every fit near it.
bool overflows(const char *call, const char *argument, double value)
{
    psf_domain::refuse(call, argument, value,
                       "small enough that every pixel and error it changes stays finite");
    return true;
}

// A copy with storage of its own.
MArray<double, 2> copy(const MArray<double, 2> &a)
{
    MArray<double, 2> c(a.shape());
    if (c.elementCount() > 0)
        c = a;
    return c;
}

void announce(const char *what, double x, double y, double flux, int verbose)
{
    if (verbose > 3)
        std::cout << what << " star at x = " << x << ", y = " << y << ", with flux = " << flux
                  << "..." << std::endl
                  << std::endl;
}

// The pixel may be changed: inside both images and not marked blank.
bool open(const MArray<float, 2> &image, const MArray<float, 2> &error, long px, long py,
          double blank, double eblank)
{
    return psf_index::inside(image, px, py) && psf_index::inside(error, px, py) &&
           static_cast<double>(image(px, py)) != blank &&
           static_cast<double>(error(px, py)) != eblank;
}

// Calls f(px, py, value, error) for every pixel of the disc d² < disc2
// around the star that may be changed, with its new value and error: the
// table plane times sign·flux added, the table error times the flux added
// in quadrature.
template <class F>
void disc(const MArray<double, 4> &t, const MArray<double, 4> &e, const Place &p, int L,
          const MArray<float, 2> &image, const MArray<float, 2> &error, double flux, double sign,
          double disc2, double blank, double eblank, F f)
{
    for (int i = -L; i <= L; ++i)
        for (int j = -L; j <= L; ++j) {
            const double di = i - p.fx, dj = j - p.fy;
            if (!(disc2 > di * di + dj * dj))
                continue;
            const long px = p.lx + i, py = p.ly + j;
            if (!open(image, error, px, py, blank, eblank))
                continue;
            const float value =
                image(px, py) + static_cast<float>(sign * t(p.sx, p.sy, i, j) * flux);
            const double ef = e(p.sx, p.sy, i, j) * flux, old = error(px, py);
            f(px, py, value, static_cast<float>(std::sqrt(ef * ef + old * old)));
        }
}

void place_star(const char *call, const MArray<double, 4> &t, const MArray<double, 4> &e,
                int subpixel, int L, MArray<float, 2> &image, MArray<float, 2> &error, double x,
                double y, double flux, double sign, double disc2, double blank, double eblank)
{
    const Place p = place(call, t, e, subpixel, L, x, y);
    if (!p.ok)
        return;
    bool finite = true;
    disc(t, e, p, L, image, error, flux, sign, disc2, blank, eblank,
         [&](long px, long py, float value, float err) {
             finite = finite && (std::isfinite(value) || !std::isfinite(image(px, py))) &&
                      (std::isfinite(err) || !std::isfinite(error(px, py)));
         });
    if (!finite && overflows(call, "flux", flux))
        return;
    disc(t, e, p, L, image, error, flux, sign, disc2, blank, eblank,
         [&](long px, long py, float value, float err) {
             image(px, py) = value;
             error(px, py) = err;
         });
}

} // namespace

void psf::add_psf(MArray<float, 2> &image, MArray<float, 2> &error, double x, double y, double flux,
                  double blank, double eblank, int verbose)
{
    if (!star("add_psf", x, y, flux) || !psf_index::sameImageRanges("add_psf", image, error))
        return;
    announce("adding", x, y, flux, verbose);
    const double L = _analyt;
    place_star("add_psf", _all_binned_psf, _all_ebinned_psf, _subpixel, _analyt, image, error, x, y,
               flux, 1.0, L * L, blank, eblank);
}

void psf::subtract_psf(MArray<float, 2> &image, MArray<float, 2> &error, double x, double y,
                       double flux, double blank, double eblank, int verbose)
{
    if (!star("subtract_psf", x, y, flux) ||
        !psf_index::sameImageRanges("subtract_psf", image, error))
        return;
    announce("subtracting", x, y, flux, verbose);
    const double L = _analyt;
    place_star("subtract_psf", _all_binned_psf, _all_ebinned_psf, _subpixel, _analyt, image, error,
               x, y, flux, -1.0, L * (L - 1), blank, eblank);
}

void psf::add_psf_noise(MArray<float, 2> &image, MArray<float, 2> &error, double x, double y,
                        double flux, double gain, long &seed, double blank, double eblank,
                        int verbose)
{
    if (!star("add_psf_noise", x, y, flux) ||
        !psf_domain::notNegative("add_psf_noise", "gain", gain) ||
        !psf_index::sameImageRanges("add_psf_noise", image, error))
        return;
    if (verbose > 3)
        std::cout << "adding noise for star at x = " << x << ", y = " << y
                  << ", with flux = " << flux << " and gain = " << gain << "..." << std::endl
                  << std::endl;
    const int L = _analyt;
    const Place p = place("add_psf_noise", _all_binned_psf, _all_ebinned_psf, _subpixel, L, x, y);
    if (!p.ok)
        return;
    const double disc2 = static_cast<double>(L) * L;
    // The star without noise at pixel (i, j) of the box, and the standard
    // deviation of its noise; false where the pixel is left alone.
    const auto at = [&](int i, int j, long &px, long &py, float &value, double &s) {
        const double di = i - p.fx, dj = j - p.fy;
        px = p.lx + i;
        py = p.ly + j;
        if (!(disc2 > di * di + dj * dj) || !open(image, error, px, py, blank, eblank))
            return false;
        const double b = _all_binned_psf(p.sx, p.sy, i, j);
        value = static_cast<float>(b * flux);
        s = 0;
        // Photon noise needs a positive expected count: a negative flux adds
        // the star without noise instead of NaN.
        if (b > 0 && value * gain > 0)
            s = std::sqrt(value * gain);
        return true;
    };
    long px, py;
    float value;
    double s;
    // Whether the star, or its noise, keeps every pixel and error finite.
    bool starFits = true, noiseFits = true;
    for (int i = -L; i <= L; ++i)
        for (int j = -L; j <= L; ++j)
            if (at(i, j, px, py, value, s)) {
                const double old = error(px, py);
                starFits = starFits &&
                           (std::isfinite(image(px, py) + value) || !std::isfinite(image(px, py)));
                noiseFits =
                    noiseFits && (std::isfinite(static_cast<float>(std::sqrt(s * s + old * old))) ||
                                  !std::isfinite(old));
            }
    if (!starFits && overflows("add_psf_noise", "flux", flux))
        return;
    if (!noiseFits && overflows("add_psf_noise", "gain", gain))
        return;
    for (int i = -L; i <= L; ++i)
        for (int j = -L; j <= L; ++j) {
            // One deviate per box pixel, used or not, so that the noise a
            // pixel gets does not depend on blank pixels or the image edge.
            if (!at(i, j, px, py, value, s)) {
                rangau(seed);
                continue;
            }
            image(px, py) += value;
            const double r = rangau(seed);
            image(px, py) = static_cast<float>(image(px, py) + r * s);
            const double old = error(px, py);
            error(px, py) = static_cast<float>(std::sqrt(s * s + old * old));
        }
}

void psf::add_psf_exact(MArray<float, 2> &image, double x, double y, double flux, int verbose)
{
    if (!star("add_psf_exact", x, y, flux))
        return;
    announce("adding", x, y, flux, verbose);
    const long lx = std::lrint(x), ly = std::lrint(y);
    // The binned pair as it was, for a refusal to put back.
    const MArray<double, 2> binned = _binned_psf, ebinned = _ebinned_psf;
    const MArray<double, 2> values = copy(_binned_psf), errors = copy(_ebinned_psf);
    binning(x - lx, y - ly);
    const int L = _analyt;
    const auto disc = [&](auto f) {
        for (int i = -L; i <= L; ++i)
            for (int j = -L; j <= L; ++j) {
                if (!(L * (L - 1) > i * i + j * j))
                    continue;
                const long px = lx + i, py = ly + j;
                if (psf_index::inside(image, px, py))
                    f(image(px, py), image(px, py) + static_cast<float>(_binned_psf(i, j) * flux));
            }
    };
    bool finite = true;
    disc([&](float old, float value) {
        finite = finite && (std::isfinite(value) || !std::isfinite(old));
    });
    if (!finite && overflows("add_psf_exact", "flux", flux)) {
        _binned_psf.makeReference(binned);
        _ebinned_psf.makeReference(ebinned);
        if (values.elementCount() > 0)
            _binned_psf = values;
        if (errors.elementCount() > 0)
            _ebinned_psf = errors;
        return;
    }
    disc([](float &pixel, float value) { pixel = value; });
}
