// Thin operating-system wrappers used by every layer: recursive mutexes with a failure hook, a
// millisecond sleep and local time stamps.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

extern "C" {
uint32_t initMutex(pthread_mutex_t *mutex);
uint32_t acquireMutex(pthread_mutex_t *mutex);
uint32_t releaseMutex(pthread_mutex_t *mutex);
uint32_t destroyMutex(pthread_mutex_t *mutex);
uint32_t handleMutexFailure(uint32_t status);
void sleepInMs(uint32_t ms);
time_t getLocalTime(time_t time);
uint32_t getLocalTimeStamp(void);
}

namespace vh8
{

// Site texts for one lock: the failure messages and, where the site traces its locks, the
// acquired and released lines. Each takes the site's function name and, for failures, the value.
struct LockTexts {
    const char *acquireFailed;
    const char *releaseFailed;
    const char *acquired = nullptr;
    const char *released = nullptr;
    std::uint32_t failFlag = 8;
};

// Holds a recursive mutex for a scope. A failed lock or unlock is logged with the site's text and
// handed to handleMutexFailure; the scope then goes on as if it had succeeded. Every packet passes
// several of these, so the lock and unlock are inline and only the logging is out of line.
class ScopedLock
{
public:
    ScopedLock(pthread_mutex_t &mutex, const LockTexts &texts, const char *site = __builtin_FUNCTION()) noexcept
        : mutex_{mutex}, texts_{texts}, site_{site}
    {
        const int error = pthread_mutex_lock(&mutex_);
        if (error != 0 || texts_.acquired != nullptr) {
            logAcquire(error);
        }
    }
    ~ScopedLock()
    {
        const int error = pthread_mutex_unlock(&mutex_);
        if (error != 0 || texts_.released != nullptr) {
            logRelease(error);
        }
    }
    // The scope keeps a reference to its texts, so a temporary would dangle.
    ScopedLock(pthread_mutex_t &mutex, const LockTexts &&texts, const char *site = __builtin_FUNCTION()) = delete;
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

private:
    void logAcquire(int error) const noexcept;
    void logRelease(int error) const noexcept;

    pthread_mutex_t &mutex_;
    const LockTexts &texts_; // the sites' texts are constants
    const char *site_;
};

// Destroys a mutex; a failure is logged with the site's text (which takes the site and the value) and
// handed to handleMutexFailure.
std::uint32_t destroyWithLog(pthread_mutex_t &mutex, std::uint32_t flag, const char *text, const char *site) noexcept;

} // namespace vh8
