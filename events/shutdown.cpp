// Exit's removal of every registration: the application's unregisters are tried first, then the
// handler stops, and the registrations left are removed once their workers end.
#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "events/registry.h"

using namespace vh8;
using namespace vh8::events;

namespace
{
constexpr std::uint32_t kCleanUpFailureLimit = 15;
constexpr std::uint32_t kCleanUpRetryMs = 1000;
} // namespace

extern "C" void cleanUpAenRegistration(void)
{
    static constexpr const char *site = __func__;
    closeRegistry(site);
    if (handlerActive()) {
        std::uint32_t failures = 0;
        for (;;) {
            std::uint32_t regId = 0;
            {
                const RegLock lock{site};
                QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst;
                if (reg == nullptr) {
                    break;
                }
                regId = reg->registerId;
            }
            const std::uint32_t status = unRegisterAENFunc(regId);
            if (status == 0) {
                failures = 0;
                continue;
            }
            DEBUG_LOG(kLogError, "%s: unRegisterAENFunc failed 0x%x for registration 0x%x, retry in 1 second", site,
                      status, regId);
            if (++failures >= kCleanUpFailureLimit) {
                break;
            }
            sleepInMs(kCleanUpRetryMs);
        }
    }
    // Stops the handler and tells the remaining workers to end, then waits for them and removes
    // their registrations.
    cleanUpAenHandler();
    const RegLock lock{site};
    while (gQX8Aen.pFirst != nullptr) {
        QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst;
        while (reg != nullptr && !claimRemoval(*reg)) {
            reg = reg->next;
        }
        if (reg == nullptr) {
            // Each one left belongs to an application's unregister, which removes it or gives it up
            // within its own time limit.
            waitForRemovalChange(std::chrono::seconds{1});
            continue;
        }
        const std::uint32_t regId = reg->registerId;
        while (!waitForWorker(*reg, kUnregisterWaitSeconds)) {
        }
        (void)removeClaimed(regId);
    }
    DEBUG_LOG(kLogDetail, "%s: gQX8Aen.regCount %d", site, gQX8Aen.regCount);
}
