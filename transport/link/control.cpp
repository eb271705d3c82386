#include "transport/link/control.h"

#include <algorithm>
#include <cstring>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "transport/link/completion.h"
#include "transport/link/exchange.h"
#include "transport/link/packets.h"
#include "transport/link/upcalls.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr vh8::LockTexts kSystemLockTexts{"%s: [gQX8System.m_systemMutex] acquireMutex failed, mutexRetVal=0x%x",
                                          "%s: [gQX8System.m_systemMutex] releaseMutex failed, mutexRetVal=0x%x"};

constexpr std::uint32_t kAnswerSize = kVdmPrimitiveSize + kVdmPecSize;
constexpr std::uint32_t kPecFailAnswerSize = kAnswerSize + 1;
constexpr std::size_t kDeviceIdOffset = 2;

// The event notice after bytes 0-6.
struct __attribute__((packed)) KELD_EVENT_NOTIFY_MSG {
    KELD_VDM_BASE_HDR base;
    std::uint8_t flag;
    std::uint16_t numPendingEvents;
};
static_assert(sizeof(KELD_EVENT_NOTIFY_MSG) == 10);

// Commands that pass the state gate in every state but removal: primitives, identity, parameters,
// event notification and reset belong to discovery and recovery.
bool passesAnyState(std::uint8_t command)
{
    return command == 0 || command == KELD_VDM_CMD_GET_CONTROLLER_ID || command == KELD_VDM_CMD_GET_VDM_PARAMETERS ||
           command == KELD_VDM_CMD_SET_VDM_PARAMETERS || command == KELD_VDM_CMD_SET_EVENT_NOTIFY ||
           command == KELD_VDM_CMD_RESET;
}

// The library's one-primitive answer to an unsolicited message, with its integrity byte.
void writeAnswer(std::uint8_t *answer, const std::uint8_t *message, std::uint8_t payloadId, std::uint32_t length)
{
    answer[0] = static_cast<std::uint8_t>(kVdmIntegrityFlag | (message[0] & kVdmTypeMask));
    answer[1] = message[1];
    answer[2] = message[2];
    answer[3] = payloadId;
    answer[6] = message[6];
    answer[length - 1] = mctp_genCrc8(0, answer, length - 1);
}

std::uint32_t answerPecFailure(MCTP7E_SEND_RECV_MSG_CMD &cmd, const std::uint8_t *message, const char *site)
{
    if (cmd.pRspData == nullptr) {
        DEBUG_LOG(kLogError, "%s: NULL Rsp buffer from MCTP 7E driver, cannot send response", site);
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    if (cmd.rspSizeInBytes < kPecFailAnswerSize) {
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    writeAnswer(cmd.pRspData, message, KELD_VDM_PAYLOADID_ME_PEC_FAIL, kPecFailAnswerSize);
    cmd.rspSizeInBytes = kPecFailAnswerSize;
    return 0;
}

std::uint32_t answerMessage(MCTP7E_SEND_RECV_MSG_CMD &cmd, const std::uint8_t *message, std::uint32_t status,
                            const char *site)
{
    if (cmd.rspSizeInBytes < kAnswerSize) {
        DEBUG_LOG(kLogError,
                  "%s: Incorrect Size from MCTP 7E driver - pMctp7ESendRecvMsgCmd->rspSizeInBytes=0x%x "
                  "sizeof(PTR_KELD_VDM_MSG_OKAY_PRMTV)=0x%lx",
                  site, cmd.rspSizeInBytes, static_cast<unsigned long>(kAnswerSize));
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    if (cmd.pRspData == nullptr) {
        DEBUG_LOG(kLogError, "%s: NULL Rsp buffer from MCTP 7E driver, cannot send response", site);
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    DEBUG_LOG(kLogDetail, "%s: Filling MSG OKAY Response", site);
    const std::uint8_t payloadId = status == 0 ? KELD_VDM_PAYLOADID_MSG_OKAY : KELD_VDM_PAYLOADID_ME_INVALID_PARAM;
    writeAnswer(cmd.pRspData, message, payloadId, kAnswerSize);
    cmd.rspSizeInBytes = kAnswerSize;
    return 0;
}

// Marks the waiter of a completion or abort-done notice.
void markNotice(QX8_CTRL &ctrl, const KELD_VDM_BASE_HDR &header, std::uint8_t byte7, const char *site)
{
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        DEBUG_LOG(kLogDetail, "%s: ASYNC: Request CMD completed notification received for appMsgTag=0x%x", site,
                  header.appMsgTag);
        const bool abortDone = header.payloadId == KELD_VDM_PAYLOADID_ABORT_DONE;
        mctp_setAsyncRecvdFlagForSpecifiedAMT(header.appMsgTag, &ctrl, header.payloadId,
                                              abortDone ? byte7 : std::uint8_t{0});
    }
    vh8::link::wakeWaiters();
}

// Runs one control command with the controller's default time-out and copies at most `outSize`
// received bytes out on success.
std::uint32_t runControl(std::uint32_t ctrlId, std::uint8_t command, std::uint8_t tag, const std::uint8_t *request,
                         std::uint32_t requestSize, std::uint8_t *out, std::uint32_t outSize, std::uint32_t capacity,
                         bool discovery, std::uint64_t oem, std::uint32_t &received)
{
    std::uint16_t timeout = 0;
    {
        const auto ctrl = vh8::ControllerRef::find(ctrlId);
        if (!ctrl) {
            return QX8_ERR_INVALID_CTRL;
        }
        const vh8::ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, "runControl"};
        timeout = ctrl->ctrlMCTPInfo.keldVdmParams.DefCmdToS;
    }
    vh8::Buffer answer = vh8::Buffer::allocate(capacity);
    if (!answer) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    received = capacity;
    const std::uint32_t status = mctp_sendVdmCmdReqRecvRsp(ctrlId, command, tag, request, requestSize, answer.data(),
                                                           &received, discovery ? 1 : 0, timeout, oem);
    if (status == 0) {
        received = static_cast<std::uint32_t>(
            vh8::copyBounded(vh8::MutableBytes{out, outSize}, vh8::Bytes{answer.data(), std::min(received, capacity)}));
    }
    return status;
}

// The next tag of a controller, held for the command's whole exchange; an unknown controller is
// logged under `site`.
std::uint32_t leaseTag(std::uint32_t ctrlId, vh8::link::TagLease &lease, vh8::ControllerRef &ctrl, const char *site)
{
    ctrl = vh8::ControllerRef::find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Invalid ctrlID 0x%x ", site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    return lease.take(*ctrl.get());
}

// A control command that hands the controller a fixed request and copies back its fixed answer.
struct Setting {
    const char *site;
    std::uint8_t command;
    std::uint32_t requestSize;
    std::uint32_t answerSize;
    const char *requestTitle;
    const char *answerTitle;
    bool discovery; // as runControl takes it
};

std::uint32_t runSetting(const Setting &setting, std::uint32_t ctrlId, std::uint8_t tag, const std::uint8_t *request,
                         std::uint8_t *answer, std::uint64_t oem)
{
    if (!isCtrlIdValid(ctrlId)) {
        DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() ctrlID=0x%x ", setting.site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    DEBUG_HEX_DUMP(setting.requestTitle, request, setting.requestSize);
    std::uint32_t received = 0;
    const std::uint32_t status = runControl(ctrlId, setting.command, tag, request, setting.requestSize, answer,
                                            setting.answerSize, setting.answerSize, setting.discovery, oem, received);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Error:mctp_sendVdmCmdReqRecvRsp() status=0x%X", setting.site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: Copy the returned VDM params", setting.site);
    DEBUG_HEX_DUMP(setting.answerTitle, answer, received);
    return 0;
}

} // namespace

extern "C" {

uint32_t mctp_processAsyncEventNotifyMsg(uint32_t pciID, const uint8_t *pMessage, uint32_t length)
{
    static constexpr const char *site = "mctp_processAsyncEventNotifyMsg";
    DEBUG_LOG(kLogTrace, "%s: Enter pciID 0x%x", site, pciID);
    DEBUG_HEX_DUMP("MCTP VD PCI Req", pMessage, length);
    std::uint32_t ctrlId = 0;
    {
        const auto ctrl = vh8::ControllerRef::findByPciId(pciID);
        if (!ctrl) {
            DEBUG_LOG(kLogError, "%s: Invalid controller, pciID 0x%x", site, pciID);
            return QX8_ERR_INVALID_CTRL;
        }
        // Fields beyond the message's length read as zero.
        const auto message = vh8::loadZeroExtended<KELD_EVENT_NOTIFY_MSG>(vh8::Bytes{pMessage, length});
        DEBUG_LOG(kLogDetail, "%s: [msgType:ic:vid:pid:amt:numPendingEvents] [0x%x:0x%x:0x%x:0x%x:0x%x:0x%x", site,
                  message.base.typeAndIc & kVdmTypeMask, (message.base.typeAndIc & kVdmIntegrityFlag) >> 7,
                  message.base.vendorIdHigh << 8 | message.base.vendorIdLow, message.base.payloadId,
                  message.base.appMsgTag, message.numPendingEvents);
        const vh8::ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        QX8_ASYNC_EVENT_INFO &event = ctrl->ctrlMCTPInfo.asyncEvent;
        event.pending = 1;
        event.tag = message.base.appMsgTag;
        event.payloadId = message.base.payloadId;
        event.pciID = ctrl->ctrlMCTPInfo.pciID;
        event.numPendingEvents = message.numPendingEvents;
        event.flag = message.flag & 1u;
        ctrlId = ctrl->m_id;
    }
    asyncNotifyEvents(ctrlId);
    DEBUG_LOG(kLogTrace, "%s: Exit ", site);
    return 0;
}

uint32_t mctp_verifyRecvedAsyncMsg(uint32_t pciID, MCTP7E_SEND_RECV_MSG_CMD *pCmd)
{
    static constexpr const char *site = "mctp_verifyRecvedAsyncMsg";
    bool known = false;
    {
        const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTexts, site};
        known = mctp_pciIDExists(pciID) != 0;
    }
    if (!known) {
        DEBUG_LOG(kLogError, "%s: Error:mctp_pciIDExists() pciID=0x%x does not exist", site, pciID);
        return QX8_ERR_MCTP_PCIID_NOT_FOUND;
    }
    vh8::ControllerRef ctrl = vh8::ControllerRef::findByPciId(pciID);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Invalid controller, pciID=0x%x", site, pciID);
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint32_t maxSize = 0;
    {
        const vh8::ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        maxSize = ctrl->ctrlMCTPInfo.keldVdmParams.MaxVdmMsgSize;
    }
    std::uint32_t length = pCmd->reqSizeInBytes;
    if (length > maxSize) {
        DEBUG_LOG(kLogError, "%s: Error: Request length too large=0x%x  Max Allowed=0x%x", site, length, maxSize);
        DEBUG_LOG(kLogError, "%s: reqLen=0x%x, MaxVDMBufSize=0x%x", site, length, maxSize);
        DEBUG_LOG(kLogError, "%s: Error:MCTP_FAILURE, do nothing just return QX8_ERR_MCTP_DRVR_EXCESS_REQUEST_SIZE",
                  site);
        return QX8_ERR_MCTP_DRVR_EXCESS_REQUEST_SIZE;
    }
    if (length < kVdmPrimitiveSize) {
        DEBUG_LOG(kLogError, "%s: ReqLen=0x%x is not long enough to be MPI MCTP Req", site, length);
        DEBUG_LOG(kLogError, "%s: Error: MCTP_FAILURE, do nothing just return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL", site);
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    // A copy, since the integrity byte is cleared when it is dropped.
    vh8::Buffer copy = vh8::Buffer::allocate(length);
    if (!copy) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::memcpy(copy.data(), pCmd->pReqData, length);
    std::uint8_t *message = copy.data();
    if ((message[0] & kVdmIntegrityFlag) != 0) {
        DEBUG_LOG(kLogDetail, "%s: IntegrityCheck enabled in Async Msg", site);
        const std::uint8_t received = message[length - 1];
        const std::uint8_t computed = mctp_genCrc8(0, message, length - 1);
        if (received != computed) {
            DEBUG_LOG(kLogError, "%s: PEC ERROR FW CRC pecByte=0x%x, calculated CRC crc8=0x%x", site, received,
                      computed);
            return answerPecFailure(*pCmd, message, site);
        }
        --length;
        if (length < kVdmPrimitiveSize) {
            DEBUG_LOG(kLogError, "%s: ReqLen=0x%x is not long enough to be MPI MCTP Req", site, length);
            return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
        }
    }
    const vh8::Bytes bytes{message, length};
    const auto header = vh8::loadZeroExtended<KELD_VDM_BASE_HDR>(bytes);
    DEBUG_LOG(kLogDetail, "%s: AppMsgTag=0x%x ", site, header.appMsgTag);
    std::uint32_t status = 0;
    switch (header.payloadId) {
    case KELD_VDM_PAYLOADID_EVENT_NOTIFY:
        DEBUG_LOG(kLogDetail, "%s: ASYNC: Event Notification recieved ", site);
        DEBUG_LOG(kLogDetail, "%s: ASYNC: Request CMD completed 111111 appMSGTAG=%x", site, header.appMsgTag);
        status = mctp_processAsyncEventNotifyMsg(pciID, message, length);
        break;
    case KELD_VDM_PAYLOADID_REQ_COMPLETION:
    case KELD_VDM_PAYLOADID_ABORT_DONE:
        markNotice(*ctrl.get(), header, vh8::loadZeroExtended<std::uint8_t>(bytes, kVdmPrimitiveSize), site);
        break;
    default:
        DEBUG_LOG(kLogError, "%s: Unexpected PayloadID=0x%x, do nothing just return QX8_ERR_MCTP_INVALID_PAYLOAD_ID",
                  site, header.payloadId);
        status = QX8_ERR_MCTP_INVALID_PAYLOAD_ID;
        break;
    }
    if (status == QX8_ERR_INVALID_CTRL) {
        DEBUG_LOG(kLogError, "%s: INVALID controller ", site);
        return status;
    }
    return answerMessage(*pCmd, message, status, site);
}

uint32_t checkControllerState(QX8_CTRL *pCtrl, const uint8_t *pPacket)
{
    static constexpr const char *site = "checkControllerState";
    const std::uint8_t command =
        pPacket[offsetof(KELD_VDM_BASE_HDR, payloadId)] == KELD_VDM_PAYLOADID_CMD ? pPacket[7] & kVdmCommandMask : 0;
    const QX8_CTRL_MCTP_INFO &info = pCtrl->ctrlMCTPInfo;
    if (pCtrl->m_id == QX8_INVALID_CTRL_ID) {
        DEBUG_LOG(kLogTrace, "%s: 1. Exit [cmd:status] [0x%x:0x%x]", site, command, QX8_ERR_INVALID_CTRL);
        return QX8_ERR_INVALID_CTRL;
    }
    if (info.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED) {
        DEBUG_LOG(kLogTrace, "%s: 2. Exit [cmd:status] [0x%x:0x%x]", site, command, QX8_ERR_INVALID_CTRL);
        return QX8_ERR_INVALID_CTRL;
    }
    if (passesAnyState(command)) {
        DEBUG_LOG(kLogTrace, "%s: 3. Exit [cmd:status] [0x%x:0x%x]", site, command, 0u);
        return 0;
    }
    if (info.recoveryThreadInProg != 0) {
        // The recovery's own requests need to pass.
        DEBUG_LOG(kLogTrace, "%s: Exit Recovery in Progress", site);
        return 0;
    }
    const bool passes =
        info.oobCtrlState == QX8_OOB_INT_CTRL_STATE_READY || info.oobCtrlState == QX8_OOB_INT_CTRL_STATE_INTERMEDIATE;
    const std::uint32_t status = passes ? 0 : QX8_ERR_MCTP_CTRL_BUSY;
    DEBUG_LOG(kLogTrace, "%s: Exit [cmd:oobCtrlState:status] [0x%x:0x%x:0x%x]", site, command, info.oobCtrlState,
              status);
    return status;
}

uint32_t mctp_getControllerID(uint32_t ctrlId, uint8_t *pControllerId)
{
    static constexpr const char *site = "mctp_getControllerID";
    vh8::ControllerRef ctrl;
    vh8::link::TagLease lease;
    std::uint32_t status = leaseTag(ctrlId, lease, ctrl, site);
    if (status == QX8_ERR_INVALID_CTRL) {
        return status;
    }
    std::uint8_t answer[kControllerIdSize] = {};
    std::uint32_t received = 0;
    if (status == 0) {
        status = runControl(ctrlId, KELD_VDM_CMD_GET_CONTROLLER_ID, lease.tag(), nullptr, 0, answer, sizeof answer,
                            kControllerIdSize, true, 0, received);
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Exit: Error status=0x%X", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: status=0x%x UUID=%s DeviceId=0x%x", site, status, vh8::link::uuidText(answer).text,
              vh8::loadZeroExtended<std::uint16_t>(answer, kDeviceIdOffset));
    std::memcpy(pControllerId, answer, sizeof answer);
    return 0;
}

uint32_t mctp_getVDMBufSize(uint32_t ctrlId, uint8_t tag, uint8_t *pParams)
{
    static constexpr const char *site = "mctp_getVDMBufSize";
    if (!isCtrlIdValid(ctrlId)) {
        DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() ctrlID=0x%x ", site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint32_t received = 0;
    const std::uint32_t status = runControl(ctrlId, KELD_VDM_CMD_GET_VDM_PARAMETERS, tag, nullptr, 0, pParams,
                                            kVdmParamsSize, kVdmParamsSize, true, 0, received);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Error status=0x%X", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: status=0x%x pMCTPRspPkt->u.Bits.MaxVdmPayloadSize=0x%x", site, status,
              vh8::loadZeroExtended<std::uint32_t>(vh8::Bytes{pParams, received}));
    return 0;
}

uint32_t mctp_setVDMBufSize(uint32_t ctrlId, uint8_t tag, const uint8_t *pRequest, uint8_t *pParams)
{
    static constexpr Setting kSetVdmParams{.site = "mctp_setVDMBufSize",
                                           .command = KELD_VDM_CMD_SET_VDM_PARAMETERS,
                                           .requestSize = kSetVdmParamsRequestSize,
                                           .answerSize = kVdmParamsSize,
                                           .requestTitle = "OUT -> FW = pKeldSetVdmParamsReq",
                                           .answerTitle = "IN <- FW = pKeldVdmParams",
                                           .discovery = true};
    return runSetting(kSetVdmParams, ctrlId, tag, pRequest, pParams, 0);
}

uint32_t mctp_setEventNotify(uint32_t ctrlId, uint8_t tag, const uint8_t *pRequest, uint8_t *pAnswer,
                             uint64_t oemBufferAddress)
{
    static constexpr Setting kSetEventNotify{.site = "mctp_setEventNotify",
                                             .command = KELD_VDM_CMD_SET_EVENT_NOTIFY,
                                             .requestSize = kSetEventNotifySize,
                                             .answerSize = kSetEventNotifySize,
                                             .requestTitle = "OUT -> FW = pKeldSetEventNotifyReq",
                                             .answerTitle = "IN <- FW = pKeldSetEventNotifyRsp",
                                             .discovery = false};
    return runSetting(kSetEventNotify, ctrlId, tag, pRequest, pAnswer, oemBufferAddress);
}

uint32_t mctp_getEventList(uint32_t ctrlId, const uint8_t *pRequest, uint8_t *pAnswer, uint32_t answerSize,
                           uint64_t oemBufferAddress)
{
    static constexpr const char *site = "mctp_getEventList";
    vh8::ControllerRef ctrl;
    vh8::link::TagLease lease;
    std::uint32_t status = leaseTag(ctrlId, lease, ctrl, site);
    if (status == QX8_ERR_INVALID_CTRL) {
        return status;
    }
    DEBUG_HEX_DUMP("OUT -> FW = pKeldGetEventListReq", pRequest, kGetEventListRequestSize);
    std::uint32_t received = 0;
    if (status == 0) {
        status = runControl(ctrlId, KELD_VDM_CMD_GET_EVENT_LIST, lease.tag(), pRequest, kGetEventListRequestSize,
                            pAnswer, answerSize, answerSize, false, oemBufferAddress, received);
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Error:mctp_sendVdmCmdReqRecvRsp() status=0x%X", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: Copy the returned VDM params", site);
    DEBUG_HEX_DUMP("IN <- FW = pKeldGetEventListRsp", pAnswer, received);
    return 0;
}

} // extern "C"

namespace vh8::link
{

UuidText uuidText(const std::uint8_t *answer) noexcept
{
    UuidText uuid{};
    std::memcpy(uuid.text, answer + kControllerUuidOffset, kControllerUuidSize);
    return uuid;
}

void keepControllerUuid(QX8_CTRL &ctrl, const std::uint8_t *answer) noexcept
{
    std::memcpy(ctrl.ctrlMCTPInfo.uuid, answer + kControllerUuidOffset, kControllerUuidSize);
    DEBUG_HEX_DUMP("MCTP ControllerID Message", answer, kControllerIdSize);
}

} // namespace vh8::link
