// The test build's allocator, as the tests drive it: whichever way a test reaches the library, these
// are the library's own allocation counters.
#pragma once

extern "C" {
// Fails the n-th allocation from now (1 the next one); 0 or less turns failing off.
void vh8test_failAllocation(long n);
// Allocations made so far.
long vh8test_allocationCount(void);
// Allocations made and not yet freed.
long vh8test_liveAllocations(void);
}
