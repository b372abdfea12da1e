/*
 * Picks the thread count from a value set here, then OMP_NUM_THREADS, then the hardware. together
 * runs one callable on the calling thread and on helpers, keeps the first exception and rethrows
 * it once all have joined.
 */
#include "util/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace util {

namespace {

std::atomic<int> threads_set{0};

} // namespace

void setThreads(int n)
{
    // A negative n is stored as 0, which means no count is set.
    threads_set = std::max(0, n);
}

int threads()
{
    if (threads_set > 0)
        return threads_set;
    if (const char *v = std::getenv("OMP_NUM_THREADS")) {
        char *end;
        // Only a leading number counts, so "4x" gives 4. Zero, a negative number or text with no
        // digits falls through to the hardware count.
        const long n = std::strtol(v, &end, 10);
        if (end != v && n > 0)
            return static_cast<int>(std::min(n, 1024L));
    }
    // hardware_concurrency may report 0, and max turns that into 1.
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

void together(const std::function<void()> &work)
{
    together(threads(), work);
}

void together(int most, const std::function<void()> &work)
{
    std::mutex m;
    std::exception_ptr failure;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m);
            // Only the first failure is kept; later ones are dropped.
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    // most below 1 still gives one thread, and the count never exceeds threads().
    const int n = std::min(threads(), std::max(1, most));
    helpers.reserve(n - 1);
    // Fewer threads when the system gives no more: the work is shared all
    // the same.
    for (int i = 1; i < n; ++i)
        try {
            helpers.emplace_back(guarded);
        } catch (const std::system_error &) {
            break;
        }
    guarded();
    for (std::thread &t : helpers)
        t.join();
    // The rethrow comes only after every helper has joined, since they use this function's locals.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace util
