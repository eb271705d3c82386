// The test build's clock: library time runs a thousand times faster than real time, so that a
// 60-second recovery stage takes 60 ms. Intervals keep their proportions.
#include <unistd.h>

#include "core/support/clock.h"

namespace vh8::clock
{

namespace
{
constexpr int kSpeedUp = 1000;
}

Duration now() noexcept
{
    return std::chrono::steady_clock::now().time_since_epoch() * kSpeedUp;
}

Duration realInterval(Duration libraryInterval) noexcept
{
    return libraryInterval / kSpeedUp;
}

void sleepMicroseconds(std::uint32_t microseconds) noexcept
{
    ::usleep(microseconds / kSpeedUp);
}

} // namespace vh8::clock
