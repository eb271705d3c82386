// The event-registration mutex as every thread takes it, discovery's and recovery's included.
#pragma once

#include "core/support/os.h"

namespace vh8::events
{

// Holds regMutex and counts this thread's holds, so that an unregister's wait, or exit's, can give
// all of them up while it sleeps, whichever frame of the thread took them.
//
// That is safe by one rule. Any application callback may reach such a wait (its command 2 does), and
// while it waits other threads change the list and free records. So no frame that holds a pointer
// into the list reaches a wait or a callback: a frame that acts on several records keeps their ids
// and finds each again when its turn comes (forEachById), and whoever waits finds its record again
// by id afterwards. The one pointer that may be kept across a wait is to a record whose
// unregisterFlag this thread set: nobody else frees that one meanwhile.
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
