// The summary entry of a run in "fit.log".
#ifndef TORVEX_OUTPUT_FITLOG_H
#define TORVEX_OUTPUT_FITLOG_H

#include "torvex/fit/fit_end.h"
#include "torvex/structs.h"

#include <cstdio>

// The log in the current folder that every run appends its entry to.
constexpr const char *FIT_LOG = "fit.log";

// Writes the summary entry of one run into the open stream ftype.  sig
// holds the uncertainties, 1-based, ten per component in list order; each
// is printed scaled by sqrt(chi^2/ndof) (an uncertainty of 0 stays 0).
// Positions are printed as lowx + x - 1, lowy + y - 1.  Each component's
// position angle is normalised into (-90, 90] and stored back.  An output
// image that could not be written (output_written false) is named with
// "(not written)".  Below the reduced chi^2 a fit (end not none) has the
// line " Fit ended: " and the words of fit_end_words, one in which no
// step was accepted a note that its values are the start values, and one
// that held parameters (fitpars::held) a line per component and reason
// that names them.
void fprintpar(int lowx, int lowy, fitpars *fpar, FILE *ftype, const char *newout,
               const double *sig, double chisq, int ndof, bool output_written = true,
               fit_end end = fit_end::none);

// Appends the entry of fprintpar to FIT_LOG (to the file it leads to when
// it is a symbolic link), made whole in memory first: an existing log is
// appended to where it stands, under a lock, so that runs that add their
// entries at the same time take turns and none is lost (a run that waits
// for the lock says so), and an entry that cannot be written whole is cut
// off again; a new log is written beside and takes the name once complete.
// A log that is no regular file (a device, a pipe) is appended to in place;
// a pipe that nothing reads yet is waited for, after a message.
// Returns 0, or 1 after a message when the log cannot be written (also when
// FIT_LOG is a symbolic link that leads nowhere).
int fitlog(int lowx, int lowy, fitpars *fpar, const char *newout, const double *sig, double chisq,
           int ndof, bool output_written = true, fit_end end = fit_end::none);

#endif
