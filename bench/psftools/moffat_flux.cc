// How far the fluxes measured with a PSF normalised over its own box fall
// short of the stars' total fluxes, and the share of the profile inside the
// box that corrects them (psftools/README.md):
//
//   moffat_flux [STARS]
//
// For two PSFs, the Gaussian of find_stars (FWHM 2.5, _analyt 4, _boxlen 6,
// 5 shifts) and the Moffat settings of the README (FWHM 3, β 2.5, 3 shifts,
// _analyt 5, _boxlen 7, fit radius 4), STARS stars (default 300) of total
// fluxes from 300 to 30000 (log-uniform) at random sub-pixel positions, each
// in an image of its own: the profile, normalised to 1 over the whole plane,
// integrated over every pixel within 40 pixels of the star, with seeded
// noise of σ 5 and errors 5. psf::measure_flux measures each at its true
// position. Printed per PSF: the share c of the profile inside the PSF's
// box of ±(_analyt + ½) pixels, computed as the README says, and the median
// of measured over total flux, as measured and divided by c.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <vector>

#include "orv/MArray.h"
#include "psftools/psf.h"

using orv::MArray;
using orv::Range;

namespace {

constexpr double kPi = 3.141592653589793;

// The integral of f over the pixel centred at (i, j), 6 × 6 Gauss–Legendre
// points.
double pixelIntegral(const std::function<double(double, double)> &f, double i, double j)
{
    static const double node[3] = {0.2386191860831909, 0.6612093864662645, 0.9324695142031521};
    static const double weight[3] = {0.4679139345726910, 0.3607615730481386, 0.1713244923791704};
    double s = 0;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            const double u = (a < 3 ? -1 : 1) * node[a % 3], v = (b < 3 ? -1 : 1) * node[b % 3];
            s += weight[a % 3] * weight[b % 3] * f(i + 0.5 * u, j + 0.5 * v);
        }
    return s / 4;
}

struct Profile {
    const char *name;
    double fwhm, beta; // beta 0: a Gaussian
    int analyt, boxlen, shifts;
    double radius;
    // The profile normalised to 1 over the plane, at distance² r2.
    double operator()(double r2) const
    {
        if (beta == 0) {
            const double s = fwhm / 2.3548200450309493;
            return std::exp(-r2 / (2 * s * s)) / (2 * kPi * s * s);
        }
        const double alpha = fwhm / (2 * std::sqrt(std::pow(2.0, 1 / beta) - 1));
        return (beta - 1) / (kPi * alpha * alpha) * std::pow(1 + r2 / (alpha * alpha), -beta);
    }
};

// The synthetic PSF of the profile, normalised over its box as the README's
// recipe has it.
void make(psf &p, const Profile &pr)
{
    if (pr.beta == 0)
        p.generate_gauss(pr.fwhm, pr.fwhm, 0, 0);
    else
        p.generate_moffat(pr.fwhm, pr.fwhm, 0, pr.beta, 0);
}

// The share of the profile's flux inside the box of a psf of half-size
// analyt on a sub-grid of g: the same profile on a box of ±40.5 pixels,
// summed over the inner samples and over all.
double share(const Profile &pr, int analyt, int g)
{
    psf wide(0, 40, g, 0);
    make(wide, pr);
    const MArray<double, 2> w = wide.get_psf();
    const int s = analyt * g + g / 2;
    const MArray<double, 2> inner = w(Range(-s, s), Range(-s, s));
    return orv::sum(inner) / orv::sum(w);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int stars = argc > 1 ? std::atoi(argv[1]) : 300;
    if (stars < 1) {
        std::cerr << "usage: moffat_flux [STARS]" << std::endl;
        return 1;
    }
    const int g = 15, side = 101, centre = 51, reach = 40;
    const Profile profiles[] = {{"Gaussian FWHM 2.5", 2.5, 0, 4, 6, 5, 3},
                                {"Moffat FWHM 3, beta 2.5", 3, 2.5, 5, 7, 3, 4}};
    std::printf("%-24s %8s %8s %10s %10s\n", "PSF", "stars", "share c", "measured", "/ c");
    for (const Profile &pr : profiles) {
        std::cout.setstate(std::ios::failbit); // the norms the generators print
        psf p(pr.boxlen, pr.analyt, g, 0);
        make(p, pr);
        MArray<double, 2> e = p.get_epsf();
        e = 1e-3;
        p.normalize_psf();
        p.calc_base(pr.shifts, 0);
        const double c = share(pr, pr.analyt, g);
        std::cout.clear();
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> offset(-0.5, 0.5),
            logFlux(std::log(300.0), std::log(30000.0));
        std::normal_distribution<double> noise(0, 5);
        std::vector<double> ratio, corrected;
        for (int k = 0; k < stars; ++k) {
            const double x = centre + offset(rng), y = centre + offset(rng);
            const double flux = std::exp(logFlux(rng));
            MArray<float, 2> image(side, side), error(side, side);
            error = 5.0f;
            for (int i = 1; i <= side; ++i)
                for (int j = 1; j <= side; ++j) {
                    double v = 0;
                    if (std::abs(i - centre) <= reach && std::abs(j - centre) <= reach)
                        v = flux * pixelIntegral(
                                       [&](double u, double w) {
                                           return pr((u - x) * (u - x) + (w - y) * (w - y));
                                       },
                                       i, j);
                    image(i, j) = static_cast<float>(v + noise(rng));
                }
            double measured, measured_error, nchi;
            p.measure_flux(image, error, x, y, pr.radius, measured, measured_error, nchi, k, 0);
            ratio.push_back(measured / flux);
            corrected.push_back(measured / c / flux);
        }
        std::printf("%-24s %8d %8.4f %10.4f %10.4f\n", pr.name, stars, c, median(ratio),
                    median(corrected));
    }
    return 0;
}
