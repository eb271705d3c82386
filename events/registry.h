// The registry's own operations, for the files of the events folder. Callers hold regMutex unless
// said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/support/clock.h"
#include "events/registrations.h"
#include "vornhold8/status.h"

namespace vh8::events
{

inline constexpr std::uint16_t kMaxRegistrations = 64;
inline constexpr std::uint32_t kUnregisterWaitSeconds = 26;

void initializeAen() noexcept;
QX8_AEN_REG_ENTRY *newRegistration() noexcept;
void addAenRegister(QX8_AEN_REG_ENTRY *reg) noexcept;
// Unlinks and frees the first record with this id.
std::uint32_t removeAenRegistration(QX8_AEN &aen, std::uint32_t regId) noexcept;
std::uint32_t smallestFreeId() noexcept;
// Refuses another registration once the registry is full.
[[nodiscard]] std::uint32_t checkRegistrationCount(const char *site) noexcept;

// Whoever sets a record's unregisterFlag owns its removal: no other thread frees the record until
// the owner removes it or gives the flag up, so the owner's waits may keep pointing at it.
bool claimRemoval(QX8_AEN_REG_ENTRY &reg) noexcept;
void giveUpRemoval(QX8_AEN_REG_ENTRY &reg) noexcept;

// Exit closes the registry to new registrations; the next initialisation opens it again. Closing
// takes regMutex itself, under the caller's name.
void closeRegistry(const char *site) noexcept;
void reopenRegistry() noexcept;
[[nodiscard]] bool registryClosed() noexcept;

// Removals and given-up removals are signalled, for exit waiting on an application's unregister;
// the wait gives up this thread's holds on regMutex.
void noteRemovalChange() noexcept;
void waitForRemovalChange(clock::Duration timeout) noexcept;
// True on an event worker's thread.
[[nodiscard]] bool onWorkerThread() noexcept;

// Command 2's removal, which exit makes too.
std::uint32_t unRegisterAENFunc(std::uint32_t regId) noexcept;
// Removes a registration that this thread claimed, and stops its controller's notifications when it
// was that controller's last.
std::uint32_t removeClaimed(std::uint32_t regId) noexcept;
// Stops the controller's notifications when no registration of it is left.
std::uint32_t abortAEN(std::uint32_t ctrlId) noexcept;

template <class Action> void forControllerRegistrations(std::uint32_t ctrlId, Action action) noexcept
{
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->eventType != QX8_EVENT_TYPE_LIBRARY && reg->ctrlId.load() == ctrlId) {
            action(*reg);
        }
    }
}

// Calls `act` on each registration that `take` accepts, finding each again by its id when its turn
// comes: `act` may reach a wait that gives regMutex up (an application callback's unregister), and
// the list may change meanwhile. One removed before its turn is passed over; one that has taken its
// id since is acted on only if `take` accepts it too. `skip` sees the records refused at first.
template <class Take, class Act, class Skip> void forEachById(Take take, Act act, Skip skip) noexcept
{
    std::uint32_t ids[kMaxRegistrations];
    std::size_t count = 0;
    for (const QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr && count < std::size(ids); reg = reg->next) {
        if (take(*reg)) {
            ids[count++] = reg->registerId;
        } else {
            skip(*reg);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const QX8_AEN_REG_ENTRY *reg = getAenRegistrationbyRegId(ids[i]);
        if (reg != nullptr && take(*reg)) {
            act(*reg);
        }
    }
}

} // namespace vh8::events
