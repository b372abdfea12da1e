// How far a PSF that create_psf builds from Gaussian stars lies from the
// stars' true PSF, and how much of that its own errors account for
// (psftools/README.md):
//
//   create_psf_accuracy [--fwhm=F] [FIELDS]
//
// Per row, FIELDS seeded fields (default 5, seeds 1..FIELDS) of n stars
// (10, 30 or 100) of FWHM F pixels (default 2.8), 30 pixels apart at random sub-pixel
// positions, total fluxes log-uniform from 5000 to 50000, each the Gaussian
// integrated over its pixels, with noise of σ 5 and errors 5; with
// neighbours, each star has one more, of a tenth to once its flux
// (log-uniform), 6 to 8 pixels away in a random direction, which is not in
// the list. psf(6, 6, 5, I)
// (sub-grid 5, interpolation I = 2 or 3) builds the PSF from the stars at
// their true positions, sky 0, without the Moffat fit, and normalize_psf
// scales it. The PSF is binned at the shifts (0, 0) and (0.4, 0.4) pixels
// and compared with the true PSF binned the same way (the Gaussian's pixel
// integrals, normalised alike over the PSF's box): the rms of the
// difference over the pixels within 3 pixels of the centre and the largest
// difference there, both in per cent of the true peak pixel, and the rms of
// the difference over that of the binned PSF's own errors (about 1 where
// they account for it). Printed: the range of each over the fields.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "orv/MArray.h"
#include "psftools/psf.h"

using orv::MArray;

namespace {

double fwhm = 2.8; // of the stars, --fwhm
constexpr int kHalf = 6;       // _boxlen and _analyt
constexpr int kSubgrid = 5;    // sub-grid steps per pixel
constexpr double kNoise = 5;   // σ of every pixel
constexpr int kSpacing = 30;   // pixels between the listed stars
constexpr int kReach = 12;     // pixels of a star's light put into the image
constexpr double kRadius = 3;  // pixels compared, around the centre

double sigma()
{
    return fwhm / 2.3548200450309493;
}

// The unit Gaussian of the stars integrated over [a, b] along one axis.
double along(double a, double b)
{
    const double s = sigma() * std::sqrt(2.0);
    return 0.5 * (std::erf(b / s) - std::erf(a / s));
}

// Its integral over the pixel centred at (i, j), for a centre at (cx, cy).
double pixelIntegral(double i, double j, double cx, double cy)
{
    return along(i - cx - 0.5, i - cx + 0.5) * along(j - cy - 0.5, j - cy + 0.5);
}

struct Field {
    MArray<float, 2> image, error;
    MArray<double, 1> x, y, sky;
};

// n listed stars (and as many neighbours when asked) with seeded noise.
Field makeField(int n, bool neighbours, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> noise(0, kNoise);
    const auto flux = [&] { return 5000 * std::pow(10.0, unit(rng)); };
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int L = side * kSpacing + kSpacing;
    std::vector<double> light(static_cast<std::size_t>(L) * L, 0.0);
    const auto put = [&](double cx, double cy, double f) {
        const long F = std::lrint(cx), G = std::lrint(cy);
        for (long i = std::max(1L, F - kReach); i <= std::min<long>(L, F + kReach); ++i)
            for (long j = std::max(1L, G - kReach); j <= std::min<long>(L, G + kReach); ++j)
                light[(j - 1) * L + (i - 1)] += f * pixelIntegral(i, j, cx, cy);
    };
    Field f{MArray<float, 2>(L, L), MArray<float, 2>(L, L), MArray<double, 1>(n),
            MArray<double, 1>(n), MArray<double, 1>(n)};
    f.sky = 0.0;
    for (int s = 0; s < n; ++s) {
        const double cx = kSpacing * (1 + s % side) + unit(rng) - 0.5;
        const double cy = kSpacing * (1 + s / side) + unit(rng) - 0.5;
        f.x(s + 1) = cx;
        f.y(s + 1) = cy;
        const double star = flux();
        put(cx, cy, star);
        if (neighbours) {
            const double d = 6 + 2 * unit(rng), angle = 2 * 3.141592653589793 * unit(rng);
            put(cx + d * std::cos(angle), cy + d * std::sin(angle),
                star * std::pow(10.0, -unit(rng)));
        }
    }
    for (int i = 1; i <= L; ++i)
        for (int j = 1; j <= L; ++j) {
            f.image(i, j) = static_cast<float>(light[(j - 1) * L + (i - 1)] + noise(rng));
            f.error(i, j) = static_cast<float>(kNoise);
        }
    return f;
}

struct Misfit {
    double rms, largest, overErrors; // per cent of the peak, per cent, ratio
};

// The PSF binned at the shift (d, d) against the true one.
Misfit compare(psf &p, double d)
{
    p.binning(d, d);
    const MArray<double, 2> b = p.get_binned_psf(), e = p.get_ebinned_psf();
    double norm = 0;
    for (int i = -kHalf; i <= kHalf; ++i)
        for (int j = -kHalf; j <= kHalf; ++j)
            norm += pixelIntegral(i, j, d, d);
    double peak = 0, squares = 0, errors = 0, largest = 0;
    int count = 0;
    for (int i = -kHalf; i <= kHalf; ++i)
        for (int j = -kHalf; j <= kHalf; ++j) {
            const double truth = pixelIntegral(i, j, d, d) / norm;
            peak = std::max(peak, truth);
            if (std::hypot(i - d, j - d) > kRadius)
                continue;
            const double diff = b(i, j) - truth;
            squares += diff * diff;
            errors += e(i, j) * e(i, j);
            largest = std::max(largest, std::fabs(diff));
            ++count;
        }
    return {100 * std::sqrt(squares / count) / peak, 100 * largest / peak,
            std::sqrt(squares / errors)};
}

struct Spread {
    double lo = 1e300, hi = -1e300;
    void add(double v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    std::string text(const char *format) const
    {
        char a[32], b[32];
        std::snprintf(a, sizeof a, format, lo);
        std::snprintf(b, sizeof b, format, hi);
        return std::string(a) + "-" + b;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The option and the count are read whole: "5x" or "1e3" is no count
    // of fields, "--fwhm=2.5x" no FWHM.
    int fields = 5;
    bool counted = false, usage = false;
    for (int k = 1; k < argc && !usage; ++k) {
        const std::string_view arg = argv[k];
        const std::string_view option = "--fwhm=";
        if (arg.substr(0, option.size()) == option) {
            const std::string_view v = arg.substr(option.size());
            const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), fwhm);
            // Stars of 0.5 to 8 pixels fit the stamps of half-size 6 and the
            // spacing of 30.
            usage = error != std::errc() || end != v.data() + v.size() || !(fwhm >= 0.5) ||
                    !(fwhm <= 8);
        } else {
            const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), fields);
            usage = counted || error != std::errc() || end != arg.data() + arg.size() ||
                    fields < 1;
            counted = true;
        }
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: create_psf_accuracy [--fwhm=F, 0.5 to 8 pixels] [FIELDS, at least "
                     "1]\n");
        return 2;
    }
    std::printf("%-6s %-5s %-10s | %-12s %-12s %-10s | %-12s %-12s %-10s\n", "stars", "interp",
                "neighbours", "rms % (0)", "largest %", "/ errors", "rms % (0.4)", "largest %",
                "/ errors");
    for (const bool neighbours : {false, true})
        for (const int interpolation : {2, 3})
            for (const int n : {10, 30, 100}) {
                Spread rms[2], largest[2], ratio[2];
                for (int seed = 1; seed <= fields; ++seed) {
                    const Field f = makeField(n, neighbours, static_cast<unsigned>(seed));
                    psf p(kHalf, kHalf, kSubgrid, interpolation);
                    // The library's own lines are not the table.
                    std::ostringstream quiet;
                    std::streambuf *const out = std::cout.rdbuf(quiet.rdbuf());
                    p.create_psf(f.image, f.error, f.x, f.y, f.sky, f.sky, f.sky, 1.5, 6, 1, 6,
                                 false, 0);
                    p.normalize_psf();
                    for (int k = 0; k < 2; ++k) {
                        const Misfit m = compare(p, k == 0 ? 0.0 : 0.4);
                        rms[k].add(m.rms);
                        largest[k].add(m.largest);
                        ratio[k].add(m.overErrors);
                    }
                    std::cout.rdbuf(out);
                }
                std::printf("%-6d %-6d %-10s | %-12s %-12s %-10s | %-12s %-12s %-10s\n", n,
                            interpolation, neighbours ? "6-8 px" : "none",
                            rms[0].text("%.2f").c_str(), largest[0].text("%.2f").c_str(),
                            ratio[0].text("%.1f").c_str(), rms[1].text("%.2f").c_str(),
                            largest[1].text("%.2f").c_str(), ratio[1].text("%.1f").c_str());
                std::fflush(stdout);
            }
    return 0;
}
