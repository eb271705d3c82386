#include <cstdlib>

#include "core/support/buffer.h"

namespace vh8
{

void *allocateZeroed(std::size_t size) noexcept
{
    return std::calloc(1, size);
}

void freeAllocation(void *pointer) noexcept
{
    std::free(pointer);
}

} // namespace vh8
