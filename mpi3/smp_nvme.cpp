// Frames the issuers build from a passthru record: SMP to an expander, an NVMe command to a drive.
#include "mpi3/smp_nvme.h"

#include <algorithm>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "mpi3/frames.h"
#include "mpi3/request.h"
#include "mpi3/sense.h"
#include "transport/link/carriage.h"
#include "vornhold8/passthru.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using namespace vh8::mpi3;

constexpr std::uint32_t kSmpPasses = 3;
constexpr RequestTexts kSmpTexts{"%s: [pBufEntryList] memory allocation failed",
                                 "%s: [pMpiReply] memory allocation failed"};
constexpr RequestTexts kNvmeTexts{"%s: [pBufEntryList] Memory allocation failed",
                                  "%s: [pMpiReply] memory allocation failed"};

QX8_DATA_BUF_STATUS &state(QX8_CMD_RSP &rsp, std::uint32_t i)
{
    return rsp.dataBufStatus.dataBuffer[i];
}

// --- SMP

std::uint32_t readSmpReply(QX8_MPI_COMMAND_PARAM &param, MpiRequest &request, const char *site)
{
    QX8_CMD_RSP &rsp = *param.pQx8Rsp;
    DEBUG_LOG(kLogDetail, "%s: Mpi reply type = 0x%x", site, request.replyType());
    if (request.replyType() != kReplyTypeFrame) {
        return QX8_ERR_UNEXPECTED_REPLY_TYPE;
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (const void *data = vh8::addressToPointer(param.databuf[i].u.address); data != nullptr) {
            DEBUG_HEX_DUMP("pMpiCommandParam->databuf[i].address", data, param.databuf[i].length);
        }
    }
    const auto reply = vh8::loadZeroExtended<SmpPassthroughReply>(request.reply());
    const std::uint16_t masked = reply.header.IOCStatus & kIocStatusMask;
    std::uint32_t status = 0;
    if (masked == 0 && reply.header.IOCLogInfo == 0) {
        rsp.QXStatus = 0;
        setBufferStatus(&state(rsp, 1), QX8_STATUS_COMPLETE, param.databuf[1].length);
        // The length the expander reports never exceeds the room given for it.
        setBufferStatus(&state(rsp, 2), QX8_STATUS_COMPLETE,
                        std::min<std::uint32_t>(reply.ResponseDataLength, param.databuf[2].length));
    } else {
        rsp.QXExtStat = QX8_EXT_STAT_IOC;
        if (masked != 0) {
            status = stored(rsp, QX8_ERR_FW_SMP_PASSTHRU_FAILED);
        }
    }
    rsp.status.fwStatus.IOCLogInfo = reply.header.IOCLogInfo;
    rsp.status.fwStatus.IOCStatus = reply.header.IOCStatus;
    DEBUG_LOG(kLogDetail, "%s: QXStatus=0x%x, IOCStatus=0x%x, IOCLogInfo=0x%x", site, rsp.QXStatus,
              reply.header.IOCStatus, reply.header.IOCLogInfo);
    return status;
}

// --- NVMe

struct NvmeCommand {
    QX8_MPI_COMMAND_PARAM &param;
    QX8_CMD_RSP &rsp;
    QX8_NVME_ENCAP_PASSTHRU_T record;
    bool internal;

    bool hasData() const { return record.direction != QX8_PASSTHRU_DIRECTION_NONE; }
    bool applicationWithData() const { return !internal && hasData(); }
    void dataComplete()
    {
        if (applicationWithData()) {
            setBufferStatus(&state(rsp, 1), QX8_STATUS_COMPLETE, param.databuf[1].length);
        }
    }
};

std::uint32_t checkOutgoingRecord(NvmeCommand &cmd, const char *site)
{
    if (cmd.param.databuf[0].length < sizeof(QX8_API_HEADER)) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site,
                  cmd.param.databuf[0].length, QX8_ERR_BUFFER_TOO_SHORT);
        return stored(cmd.rsp, QX8_ERR_BUFFER_TOO_SHORT);
    }
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&cmd.record.header); status != 0) {
        return stored(cmd.rsp, status);
    }
    const std::uint32_t size = cmd.record.header.availableSizeInBytes;
    if (size == 0) {
        DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes] [0x%x]", site, size);
        return stored(cmd.rsp, QX8_ERR_INVALID_PARAMETER);
    }
    if (size < sizeof(QX8_API_HEADER)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [availableSizeInBytes] [0x%x]", site, size);
        return stored(cmd.rsp, QX8_ERR_INSUFFICIENT_LENGTH);
    }
    return 0;
}

std::uint32_t fillFrame(NvmeCommand &cmd, NvmeEncapsulatedRequest &frame, const char *site)
{
    frame.header.Function = kFunctionNvmeEncapsulated;
    frame.ChangeCount = cmd.record.changeCount;
    frame.DataLength = cmd.record.dataLength != 0 ? cmd.record.dataLength : kNvmeDefaultDataLength;
    std::uint16_t handle = 0;
    if (const std::uint32_t status =
            lookUpDeviceHandle(cmd.param.ctrlId, cmd.record.persistentId, cmd.param.oemBufferAddress, cmd.rsp, handle,
                               "%s: callDriverforTargetDeviceInfo failed with status 0x%x", site);
        status != 0) {
        return status;
    }
    const std::uint16_t length = cmd.record.encapsulatedCmdLength;
    frame.DevHandle = handle;
    frame.EncapsulatedCommandLength = length;
    frame.Flags = cmd.record.flags;
    if (length > QX8_NVME_MAX_COMMAND_LENGTH) {
        DEBUG_LOG(kLogError, "%s: NVMe command length %d exceeds maximum %d", site, length,
                  static_cast<int>(QX8_NVME_MAX_COMMAND_LENGTH));
        return stored(cmd.rsp, QX8_ERR_INVALID_PARAMETER);
    }
    if (length == 0) {
        DEBUG_LOG(kLogError, "%s: NVMe command length cannot be zero", site);
        return stored(cmd.rsp, QX8_ERR_INVALID_PARAMETER);
    }
    std::memcpy(frame.Command, cmd.record.encapsulatedNVMeCmd, length);
    return 0;
}

// The error reply: the drive's error response for the caller.
void readNvmeErrorReply(NvmeCommand &cmd, Bytes replyBytes)
{
    const auto reply = vh8::loadZeroExtended<NvmeErrorReply>(replyBytes);
    QX8_NVME_STATUS &nvme = cmd.rsp.status.nvme;
    nvme.IOCLogInfo = reply.header.IOCLogInfo;
    nvme.IOCStatus = reply.header.IOCStatus;
    cmd.rsp.QXExtStat = QX8_EXT_STAT_NVME;
    nvme.errorResponseCount = sizeof reply.ErrorResponse;
    std::memcpy(nvme.nvmeCommand, cmd.record.encapsulatedNVMeCmd, sizeof nvme.nvmeCommand);
    std::memcpy(nvme.errorResponseData, reply.ErrorResponse, sizeof nvme.errorResponseData);
    DEBUG_HEX_DUMP("encapsulatedNVMeCmd:", nvme.nvmeCommand, sizeof nvme.nvmeCommand);
    DEBUG_HEX_DUMP("errorResponseData:", nvme.errorResponseData, sizeof nvme.errorResponseData);
    DEBUG_LOG(kLogDetail, "errorResponseCount =0x%x", nvme.errorResponseCount);
    if (iocStatusMovedData(reply.header.IOCStatus & kIocStatusMask)) {
        cmd.dataComplete();
    }
}

bool completionFailed(const NvmeErrorReply &reply)
{
    const auto completion =
        vh8::loadZeroExtended<std::uint16_t>(Bytes{reply.ErrorResponse}, kNvmeCompletionStatusOffset);
    return (completion & kNvmeCompletionStatusMask) != 0;
}

std::uint32_t judgeNvmeReply(NvmeCommand &cmd, MpiRequest &request)
{
    const ReplyOutcome outcome = request.outcome();
    if (outcome.isDescriptor()) {
        cmd.rsp.status.fwStatus.IOCStatus = outcome.iocStatus;
        cmd.rsp.status.fwStatus.IOCLogInfo = outcome.logInfo;
        // Like the frame form: an underrun still delivered the data.
        if (outcome.movedData()) {
            cmd.dataComplete();
        }
    } else if (outcome.isFrame()) {
        readNvmeErrorReply(cmd, request.reply());
    } else {
        return QX8_ERR_UNEXPECTED_REPLY_TYPE;
    }
    const std::uint16_t masked = cmd.rsp.status.fwStatus.IOCStatus & kIocStatusMask;
    if (masked == 0) {
        if (cmd.rsp.status.fwStatus.IOCLogInfo != 0) {
            cmd.rsp.QXExtStat = QX8_EXT_STAT_IOC;
        }
        // The drive failed the command although the controller carried it.
        const auto reply = vh8::loadZeroExtended<NvmeErrorReply>(request.reply());
        if (cmd.internal && outcome.isFrame() && completionFailed(reply)) {
            return QX8_ERR_FW_NVME_ENCAP_FAILED;
        }
        return 0;
    }
    if (masked != kIocStatusDataUnderrun) {
        cmd.rsp.QXExtStat = QX8_EXT_STAT_IOC;
        return QX8_ERR_FW_NVME_ENCAP_FAILED;
    }
    return 0;
}

std::uint32_t sendNvme(NvmeCommand &cmd, NvmeEncapsulatedRequest &frame, std::uint32_t frameBytes,
                       std::uint16_t defaultTimeout, const char *site)
{
    MpiRequest request;
    if (const std::uint32_t status = request.prepare(2, sizeof(NvmeErrorReply), kNvmeTexts, site); status != 0) {
        return stored(cmd.rsp, status);
    }
    std::uint32_t status = request.addReply();
    const QX8_DATA_BUF &data = cmd.param.databuf[1];
    if (status == 0 && cmd.record.direction == QX8_PASSTHRU_DIRECTION_READ) {
        status = request.add(QX8_BUF_TYPE_DATA_IN, data.length, vh8::addressToPointer(data.u.address));
    } else if (status == 0 && cmd.record.direction == QX8_PASSTHRU_DIRECTION_WRITE) {
        status = request.add(QX8_BUF_TYPE_DATA_OUT, data.length, vh8::addressToPointer(data.u.address));
    }
    if (status != 0) {
        return stored(cmd.rsp, status);
    }
    if (!cmd.internal) {
        const std::uint32_t first = cmd.hasData() ? 2 : 1;
        for (std::uint32_t i = first; i < cmd.param.numDataBufElements && i < QX8_MAX_DATA_BUFFERS; ++i) {
            setBufferStatus(&state(cmd.rsp, i), 0, 0);
        }
    }
    const std::uint16_t timeout = cmd.param.timeout != 0 ? cmd.param.timeout : defaultTimeout;
    status = request.send({&cmd.rsp, cmd.param.ctrlId, static_cast<std::uint16_t>(frameBytes / 4), timeout,
                           cmd.param.oemBufferAddress, &frame});
    return status != 0 ? status : judgeNvmeReply(cmd, request);
}

} // namespace

extern "C" {

uint32_t issueSMPPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam)
{
    static constexpr const char *site = "issueSMPPassthruCmd";
    if (pMpiCommandParam == nullptr || pMpiCommandParam->pQx8Rsp == nullptr ||
        pMpiCommandParam->numDataBufElements < 3) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    QX8_MPI_COMMAND_PARAM &param = *pMpiCommandParam;
    QX8_CMD_RSP &rsp = *param.pQx8Rsp;
    const auto record = recordOf<QX8_SMP_PASSTHRU_T>(param);
    DEBUG_LOG(kLogTrace, "%s: Entry SASAddress:changeCount:physicalPort = 0x%llx:%d:%d", site,
              static_cast<unsigned long long>(record.SASAddress), record.changeCount, record.physicalPort);
    const auto ctrl = vh8::ControllerRef::find(param.ctrlId);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    auto frame = vh8::Owned<SmpPassthroughRequest>::allocate();
    if (!frame) {
        DEBUG_LOG(kLogError, "%s: [pSmpIOReq] memory allocation failed", site);
        return stored(rsp, QX8_ERR_MEM_ALLOC_FAILED);
    }
    frame->header.Function = kFunctionSmpPassthrough;
    frame->ChangeCount = record.changeCount;
    frame->IOUnitPort = record.physicalPort;
    frame->SASAddress = record.SASAddress;
    DEBUG_LOG(kLogDetail, "%s: pSmpIOReq->SASAddress = 0x%llx", site,
              static_cast<unsigned long long>(frame->SASAddress));
    DEBUG_LOG(kLogDetail, "%s: pSmpIOReq->IOUnitPort = 0x%x", site, frame->IOUnitPort);
    MpiRequest request;
    if (const std::uint32_t status = request.prepare(3, sizeof(SmpPassthroughReply), kSmpTexts, site); status != 0) {
        return stored(rsp, status);
    }
    std::uint32_t status = request.add(
        {request.replyEntry(),
         {QX8_BUF_TYPE_DATA_OUT, param.databuf[1].length, vh8::addressToPointer(param.databuf[1].u.address)},
         {QX8_BUF_TYPE_DATA_IN, param.databuf[2].length, vh8::addressToPointer(param.databuf[2].u.address)}});
    if (status != 0) {
        return stored(rsp, status);
    }
    const std::uint16_t timeout = param.timeout != 0 ? param.timeout : ctrl->cmdTimeout.mpi3SMPTimeout;
    DEBUG_HEX_DUMP("MPI3_SMP_PASSTHROUGH_REQUEST", frame.get(), sizeof(SmpPassthroughRequest));
    for (std::uint32_t pass = 0; pass < kSmpPasses; ++pass) {
        if (pass != 0) {
            forgetPass(rsp);
        }
        status = request.send(
            {&rsp, param.ctrlId, sizeof(SmpPassthroughRequest) / 4, timeout, param.oemBufferAddress, frame.get()});
        if (status != 0) {
            rsp.QXStatus = status;
        } else {
            status = readSmpReply(param, request, site);
        }
        if (status == 0) {
            break;
        }
    }
    DEBUG_LOG(kLogDetail, "%s: QXStatus 0x%x", site, rsp.QXStatus);
    setBufferStatus(&state(rsp, 0), QX8_STATUS_COMPLETE, param.databuf[0].length);
    DEBUG_LOG(kLogTrace, "%s: Exit retVal 0x%x", site, status);
    return status;
}

uint32_t issueNVMEEncapPassthru(QX8_MPI_COMMAND_PARAM *pMpiCommandParam, uint8_t Qx8InternalNVMeCmd)
{
    static constexpr const char *site = "issueNVMEEncapPassthru";
    if (pMpiCommandParam == nullptr || pMpiCommandParam->pQx8Rsp == nullptr ||
        pMpiCommandParam->numDataBufElements == 0) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    QX8_MPI_COMMAND_PARAM &param = *pMpiCommandParam;
    NvmeCommand cmd{param, *param.pQx8Rsp, recordOf<QX8_NVME_ENCAP_PASSTHRU_T>(param), Qx8InternalNVMeCmd != 0};
    DEBUG_LOG(kLogTrace, "%s: Entry persistentId:changeCount:encapsulatedNVMeCmd[0] = 0x%x:%d:0x%x", site,
              cmd.record.persistentId, cmd.record.changeCount, cmd.record.encapsulatedNVMeCmd[0]);
    const auto ctrl = vh8::ControllerRef::find(param.ctrlId);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    for (std::uint32_t i = 0; i < param.numDataBufElements && i < QX8_MAX_DATA_BUFFERS; ++i) {
        setBufferStatus(&state(cmd.rsp, i), QX8_STATUS_NOT_FILLED, 0);
    }
    if (cmd.record.direction > QX8_PASSTHRU_DIRECTION_READ || (cmd.hasData() && param.numDataBufElements < 2)) {
        return stored(cmd.rsp, QX8_ERR_INVALID_PARAMETER);
    }
    if (cmd.record.direction == QX8_PASSTHRU_DIRECTION_WRITE) {
        if (const std::uint32_t status = checkOutgoingRecord(cmd, site); status != 0) {
            return status;
        }
    }
    const std::uint32_t frameBytes = cmd.record.encapsulatedCmdLength + kNvmeFrameHeaderSize;
    if (ctrl->funcType == 1 && frameBytes > 4u * ctrl->requestFrameSize) {
        DEBUG_LOG(kLogError,
                  "%s: mpiMessageSize [%d] is larger than expected [0x%x], check NVMe encapsulatedCmdLength [%d]", site,
                  static_cast<int>(frameBytes), 4u * ctrl->requestFrameSize, cmd.record.encapsulatedCmdLength);
        return stored(cmd.rsp, QX8_ERR_INVALID_PARAMETER);
    }
    auto frame = vh8::Owned<NvmeEncapsulatedRequest>::allocate();
    if (!frame) {
        DEBUG_LOG(kLogError, "%s: [pNVMeEncapReq] memory allocation failed", site);
        return stored(cmd.rsp, QX8_ERR_MEM_ALLOC_FAILED);
    }
    std::uint32_t status = fillFrame(cmd, *frame, site);
    if (status != 0) {
        return status;
    }
    {
        const bool secret = nvmeCommandCarriesSecrets(Bytes{frame->Command});
        if (secret) {
            vh8::markSecretCommand();
        }
        const vh8::SecretDataScope quiet{secret};
        DEBUG_HEX_DUMP("MPI3_NVME_ENCAPSULATED_REQUEST", frame.get(), frameBytes);
        status = sendNvme(cmd, *frame, frameBytes, ctrl->cmdTimeout.mpi3NVMeTimeout, site);
    }
    cmd.rsp.QXStatus = status;
    if (!cmd.internal) {
        setBufferStatus(&state(cmd.rsp, 0), QX8_STATUS_COMPLETE,
                        std::min<std::uint32_t>(param.databuf[0].length, sizeof(QX8_NVME_ENCAP_PASSTHRU_T)));
    }
    DEBUG_LOG(kLogDetail,
              "%s: Returned: QxStatus=0x%x comStatus=0x%x IOCLoginfo=0x%x, IOCStatus=0x%x, "
              "pMpiCommandParam->pQx8Rsp->QXExtStat=0x%x",
              site, status, cmd.rsp.comStatus, cmd.rsp.status.fwStatus.IOCLogInfo, cmd.rsp.status.fwStatus.IOCStatus,
              cmd.rsp.QXExtStat);
    DEBUG_LOG(kLogTrace, "%s: Exit status 0x%x", site, status);
    return status;
}

} // extern "C"
