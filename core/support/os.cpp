#include "core/support/os.h"

#include <ctime>

#include "core/support/clock.h"
#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace
{

// The status of an unlock that returned `error`; a failure is logged.
uint32_t unlockStatus(int error)
{
    if (error != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: pthread_mutex_unlock Failed 0x%x", "releaseMutex", static_cast<unsigned>(error));
        return QX8_ERR_MUTEX_UNLOCK_FAILED;
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t initMutex(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: pthread_mutexattr_init failed!! err 0x%x", __func__,
                  static_cast<unsigned>(error));
        return QX8_ERR_MUTEX_INIT_FAILED;
    }
    uint32_t status = 0;
    error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (error != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: pthread_mutexattr_settype failed!! err 0x%x", __func__,
                  static_cast<unsigned>(error));
        status = QX8_ERR_MUTEX_INIT_FAILED;
    } else if ((error = pthread_mutex_init(mutex, &attributes)) != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: pthread_mutex_init failed!! err 0x%x", __func__, static_cast<unsigned>(error));
        status = QX8_ERR_MUTEX_INIT_FAILED;
    }
    error = pthread_mutexattr_destroy(&attributes);
    if (error != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: pthread_mutexattr_destroy failed!! err 0x%x", __func__,
                  static_cast<unsigned>(error));
    }
    return status;
}

uint32_t acquireMutex(pthread_mutex_t *mutex)
{
    return pthread_mutex_lock(mutex) == 0 ? 0 : QX8_ERR_MUTEX_LOCK_FAILED;
}

uint32_t releaseMutex(pthread_mutex_t *mutex)
{
    return unlockStatus(pthread_mutex_unlock(mutex));
}

uint32_t destroyMutex(pthread_mutex_t *mutex)
{
    return pthread_mutex_destroy(mutex) == 0 ? 0 : QX8_ERR_MUTEX_DESTROY_FAILED;
}

uint32_t handleMutexFailure(uint32_t /*status*/)
{
    return 0;
}

void sleepInMs(uint32_t ms)
{
    vh8::clock::sleepMicroseconds(ms * 1000u);
}

time_t getLocalTime(time_t time)
{
    tm local{};
    localtime_r(&time, &local);
    // tm_gmtoff is seconds east of UTC with daylight saving already in it.
    return time + local.tm_gmtoff;
}

uint32_t getLocalTimeStamp(void)
{
    constexpr time_t kSecondsTo2000 = 946684800;
    return static_cast<uint32_t>(getLocalTime(std::time(nullptr)) - kSecondsTo2000);
}

} // extern "C"

namespace vh8
{

void ScopedLock::logAcquire(int error) const noexcept
{
    if (error != 0) {
        const uint32_t status = QX8_ERR_MUTEX_LOCK_FAILED;
        DEBUG_LOG(texts_.failFlag, texts_.acquireFailed, site_, status);
        handleMutexFailure(status);
    } else {
        DEBUG_LOG(kLogDetail, texts_.acquired, site_);
    }
}

void ScopedLock::logRelease(int error) const noexcept
{
    const uint32_t status = unlockStatus(error);
    if (status != 0) {
        DEBUG_LOG(texts_.failFlag, texts_.releaseFailed, site_, status);
        handleMutexFailure(status);
    } else {
        DEBUG_LOG(kLogDetail, texts_.released, site_);
    }
}

std::uint32_t destroyWithLog(pthread_mutex_t &mutex, std::uint32_t flag, const char *text, const char *site) noexcept
{
    const std::uint32_t status = destroyMutex(&mutex);
    if (status != 0) {
        DEBUG_LOG(flag, text, site, status);
        handleMutexFailure(status);
    }
    return status;
}

} // namespace vh8
