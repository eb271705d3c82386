// Asynchronous event registrations.
#pragma once

extern "C" {
// Removes every event registration and stops and waits for the event threads (shut-down).
void cleanUpAenRegistration(void);
}

#include <cstdint>

namespace vh8
{
// The event-registration mutex, created and destroyed with the library-wide mutexes.
std::uint32_t initAenMutex() noexcept;
std::uint32_t destroyAenMutex() noexcept;
} // namespace vh8
