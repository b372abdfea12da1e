// The gauntlet's tables and listings, in markdown on standard output.
#ifndef BENCH_TORVEX_GAUNTLET_REPORT_H
#define BENCH_TORVEX_GAUNTLET_REPORT_H

#include "gauntlet.h"

namespace gauntlet {

// How a fit ended against the near-truth fit of its image: within 1 of its
// chi^2 (or below), above it by more than 1 (by the end the fit gave), with
// a non-zero status, or with no near fit to compare with.
enum class Outcome { reached, converged_above, limit_above, other_above, failed, unrated };

// The chi^2 each case is compared with: the lowest of the near-truth fits of
// its image (of every binary run) that ended with status 0; NaN where none did.
std::vector<double> references(const Catalogue &c, const std::vector<int> &cases,
                               const std::vector<std::vector<Result>> &results);

Outcome outcome(const Result &r, double ref);

// Whether a fit said "converged" and its restart file, run once, lowered
// chi^2 by more than 1.
bool restart_lower(const Result &r);
const char *outcome_words(Outcome o);

// The counts of the outcomes by family of starts and by kind of image.
void print_tables(const Catalogue &c, const std::vector<int> &cases,
                  const std::vector<Result> &results, const std::vector<double> &ref);

// One line a case: every case, or only those not reached or with wild values.
void print_cases(const Catalogue &c, const std::vector<int> &cases,
                 const std::vector<Result> &results, const std::vector<double> &ref, bool all);

// The cases of the eight faults: status, end, chi^2 against the near fit's, the values
// that went wrong and the steps that took them there.
void print_faults(const Catalogue &c, const std::vector<int> &cases,
                  const std::vector<Result> &results, const std::vector<double> &ref);

// The cases the first binary reaches and the second does not (lost), and the
// other way round (gained); returns the number lost.
int print_lost(const Catalogue &c, const std::vector<int> &cases,
               const std::vector<std::vector<Result>> &results, const std::vector<double> &ref);

} // namespace gauntlet

#endif
