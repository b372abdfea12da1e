// Light curves written as FITS binary tables.
#include <string>

#include "lightcurve/Lightcurve.h"
#include "lightcurve/guards.h"
#include "lightcurve/tables.h"

void Lightcurve::write_binary(std::string file, bool with_nchi, bool with_boxval, bool, bool)
{
    // No table is opened, so no file is written, unless the light curve holds data.
    if (!writableData(has_data))
        return;
    BinaryTable table(file, kForWriting);
    // The nchi and boxval columns are written only when with_nchi and with_boxval ask for them.
    table.putCurve(length, {{"JD", jd, true}, flux, error, nchi, boxval, with_nchi, with_boxval});
    table.commit();
}

void Lightcurve::write_folded_binary(std::string file, bool with_nchi, bool with_boxval, bool, bool)
{
    // The phased arrays exist only after a fold, so nothing is written before one.
    if (!foldReady(folded))
        return;
    BinaryTable table(file, kFitsForWriting);
    // After binning_phased, phased_length counts bins rather than points, so the table then holds
    // one row per bin.
    table.putCurve(phased_length, {{"phase", phase},
                                   phased_flux,
                                   phased_error,
                                   phased_nchi,
                                   phased_boxval,
                                   with_nchi,
                                   with_boxval});
    table.commit();
}

void Lightcurve::write_SR_binary(std::string file, bool)
{
    if (!spectrumReady(boxfitted))
        return;
    BinaryTable table(file, kForWriting);
    // Rows follow the length of sr, which frequency must match entry for entry.
    table.start(sr.length(1));
    table.put({{"1/p", frequency}, {"SR", sr}});
    table.commit();
}

void Lightcurve::write_nonoise_binary(std::string file, bool, bool)
{
    if (!nonoiseReady(nonoise))
        return;
    BinaryTable table(file, kForWriting);
    table.start(length);
    table.put({{"JD", jd, true}, {"flux", nonoise_flux}});
    table.commit();
}

void Lightcurve::write_removed_binary(std::string file, bool, bool)
{
    if (!removedReady(transits_removed))
        return;
    BinaryTable table(file, kForWriting);
    table.start(length);
    // The error column is the unfolded one, in the same point order as jd.
    table.put({{"JD", jd, true}, {"flux", removed_flux}, {"error", error}});
    // The table is written only when committed.
    table.commit();
}
