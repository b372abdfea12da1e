// Threads of the toolboxes' parallel work (the chi maps of the PSF toolbox,
// the box search of the light-curve toolbox), on the standard library's
// threads. Every such operation gives the same numbers whatever the count.
#ifndef UTIL_THREADS_H
#define UTIL_THREADS_H

#include <functional>

namespace util {

// The number of threads: as set here, else OMP_NUM_THREADS (a positive
// number, as for OpenMP programs), else one per core. Below 1 restores the
// default.
void setThreads(int n);
int threads();

// Runs work() on threads() threads at once, the calling one among them, and
// returns once all are done (rethrowing what one of them threw). The threads
// share out the work themselves.
void together(const std::function<void()> &work);
// The same on at most `most` of them (one at least), for work that has no
// share for more.
void together(int most, const std::function<void()> &work);

} // namespace util

#endif
