// The sub-grid PSF built from standard stars: per star a stamp cleared of
// its sky plane, resampled onto the sub-grid at the star's exact position
// and summed; optionally a Moffat wing beyond the star box.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "orv/fits/fits.h"
#include "orv/fits/fits_data.h"
#include "psftools/domain.h"
#include "psftools/psf.h"
#include "psftools/psf_index.h"
#include "psftools/psf_stamp_fits.h"

using orv::MArray;
using orv::Range;

namespace {

constexpr double kFitIt = 12345; // a sky term to be fitted

// The sums of the used stars' sub-grid PSFs over the stars that have data
// at each point, and what it takes to fill in the share of those that have
// none there: a bad pixel of one star must not leave a hole in the PSF. A
// star's values at points that pixels next to a bad pixel reach (whose
// polynomials lost neighbours and so their shape) count only where no star
// has better ones.
class StarSums {
public:
    StarSums(int S, int g) : S_(S), side_(2 * static_cast<std::size_t>(S) + 1), g_(g)
    {
        for (Layer &l : layers_) {
            l.sum.assign(side_ * side_, 0.0);
            l.variance.assign(side_ * side_, 0.0);
            l.missing.assign(side_ * side_, 0);
        }
    }

    // A star's P and E; a point where P is 0 or E below 0 has no data. With
    // P2 and E2 (the star spread without the pixels next to its bad ones),
    // a point where those have none has data of the second rank. blank: its
    // stamp has a blank pixel.
    void add(const MArray<double, 2> &P, const MArray<double, 2> &E, bool blank,
             const MArray<double, 2> *P2 = nullptr, const MArray<double, 2> *E2 = nullptr)
    {
        ++used_;
        blank_ = blank_ || blank;
        Holed star;
        for (int k = -S_; k <= S_; ++k)
            for (int i = -S_; i <= S_; ++i) {
                const std::size_t at = index(i, k);
                const unsigned char rank = P(i, k) == 0 || E(i, k) < 0       ? kNone
                                           : P2 && ((*P2)(i, k) == 0 || (*E2)(i, k) < 0) ? kSecond
                                                                                         : kFirst;
                if (rank != kFirst && star.rank.empty()) {
                    star.P = copy<double>(P);
                    star.E = copy<float>(E);
                    star.rank.assign(side_ * side_, kFirst);
                }
                if (!star.rank.empty())
                    star.rank[at] = rank;
                for (int r = 0; r < 2; ++r) {
                    Layer &l = layers_[r];
                    if (rank > r) {
                        ++l.missing[at];
                        continue;
                    }
                    l.sum[at] += P(i, k);
                    l.variance[at] += E(i, k) * E(i, k);
                }
            }
        if (!star.rank.empty())
            holed_.push_back(std::move(star));
    }

    // Into psf and epsf: at each point the sum over the stars with data of
    // the first rank there (or, without such, of the second), scaled up by
    // the share of the others, and the errors in quadrature with the same
    // scale; 0 where no star has data. Without a blank pixel (only the edge
    // of the sub-grid, which not every stamp reaches, lacks data) a star's
    // share is its flux on the points where every star has data, which hold
    // the stars whole; with one, see shares. Where the shares are not known
    // (or not above 0) a missing star counts as the average of the stars
    // that are there.
    void finish(MArray<double, 2> &psf, MArray<double, 2> &epsf) const
    {
        const Layer &first = layers_[0];
        double all = 0; // the flux of every star on the common points
        std::vector<double> flux;
        if (blank_) {
            all = shares(flux);
        } else {
            for (std::size_t at = 0; at < first.sum.size(); ++at)
                if (first.missing[at] == 0)
                    all += first.sum[at];
            for (const Holed &h : holed_) {
                double f = 0;
                for (std::size_t at = 0; at < h.P.size(); ++at)
                    if (first.missing[at] == 0)
                        f += h.P[at];
                flux.push_back(f);
            }
        }
        for (int k = -S_; k <= S_; ++k)
            for (int i = -S_; i <= S_; ++i) {
                const std::size_t at = index(i, k);
                const int r = first.missing[at] < used_ ? 0 : 1;
                const Layer &l = layers_[r];
                const long missing = l.missing[at];
                if (missing == used_) {
                    psf(i, k) = 0;
                    epsf(i, k) = 0;
                    continue;
                }
                double scale = 1;
                if (missing > 0) {
                    const double there = static_cast<double>(used_ - missing);
                    double lacking = 0;
                    long unknown = 0;
                    for (std::size_t h = 0; h < holed_.size(); ++h)
                        if (holed_[h].rank[at] > r) {
                            if (std::isnan(flux[h]))
                                ++unknown;
                            else
                                lacking += flux[h];
                        }
                    // An unknown missing star counts as the average of
                    // those there; the known ones lack their share of all.
                    const double rest = all - lacking;
                    if (unknown == missing || !(all > 0 && rest > 0 && std::isfinite(all / rest)))
                        scale = static_cast<double>(used_) / there;
                    else if (unknown == 0)
                        scale = all / rest;
                    else
                        scale = (there + static_cast<double>(unknown)) / there * (all / rest);
                }
                psf(i, k) = l.sum[at] * scale;
                epsf(i, k) = std::sqrt(l.variance[at]) * scale;
            }
    }

    // Whether a used star has data at some point: without, the PSF would
    // be all 0.
    bool anyData() const
    {
        const Layer &any = layers_[1];
        for (const long m : any.missing)
            if (m < used_)
                return true;
        return false;
    }

private:
    static constexpr unsigned char kFirst = 0, kSecond = 1, kNone = 2;

    // Into flux, per star in holed_, its flux on the common points (NaN
    // where the noise leaves it unknown); returns that of every star. A
    // blank core leaves mostly the wings where every star has data, and
    // there the noise alone would set the shares at random. So the common
    // points are those where every star has data (of either rank: beside a
    // blank pixel a polynomial lost shape, not flux) and the stars' sum
    // stands out of its noise. Known is a share whose ratio q to the
    // others' flux has an error that, kKnown times, stays within q or an
    // average star's ratio.
    double shares(std::vector<double> &flux) const
    {
        const Layer &any = layers_[1];
        double all = 0, allVariance = 0;
        std::vector<std::size_t> common;
        for (std::size_t at = 0; at < any.sum.size(); ++at)
            if (any.missing[at] == 0 &&
                g_ * any.sum[at] > kSignificant * std::sqrt(any.variance[at])) {
                common.push_back(at);
                all += any.sum[at];
                allVariance += any.variance[at];
            }
        const double average = used_ > 1 ? 1.0 / static_cast<double>(used_ - 1) : 0;
        for (const Holed &h : holed_) {
            double f = 0, variance = 0;
            for (const std::size_t at : common) {
                f += h.P[at];
                variance += static_cast<double>(h.E[at]) * h.E[at];
            }
            const double rest = all - f;
            bool known = false;
            if (rest > 0) {
                const double q = f / rest;
                const double error =
                    std::sqrt(variance + q * q * std::max(0.0, allVariance - variance)) / rest;
                known = kKnown * error <= std::max(q, average);
            }
            flux.push_back(known ? f : std::numeric_limits<double>::quiet_NaN());
        }
        return all;
    }

    // A sub-grid point's error is that of its pixel over g (g² of them add
    // up to the pixel's), its value the pixel's over g²: g·value/error is the
    // signal to noise of its pixels, kSignificant at least at a common point.
    static constexpr double kSignificant = 3, kKnown = 3;
    // The sums over the stars with data of rank r or better at each point.
    struct Layer {
        std::vector<double> sum, variance;
        std::vector<long> missing; // stars without such data
    };
    // A star without data of the first rank somewhere: its P, E (for the
    // error of its share, float is enough) and ranks.
    struct Holed {
        std::vector<double> P;
        std::vector<float> E;
        std::vector<unsigned char> rank;
    };

    std::size_t index(int i, int k) const
    {
        return static_cast<std::size_t>(k + S_) * side_ + static_cast<std::size_t>(i + S_);
    }
    template <class T>
    std::vector<T> copy(const MArray<double, 2> &P) const
    {
        std::vector<T> c(side_ * side_);
        for (int k = -S_; k <= S_; ++k)
            for (int i = -S_; i <= S_; ++i)
                c[index(i, k)] = static_cast<T>(P(i, k));
        return c;
    }

    int S_;
    std::size_t side_;
    double g_;
    Layer layers_[2];
    long used_ = 0;
    bool blank_ = false; // a star's stamp has a blank pixel
    std::vector<Holed> holed_;
};

bool blankPixel(const MArray<float, 2> &o, int i, int k)
{
    return o(i, k) == 0 || !std::isfinite(o(i, k));
}

bool anyBlank(const MArray<float, 2> &o, int A)
{
    for (int i = -A; i <= A; ++i)
        for (int k = -A; k <= A; ++k)
            if (blankPixel(o, i, k))
                return true;
    return false;
}

// The stamp o, m without the pixels within I of its blank ones (blank and
// masked instead), or false when it has no blank pixel or I is 0: what
// divvy then spreads reaches only points that pixels with their whole
// neighbourhood reach.
bool withoutBlankNeighbours(const MArray<float, 2> &o, const MArray<float, 2> &m, int A, int I,
                            MArray<float, 2> &o2, MArray<float, 2> &m2)
{
    const auto blank = [&](int i, int k) { return blankPixel(o, i, k); };
    if (I == 0 || !anyBlank(o, A))
        return false;
    o2 = o;
    m2 = m;
    for (int i = -A; i <= A; ++i)
        for (int k = -A; k <= A; ++k)
            if (blank(i, k))
                for (int a = std::max(-A, i - I); a <= std::min(A, i + I); ++a)
                    for (int b = std::max(-A, k - I); b <= std::min(A, k + I); ++b) {
                        o2(a, b) = 0;
                        m2(a, b) = -1;
                    }
    return true;
}

// The stamp of half-size h around pixel (F, G) and its errors. A pixel
// without data, outside the image or with a value or an error that is not
// finite, is blank (0) and masked (error −1).
struct Stamp {
    MArray<float, 2> value, error;
};

Stamp cut(const MArray<float, 2> &image, const MArray<float, 2> &error, long F, long G, int h)
{
    Stamp s{MArray<float, 2>{Range(-h, h), Range(-h, h)},
            MArray<float, 2>{Range(-h, h), Range(-h, h)}};
    for (int i = -h; i <= h; ++i)
        for (int k = -h; k <= h; ++k) {
            const long x = F + i, y = G + k;
            const bool known = psf_index::inside(error, x, y);
            const bool data = psf_index::inside(image, x, y) && std::isfinite(image(x, y)) &&
                              !(known && !std::isfinite(error(x, y)));
            s.value(i, k) = data ? image(x, y) : 0.0f;
            s.error(i, k) = data && known ? error(x, y) : -1.0f;
        }
    return s;
}

template <class T>
void writeStamp(const MArray<T, 2> &a, const char *format, int star)
{
    char name[64];
    std::snprintf(name, sizeof name, format, star);
    std::cout << name << std::endl;
    orv::FitsOut out(name);
    out << a;
}

bool coversStars(const MArray<double, 1> &a, int n)
{
    return n == 0 || (a.firstIndex(1) <= 1 && a.lastIndex(1) >= n);
}

bool coversSquare(const MArray<double, 2> &a, int h)
{
    return a.firstIndex(1) <= -h && a.lastIndex(1) >= h && a.firstIndex(2) <= -h &&
           a.lastIndex(2) >= h;
}

// Whether the sky plane s0 + sx·i + sy·k stays within a float's range on a
// stamp of half-size h, with the refusal printed when not (at: the star's
// "(j)", or "" for one plane of all stars). Subtracted from the float
// pixels, a larger plane makes them infinite, so blank, and leaves zeros in
// the PSF (all of it for a sky of 1e300) without a word.
bool planeInFloats(const char *call, const std::string &at, double s0, double sx, double sy, int h)
{
    const double reach = std::fabs(s0) + h * (std::fabs(sx) + std::fabs(sy));
    if (reach <= std::numeric_limits<float>::max())
        return true;
    using psf_domain::text;
    std::cout << "error: " << call << ": sky" << at << " = " << text(s0) << ", sky_x" << at << " = "
              << text(sx) << ", sky_y" << at << " = " << text(sy)
              << " refused, must give a sky plane within a float's range (about 3.4e38) on the "
                 "star's stamp of half-size "
              << h << std::endl;
    return false;
}

// Whether the stars' numbers and the fit's limits can build a PSF from
// stamps of half-size h, with the refusal printed when not: a position or
// sky that is not finite, a sky plane beyond a float's range, or a weight
// that is not finite and at least 0, would end as NaN or nonsense in every
// sample.
bool buildable(const MArray<double, 1> &x, const MArray<double, 1> &y, const MArray<double, 1> &sky,
               const MArray<double, 1> &sky_x, const MArray<double, 1> &sky_y,
               const MArray<double, 1> &weight, int n, int h, double beta_min, double beta_max,
               double fwhm_min, double fwhm_max)
{
    using psf_domain::finite;
    const char *call = "create_psf";
    double total = 0;
    for (int j = 1; j <= n; ++j) {
        const std::string at = "(" + psf_domain::text(j) + ")";
        if (!finite(call, "x" + at, x(j)) || !finite(call, "y" + at, y(j)) ||
            !finite(call, "sky" + at, sky(j)) || !finite(call, "sky_x" + at, sky_x(j)) ||
            !finite(call, "sky_y" + at, sky_y(j)) ||
            !planeInFloats(call, at, sky(j), sky_x(j), sky_y(j), h) ||
            !psf_domain::notNegative(call, "weight" + at, weight(j)))
            return false;
        total += weight(j);
    }
    if (!std::isfinite(total))
        return psf_domain::refuse(call, "the sum of the weights", total, "finite");
    return psf_domain::moffatLimits(call, beta_min, beta_max, fwhm_min, fwhm_max,
                                    {"beta_min", "beta_max", "fwhm_min", "fwhm_max"});
}

void rule(char c)
{
    std::cout << std::string(156, c) << std::endl;
}

} // namespace

void psf::create_psf(MArray<float, 2> image, MArray<float, 2> error, MArray<double, 1> x,
                     MArray<double, 1> y, MArray<double, 1> sky, MArray<double, 1> sky_x,
                     MArray<double, 1> sky_y, MArray<double, 1> weight, double beta_min,
                     double beta_max, double fwhm_min, double fwhm_max, bool fit, int verbose)
{
    const int n = x.length(1);
    if (!psf_index::sameImageRanges("create_psf", image, error))
        return;
    if (!coversStars(x, n) || !coversStars(y, n) || !coversStars(sky, n) ||
        !coversStars(sky_x, n) || !coversStars(sky_y, n) || !coversStars(weight, n)) {
        std::cout << "error in create_psf: every star array needs the indices 1.." << n
                  << std::endl;
        return;
    }
    if (_slen < 0 || !coversSquare(_psf, _slen) || !coversSquare(_epsf, _slen)) {
        std::cout << "error in create_psf: the psf arrays do not cover -" << _slen << ".." << _slen
                  << std::endl;
        return;
    }
    // No star builds no PSF: a PSF of zeros would replace the one there is.
    if (n == 0) {
        std::cout << "error: create_psf: no star given: refused, the PSF stays as it was"
                  << std::endl;
        return;
    }
    // Per sub-grid point: a star's share and its errors twice over, two
    // layers of sums, a star with a bad pixel and the points its share is
    // taken on.
    const double points = (2.0 * _slen + 1) * (2.0 * _slen + 1);
    if (!buildable(x, y, sky, sky_x, sky_y, weight, n, _analyt, beta_min, beta_max, fwhm_min,
                   fwhm_max) ||
        !divvyTablesFit("create_psf") ||
        !psf_domain::workSpace("create_psf", "the psf's _slen", _slen, "the stars' sums",
                               (32.0 + 48 + 13 + 8) * points))
        return;
    if (verbose > 2)
        std::cout << "constructing PSF using " << n << " standard stars..." << std::endl
                  << std::endl;
    if (verbose > 2) {
        std::cout << "        nchi  iterations        good     surface          ax          ay   "
                     "amplitude"
                  << "        xcen        ycen       xfwhm       yfwhm       angle        beta"
                  << std::endl;
        if (fit)
            rule('-');
    }
    const int g = _subgrid, A = _analyt, S = _slen;
    double wacc = 0;
    // One star's share of the sub-grid; divvy clears it for every star.
    MArray<double, 2> P = psf_index::zeroSquare(S), E = psf_index::zeroSquare(S);
    // The same without the pixels next to a star's bad ones.
    MArray<double, 2> P2 = psf_index::zeroSquare(S), E2 = psf_index::zeroSquare(S);
    MArray<float, 2> o2{Range(-A, A), Range(-A, A)}, m2{Range(-A, A), Range(-A, A)};
    StarSums sums(S, g);
    // The sky terms the fits found, written back only when the PSF is built.
    struct Fitted {
        int star;
        double sky, sky_x, sky_y;
    };
    std::vector<Fitted> fitted;
    for (int j = 1; j <= n; ++j) {
        const long F = psf_index::nearestPixel(x(j)), G = psf_index::nearestPixel(y(j));
        // A star whose pixel the image does not hold has no data: used, it
        // would mark every sub-grid point as without data.
        if (!psf_index::inside(image, F, G) || !psf_index::inside(error, F, G)) {
            std::cout << "create_psf: star " << j << " at (" << x(j) << ", " << y(j)
                      << ") lies off the image, left out" << std::endl;
            continue;
        }
        const double dx = x(j) - F, dy = y(j) - G;
        bool planeKnown = true;
        double s0 = sky(j), sx = sky_x(j), sy = sky_y(j);
        if (fit) {
            const Stamp fitStamp = cut(image, error, F, G, _boxlen);
            const MArray<float, 2> &s = fitStamp.value, &es = fitStamp.error;
            // The star in the stamp's indices; the table gives its image position.
            double xs = dx, ys = dy, amplitude = 0, p = 0, q = 0, angle = 0, beta = 0,
                   quality = 0;
            const int status =
                psf_stamp::fmoffat(s, es, s0, sx, sy, beta_min, beta_max, fwhm_min, fwhm_max, xs,
                                   ys, amplitude, p, q, angle, beta, quality, F, G, verbose);
            if (status == 0) {
                fitted.push_back({j, s0, sx, sy});
            } else {
                if (verbose > 2)
                    std::cout << " err" << status << " in fmoffat" << std::endl;
                // A term the fit was to find has no value: the marker is no sky.
                planeKnown = s0 != kFitIt && sx != kFitIt && sy != kFitIt;
            }
        }
        const Stamp stamp = cut(image, error, F, G, A);
        MArray<float, 2> o = stamp.value, m = stamp.error;
        if (verbose > 7) {
            writeStamp(o, "starpsf0_%3.3i.fits", j);
            writeStamp(m, "e.starpsf0_%3.3i.fits", j);
        }
        if (!planeKnown)
            continue;
        const double T[7] = {0, double(g), 0, 0, double(g), -g * dx, -g * dy};
        for (int i = -A; i <= A; ++i)
            for (int k = -A; k <= A; ++k)
                if (o(i, k) != 0)
                    o(i, k) = static_cast<float>(o(i, k) - ((i * sx + s0) + k * sy));
        const double w = weight(j);
        if (w != 0) {
            long blank = 0;
            for (int i = -A; i <= A; ++i)
                for (int k = -A; k <= A; ++k)
                    blank += o(i, k) == 0;
            const double side = 2 * A + 1;
            if (!(side * side / 10.0 > blank) || o(0, 0) == 0)
                continue;
        }
        divvy(o, m, P, E, T, verbose);
        if (w != 0 && verbose > 7) {
            writeStamp(P, "starpsf_%3.3i.fits", j);
            writeStamp(E, "e.starpsf_%3.3i.fits", j);
        }
        if (withoutBlankNeighbours(o, m, A, _interpolation, o2, m2)) {
            divvy(o2, m2, P2, E2, T, 0);
            sums.add(P, E, true, &P2, &E2);
        } else {
            sums.add(P, E, anyBlank(o, A));
        }
        if (w != 0)
            wacc += w;
    }

    if (!sums.anyData()) {
        std::cout << "error: create_psf: none of the " << n
                  << " stars gives data (each off the image, without a sky plane, or with more "
                     "than a tenth of its stamp or its centre blank): refused, the PSF stays as "
                     "it was"
                  << std::endl;
        return;
    }
    for (const Fitted &f : fitted) {
        sky(f.star) = f.sky;
        sky_x(f.star) = f.sky_x;
        sky_y(f.star) = f.sky_y;
    }
    _psf = 0.0;
    _epsf = 0.0;
    sums.finish(_psf, _epsf);
    // Scaled up for the weight of the stars left out.
    if (wacc != 0) {
        const double wtot = orv::sum(weight);
        for (int i = -S; i <= S; ++i)
            for (int k = -S; k <= S; ++k) {
                _psf(i, k) = _psf(i, k) / wacc * wtot;
                _epsf(i, k) = _epsf(i, k) / wacc * wtot;
            }
    }

    if (_boxlen < A) {
        // The star box on the sub-grid, in sub-grid steps like the fit.
        const int hw = std::max(0, std::min(_boxlen * g, S));
        MArray<double, 2> box = psf_index::zeroSquare(hw), ebox = psf_index::zeroSquare(hw);
        for (int i = -hw; i <= hw; ++i)
            for (int k = -hw; k <= hw; ++k) {
                box(i, k) = _psf(i, k);
                ebox(i, k) = _epsf(i, k);
            }
        double s0 = 0, sx = 0, sy = 0, x0 = 0, y0 = 0, a = 0, p = 0, q = 0, theta = 0, beta = 0,
               quality = 0;
        const int status = fmoffat<double>(box, ebox, s0, sx, sy, beta_min, beta_max, fwhm_min * g,
                                           fwhm_max * g, x0, y0, a, p, q, theta, beta, quality, 0);
        // Without a fit there is no wing to put there.
        if (status == 0) {
            const double W = static_cast<double>(_boxlen) * g;
            const double ct = std::cos(theta), st = std::sin(theta);
            for (int j = -S; j <= S; ++j)
                for (int k = -S; k <= S; ++k) {
                    if (!(double(j) * j + double(k) * k >= W * (W - 1)))
                        continue;
                    // The fitted model itself: p and q are inverse widths.
                    const double u = (ct * (j - x0) + st * (k - y0)) * p;
                    const double v = (ct * (k - y0) - st * (j - x0)) * q;
                    _psf(j, k) = a * std::pow((u * u + 1) + v * v, -beta);
                    _epsf(j, k) = std::sqrt(_psf(j, k));
                }
        }
    }

    if (verbose <= 2)
        return;
    if (verbose != 3)
        rule('=');
    binning(0, 0);
    write_binned_psf("psftest00.fits");
    double s0 = 0, sx = 0, sy = 0, x0 = 0, y0 = 0, a = 0, p = 0, q = 0, theta = 0, beta = 0,
           quality = 0;
    const int status =
        fmoffat<double>(_binned_psf, _ebinned_psf, s0, sx, sy, beta_min, beta_max, fwhm_min,
                        fwhm_max, x0, y0, a, p, q, theta, beta, quality, verbose);
    if (status != 0)
        std::cout << " err" << status << " in fmoffat" << std::endl;
}

void psf::create_psf(MArray<float, 2> image, MArray<float, 2> error, MArray<double, 1> x,
                     MArray<double, 1> y, MArray<double, 1> sky, MArray<double, 1> sky_x,
                     MArray<double, 1> sky_y, double beta_min, double beta_max, double fwhm_min,
                     double fwhm_max, bool fit, int verbose)
{
    MArray<double, 1> weight(x.shape());
    if (weight.elementCount() > 0)
        weight = 0.0;
    create_psf(image, error, x, y, sky, sky_x, sky_y, weight, beta_min, beta_max, fwhm_min,
               fwhm_max, fit, verbose);
}

void psf::create_psf(MArray<float, 2> image, MArray<float, 2> error, MArray<double, 1> x,
                     MArray<double, 1> y, double sky, double sky_x, double sky_y, double beta_min,
                     double beta_max, double fwhm_min, double fwhm_max, bool fit, int verbose)
{
    if (!psf_domain::finite("create_psf", "sky", sky) ||
        !psf_domain::finite("create_psf", "sky_x", sky_x) ||
        !psf_domain::finite("create_psf", "sky_y", sky_y) ||
        !planeInFloats("create_psf", "", sky, sky_x, sky_y, _analyt))
        return;
    MArray<double, 1> s(x.shape()), sx(x.shape()), sy(x.shape()), weight(x.shape());
    if (x.elementCount() > 0) {
        s = sky;
        sx = sky_x;
        sy = sky_y;
        weight = 0.0;
    }
    create_psf(image, error, x, y, s, sx, sy, weight, beta_min, beta_max, fwhm_min, fwhm_max, fit,
               verbose);
}
