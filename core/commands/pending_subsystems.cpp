// Interim definitions of calls into subsystems that are still being built. Each one is removed when
// its subsystem supplies the real definition; none of them may remain in a release.
#include <pthread.h>

#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/upcalls.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "transport/link/carriage.h"
#include "transport/link/control.h"
#include "transport/link/upcalls.h"
#include "transport/supervision/recovery.h"
#include "vornhold8/status.h"

namespace
{
pthread_mutex_t gInterimRegMutex;
}

namespace vh8::upcalls
{
void freePrintStrings(QX8_CTRL & /*ctrl*/) noexcept {}
bool eventWorkerRunningForDeadCtrl() noexcept
{
    return false;
}
} // namespace vh8::upcalls

namespace vh8
{
std::uint32_t initAenMutex() noexcept
{
    return initMutex(&gInterimRegMutex);
}
std::uint32_t destroyAenMutex() noexcept
{
    return destroyMutex(&gInterimRegMutex);
}
} // namespace vh8

extern "C" {
void cleanUpAenRegistration(void) {}
void asyncNotifyEvents(uint32_t /*ctrlId*/) {}
}

// Events: no registrations, so nothing is halted, bound or posted.
#include "transport/supervision/event_calls.h"

namespace vh8::events
{
pthread_mutex_t &registrationMutex() noexcept
{
    return gInterimRegMutex;
}
bool handlerActive() noexcept
{
    return false;
}
void markDirtyLocked(std::uint32_t /*ctrlId*/) noexcept {}
void unbindLocked(std::uint32_t /*ctrlId*/) noexcept {}
bool workerRunningLocked(std::uint32_t /*ctrlId*/) noexcept
{
    return false;
}
bool haltForRecovery(std::uint32_t /*ctrlId*/, bool (*stop)(std::uint32_t)) noexcept
{
    (void)stop;
    return true;
}
std::uint32_t resumeAfterRecovery(std::uint32_t /*ctrlId*/) noexcept
{
    return 0;
}
} // namespace vh8::events

extern "C" {
uint32_t logVornholdEvent(uint8_t code, ...)
{
    return code > QX8_EVT_CTRL_STATE_CHANGE ? QX8_ERR_INVALID_PARAMETER : 0;
}
uint32_t buildEventPrintStringTable(QX8_LIB_CMD_PARAM * /*plcp*/, uint8_t /*allControllers*/)
{
    return 0;
}
uint32_t refreshPrintStringsTable(QX8_LIB_CMD_PARAM *plcp)
{
    return plcp->cmdRsp.QXStatus = 0;
}
uint32_t enableAEN(uint32_t /*ctrlId*/, uint64_t /*oemBufferAddress*/)
{
    return 0;
}
}
