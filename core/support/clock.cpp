#include "core/support/clock.h"

#include <unistd.h>

namespace vh8::clock
{

Duration now() noexcept
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

Duration realInterval(Duration libraryInterval) noexcept
{
    return libraryInterval;
}

void sleepMicroseconds(std::uint32_t microseconds) noexcept
{
    ::usleep(microseconds);
}

} // namespace vh8::clock
