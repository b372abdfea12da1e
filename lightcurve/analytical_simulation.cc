// Simulated observations of a star with a transiting planet: Gaussian noise
// about flux 1 with the analytic transit added.
#include "lightcurve/Lightcurve.h"
#include "lightcurve/filled.h"
#include "lightcurve/guards.h"
#include "lightcurve/random.h"

// Draws a noisy light curve at the times t with one error per point, then adds the transit both to
// the noisy flux and to a noiseless copy that starts at 1.
void Lightcurve::simulate_analytical(double period_, double t0_, double inclination_,
                                     double m_star_, double r_star_, double r_planet_,
                                     double gamma1_, double gamma2_, orv::MArray<double, 1> t,
                                     orv::MArray<double, 1> errors, bool small_planet, long &seed)
{
    const char *const call = "simulate_analytical";
    // Every argument is checked before startSimulation, so a refused call leaves the light curve
    // as it was.
    if (!levelsCover(call, t, errors) ||
        !transitModelUsable(call, period_, t0_, inclination_, m_star_, r_star_, r_planet_, gamma1_,
                            gamma2_) ||
        !simulatedPhasesKept(call, period_, t0_, t, false))
        return;
    startSimulation(t, errors);
    setTransitModel(period_, t0_, inclination_, m_star_, r_star_, r_planet_, gamma1_, gamma2_);
    nonoise = true;
    nonoise_flux.makeReference(orv::MArray<double, 1>(length, false));
    for (int k = 1; k <= length; ++k) {
        // Each flux is 1 plus a Gaussian deviate from rangau scaled by that point's error; the
        // noiseless flux stays at exactly 1 until the transit is added.
        flux(k) = rangau(seed) * error(k) + 1;
        nonoise_flux(k) = 1;
    }
    // true makes addTransit add each dip to nonoise_flux as well.
    addTransit(small_planet, true);
    calc_weights();
    renorm();
    // The fold shows the flux about its weighted mean.
    foldAtTransit();
    setTransitShape();
    upscale();
    countTransits();
    noise = meanCountedError(countedPoints());
}

void Lightcurve::simulate_analytical(double period_, double t0_, double inclination_,
                                     double m_star_, double r_star_, double r_planet_,
                                     double gamma1_, double gamma2_, orv::MArray<double, 1> t,
                                     double error_, bool small_planet, long &seed)
{
    // A single error level is checked, then spread to every time by filled and passed to the
    // per-point overload.
    if (!noiseLevelArgument("simulate_analytical", "error", error_))
        return;
    simulate_analytical(period_, t0_, inclination_, m_star_, r_star_, r_planet_, gamma1_, gamma2_,
                        t, filled(t.length(1), error_), small_planet, seed);
}
