// Global allocation functions that count the heap allocations of the
// process, and can refuse large ones, for bench_boxsearch and
// lightcurve_allocations_test. Every form
// that may allocate what another form frees goes through malloc and free,
// so that a sanitizer's own forms never free a block of these.
#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<long> allocations{0};
// Blocks larger than this many bytes are refused as a machine without the
// memory refuses them (a test sets it; 0: none).
std::atomic<std::size_t> largestBlock{0};

namespace {

void *counted(std::size_t n) noexcept
{
    ++allocations;
    const std::size_t most = largestBlock;
    if (most != 0 && n > most)
        return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}

void *countedOrThrow(std::size_t n)
{
    if (void *p = counted(n))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t n)
{
    return countedOrThrow(n);
}
void *operator new[](std::size_t n)
{
    return countedOrThrow(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    return counted(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return counted(n);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
