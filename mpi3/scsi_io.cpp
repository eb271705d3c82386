// One SCSI command on a drive: the SCSI IO request, its passes, and the reading of its reply.
#include "mpi3/scsi_io.h"

#include <algorithm>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "mpi3/frames.h"
#include "mpi3/request.h"
#include "transport/link/carriage.h"
#include "vornhold8/passthru.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::MutableBytes;
using namespace vh8::mpi3;

constexpr std::uint32_t kMaxPasses = 3;
constexpr RequestTexts kTexts{"%s: [pBufEntryList] Memory allocation failed",
                              "%s: [pMpiReply] memory allocation failed"};
constexpr const char *site = "issueSCSIPassthruCmd";

// Everything one command's passes share.
struct ScsiCommand {
    QX8_MPI_COMMAND_PARAM &param;
    QX8_CMD_RSP &rsp;
    QX8_SCSI_PASSTHRU_T record;
    bool internal;
    std::uint8_t &busy;
    std::uint32_t passes = 0;

    bool hasData() const { return record.direction != QX8_PASSTHRU_DIRECTION_NONE; }
    bool isRead() const { return record.direction == QX8_PASSTHRU_DIRECTION_READ; }
    bool isWrite() const { return record.direction == QX8_PASSTHRU_DIRECTION_WRITE; }
    bool applicationWithData() const { return !internal && hasData(); }
    std::uint32_t dataLength() const { return param.numDataBufElements > 1 ? param.databuf[1].length : 0; }
    void setData(std::uint8_t state, std::uint32_t length)
    {
        // A count the controller reports never exceeds the buffer.
        setBufferStatus(&rsp.dataBufStatus.dataBuffer[1], state, std::min(length, dataLength()));
    }
};

void retryDecision(ScsiCommand &cmd, bool retry, std::uint32_t status)
{
    cmd.busy = retry ? 1 : 0;
    DEBUG_LOG(kLogDetail, retry ? "%s: Retries with no delay, status 0x%x" : "%s: No retries, status 0x%x", site,
              status);
}

// The IOC statuses whose class decides an internal command's outcome.
bool applyIocClass(ScsiCommand &cmd, std::uint16_t masked, std::uint32_t &status)
{
    const IocClass cls = iocClass(masked);
    if (cls == IocClass::none) {
        return false;
    }
    const bool retry = cls == IocClass::retry;
    status = retry ? QX8_SCSI_CMD_ERR_GENERAL : QX8_SCSI_CMD_ERR_TERMINATED;
    cmd.busy = retry ? 1 : 0;
    cmd.rsp.QXExtStat = QX8_EXT_STAT_DCMD;
    QX8_DCMD_STAT &dcmd = cmd.rsp.status.fwStatus.extStatus.dcmdStat;
    dcmd.fwStatus = 1;
    dcmd.fwExtStatus[0] =
        kScsiCommandExtStatus | (static_cast<std::uint32_t>(retry ? kReasonIocRetry : kReasonIocTerminated) << 16);
    dcmd.fwExtStatus[1] = 0;
    ++cmd.passes;
    DEBUG_LOG(kLogDetail,
              retry ? "%s: Retrying: QxStatus=0x%x QXExtStat=0x%x IOCStatus=0x%x, fwStatus=0x%x, fwExtStat[0]=0x%x, "
                      "fwExtStat[1]=0x%x"
                    : "%s: No rety: QxStatus=0x%x QXExtStat=0x%x IOCStatus=0x%x, fwStatus=0x%x, fwExtStat[0]=0x%x, "
                      "fwExtStat[1]=0x%x",
              site, status, cmd.rsp.QXExtStat, masked, dcmd.fwStatus, dcmd.fwExtStatus[0], dcmd.fwExtStatus[1]);
    return true;
}

// An internal command that failed without an outcome of its own is a general failure.
void generalFailure(ScsiCommand &cmd, std::uint32_t &status)
{
    status = QX8_SCSI_CMD_ERR_GENERAL;
    retryDecision(cmd, false, status);
}

std::uint32_t readDescriptor(ScsiCommand &cmd, const ReplyOutcome &outcome, MutableBytes reply)
{
    std::uint32_t status = 0;
    if (outcome.descriptorKind == kDescriptorKindSuccess) {
        DEBUG_HEX_DUMP("pSuccessReplyDesc", reply.data(), std::min<std::size_t>(reply.size(), kReplyDescriptorSize));
    }
    const std::uint16_t masked = outcome.maskedStatus();
    const bool ok = outcome.movedData();
    if (!ok) {
        // A failing descriptor tells its caller what a failing frame without SCSI detail would.
        cmd.rsp.QXExtStat = QX8_EXT_STAT_IOC;
        cmd.rsp.status.fwStatus.IOCStatus = outcome.iocStatus;
        cmd.rsp.status.fwStatus.IOCLogInfo = outcome.logInfo;
    }
    if (cmd.internal) {
        if (!ok && !applyIocClass(cmd, masked, status)) {
            generalFailure(cmd, status);
        }
        return status;
    }
    if (ok) {
        if (cmd.hasData()) {
            cmd.setData(QX8_STATUS_COMPLETE, cmd.dataLength());
        }
        return 0;
    }
    if (cmd.hasData()) {
        cmd.setData(QX8_STATUS_NOT_FILLED, 0);
    }
    return QX8_ERR_FW_SCSI_IO_FAILED;
}

void recordScsiFields(ScsiCommand &cmd, const ScsiIoReply &reply)
{
    QX8_SCSI_STATUS &scsi = cmd.rsp.status.scsi;
    DEBUG_LOG(kLogDetail, "%s: pMpiCommandParam->pQx8Rsp->QXExtStat=0x%x", site, cmd.rsp.QXExtStat);
    if (cmd.rsp.QXExtStat == QX8_EXT_STAT_SCSI) {
        std::memcpy(scsi.cdb, cmd.record.cdb, std::min<std::size_t>(cmd.record.cdbLength, sizeof scsi.cdb));
    }
    scsi.SenseDataLength = std::min(reply.SenseCount, kSenseBufferSize);
    scsi.IOCStatus = reply.header.IOCStatus;
    scsi.IOCLogInfo = reply.header.IOCLogInfo;
    scsi.scsiStatus = reply.SCSIStatus;
    scsi.scsiState = reply.SCSIState;
    DEBUG_LOG(kLogDetail,
              "%s: QXStatus=0x%x, IOCStatus=0x%x, IOCLogInfo=0x%x, SCSIStatus=0x%x, SCSIState=0x%x, "
              "SenseDataLength=0x%x",
              site, cmd.rsp.QXStatus, scsi.IOCStatus, scsi.IOCLogInfo, scsi.scsiStatus, scsi.scsiState,
              scsi.SenseDataLength);
}

// What a SCSI IO reply frame says, read once from its fields.
struct FrameOutcome {
    std::uint16_t masked; // the IOC status without its log-info flag
    bool senseToRead;     // CHECK CONDITION with its sense data valid
    bool shortButGood;    // a data underrun that still moved data
    bool iocError;        // a failing IOC status other than such an underrun
    bool scsiFailed;      // a SCSI status other than GOOD
    bool movedData() const { return iocStatusMovedData(masked); }
};

FrameOutcome frameOutcome(const ScsiIoReply &reply)
{
    FrameOutcome o{};
    o.masked = reply.header.IOCStatus & kIocStatusMask;
    o.senseToRead = reply.SCSIStatus == kScsiStatusCheckCondition && (reply.SCSIState & kScsiStateSenseMask) == 0;
    o.shortButGood = o.masked == kIocStatusDataUnderrun && reply.TransferCount != 0;
    o.iocError = o.masked != 0 && !o.shortButGood;
    o.scsiFailed = reply.SCSIStatus != kScsiStatusGood;
    return o;
}

// The sense data that came with a CHECK CONDITION; an internal command takes its verdict from it.
void readSense(ScsiCommand &cmd, const ScsiIoReply &reply, std::uint32_t &status)
{
    const Bytes senseData{cmd.rsp.status.scsi.senseData, kSenseBufferSize};
    DEBUG_HEX_DUMP("SENSE DATA", senseData.data(), std::min(reply.SenseCount, kSenseBufferSize));
    const Sense sense = decodeSense(senseData);
    if (!sense.valid) {
        DEBUG_LOG(kLogDetail,
                  "%s: Sense data does not have valid response format, SenseData[0]=x%x set to 0x05/0x20/0x00", site,
                  senseData[0]);
    }
    DEBUG_LOG(kLogDetail, "%s: pid=0x%x SenseFormat=0x%x SenseKey=0x%x, asc=0x%x, ascq=0x%x", site,
              cmd.record.persistentId, sense.format, sense.key, sense.asc, sense.ascq);
    if (cmd.internal) {
        const Verdict verdict = senseVerdict(sense);
        status = verdict.status;
        retryDecision(cmd, verdict.retry, status);
    }
}

// An IOC status of 0: the application's data buffer as the drive's status says.
void readGoodIoc(ScsiCommand &cmd, const ScsiIoReply &reply)
{
    cmd.rsp.QXStatus = 0;
    if (reply.SCSIStatus == kScsiStatusGood) {
        if (cmd.applicationWithData()) {
            cmd.setData(QX8_STATUS_COMPLETE, reply.TransferCount);
        }
    } else if (!cmd.internal && cmd.isRead()) {
        DEBUG_LOG(kLogDetail, "%s: DDD Read IOC STATUS not success", site);
        cmd.setData(QX8_STATUS_NOT_FILLED, 0);
    } else if (!cmd.internal && cmd.isWrite()) {
        cmd.setData(reply.TransferCount != 0 ? QX8_STATUS_COMPLETE : QX8_STATUS_NOT_FILLED, reply.TransferCount);
    }
}

// A failing IOC status. True when the pass ends here: a short transfer that the drive reports as good
// is complete; one that it fails goes on to be reported with its sense.
bool readFailedIoc(ScsiCommand &cmd, const ScsiIoReply &reply, const FrameOutcome &o, std::uint32_t &status)
{
    if (cmd.applicationWithData()) {
        if (cmd.isRead()) {
            DEBUG_LOG(kLogDetail, "%s: BB READ IOC STATUS not success", site);
        }
        cmd.setData(QX8_STATUS_NOT_FILLED, 0);
    }
    if (o.masked == kIocStatusDeviceNotThere) {
        DEBUG_LOG(kLogDetail, "%s: device is not present, it might be removed", site);
        cmd.busy = 0;
    }
    if (o.shortButGood) {
        if (cmd.applicationWithData()) {
            cmd.setData(QX8_STATUS_COMPLETE, reply.TransferCount);
        }
        DEBUG_LOG(kLogDetail, "%s: MPI3_IOCSTATUS_SCSI_DATA_UNDERRUN, pScsiIORep->TransferCount=0x%x", site,
                  reply.TransferCount);
    } else if (!cmd.internal) {
        status = QX8_ERR_FW_SCSI_IO_FAILED;
    }
    cmd.rsp.QXStatus = status;
    return o.shortButGood && !o.scsiFailed;
}

std::uint32_t readFrame(ScsiCommand &cmd, MutableBytes replyBytes)
{
    const auto reply = vh8::loadZeroExtended<ScsiIoReply>(replyBytes);
    DEBUG_HEX_DUMP("pScsiIORep", replyBytes.data(), std::min<std::size_t>(replyBytes.size(), sizeof(ScsiIoReply)));
    const FrameOutcome o = frameOutcome(reply);
    std::uint32_t status = 0;
    if (o.senseToRead) {
        readSense(cmd, reply, status);
    }
    if (o.masked == 0) {
        readGoodIoc(cmd, reply);
    } else if (readFailedIoc(cmd, reply, o, status)) {
        return status;
    }
    DEBUG_LOG(kLogDetail,
              "%s: status=0x%x, pScsiIORep->SCSIStatus=0x%x, pScsiIORep->SCSIState=0x%x, pScsiIORep->IOCStatus=0x%x",
              site, status, reply.SCSIStatus, reply.SCSIState, reply.header.IOCStatus);
    const bool scsiDetail = o.scsiFailed || (!o.movedData() && (reply.SCSIState & kScsiStateHighBits) != 0);
    cmd.rsp.QXExtStat = scsiDetail ? QX8_EXT_STAT_SCSI : (o.movedData() ? QX8_EXT_STAT_NONE : QX8_EXT_STAT_IOC);
    if (cmd.internal) {
        // The sense's verdict stands unless the IOC status has a class of its own; a failure that
        // neither decides is a general one.
        const bool classed = applyIocClass(cmd, o.masked, status);
        if (!classed && !o.senseToRead && (o.iocError || o.scsiFailed)) {
            generalFailure(cmd, status);
        }
    }
    recordScsiFields(cmd, reply);
    return status;
}

std::uint32_t runPass(ScsiCommand &cmd, MpiRequest &request, const Route &route)
{
    std::memset(cmd.rsp.status.scsi.senseData, 0, sizeof cmd.rsp.status.scsi.senseData);
    std::uint32_t status = request.send(route);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: issueMpiCallToDriver failed status=0x%x mpiCommand.pQx8Rsp->comStatus=0x%x ", site,
                  status, cmd.rsp.comStatus);
        cmd.rsp.QXStatus = status;
        return status;
    }
    const ReplyOutcome outcome = request.outcome();
    DEBUG_LOG(kLogDetail, "%s: MpiReplyType=0x%x", site, outcome.type);
    cmd.busy = 0;
    if (outcome.isDescriptor()) {
        return readDescriptor(cmd, outcome, request.reply());
    }
    if (outcome.isFrame()) {
        return readFrame(cmd, request.reply());
    }
    return QX8_ERR_UNEXPECTED_REPLY_TYPE;
}

std::uint32_t buildRequest(ScsiCommand &cmd, ScsiIoRequest &frame)
{
    std::uint16_t handle = 0;
    if (const std::uint32_t status =
            lookUpDeviceHandle(cmd.param.ctrlId, cmd.record.persistentId, cmd.param.oemBufferAddress, cmd.rsp, handle,
                               "%s: callDriverforTargetDeviceInfo failed status=0x%x", site);
        status != 0) {
        return status;
    }
    frame.DevHandle = handle;
    std::memcpy(frame.LogicalUnitNumber, cmd.record.lun, sizeof frame.LogicalUnitNumber);
    frame.ChangeCount = cmd.record.changeCount;
    if (cmd.record.cdbLength > QX8_SCSI_MAX_CDB_LENGTH) {
        DEBUG_LOG(kLogError, "%s: CDB length %d exceeds maximum %zu", site, cmd.record.cdbLength,
                  static_cast<std::size_t>(QX8_SCSI_MAX_CDB_LENGTH));
        return stored(cmd.rsp, QX8_ERR_INVALID_PARAMETER);
    }
    std::memcpy(frame.CDB, cmd.record.cdb, cmd.record.cdbLength);
    if (cmd.isRead()) {
        frame.Flags = kScsiIoFlagsRead;
    } else if (cmd.isWrite()) {
        frame.Flags = kScsiIoFlagsWrite;
    }
    frame.DataLength = cmd.hasData() ? cmd.dataLength() : 0;
    if (cmd.record.cdbLength > 16) {
        DEBUG_LOG(kLogDetail, "%s", "Setting the Flag for CDB length greater than 16 bytes");
        frame.Flags |= kScsiIoFlagsLongCdb;
    }
    return 0;
}

void clearUnusedStates(ScsiCommand &cmd)
{
    const std::uint32_t first = cmd.hasData() ? 2 : 1;
    for (std::uint32_t i = first; i < cmd.param.numDataBufElements && i < QX8_MAX_DATA_BUFFERS; ++i) {
        setBufferStatus(&cmd.rsp.dataBufStatus.dataBuffer[i], 0, 0);
    }
}

std::uint32_t runPasses(ScsiCommand &cmd, ScsiIoRequest &frame, std::uint16_t defaultTimeout)
{
    MpiRequest request;
    if (const std::uint32_t status = request.prepare(3, sizeof(ScsiIoReply), kTexts, site); status != 0) {
        return stored(cmd.rsp, status);
    }
    std::uint32_t status = request.add(
        {request.replyEntry(), {QX8_BUF_TYPE_ERROR_RESPONSE, kSenseBufferSize, cmd.rsp.status.scsi.senseData}});
    if (status == 0 && cmd.hasData()) {
        status = request.add(cmd.isRead() ? QX8_BUF_TYPE_DATA_IN : QX8_BUF_TYPE_DATA_OUT, cmd.dataLength(),
                             vh8::addressToPointer(cmd.param.databuf[1].u.address));
    }
    if (status != 0) {
        return stored(cmd.rsp, status);
    }
    const Route route{&cmd.rsp,
                      cmd.param.ctrlId,
                      kScsiIoSentBytes / 4,
                      cmd.param.timeout != 0 ? cmd.param.timeout : defaultTimeout,
                      cmd.param.oemBufferAddress,
                      &frame};
    DEBUG_HEX_DUMP("MPI3_SCSI_IO_REQUEST", &frame, kScsiIoSentBytes);
    if (!cmd.internal) {
        clearUnusedStates(cmd);
    }
    for (bool first = true;; first = false) {
        if (!first) {
            forgetPass(cmd.rsp);
        }
        status = runPass(cmd, request, route);
        if (cmd.busy == 1 && cmd.internal && cmd.passes < kMaxPasses - 1) {
            ++cmd.passes;
            continue;
        }
        break;
    }
    return status;
}

} // namespace

extern "C" uint32_t issueSCSIPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam, uint8_t *pIsDriveBusy,
                                         uint8_t Qx8InternalSCSICmd, uint8_t issueSCSIPassthruCalled)
{
    if (pMpiCommandParam == nullptr || pIsDriveBusy == nullptr || pMpiCommandParam->pQx8Rsp == nullptr ||
        pMpiCommandParam->numDataBufElements == 0) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    QX8_MPI_COMMAND_PARAM &param = *pMpiCommandParam;
    const QX8_DATA_BUF &recordBuffer = param.databuf[0];
    ScsiCommand cmd{param, *param.pQx8Rsp, recordOf<QX8_SCSI_PASSTHRU_T>(param), Qx8InternalSCSICmd != 0,
                    *pIsDriveBusy};
    std::uint64_t lun = 0;
    std::memcpy(&lun, cmd.record.lun, sizeof lun);
    DEBUG_LOG(kLogTrace,
              "%s: Entry Qx8InternalSCSICmd:issueSCSIPassthruCalled:persistentId:lun:changeCount:cdb[0] = "
              "%d:%d:0x%x:%llu:%d:0x%x",
              site, Qx8InternalSCSICmd, issueSCSIPassthruCalled, cmd.record.persistentId,
              static_cast<unsigned long long>(lun), cmd.record.changeCount, cmd.record.cdb[0]);
    const auto ctrl = vh8::ControllerRef::find(param.ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Invalid Controller = 0x%x", site, param.ctrlId);
        return stored(cmd.rsp, QX8_ERR_INVALID_CTRL);
    }
    if (cmd.record.direction > QX8_PASSTHRU_DIRECTION_READ || (cmd.hasData() && param.numDataBufElements < 2)) {
        return stored(cmd.rsp, QX8_ERR_INVALID_PARAMETER);
    }
    auto frame = vh8::Owned<ScsiIoRequest>::allocate();
    if (!frame) {
        DEBUG_LOG(kLogError, "%s: [pScsiIOReq] memory allocation failed", site);
        return stored(cmd.rsp, QX8_ERR_MEM_ALLOC_FAILED);
    }
    frame->header.Function = kFunctionScsiIo;
    std::uint32_t status = buildRequest(cmd, *frame);
    if (status != 0) {
        return status;
    }
    {
        // Passwords and security payloads stay out of every dump on the way.
        const bool secret = scsiCommandCarriesSecrets(Bytes{cmd.record.cdb, cmd.record.cdbLength});
        if (secret) {
            vh8::markSecretCommand();
        }
        const vh8::SecretDataScope quiet{secret};
        status = runPasses(cmd, *frame, ctrl->cmdTimeout.mpi3SCSIIOTimeout);
    }
    cmd.rsp.QXStatus = status;
    setBufferStatus(&cmd.rsp.dataBufStatus.dataBuffer[0], QX8_STATUS_COMPLETE, recordBuffer.length);
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}
