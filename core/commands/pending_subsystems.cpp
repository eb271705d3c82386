// Interim definitions of calls into subsystems that are still being built. Each one is removed when
// its subsystem supplies the real definition; none of them may remain in a release.
#include <pthread.h>

#include "core/state/ctrl.h"
#include "core/state/upcalls.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "mpi3/dcmd_exceptions.h"
#include "mpi3/ioc_facts.h"
#include "transport/link/carriage.h"
#include "transport/link/control.h"
#include "transport/link/upcalls.h"
#include "transport/supervision/recovery.h"
#include "vornhold8/status.h"

namespace vh8::upcalls
{
void clearRecoveryStop() noexcept {}
} // namespace vh8::upcalls

namespace vh8
{
QX8_EXCEPTION_TREE_NODE *buildExceptionTree() noexcept
{
    return nullptr;
}
void freeExceptionTree(QX8_EXCEPTION_TREE_NODE * /*root*/) noexcept {}
} // namespace vh8

extern "C" {
void recoveryThreadCleanUp(QX8_CTRL * /*pCtrl*/) {}
uint32_t transpMctp7EEndpointList(MCTP7E_ENDPOINT_LIST *pEndpointList)
{
    return pEndpointList == nullptr ? 1 : 0;
}
uint32_t mctp_verifyRecvedAsyncMsg(uint32_t /*pciID*/, MCTP7E_SEND_RECV_MSG_CMD * /*pCmd*/)
{
    return QX8_ERR_MCTP_PCIID_NOT_FOUND;
}
uint32_t checkControllerState(QX8_CTRL * /*pCtrl*/, const uint8_t * /*pPacket*/)
{
    return 0;
}
uint32_t mctp_setEventNotify(uint32_t, uint8_t, const uint8_t *, uint8_t *, uint64_t)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t mctp_getEventList(uint32_t, const uint8_t *, uint8_t *, uint32_t, uint64_t)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t mctp_issueAbort(uint32_t, uint8_t)
{
    return 0;
}
uint32_t getQX8AdapterInfo(uint32_t /*ctrlId*/, uint32_t /*unused*/)
{
    return QX8_ERR_INVALID_PARAMETER;
}
uint32_t getIOCFacts(uint32_t /*ctrlId*/, uint8_t * /*pIOCFactsData*/, uint64_t /*oem*/, QX8_CMD_RSP * /*rsp*/)
{
    return QX8_ERR_UNSUPPORTED;
}
}

// Request layer.
#include "mpi3/requests.h"
#include "transport/link/mpi_command.h"

extern "C" {
uint32_t issueMpiCallToDriver(QX8_MPI_COMMAND * /*pMpiCommand*/)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t issueMpiPassthruCmd(QX8_MPI_COMMAND_PARAM * /*param*/)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t getConfigurationPage(uint32_t, uint8_t *, uint32_t, uint8_t *, uint32_t, uint8_t *, uint64_t, QX8_CMD_RSP *)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t setConfigurationPage(uint32_t, uint8_t *, uint32_t, uint8_t *, uint32_t, uint8_t *, uint64_t, QX8_CMD_RSP *)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t issuePELCmd(QX8_MPI_COMMAND_PARAM *, uint32_t *)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t sendIOUnitControlReq(uint32_t, const uint8_t *, uint8_t *, uint32_t, uint64_t, uint32_t *)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t sendMpiDownloadCI(uint32_t, uint8_t *, uint32_t, uint8_t *, uint32_t, uint8_t *, uint64_t, uint32_t *)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t sendMpiUploadCI(uint32_t, uint8_t *, uint32_t, uint8_t *, uint32_t, uint8_t *, uint64_t, uint32_t *)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t sendDCMDPassthru(QX8_LIB_CMD_PARAM *plcp)
{
    return plcp->cmdRsp.QXStatus = QX8_ERR_UNSUPPORTED;
}
uint32_t sendDCMD(QX8_LIB_CMD_PARAM *plcp)
{
    return plcp->cmdRsp.QXStatus = QX8_ERR_UNSUPPORTED;
}
}
