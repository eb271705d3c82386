// Time for the whole library. Intervals use the monotonic clock, so setting the time of day neither
// aborts nor prolongs a command. Tests link a module of their own in place of clock.cpp that runs
// library time faster; the product has no hook for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vh8::clock
{

using Duration = std::chrono::steady_clock::duration;

// Monotonic library time.
[[nodiscard]] Duration now() noexcept;

// The real interval that stands for `libraryInterval` of library time.
[[nodiscard]] Duration realInterval(Duration libraryInterval) noexcept;

void sleepMicroseconds(std::uint32_t microseconds) noexcept;

// Waits until `done()` holds or `timeout` of library time has passed; returns done().
template <class Predicate>
bool waitFor(std::condition_variable &condition, std::unique_lock<std::mutex> &lock, Duration timeout, Predicate done)
{
    return condition.wait_for(lock, realInterval(timeout), done);
}

} // namespace vh8::clock
