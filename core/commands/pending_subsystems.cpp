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

extern "C" {
uint32_t getIOCChangeCountFunc(uint32_t /*ctrlId*/, uint16_t * /*pChangeCount*/, uint64_t /*oem*/)
{
    return QX8_ERR_UNSUPPORTED;
}
}

// The carriage (transport).
#include "mpi3/upcalls.h"
#include "transport/link/mpi_command.h"

extern "C" {
uint32_t callDriverforTargetDeviceInfo(uint32_t /*ctrlId*/, QX8_TARGET_DEVICE_INFO * /*pTargetInfo*/,
                                       uint64_t /*oem*/, uint32_t * /*pComStatus*/)
{
    return QX8_ERR_UNSUPPORTED;
}
}

// Device information answers three direct commands itself.
namespace vh8::upcalls
{
bool answerDcmdInLibrary(QX8_LIB_CMD_PARAM & /*packet*/, std::uint32_t /*opcode*/, std::uint32_t & /*status*/) noexcept
{
    return false;
}
} // namespace vh8::upcalls
