// The noise of the fit gauntlet's images: its Poisson and normal deviates
// against the moments and the probabilities of their distributions.
#include "bench/torvex_gauntlet/deviates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(GauntletDeviates, PoissonHasTheMeanVarianceAndProbabilitiesOfItsMean)
{
    // Means below 10 take the product of uniforms, the others the
    // transformed rejection; 10 and 9.99 meet at the switch.
    const int n = 200000;
    for (double mu : {0.3, 4.0, 9.99, 10.0, 40.0, 400.0, 40000.0}) {
        SCOPED_TRACE(mu);
        gauntlet::Deviates d(static_cast<uint64_t>(mu * 1000) + 1);
        std::vector<double> k(n);
        double mean = 0;
        for (double &x : k) {
            x = d.poisson(mu);
            ASSERT_EQ(x, std::floor(x));
            ASSERT_GE(x, 0);
            mean += x / n;
        }
        double var = 0;
        for (double x : k)
            var += (x - mean) * (x - mean) / (n - 1);
        EXPECT_NEAR(mean, mu, 5 * std::sqrt(mu / n));
        EXPECT_NEAR(var / mu, 1, 5 * std::sqrt((2 + 1 / mu) / n));
        // Pearson's chi^2 of the counts within three standard deviations.
        const long lo = std::max(0L, static_cast<long>(mu - 3 * std::sqrt(mu)));
        const long hi = static_cast<long>(mu + 3 * std::sqrt(mu)) + 1;
        std::vector<double> count(hi - lo + 1, 0);
        for (double x : k)
            if (x >= lo && x <= hi)
                count[static_cast<size_t>(x - lo)]++;
        double chi2 = 0;
        int bins = 0;
        for (long j = lo; j <= hi; j++) {
            const double expected = n * std::exp(-mu + j * std::log(mu) - std::lgamma(j + 1.0));
            if (expected < 20)
                continue;
            const double c = count[static_cast<size_t>(j - lo)];
            chi2 += (c - expected) * (c - expected) / expected;
            bins++;
        }
        if (bins > 1) {
            EXPECT_LT(chi2, bins + 5 * std::sqrt(2.0 * bins)) << bins << " bins";
        }
    }
}

TEST(GauntletDeviates, NormalHasMeanZeroAndUnitVariance)
{
    gauntlet::Deviates d(7);
    const int n = 200000;
    double s = 0, s2 = 0, beyond2 = 0;
    for (int i = 0; i < n; i++) {
        const double x = d.normal();
        s += x, s2 += x * x, beyond2 += std::fabs(x) > 2;
    }
    EXPECT_NEAR(s / n, 0, 5 / std::sqrt(n));
    EXPECT_NEAR(s2 / n, 1, 5 * std::sqrt(2.0 / n));
    EXPECT_NEAR(beyond2 / n, std::erfc(2 / std::sqrt(2.0)), 5 * std::sqrt(0.0455 / n));
}

} // namespace
