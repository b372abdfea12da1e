// The light curve folded at a peak of the box search, with the box model of
// the peak, written as a text table or a FITS binary table.
#include <iomanip>
#include <iostream>
#include <string>

#include "lightcurve/Lightcurve.h"
#include "lightcurve/Stopwatch.h"
#include "lightcurve/guards.h"
#include "lightcurve/phase.h"
#include "lightcurve/tables.h"

// Checks that peak c can be read, that bins is 0 or more and passes phaseBinsFit, and that slot c
// holds a peak; magnitudes without the model column only warn and still pass.
bool Lightcurve::boxedReady(const char *call, int c, bool mags, bool with_boxval, int bins) const
{
    if (!peakReady(call, boxfitted, c, period_box.length(1)))
        return false;
    if (!leastArgument(call, "bins", bins, 0) || !phaseBinsFit(call, "bins", bins))
        return false;
    // An empty slot has no period to fold at.
    if (period_box(c) == 0) {
        std::cout << "error: no peak in slot " << c << "!" << std::endl;
        return false;
    }
    if (mags && !with_boxval)
        std::cout << "warning: magnitudes are written only with the boxval column; writing fluxes"
                  << std::endl;
    return true;
}

// Gives the columns to write: by default references to the folded flux, error and stored boxval;
// with the model, each phase gets the peak's in level inside its transit window and the out level
// elsewhere.
void Lightcurve::boxedValues(int c, bool mags, bool with_boxval, orv::MArray<double, 1> &f,
                             orv::MArray<double, 1> &e, orv::MArray<double, 1> &bv)
{
    const int m = phased_length;
    f.makeReference(phased_flux);
    e.makeReference(phased_error);
    bv.makeReference(phased_boxval);
    // Without the model nothing is converted either, which is the case the warning in boxedReady
    // announces.
    if (!with_boxval)
        return;
    const double q = tau_box(c), in = in_level_box(c), out = out_level_box(c);
    orv::MArray<double, 1> model(m, false);
    for (int i = 1; i <= m; ++i)
        model(i) = inTransitWindow(phase(i), q) ? in : out;
    // The model also replaces phased_boxval, so the light curve keeps it after the write.
    phased_boxval.makeReference(model);
    bv.makeReference(model);
    if (!mags)
        return;
    // Converted copies: the folded light curve keeps its fluxes.
    orv::MArray<double, 1> magFlux(m, false), magError(m, false), magBox(m, false);
    // The flux, its error and the model value of each phase are all converted from the same folded
    // flux, so the columns match point for point.
    for (int i = 1; i <= m; ++i) {
        magFlux(i) = magnitudeOf(phased_flux(i));
        magError(i) = magnitudeError(phased_flux(i), phased_error(i));
        magBox(i) = magnitudeOf(model(i));
    }
    f.makeReference(magFlux);
    e.makeReference(magError);
    bv.makeReference(magBox);
}

void Lightcurve::write_boxed(std::string file, int c, bool mags, bool with_nchi, bool with_filename,
                             bool with_boxval, int bins, bool parameters)
{
    if (!boxedReady("write_boxed", c, mags, with_boxval, bins))
        return;
    // A file that cannot be made is refused before the fold; one that cannot
    // be written wholly takes the fold back.
    TextFile text(file);
    std::ostream &out = text.stream();
    // Eight significant digits throughout, except t0, which is printed with 18 and then set back
    // to 8.
    out << std::setprecision(8);
    if (parameters) {
        out << "# SDE = " << sde(c) << ", p = " << period_box(c)
            << ", t0 = " << std::setprecision(18) << t0_box(c) << std::setprecision(8)
            << ", tau = " << tau_box(c) << " filename = " << source_file << "\n#\n";
    }
    writeColumnLine(out, "#   phase        flux         error ", with_nchi, with_boxval,
                    with_filename);
    // A full copy is taken before the fold and binning, restored on any exception, and the
    // exception is then rethrown.
    const Lightcurve before = *this;
    try {
        fold(period_box(c), t0_box(c));
        // bins of 0 leaves the fold unbinned.
        if (bins != 0)
            binning_phased(bins);
        orv::MArray<double, 1> f, e, bv;
        boxedValues(c, mags, with_boxval, f, e, bv);
        writeRows(out,
                  {phase, 10, 8, Kept::asWritten, f, e, phased_nchi, bv, phased_filename, with_nchi,
                   with_boxval, with_filename},
                  phased_length);
        text.commit();
    } catch (...) {
        *this = before;
        throw;
    }
}

// The two unnamed flags, which are the filename column and the parameter header in write_boxed,
// are ignored here.
void Lightcurve::write_boxed_binary(std::string file, int c, bool mags, bool with_nchi, bool,
                                    bool with_boxval, int bins, bool)
{
    if (!boxedReady("write_boxed_binary", c, mags, with_boxval, bins))
        return;
    // Times folding, binning, the model and the write as laps; an exception is rethrown before
    // stop, so no status box is printed then.
    Stopwatch watch("write_boxed_binary");
    watch.start();
    BinaryTable table(file, kFitsForWriting);
    // A table that cannot be written wholly takes the fold back.
    const Lightcurve before = *this;
    try {
        fold(period_box(c), t0_box(c));
        watch.lap("folding");
        if (bins != 0)
            binning_phased(bins);
        watch.lap("binning");
        orv::MArray<double, 1> f, e, bv;
        boxedValues(c, mags, with_boxval, f, e, bv);
        watch.lap("calculationg boxval");
        table.putCurve(phased_length,
                       {{"phase", phase}, f, e, phased_nchi, bv, with_nchi, with_boxval});
        table.commit();
    } catch (...) {
        *this = before;
        throw;
    }
    watch.stop("writing table");
    // Prints the four lap durations and the totals on standard output.
    watch.printStatus();
}
