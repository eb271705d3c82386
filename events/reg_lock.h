// The event-registration mutex as every thread takes it, discovery's and recovery's included.
#pragma once

#include "core/support/os.h"

namespace vh8::events
{

// Holds regMutex and counts this thread's holds, so that an unregister's wait, or exit's, can give
// all of them up while it sleeps, whichever frame of the thread took them.
class RegLock
{
public:
    explicit RegLock(const char *site = __builtin_FUNCTION()) noexcept;
    RegLock(const LockTexts &texts, const char *site) noexcept;
    ~RegLock();
    RegLock(const RegLock &) = delete;
    RegLock &operator=(const RegLock &) = delete;
    bool locked() const noexcept { return locked_; }
    // Takes regMutex only when it is free or already this thread's.
    static bool tryLock() noexcept;
    static void unlockTried() noexcept;

private:
    const LockTexts &texts_;
    const char *site_;
    bool locked_;
};

} // namespace vh8::events
