// The test build's allocator: it can fail the n-th allocation from now on, to sweep every failure path.
#include <atomic>
#include <cstdlib>

#include "core/support/buffer.h"

namespace
{
std::atomic<long> gCountdown{-1};
std::atomic<long> gAllocations{0};
std::atomic<long> gLive{0};
} // namespace

extern "C" {
// Fails the n-th allocation from now (1 the next one); 0 or less turns failing off.
void vh8test_failAllocation(long n)
{
    gCountdown.store(n > 0 ? n : -1);
}
long vh8test_allocationCount(void)
{
    return gAllocations.load();
}
// Allocations made and not yet freed.
long vh8test_liveAllocations(void)
{
    return gLive.load();
}
}

namespace vh8
{

void *allocateZeroed(std::size_t size) noexcept
{
    gAllocations.fetch_add(1);
    long expected = gCountdown.load();
    while (expected > 0) {
        if (gCountdown.compare_exchange_weak(expected, expected - 1)) {
            if (expected == 1) {
                gCountdown.store(-1);
                return nullptr;
            }
            break;
        }
    }
    void *allocated = std::calloc(1, size);
    if (allocated != nullptr) {
        gLive.fetch_add(1);
    }
    return allocated;
}

void freeAllocation(void *pointer) noexcept
{
    if (pointer != nullptr) {
        gLive.fetch_sub(1);
    }
    std::free(pointer);
}

} // namespace vh8
