#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "draws.h"
#include "lightcurve/Lightcurve.h"
#include "lightcurve/random.h"
#include "printed.h"

using namespace test_common;

namespace {

orv::MArray<double, 1> constant(int n, double value)
{
    return arrayOf(std::vector<double>(n, value));
}

// The first n standard normal deviates of the sequence the seed starts.
std::vector<double> gaussians(long seed, int n)
{
    return firstDeviates(rangau, seed, n);
}

} // namespace

TEST(Simulation, BoxTransitsWithoutNoise)
{
    // Period 1, epoch 0.3, width 0.1: in transit within 0.05 of phase 0.3.
    // Times before 0 lie on the same phases as those after it.
    const orv::MArray<double, 1> t =
        doubles({-1.6, -0.9, -0.7, 0.26, 0.3, 0.34, 0.36, 0.5, 1.29, 2.3, 2.34, 2.4});
    const std::vector<double> expected = {1, 1, 0.98, 0.98, 0.98, 0.98, 1, 1, 0.98, 0.98, 0.98, 1};
    Lightcurve lc;
    long seed = -5;
    lc.simulate(1, 0.3, 0.1, 0.02, t, constant(12, 0), seed);
    EXPECT_EQ(12, lc.getLength());
    const std::vector<double> flux = valuesOf(lc.getFlux());
    ASSERT_EQ(expected.size(), flux.size());
    for (std::size_t i = 0; i < flux.size(); ++i)
        EXPECT_DOUBLE_EQ(expected[i], flux[i]) << "time " << t(int(i) + 1);
    EXPECT_EQ(7, lc.getNumber_transit_points());
    // Transits at -0.7, 0.3, 1.3 and 2.3.
    EXPECT_EQ(4, lc.getNumber_transits());
    EXPECT_EQ(valuesOf(t), valuesOf(lc.getJD()));
    EXPECT_DOUBLE_EQ(1, lc.getPeriod());
    EXPECT_DOUBLE_EQ(0.3, lc.getT0());
    EXPECT_DOUBLE_EQ(0.1, lc.getTau());
    EXPECT_EQ(std::vector<std::string>(12, "no file information"), valuesOf(lc.getFilename()));
    EXPECT_EQ(std::vector<double>(12, 0), valuesOf(lc.getNchi()));
    EXPECT_EQ(std::vector<double>(12, 0), valuesOf(lc.getBoxval()));
}

TEST(Simulation, TransitEdges)
{
    // Phase distances 0.05 and 0.95 are in transit for width 0.1, 0.06 is not.
    Lightcurve lc;
    long seed = -5;
    lc.simulate(1, 0, 0.1, 0.5, doubles({0.05, 0.06, 0.95}), constant(3, 0), seed);
    EXPECT_EQ((std::vector<double>{0.5, 1, 0.5}), valuesOf(lc.getFlux()));
    EXPECT_EQ(2, lc.getNumber_transit_points());
}

TEST(Simulation, NoiseComesFromTheSeed)
{
    const orv::MArray<double, 1> t = doubles({0.1, 0.2, 0.3, 0.4, 0.5});
    const orv::MArray<double, 1> sigma = doubles({0.01, 0.02, 0.03, 0.04, 0.05});
    const std::vector<double> g = gaussians(-42, 5);

    Lightcurve lc;
    long seed = -42;
    lc.simulate(10, 3, 0.01, 0.1, t, sigma, seed);
    for (int i = 1; i <= 5; ++i)
        EXPECT_DOUBLE_EQ(1 + g[i - 1] * sigma(i), lc.getFlux()(i));
    EXPECT_EQ(valuesOf(sigma), valuesOf(lc.getError()));

    Lightcurve noise;
    seed = -42;
    noise.simulate_noise(t, sigma, seed);
    EXPECT_EQ(valuesOf(lc.getFlux()), valuesOf(noise.getFlux()));
    seed = -42;
    noise.simulate_noise(t, 0.03, seed);
    for (int i = 1; i <= 5; ++i)
        EXPECT_DOUBLE_EQ(1 + g[i - 1] * 0.03, noise.getFlux()(i));

    // The per-cent form: a level of 2 per cent is an error of 0.02.
    seed = -42;
    lc.simulate(10, 3, 0.01, 0.1, t, 2.0, seed);
    EXPECT_EQ(std::vector<double>(5, 0.02), valuesOf(lc.getError()));
    for (int i = 1; i <= 5; ++i)
        EXPECT_DOUBLE_EQ(1 + g[i - 1] * 0.02, lc.getFlux()(i));
}

TEST(Simulation, NoiseHasTheGivenLevel)
{
    const int n = 20000;
    orv::MArray<double, 1> t(n);
    for (int i = 1; i <= n; ++i)
        t(i) = i;
    Lightcurve lc;
    long seed = -7;
    lc.simulate_noise(t, 0.01, seed);
    double sum = 0, squares = 0;
    for (int i = 1; i <= n; ++i) {
        sum += lc.getFlux()(i) - 1;
        squares += (lc.getFlux()(i) - 1) * (lc.getFlux()(i) - 1);
    }
    // Standard errors: 0.01/sqrt(n) for the mean, 0.01/sqrt(2n) for the
    // standard deviation; five of them.
    EXPECT_NEAR(0, sum / n, 5 * 0.01 / std::sqrt(n));
    EXPECT_NEAR(0.01, std::sqrt(squares / n), 5 * 0.01 / std::sqrt(2.0 * n));
}

TEST(Simulation, RandomTimesAreSortedAndReproducible)
{
    // 3 periods of 2 days, 500 points at 1 per cent.
    Lightcurve a, b;
    long seed = -11;
    a.simulate(2, 1, 0.05, 0.01, 1.0, 3, 500, seed);
    seed = -11;
    b.simulate(2, 1, 0.05, 0.01, 1.0, 3, 500, seed);
    const std::vector<double> t = valuesOf(a.getJD());
    ASSERT_EQ(500u, t.size());
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    EXPECT_GE(t.front(), 0);
    EXPECT_LT(t.back(), 6);
    EXPECT_EQ(t, valuesOf(b.getJD()));
    EXPECT_EQ(valuesOf(a.getFlux()), valuesOf(b.getFlux()));
    // In time order every transit is counted once: epochs 1, 3 and 5.
    EXPECT_EQ(3, a.getNumber_transits());

    // The same times drawn directly.
    long s = -11;
    std::vector<double> drawn;
    for (int i = 0; i < 500; ++i)
        drawn.push_back(ran3(s) * 3 * 2);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, t);

    // Times beyond the range of doubles are not drawn at all.
    seed = -11;
    EXPECT_EQ("error: simulate: period = 1e+308 and periods = 3 span more time than a double "
              "holds!\n",
              printed([&] { b.simulate(1e308, 1, 0.05, 0.01, 1.0, 3, 500, seed); }));
    EXPECT_EQ(-11, seed);
    EXPECT_EQ(t, valuesOf(b.getJD()));
}

TEST(Simulation, ReplacingDataForgetsWhatWasDerived)
{
    // A light curve that has been weighted, folded and searched, so that
    // everything a simulation must forget is there to forget.
    std::vector<double> t, f;
    for (int i = 0; i < 120; ++i) {
        t.push_back(0.1 * i);
        f.push_back(std::fmod(0.1 * i, 2.0) < 0.2 ? 0.99 : 1.0);
    }
    Lightcurve lc(arrayOf(t), arrayOf(f), constant(120, 0.001));
    lc.calc_weights();
    lc.fold(2.0);
    lc.boxfitting(50, 1.5, 3, 0.05, 0.2, 0);
    ASSERT_TRUE(lc.isFolded());
    ASSERT_TRUE(lc.isBoxfitted());
    ASSERT_GT(lc.getPeriod_box(1), 0);
    long seed = -3;
    lc.simulate(1, 0.5, 0.2, 0.1, doubles({0.1, 0.5, 0.9, 1.5}), constant(4, 0.01), seed);
    EXPECT_FALSE(lc.isWeighted());
    EXPECT_FALSE(lc.isFolded());
    EXPECT_FALSE(lc.isBoxfitted());
    EXPECT_EQ(0, lc.getPoints_per_transit().length(1));
    EXPECT_EQ(std::vector<double>(4, 0), valuesOf(lc.getBoxval()));
    EXPECT_EQ(0, lc.getPeriod_box().length(1));
    EXPECT_EQ(0, lc.getPhased_Flux().length(1));

    // A flat simulation has no transits to count.
    lc.simulate_noise(doubles({0.1, 0.2}), 0.01, seed);
    EXPECT_EQ(-1, lc.getNumber_transit_points());
    EXPECT_EQ(0, lc.getNumber_transits());
}

TEST(Simulation, ShortNoiseArraysAreRefused)
{
    const char *const message = "error: fewer noise levels than times!\n";
    Lightcurve lc(doubles({1, 2}), doubles({5, 6}), doubles({0.1, 0.1}));
    long seed = -3;
    EXPECT_EQ(message, printed([&] {
                  lc.simulate(1, 0, 0.1, 0.1, doubles({1, 2, 3}), doubles({0.1, 0.1}), seed);
              }));
    EXPECT_EQ(message, printed([&] {
                  lc.simulate_noise(doubles({1, 2, 3}), doubles({0.1}), seed);
              }));
    EXPECT_EQ(2, lc.getLength());
    EXPECT_EQ((std::vector<double>{5, 6}), valuesOf(lc.getFlux()));
    // Longer arrays give a level to each time.
    lc.simulate_noise(doubles({1, 2}), doubles({0.1, 0.2, 0.3}), seed);
    EXPECT_EQ((std::vector<double>{0.1, 0.2}), valuesOf(lc.getError()));
}

TEST(Simulation, APeriodWhosePhasesKeepNoPrecisionIsRefused)
{
    // 500 times 0.05 apart at a period of 1e-20: every cycle count lies
    // beyond what a double keeps a phase of, which put every point in
    // transit without a word.
    std::vector<double> times;
    for (int k = 0; k < 500; ++k)
        times.push_back(0.05 * k);
    Lightcurve lc(doubles({1, 2}), doubles({5, 6}), doubles({0.1, 0.1}));
    long seed = -3;
    const std::string beyond = " cycles, more than the 4e+09 within which a phase keeps 1e-6 of a "
                               "period!\n";
    EXPECT_EQ("error: simulate: period = 1e-20 and t0 = 1 count 1e+20" + beyond,
              printed([&] { lc.simulate(1e-20, 1, 0.05, 0.01, arrayOf(times), 0.2, seed); }));
    EXPECT_EQ("error: simulate: period = 1e-20 at the time 24.950000000000003 count 2.495e+21" +
                  beyond,
              printed([&] { lc.simulate(1e-20, 0, 0.05, 0.01, arrayOf(times), 0.2, seed); }));
    // Each phase counts from 0, the epoch's too.
    EXPECT_EQ("error: simulate: period = 2 and t0 = 1e+10 count 5e+09" + beyond,
              printed([&] { lc.simulate(2, 1e10, 0.05, 0.01, arrayOf(times), 0.2, seed); }));
    EXPECT_EQ("error: simulate: period = 1e-300 and t0 = 1e+09 count inf" + beyond,
              printed([&] { lc.simulate(1e-300, 1e9, 0.1, 0.1, 0, 1, 5, seed); }));
    EXPECT_EQ(-3, seed);
    EXPECT_EQ((std::vector<double>{5, 6}), valuesOf(lc.getFlux()));
    // A time that is not finite is no time to count cycles of.
    EXPECT_EQ(
        "", printed([&] {
            lc.simulate(1e-300, 0, 0.1, 0.1, doubles({INFINITY, 1e-295}), constant(2, 0), seed);
        }));

    // Julian dates at a period of 0.0123 day, 2e8 cycles from 0: the points
    // in transit are those that a phase in long double puts there.
    for (double &t : times)
        t += 2.5e6;
    const double P = 0.0123, T = 2.5e6 + 0.004, q = 0.1;
    const auto phase = [P](long double t) {
        const long double x = t / P;
        return x - std::floor(x);
    };
    int inside = 0;
    for (double t : times) {
        const long double d = std::fabs(phase(t) - phase(T));
        inside += d <= q / 2 || d >= 1 - q / 2;
    }
    EXPECT_EQ("", printed([&] { lc.simulate(P, T, q, 0.01, arrayOf(times), 0.2, seed); }));
    EXPECT_EQ(inside, lc.getNumber_transit_points());
    EXPECT_NEAR(500 * q, inside, 20);
}

TEST(Simulation, AtJulianDatesCyclesCountFromTimeZero)
{
    // The box-shaped simulation and the red noise count each time's cycles
    // from 0, not from the epoch: at Julian dates a period of 50 s counts
    // 4.2e9 of them however short the span, one of 56 s 3.8e9; counted
    // from an epoch near the dates, 50 s serve.
    const double second = 1.0 / 86400, pi = 3.14159265358979;
    std::vector<double> dated, near;
    for (int k = 0; k < 100; ++k) {
        near.push_back(0.001 * k);
        dated.push_back(2459000 + 0.001 * k);
    }
    for (const auto &times : {dated, near}) {
        const bool julian = times[0] > 0;
        SCOPED_TRACE(julian);
        for (double period : {50 * second, 56 * second}) {
            const bool refused = julian && period < 53 * second;
            Lightcurve lc;
            long seed = -3;
            const std::string said = printed(
                [&] { lc.simulate(period, times[0], 0.1, 0.01, arrayOf(times), 0.2, seed); });
            EXPECT_EQ(refused, said.find("error: simulate: period = ") == 0) << said;
            EXPECT_EQ(refused ? 0 : 100, lc.getLength());
            Lightcurve flat(arrayOf(times), constant(100, 1), constant(100, 0.01));
            const std::string added = printed([&] {
                flat.add_rednoise(doubles({0.001}), doubles({2 * pi / period}), doubles({1}), seed);
            });
            EXPECT_EQ(refused, added.find("error: add_rednoise: omega[1] = ") == 0) << added;
            EXPECT_EQ(refused, flat.getFlux()(1) == 1);
        }
    }
}

TEST(Simulation, AnEmptyArrayOfTimesIsRefused)
{
    // It emptied the light curve without a word.
    Lightcurve lc(doubles({1, 2}), doubles({5, 6}), doubles({0.1, 0.1}));
    long seed = -3;
    const orv::MArray<double, 1> none(0);
    for (const auto &[call, run] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"simulate", [&] { lc.simulate(2, 1, 0.1, 0.01, none, none, seed); }},
             {"simulate", [&] { lc.simulate(2, 1, 0.1, 0.01, none, 0.2, seed); }},
             {"simulate_noise", [&] { lc.simulate_noise(none, none, seed); }},
             {"simulate_noise", [&] { lc.simulate_noise(none, 0.01, seed); }},
             {"simulate_analytical",
              [&] {
                  lc.simulate_analytical(2.3, 1, 89, 1, 1, 1, 0.3, 0.2, none, none, false, seed);
              }},
             {"simulate_analytical", [&] {
                  lc.simulate_analytical(2.3, 1, 89, 1, 1, 1, 0.3, 0.2, none, 0.01, true, seed);
              }}}) {
        EXPECT_EQ("error: " + call + ": length of t = 0 must be 1 or more!\n", printed(run));
        EXPECT_EQ((std::vector<double>{5, 6}), valuesOf(lc.getFlux()));
        EXPECT_EQ(-3, seed);
    }
}

TEST(Simulation, WhiteNoiseAddsInQuadrature)
{
    Lightcurve lc(doubles({1, 2, 3}), doubles({1, 2, 3}), doubles({0.3, 0, 4}));
    long seed = -9;
    const std::vector<double> g = gaussians(-9, 3);
    lc.add_whitenoise(0.4, seed);
    EXPECT_DOUBLE_EQ(0.5, lc.getError()(1));
    EXPECT_DOUBLE_EQ(0.4, lc.getError()(2));
    EXPECT_DOUBLE_EQ(std::sqrt(16.16), lc.getError()(3));
    for (int i = 1; i <= 3; ++i)
        EXPECT_DOUBLE_EQ(i + g[i - 1] * 0.4, lc.getFlux()(i));
}

TEST(Simulation, RedNoiseWithGivenPhases)
{
    const orv::MArray<double, 1> t = doubles({0, 0.1, 0.5, 0.6, 3, 3.2});
    Lightcurve lc(t, constant(6, 1), constant(6, 0.01));
    long seed = -9;
    lc.add_rednoise(doubles({0.01, 0.002}), doubles({2, 30}), doubles({0.5, -1}), seed);
    for (int i = 1; i <= 6; ++i)
        EXPECT_DOUBLE_EQ(1 + 0.01 * std::sin(2 * t(i) + 0.5) + 0.002 * std::sin(30 * t(i) - 1),
                         lc.getFlux()(i));
}

TEST(Simulation, RedNoisePhasesAreDrawnPerSegment)
{
    // Segments begin at 0 (the first point), 0.5 (after a gap of 0.4),
    // 1.5 (the segment from 0.5 lasted a day) and 2.7 (after a gap of 1.1).
    const orv::MArray<double, 1> t = doubles({0, 0.1, 0.5, 0.7, 0.9, 1.1, 1.3, 1.5, 1.6, 2.7});
    const int segment[] = {0, 0, 1, 1, 1, 1, 1, 2, 2, 3};
    Lightcurve lc(t, constant(10, 0), constant(10, 0.01));
    long seed = -21;
    lc.add_rednoise(doubles({1}), doubles({5}), doubles({0}), seed);
    long s = -21;
    std::vector<double> psi;
    for (int k = 0; k < 4; ++k)
        psi.push_back(ran3(s) * 6.28318530717958);
    for (int i = 1; i <= 10; ++i)
        EXPECT_DOUBLE_EQ(std::sin(5 * t(i) + psi[segment[i - 1]]), lc.getFlux()(i));
}

TEST(Simulation, RedNoiseRefusals)
{
    Lightcurve lc(doubles({1, 2}), doubles({1, 1}), doubles({0.1, 0.1}));
    long seed = -9;
    EXPECT_EQ("error: fewer frequencies or phases than amplitudes!\n", printed([&] {
                  lc.add_rednoise(doubles({1, 1}), doubles({1, 1}), doubles({1}), seed);
              }));
    EXPECT_EQ((std::vector<double>{1, 1}), valuesOf(lc.getFlux()));
    // Finite, but omega t beyond the range of doubles at Julian dates (its
    // sine would make every flux NaN), or beyond the 4e9 cycles within which
    // its phase keeps 1e-6 of a cycle.
    Lightcurve dated(doubles({2450000.5, 2450001}), doubles({1, 1}), doubles({0.1, 0.1}));
    const std::string beyond = " cycles, more than the 4e+09 within which a phase keeps 1e-6 of a "
                               "period!\n";
    EXPECT_EQ("error: add_rednoise: omega[2] = 1e+303 and phase[2] = 0 at the time 2450001 count "
              "inf" +
                  beyond,
              printed([&] {
                  dated.add_rednoise(doubles({1, 1}), doubles({1, 1e303}), doubles({1, 0}), seed);
              }));
    EXPECT_EQ("error: add_rednoise: omega[2] = 20000 and phase[2] = 3 at the time 2450001 count "
              "7798595395.601742" +
                  beyond,
              printed([&] {
                  dated.add_rednoise(doubles({1, 1}), doubles({1, 2e4}), doubles({1, 3}), seed);
              }));
    EXPECT_EQ((std::vector<double>{1, 1}), valuesOf(dated.getFlux()));
    EXPECT_EQ(-9, seed);
    // 3.9e9 cycles keep their phases.
    EXPECT_EQ("", printed([&] {
                  dated.add_rednoise(doubles({1, 1}), doubles({1, 1e4}), doubles({1, 3}), seed);
              }));
    // Nothing to add to: no time is read.
    Lightcurve empty;
    EXPECT_EQ("",
              printed([&] { empty.add_rednoise(doubles({1}), doubles({1}), doubles({0}), seed); }));
}
