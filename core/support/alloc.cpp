#include <cstdlib>
#include <cstring>

#include "core/support/buffer.h"

namespace vh8
{
namespace
{

// Below this size a block comes from malloc and is cleared here: the C library serves malloc from a
// per-thread cache that calloc passes by, and the packet buffers of every exchange are this small.
// Larger blocks are fresh pages that calloc knows to be zero already.
constexpr std::size_t kCallocFrom = 64 * 1024;

} // namespace

void *allocateZeroed(std::size_t size) noexcept
{
    if (size >= kCallocFrom) {
        return std::calloc(1, size);
    }
    void *pointer = std::malloc(size);
    if (pointer != nullptr) {
        // Keeps the compiler from folding the pair back into calloc.
        asm volatile("" : : "r"(pointer) : "memory");
        std::memset(pointer, 0, size);
    }
    return pointer;
}

void freeAllocation(void *pointer) noexcept
{
    std::free(pointer);
}

} // namespace vh8
