// The registrations' side of a controller's recovery: halting its deliveries, resuming them, and
// telling the supervision whether a worker still runs for a controller that is gone.
#include "core/state/oob_info.h"
#include "core/state/upcalls.h"
#include "core/support/debug.h"
#include "events/registrations.h"
#include "vornhold8/status.h"

namespace vh8::events
{

bool haltForRecovery(std::uint32_t ctrlId, bool (*stop)(std::uint32_t ctrlId), const LockTexts &lockTexts,
                     const char *site) noexcept
{
    const RegLock lock{lockTexts, site};
    if (!lock.locked()) {
        return false;
    }
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        DEBUG_LOG(kLogDetail, "%s: [regId:eventType:ptrfunc:ctrlID] [0x%x:0x%x:0x%p:0x%x]", site, reg->registerId,
                  reg->eventType, reinterpret_cast<void *>(reg->ptrFunc), reg->ctrlId.load());
        if (reg->eventType == QX8_EVENT_TYPE_LIBRARY || reg->ctrlId.load() != ctrlId ||
            reg->unregisterFlag.load() != 0 || gQuitAEN.load() != 0) {
            continue;
        }
        DEBUG_LOG(kLogDetail, "%s: Halting [regId:eventType:ptrfunc:ctrlID] [0x%x:0x%x:0x%p:0x%x]", site,
                  reg->registerId, reg->eventType, reinterpret_cast<void *>(reg->ptrFunc), reg->ctrlId.load());
        reg->haltAEN.store(1);
        DEBUG_LOG(kLogDetail, "%s: Halted AEN registration ID %d", site, static_cast<int>(reg->registerId));
        if (gQuitAEN.load() != 0 || stop(ctrlId)) {
            return false;
        }
    }
    DEBUG_LOG(kLogDetail, "%s: [gQX8Aen.regMutex] released", site);
    return true;
}

std::uint32_t resumeAfterRecovery(std::uint32_t ctrlId, const LockTexts &lockTexts, const char *site) noexcept
{
    const RegLock lock{lockTexts, site};
    if (!lock.locked()) {
        return QX8_ERR_MUTEX_LOCK_FAILED;
    }
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->haltAEN.load() == 0 || reg->unregisterFlag.load() != 0 || reg->ctrlId.load() != ctrlId) {
            continue;
        }
        if (const std::uint32_t status = enableAEN(ctrlId, reg->oemBufferAddress); status != 0) {
            DEBUG_LOG(kLogError, "%s: enableAEN nReturn 0x%x", site, status);
            return status;
        }
        // What happened during the recovery is delivered by the handler's next pass.
        reg->pending.store(1);
        reg->haltAEN.store(0);
        DEBUG_LOG(kLogDetail, "%s: Resume AENs registration id %d", site, static_cast<int>(reg->registerId));
    }
    return 0;
}

} // namespace vh8::events

using namespace vh8::events;

namespace vh8::upcalls
{
bool eventWorkerRunningForDeadCtrl() noexcept
{
    // Registrations of a controller that is gone are unbound from its id.
    const RegLock lock;
    return workerRunningLocked(QX8_INVALID_CTRL_ID);
}
} // namespace vh8::upcalls
