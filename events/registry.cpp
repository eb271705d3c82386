// The registry of event registrations: its records, their list and the look-ups over it.
#include "events/registry.h"

#include <new>

#include "core/state/oob_info.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "vornhold8/status.h"

// The one registry of the process: a singly linked list in order of registration, whose length
// regCount must match. Records are freed only after they are unlinked, and regMutex guards the
// list and the count.
QX8_AEN gQX8Aen;

namespace vh8
{
std::uint32_t initAenMutex() noexcept
{
    // Clears an atomic flag only, so it needs no mutex yet. Without it registryClosed would still
    // answer true after an earlier exit.
    events::reopenRegistry();
    return initMutex(&gQX8Aen.regMutex);
}
std::uint32_t destroyAenMutex() noexcept
{
    return destroyMutex(&gQX8Aen.regMutex);
}
} // namespace vh8

namespace vh8::events
{
namespace
{

// From the start of exit until the next initialisation no registration is taken: exit's waits give
// up regMutex, and a registration meanwhile would find the handler stopped and start the registry
// anew, behind exit's back.
std::atomic<bool> gClosing{false};

void freeRegistration(QX8_AEN_REG_ENTRY *reg) noexcept
{
    // The thread handle lives in the record, so the join comes before the free. Callers hold
    // regMutex here: a worker that still needed it would never end.
    joinWorker(*reg);
    // The record was built by placement new in a Buffer's block, so it is destroyed by hand and
    // the block given back separately.
    reg->~QX8_AEN_REG_ENTRY();
    freeAllocation(reg);
}

// Unlinks and frees the first record that `match` accepts.
template <class Match> void removeFirst(QX8_AEN &aen, Match match) noexcept
{
    // `link` is the address of the pointer that leads to the record, so the head needs no special
    // case: removing B from A, B, C sets A's next to C.
    for (QX8_AEN_REG_ENTRY **link = &aen.pFirst; *link != nullptr; link = &(*link)->next) {
        if (match(**link)) {
            QX8_AEN_REG_ENTRY *reg = *link;
            *link = reg->next;
            --aen.regCount;
            freeRegistration(reg);
            noteRemovalChange();
            return;
        }
    }
}

} // namespace

std::uint32_t checkRegistrationCount(const char *site) noexcept
{
    // With 63 records one more is let in, with 64 none. forEachById sizes its id array by the same
    // limit.
    if (gQX8Aen.regCount >= kMaxRegistrations) {
        DEBUG_LOG(kLogError, "%s: Max supported number of AEN Registrations reached=%d ", site, kMaxRegistrations);
        return QX8_ERR_MAX_AEN_REGISTRATIONS;
    }
    return 0;
}

void closeRegistry(const char *site) noexcept
{
    // The lock lets a registration that holds regMutex finish before the flag changes.
    const RegLock lock{site};
    gClosing.store(true);
}

void reopenRegistry() noexcept
{
    gClosing.store(false);
}

bool registryClosed() noexcept
{
    return gClosing.load();
}

void initializeAen() noexcept
{
    // Frees nothing, so the list must already be empty; regMutex is left as it is.
    gQX8Aen.nextRegId = 0;
    gQX8Aen.regCount = 0;
    gQX8Aen.aenHandlerActive.store(0);
    gQX8Aen.pFirst = nullptr;
}

QX8_AEN_REG_ENTRY *newRegistration() noexcept
{
    Buffer memory = Buffer::allocate(sizeof(QX8_AEN_REG_ENTRY));
    if (!memory) {
        return nullptr;
    }
    // The braces zero the flags and `next`, and addAenRegister relies on that null to end the
    // list.
    return new (memory.release()) QX8_AEN_REG_ENTRY{};
}

void addAenRegister(QX8_AEN_REG_ENTRY *reg) noexcept
{
    QX8_AEN_REG_ENTRY **tail = &gQX8Aen.pFirst;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = reg;
    ++gQX8Aen.regCount;
}

std::uint32_t removeAenRegistration(QX8_AEN &aen, std::uint32_t regId) noexcept
{
    removeFirst(aen, [regId](const QX8_AEN_REG_ENTRY &r) { return r.registerId == regId; });
    return 0;
}

std::uint32_t smallestFreeId() noexcept
{
    // Ids 0, 1 and 3 in use give 2; a removed record's id is therefore used again.
    for (std::uint32_t id = 0;; ++id) {
        if (getAenRegistrationbyRegId(id) == nullptr) {
            return id;
        }
    }
}

QX8_AEN_REG_ENTRY *getAenRegistrationbyRegId(std::uint32_t regId) noexcept
{
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->registerId == regId) {
            return reg;
        }
    }
    return nullptr;
}

void joinWorker(QX8_AEN_REG_ENTRY &reg) noexcept
{
    if (reg.workerJoinable) {
        (void)pthread_join(reg.worker, nullptr);
        reg.workerJoinable = false;
    }
}

bool claimRemoval(QX8_AEN_REG_ENTRY &reg) noexcept
{
    std::uint8_t idle = 0;
    // Of two threads claiming one record, just one finds 0 and gets true.
    return reg.unregisterFlag.compare_exchange_strong(idle, 1);
}

void giveUpRemoval(QX8_AEN_REG_ENTRY &reg) noexcept
{
    // Cleared before the signal, so that a woken waiter can claim the record.
    reg.unregisterFlag.store(0);
    noteRemovalChange();
}

bool handlerActive() noexcept
{
    return gQX8Aen.aenHandlerActive.load() != 0;
}

void markDirtyLocked(std::uint32_t ctrlId) noexcept
{
    forControllerRegistrations(ctrlId, [](QX8_AEN_REG_ENTRY &reg) { reg.isDirty.store(1); });
}

void unbindLocked(std::uint32_t ctrlId) noexcept
{
    // Later look-ups by this id miss these records, so markDirtyLocked has to run before this.
    forControllerRegistrations(ctrlId, [](QX8_AEN_REG_ENTRY &reg) { reg.ctrlId.store(QX8_INVALID_CTRL_ID); });
}

bool workerRunningLocked(std::uint32_t ctrlId) noexcept
{
    bool running = false;
    forControllerRegistrations(ctrlId,
                               [&running](QX8_AEN_REG_ENTRY &reg) { running |= reg.workerThreadInProg.load() != 0; });
    return running;
}

} // namespace vh8::events

using namespace vh8::events;

// Removes at most one record a call and returns 0 even when none matched.
extern "C" uint32_t removeAenRegistrationByCtrlID(QX8_AEN *pAen, uint32_t ctrlId)
{
    const RegLock lock;
    // Library-event registrations carry no controller. A record being unregistered, or with a worker
    // running, belongs to that unregister or worker.
    removeFirst(*pAen, [ctrlId](const QX8_AEN_REG_ENTRY &r) {
        return r.eventType == QX8_EVENT_TYPE_CONTROLLER && r.ctrlId.load() == ctrlId && r.unregisterFlag.load() == 0 &&
               r.workerThreadInProg.load() == 0;
    });
    return 0;
}
