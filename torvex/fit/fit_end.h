// How a fit ended, as its outputs record it.
#ifndef TORVEX_FIT_FIT_END_H
#define TORVEX_FIT_FIT_END_H

enum class fit_end {
    none,              // nothing was fitted: a model-only run, or nothing free
    converged,         // the countdown ran out after steps lowered chi^2
    iteration_limit,   // the iteration limit was reached
    stopped_by_user,   // the Q key
    no_step_accepted,  // no step lowered chi^2: the values are the start values
    stalled,           // steps were refused at a large damping short of a minimum
    numerical_failure, // a numerical routine failed during the fit
};

// The words that record e (the header's FITEND value, the fit.log line);
// null for fit_end::none.
inline const char *fit_end_words(fit_end e)
{
    switch (e) {
    case fit_end::converged:
        return "converged";
    case fit_end::iteration_limit:
        return "iteration limit";
    case fit_end::stopped_by_user:
        return "stopped by user";
    case fit_end::no_step_accepted:
        return "no step accepted";
    case fit_end::stalled:
        return "stalled";
    case fit_end::numerical_failure:
        return "numerical failure";
    case fit_end::none:
        break;
    }
    return nullptr;
}

#endif
