// The random deviates of the gauntlet's noise, of their own from a generator
// whose output the C++ standard fixes, so that an image is the same with
// every library.
#ifndef BENCH_TORVEX_GAUNTLET_DEVIATES_H
#define BENCH_TORVEX_GAUNTLET_DEVIATES_H

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace gauntlet {

// Uniform, normal and Poisson deviates from one stream of bits.
struct Deviates {
    std::mt19937_64 bits;
    explicit Deviates(uint64_t seed) : bits(seed) {}
    double uniform() { return static_cast<double>(bits() >> 11) * 0x1.0p-53; } // [0, 1)
    double normal()
    {
        const double u = 1 - uniform(), v = uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    }
    // Poisson: multiplication of uniforms for a small mean, the transformed
    // rejection of Hormann (1993) for a large one.
    double poisson(double mu)
    {
        if (mu <= 0)
            return 0;
        if (mu < 10) {
            const double limit = std::exp(-mu);
            double p = 1;
            long k = -1;
            do {
                k++;
                p *= uniform();
            } while (p > limit);
            return static_cast<double>(k);
        }
        const double smu = std::sqrt(mu), b = 0.931 + 2.53 * smu, a = -0.059 + 0.02483 * b;
        const double inv_alpha = 1.1239 + 1.1328 / (b - 3.4), vr = 0.9277 - 3.6224 / (b - 2);
        for (;;) {
            const double u = uniform() - 0.5, v = uniform(), us = 0.5 - std::fabs(u);
            const double k = std::floor((2 * a / us + b) * u + mu + 0.43);
            if (us >= 0.07 && v <= vr)
                return k;
            if (k < 0 || (us < 0.013 && v > us))
                continue;
            if (std::log(v) + std::log(inv_alpha) - std::log(a / (us * us) + b) <=
                -mu + k * std::log(mu) - std::lgamma(k + 1))
                return k;
        }
    }
};

// FNV-1a: a seed from a name, the same on every machine.
inline uint64_t name_seed(const std::string &s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace gauntlet

#endif
