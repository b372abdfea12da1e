// The FWHM and β that psf::fmoffat reads from stars whose light is
// integrated over their pixels, against the stars' own (psftools/README.md):
//
//   moffat_stamp_width [STARS]
//
// Per FWHM (2, 2.5, 3, 4 and 5 pixels, β 2.5, round), STARS stars (default
// 100, seed 7) at random sub-pixel offsets from the middle pixel of a
// 21 × 21 stamp, total fluxes log-uniform from 3000 to 30000, each the
// profile integrated over every pixel (6 × 6 Gauss–Legendre points on each
// quarter of a pixel), with seeded noise of σ 5 and errors 5. fmoffat fits
// them from the middle pixel, background fitted, slopes 0, β within 1..10
// and the FWHM within 0.5..20. Printed per FWHM: the stars fitted (status
// 0), the median of the fitted FWHM (the mean of the two axes) and its
// 10th to 90th percentile, the median over the true FWHM, and the same for
// β.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "orv/MArray.h"
#include "psftools/psf.h"

using orv::MArray;
using orv::Range;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kHalf = 10;     // the stamp's half-size
constexpr double kNoise = 5;  // σ of every pixel
constexpr double kBeta = 2.5; // the stars' power law

// The scale α of a Moffat profile of this FWHM and β.
double alpha(double fwhm, double beta)
{
    return fwhm / (2 * std::sqrt(std::pow(2.0, 1 / beta) - 1));
}

// The profile of total flux 1 centred at 0, integrated over the pixel
// centred at (i, j) minus the star's offset (dx, dy).
double pixelIntegral(double fwhm, double i, double j, double dx, double dy)
{
    static const double node[3] = {0.2386191860831909, 0.6612093864662645, 0.9324695142031521};
    static const double weight[3] = {0.4679139345726910, 0.3607615730481386, 0.1713244923791704};
    const double a = alpha(fwhm, kBeta), a2 = a * a;
    const double norm = (kBeta - 1) / (kPi * a2);
    double s = 0;
    for (int qx = 0; qx < 2; ++qx)
        for (int qy = 0; qy < 2; ++qy) {
            // The quarter's centre, and its half-width of a quarter pixel.
            const double cx = i - dx - 0.25 + 0.5 * qx, cy = j - dy - 0.25 + 0.5 * qy;
            for (int p = 0; p < 6; ++p)
                for (int q = 0; q < 6; ++q) {
                    const double u = cx + 0.25 * (p < 3 ? -1 : 1) * node[p % 3];
                    const double v = cy + 0.25 * (q < 3 ? -1 : 1) * node[q % 3];
                    s += weight[p % 3] * weight[q % 3] *
                         std::pow(1 + (u * u + v * v) / a2, -kBeta);
                }
        }
    // Each quarter's weights sum to 4 over a square of side ½.
    return norm * s / 16;
}

struct Spread {
    std::vector<double> v;
    double at(double fraction)
    {
        std::sort(v.begin(), v.end());
        const double k = fraction * static_cast<double>(v.size() - 1);
        const std::size_t lo = static_cast<std::size_t>(std::floor(k));
        const std::size_t hi = std::min(v.size() - 1, lo + 1);
        return v[lo] + (k - static_cast<double>(lo)) * (v[hi] - v[lo]);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The count is read whole: "5x" is no count of stars.
    int stars = 100;
    const std::string_view arg = argc > 1 ? argv[1] : "100";
    const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), stars);
    if (argc > 2 || error != std::errc() || end != arg.data() + arg.size() || stars < 1) {
        std::fprintf(stderr, "usage: moffat_stamp_width [STARS, at least 1]\n");
        return 2;
    }
    std::printf("%-6s %-7s | %-7s %-13s %-9s | %-6s %-11s %-7s\n", "FWHM", "fitted", "FWHM",
                "10-90 %", "/ true", "beta", "10-90 %", "/ true");
    for (const double fwhm : {2.0, 2.5, 3.0, 4.0, 5.0}) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> offset(-0.5, 0.5),
            logFlux(std::log(3000.0), std::log(30000.0));
        std::normal_distribution<double> noise(0, kNoise);
        Spread widths, betas;
        for (int k = 0; k < stars; ++k) {
            const double dx = offset(rng), dy = offset(rng), flux = std::exp(logFlux(rng));
            MArray<double, 2> stamp{Range(-kHalf, kHalf), Range(-kHalf, kHalf)},
                error{Range(-kHalf, kHalf), Range(-kHalf, kHalf)};
            error = kNoise;
            for (int i = -kHalf; i <= kHalf; ++i)
                for (int j = -kHalf; j <= kHalf; ++j)
                    stamp(i, j) = flux * pixelIntegral(fwhm, i, j, dx, dy) + noise(rng);
            double background = 12345, slope_x = 0, slope_y = 0, x = 0, y = 0, amplitude, p, q,
                   angle, beta, rms;
            if (psf::fmoffat(stamp, error, background, slope_x, slope_y, 1, 10, 0.5, 20, x, y,
                             amplitude, p, q, angle, beta, rms, 0) != 0)
                continue;
            const double k2 = 2 * std::sqrt(std::pow(2.0, 1 / beta) - 1);
            widths.v.push_back((k2 / p + k2 / q) / 2);
            betas.v.push_back(beta);
        }
        if (widths.v.empty()) {
            std::printf("%-6.1f %-7d | no star fitted\n", fwhm, 0);
            continue;
        }
        char wr[32], br[32];
        std::snprintf(wr, sizeof wr, "%.3f-%.3f", widths.at(0.1), widths.at(0.9));
        std::snprintf(br, sizeof br, "%.2f-%.2f", betas.at(0.1), betas.at(0.9));
        const double w = widths.at(0.5), b = betas.at(0.5);
        std::printf("%-6.1f %-7zu | %-7.3f %-13s %-9.4f | %-6.2f %-11s %-7.3f\n", fwhm,
                    widths.v.size(), w, wr, w / fwhm, b, br, b / kBeta);
    }
    return 0;
}
