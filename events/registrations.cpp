// Library commands 1 and 2: a registration taken into the registry, with its controller's
// notifications turned on, and one removed again.
//
// Lock order, since a controller callback may register or unregister: aenCtrlMutex, regMutex,
// pelTableMutex, the system mutex, the MCTP-info mutex.
#include "events/registrations.h"

#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/debug.h"
#include "events/pel_requests.h"
#include "events/registration_checks.h"
#include "events/registry.h"
#include "vornhold8/status.h"

using namespace vh8;
using namespace vh8::events;

namespace
{

// The newest sequence number and the notification enables, run while the controller counts one more
// command outstanding.
std::uint32_t prepareController(Registration &reg, QX8_CMD_RSP &rsp, const char *site) noexcept
{
    const ControllerRef ctrl = ControllerRef::find(reg.input.ctrlId);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    {
        const ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        const std::uint8_t state = ctrl->ctrlMCTPInfo.oobCtrlState;
        if (state == QX8_OOB_INT_CTRL_STATE_REMOVED) {
            return QX8_ERR_INVALID_CTRL;
        }
        if (state == QX8_OOB_INT_CTRL_STATE_INTERMEDIATE) {
            return QX8_ERR_AEN_CTRL_INTERMEDIATE;
        }
        if (state == QX8_OOB_INT_CTRL_STATE_BUSY || state == QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE) {
            return QX8_ERR_MCTP_CTRL_BUSY;
        }
        if (!belowOutstandingLimitLocked(*ctrl.get())) {
            DEBUG_LOG(kLogError, "%s: Exceeding multi commands number", site);
            return QX8_ERR_MCTP_MAX_CMDS_OUTSTANDING;
        }
        ++ctrl->ctrlMCTPInfo.maxCmdOutstanding;
        reg.noticeMode = ctrl->ctrlMCTPInfo.asyncEventMode != 0;
    }
    MPI3_PEL_REPLY reply{};
    MPI3_PEL_SEQ seq{};
    std::uint32_t comStatus = 0;
    std::uint32_t status = pelGetSequenceNumberAction(reg.input.ctrlId, &seq, &reply, reg.oemBufferAddress, &comStatus);
    if (status != 0) {
        rsp.comStatus = comStatus;
        reg.unreported = true;
        DEBUG_LOG(kLogError, "%s: Exit, retVal=0x%x comStatus=0x%x", site, status, comStatus);
    } else if (iocFailed(reply)) {
        DEBUG_LOG(kLogError, "%s: mpi3PelReply.IOCStatus 0x%x", site, reply.IOCStatus);
        reg.unreported = true;
        status = QX8_ERR_AEN_PEL_FAILED;
    } else {
        DEBUG_LOG(kLogDetail, "%s: mpi3PelSeq.Newest=0x%x", site, seq.Newest);
        reg.startSeqNum = seq.Newest;
        status = enableAEN(reg.input.ctrlId, reg.oemBufferAddress);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: enableAEN nReturn 0x%x", site, status);
        }
    }
    lowerOutstanding(*ctrl.get(), site);
    return status;
}

std::uint32_t registerAENFunc(Registration &reg, QX8_AEN_REG_OUTPUT &out, QX8_CMD_RSP &rsp) noexcept
{
    static constexpr const char *site = __func__;
    const RegLock lock{site};
    if (!lock.locked()) {
        return QX8_ERR_MUTEX_LOCK_FAILED;
    }
    // Exit may have begun since the command's checks.
    if (registryClosed()) {
        DEBUG_LOG(kLogError, "%s: Vornhold8 is not initialized", site);
        reg.unreported = true;
        return QX8_ERR_NOT_INITIALIZED;
    }
    if (const std::uint32_t status = checkRegistrationCount(site); status != 0) {
        return status;
    }
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        if (const std::uint32_t status = prepareController(reg, rsp, site); status != 0) {
            return status;
        }
    }
    const bool wasActive = handlerActive();
    if (!wasActive) {
        initializeAen();
    }
    QX8_AEN_REG_ENTRY *entry = newRegistration();
    if (entry == nullptr) {
        DEBUG_LOG(kLogError, "%s: [pNewNode] Memory allocation failed", "addAenRegister");
        DEBUG_LOG(kLogError, "%s: addAenRegister failed nReturn 0x%x", site, QX8_ERR_MEM_ALLOC_FAILED);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    entry->registerId = gQX8Aen.nextRegId;
    entry->eventType = reg.eventType;
    entry->ptrFunc = reg.input.ptrFunc;
    entry->oemBufferAddress = reg.oemBufferAddress;
    entry->cbParams = reg.cbParams;
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        entry->ctrlId.store(reg.input.ctrlId);
        entry->evtSeqNum = reg.startSeqNum;
        entry->currentSequenceNum.store(reg.startSeqNum);
        entry->evtLocale = reg.input.locale;
        entry->evtClass = reg.input.eventClass;
        entry->pending.store(reg.noticeMode ? 1 : 0);
    }
    out = QX8_AEN_REG_OUTPUT{};
    setAPIHeader(&out.header, QX8_STATUS_COMPLETE, sizeof out);
    out.registrationId = entry->registerId;
    addAenRegister(entry);
    if (!wasActive) {
        if (const std::uint32_t status = createAenHandler(); status != 0) {
            DEBUG_LOG(kLogError, "%s: createAenHandler nReturn=0x%x", site, status);
            (void)removeAenRegistration(gQX8Aen, entry->registerId);
            return status;
        }
    }
    gQX8Aen.nextRegId = smallestFreeId();
    DEBUG_LOG(kLogDetail, "%s: [regCount:nextRegID] [0x%x:0x%x]", site, gQX8Aen.regCount, gQX8Aen.nextRegId);
    gQX8Aen.aenHandlerActive.store(1);
    return 0;
}

} // namespace

namespace vh8::events
{

// Removes a registration that this thread claimed, found again by its id since regMutex was given
// up meanwhile, and stops its controller's notifications when it was that controller's last.
std::uint32_t removeClaimed(std::uint32_t regId) noexcept
{
    const QX8_AEN_REG_ENTRY *reg = getAenRegistrationbyRegId(regId);
    if (reg == nullptr) {
        return QX8_ERR_AEN_REGISTRATION_NOT_FOUND;
    }
    const std::uint8_t type = reg->eventType;
    const std::uint32_t ctrlId = reg->ctrlId.load();
    (void)removeAenRegistration(gQX8Aen, regId);
    if (type != QX8_EVENT_TYPE_CONTROLLER) {
        return 0;
    }
    // A controller that is gone has nothing left to stop.
    const std::uint32_t status = abortAEN(ctrlId);
    return status == QX8_ERR_INVALID_CTRL ? 0 : status;
}

std::uint32_t unRegisterAENFunc(std::uint32_t regId) noexcept
{
    static constexpr const char *site = __func__;
    const RegLock lock{site};
    if (!lock.locked()) {
        return QX8_ERR_MUTEX_LOCK_FAILED;
    }
    QX8_AEN_REG_ENTRY *reg = getAenRegistrationbyRegId(regId);
    if (reg == nullptr) {
        DEBUG_LOG(kLogError, "%s: pAenRegistration not found", site);
        return QX8_ERR_AEN_REGISTRATION_NOT_FOUND;
    }
    // A worker's callback waits for no worker: neither its own nor one of the same controller,
    // which waits for the aenCtrlMutex that the callback holds, can end before it returns. A record
    // that another thread is removing is that thread's.
    if ((onWorkerThread() && reg->workerThreadInProg.load() != 0) || !claimRemoval(*reg)) {
        DEBUG_LOG(kLogDetail, "%s: Worker thread in progress..Aborting unregister command", site);
        return QX8_ERR_AEN_WORKER_IN_PROGRESS;
    }
    const bool ended = waitForWorker(*reg, kUnregisterWaitSeconds);
    reg = getAenRegistrationbyRegId(regId);
    if (reg == nullptr) {
        DEBUG_LOG(kLogError, "%s: pAenRegistration not found", site);
        return QX8_ERR_AEN_REGISTRATION_NOT_FOUND;
    }
    if (!ended) {
        DEBUG_LOG(kLogDetail, "%s: Worker thread in progress..Aborting unregister command", site);
        giveUpRemoval(*reg);
        return QX8_ERR_AEN_WORKER_IN_PROGRESS;
    }
    return removeClaimed(regId);
}

} // namespace vh8::events

extern "C" {

uint32_t registerAENs(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    QX8_LIB_CMD_PARAM &packet = *plcp;
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    Registration reg;
    if (const std::uint32_t status = checkRegistration(packet, reg, site); status != 0) {
        return status;
    }
    reg.input.startSeqNum = 0;
    QX8_AEN_REG_OUTPUT out{};
    const std::uint32_t status = registerAENFunc(reg, out, packet.cmdRsp);
    packet.cmdRsp.QXStatus = status;
    if (reg.unreported) {
        return status;
    }
    buffers.publishCount();
    buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
    buffers.setStatus(2, QX8_STATUS_COMPLETE, buffers.length(2));
    if (status == 0) {
        (void)store(buffers.bytes(0), out);
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    } else {
        buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
    }
    buffers.clearFrom(3);
    DEBUG_HEX_DUMP("QX8 AEN REG OUTPUT:", &out, sizeof out);
    return status;
}

uint32_t unRegisterAENs(QX8_LIB_CMD_PARAM *plcp)
{
    QX8_LIB_CMD_PARAM &packet = *plcp;
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    const std::uint32_t status = unRegisterAENFunc(packet.cmdParam.registrationId);
    packet.cmdRsp.QXStatus = status;
    buffers.publishCount();
    buffers.clearFrom(0);
    DEBUG_LOG(kLogTrace, "%s: Exit, retVal=0x%x", __func__, status);
    return status;
}

} // extern "C"
