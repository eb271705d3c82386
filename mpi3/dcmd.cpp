// Direct controller commands: the record checks of command 514, the firmware road through the
// management passthrough, and the per-opcode time-out.
#include <algorithm>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "mpi3/dcmd.h"
#include "mpi3/dcmd_exceptions.h"
#include "mpi3/frames.h"
#include "mpi3/request.h"
#include "mpi3/requests.h"
#include "mpi3/upcalls.h"
#include "vornhold8/passthru.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using namespace vh8::mpi3;

constexpr std::uint32_t kRecordHeaderBytes = sizeof(QX8_API_HEADER);
constexpr std::uint32_t kRecordBytes = sizeof(QX8_DCMD_PASSTHRU_T);
constexpr std::uint32_t kOpcodeEnd = offsetof(QX8_DCMD_PASSTHRU_T, opcode) + sizeof(std::uint32_t);
constexpr std::uint32_t kMaxFilledSlots = 31;

constexpr vh8::LockTexts kTimeoutLockTexts{"%s: [pCtrl->dcmdTimeoutArryMutex] acquire Mutex failed mutexRetVal=0x%x",
                                           "%s: [pCtrl->dcmdTimeoutArryMutex] release Mutex failed mutexRetVal=0x%x",
                                           nullptr, nullptr, vh8::kLogTrace};

Bytes recordBytes(const vh8::PacketBuffers &buffers)
{
    return buffers.bytes(0);
}

// The record's header; the caller has checked that the buffer holds it.
QX8_API_HEADER recordHeader(const vh8::PacketBuffers &buffers)
{
    return vh8::loadZeroExtended<QX8_API_HEADER>(recordBytes(buffers));
}

std::uint32_t recordOpcode(const vh8::PacketBuffers &buffers)
{
    if (buffers.length(0) < kOpcodeEnd) {
        return 0;
    }
    return vh8::loadZeroExtended<std::uint32_t>(recordBytes(buffers), offsetof(QX8_DCMD_PASSTHRU_T, opcode));
}

// The checks both roads share; command 514 makes them before it diverts an opcode.
std::uint32_t checkRecordSizes(const vh8::PacketBuffers &buffers, const char *site)
{
    const std::uint32_t length = buffers.length(0);
    const QX8_API_HEADER header = recordHeader(buffers);
    if (header.availableSizeInBytes > length) {
        DEBUG_LOG(kLogError, "%s: Inconsistent header [availableSizeInBytes:databuf[0].length] [0x%x:0x%x]", site,
                  header.availableSizeInBytes, length);
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    if (header.availableSizeInBytes < kRecordBytes || length < kRecordBytes) {
        DEBUG_LOG(kLogError,
                  "%s: Buffer too short for mbox [availableSizeInBytes:databuf[0].length:mboxEnd] [0x%x:0x%x:0x%zx]",
                  site, header.availableSizeInBytes, length, static_cast<std::size_t>(kRecordBytes));
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    return 0;
}

// An outgoing data buffer with a length must have an address; an incoming one without counts as empty.
std::uint32_t checkDataBuffers(const vh8::PacketBuffers &buffers, const char *site)
{
    for (std::uint32_t i = 1; buffers.has(i); ++i) {
        const QX8_DATA_BUF &buffer = buffers.descriptor(i);
        if (buffer.flags != QX8_DATA_FLAG_IN) {
            continue;
        }
        if (const std::uint32_t status = checkAddressed(buffer, i, site); status != 0) {
            return status;
        }
    }
    return 0;
}

std::uint32_t chooseTimeout(QX8_CTRL &ctrl, const QX8_DCMD_PASSTHRU_T &record, const char *site)
{
    std::uint16_t timeout = ctrl.cmdTimeout.mpi3MgmtTimeout;
    (void)getDCMDTimeout(&ctrl, &timeout, record.opcode);
    if (record.timeout != 0) {
        timeout = record.timeout;
    }
    DEBUG_LOG(kLogDetail, "%s: pMpiCommandParam->timeout=0x%x, pDCMDPassthru->timeout=0x%x\n", site, timeout,
              record.timeout);
    return timeout;
}

// --- The issuer.

bool isDataOut(const QX8_DATA_BUF &buffer)
{
    return buffer.flags == QX8_DATA_FLAG_IN;
}

std::uint8_t entryType(const QX8_DATA_BUF &buffer)
{
    switch (buffer.flags) {
    case QX8_DATA_FLAG_IN:
        return QX8_BUF_TYPE_DATA_OUT;
    case QX8_DATA_FLAG_OUT:
        return QX8_BUF_TYPE_DATA_IN;
    default:
        return 0;
    }
}

// The header at the start of an outgoing buffer must describe no more than the buffer holds.
std::uint32_t checkOutgoingHeader(Bytes data, const char *site)
{
    if (data.size() < sizeof(QX8_API_HEADER)) {
        DEBUG_LOG(kLogError, "%s: Invalid header type", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    const std::uint8_t type = data[0] & 0x07u;
    DEBUG_LOG(kLogDetail, "%s: type 0x%x", site, type);
    if (type == QX8_HEADER_TYPE_API) {
        const auto header = vh8::loadZeroExtended<QX8_API_HEADER>(data);
        DEBUG_LOG(kLogDetail, "%s: availableSizeInBytes 0x%x, datalength 0x%x", site, header.availableSizeInBytes,
                  static_cast<unsigned>(data.size()));
        if (header.availableSizeInBytes > data.size()) {
            DEBUG_LOG(kLogError, "%s: availableSizeInBytes <= dalaLength failed", site);
            return QX8_ERR_INVALID_PARAMETER;
        }
        return 0;
    }
    if (type == QX8_HEADER_TYPE_ARRAY) {
        const auto header = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(data);
        DEBUG_LOG(kLogDetail,
                  "%s: availableNumberOfElements 0x%x, numberOfArrayElements 0x%x, sizeOfEachElementInBytes 0x%x", site,
                  header.availableNumberOfElements, header.numberOfArrayElements, header.sizeOfEachElementInBytes);
        if (header.availableNumberOfElements != header.numberOfArrayElements) {
            DEBUG_LOG(kLogError, "%s: availableNumberOfElements == numberOfArrayElements failed", site);
            return QX8_ERR_INVALID_PARAMETER;
        }
        const auto bytes = static_cast<std::int32_t>(static_cast<std::uint32_t>(header.numberOfArrayElements) *
                                                     header.sizeOfEachElementInBytes);
        if (bytes <= 0) {
            DEBUG_LOG(kLogError, "%s: numberOfArrayElements * sizeOfEachElementInBytes > 0 failed", site);
            return QX8_ERR_INVALID_PARAMETER;
        }
        if (static_cast<std::uint32_t>(bytes) > data.size()) {
            DEBUG_LOG(kLogError, "%s: numberOfArrayElements * sizeOfEachElementInBytes <= dalaLength failed", site);
            return QX8_ERR_INVALID_PARAMETER;
        }
        return 0;
    }
    DEBUG_LOG(kLogError, "%s: Invalid header type", site);
    return QX8_ERR_INVALID_PARAMETER;
}

struct DcmdBuffers {
    vh8::Owned<MPI3_MGMT_PASSTHROUGH_REQUEST> frame;
    vh8::Owned<ZR8_RAID_MGMT_REQUEST> request;
    vh8::Buffer response;
};

std::uint32_t allocateDcmdBuffers(DcmdBuffers &b, MpiRequest &request, std::uint32_t n, QX8_CMD_RSP &rsp,
                                  const char *site)
{
    const auto fail = [&](const char *text) {
        DEBUG_LOG(kLogError, text, site);
        return stored(rsp, QX8_ERR_MEM_ALLOC_FAILED);
    };
    b.frame = vh8::Owned<MPI3_MGMT_PASSTHROUGH_REQUEST>::allocate();
    if (!b.frame) {
        return fail("%s: [pMgmtPassthru] Memory allocation failed");
    }
    constexpr RequestTexts kListOnly{"%s: [pBufEntryList] Memory allocation failed",
                                     "%s: [pMpiReply] Memory allocation failed"};
    // The list logs its own failure.
    if (request.prepare(n + 2, 0, kListOnly, site) != 0) {
        return stored(rsp, QX8_ERR_MEM_ALLOC_FAILED);
    }
    b.request = vh8::Owned<ZR8_RAID_MGMT_REQUEST>::allocate();
    if (!b.request) {
        return fail("%s: [pRaidMgmtReq] Memory allocation failed");
    }
    b.response = vh8::Buffer::allocate((n + 6) * 4);
    if (!b.response) {
        return fail("%s: [pRaidMgmtRes] Memory allocation failed");
    }
    return 0;
}

// Each buffer of a descriptor list that has data, as far as its length goes.
void dumpBuffers(const QX8_DATA_BUF *databuf, std::uint32_t n, const char *title)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t *data = vh8::addressToPointer(databuf[i].u.address);
        if (data != nullptr && databuf[i].length != 0) {
            DEBUG_HEX_DUMP(title, data, databuf[i].length);
        }
    }
}

// The state of a data buffer after a successful command, from the firmware's transfer length.
void fillSlot(QX8_MPI_COMMAND_PARAM &param, const QX8_EXCEPTION_NODE *node, std::uint32_t i, std::uint32_t t,
              const char *site)
{
    const QX8_DATA_BUF &buffer = param.databuf[i];
    QX8_DATA_BUF_STATUS &state = param.pQx8Rsp->dataBufStatus.dataBuffer[i];
    // A length the firmware reports never exceeds the buffer it describes.
    t = std::min(t, buffer.length);
    if (vh8::bufferHasNoHeader(node, i)) {
        DEBUG_LOG(kLogDetail, "%s: Buffer %d has NO headers", site, static_cast<int>(i - 1));
        DEBUG_LOG(kLogDetail, "%s: for NO header case", site);
        setBufferStatus(&state, t == 0 ? QX8_STATUS_NOT_USED : QX8_STATUS_COMPLETE, t);
        DEBUG_LOG(kLogDetail, "%s: length 0x%x final status 0x%x", site, t, state.status);
        return;
    }
    if (node != nullptr) {
        DEBUG_LOG(kLogDetail, "%s: Buffer %d has headers", site, static_cast<int>(i - 1));
    }
    DEBUG_LOG(kLogDetail, "%s: for header case", site);
    const std::uint8_t *data = vh8::addressToPointer(buffer.u.address);
    if (data == nullptr || buffer.length == 0) {
        setBufferStatus(&state, QX8_STATUS_NOT_USED, 0);
        DEBUG_LOG(kLogDetail, "%s: Null buffer: length 0x%x final status 0x%x", site, t, state.status);
    } else if (buffer.flags == QX8_DATA_FLAG_IN) {
        setBufferStatus(&state, t == 0 ? QX8_STATUS_NOT_USED : QX8_STATUS_COMPLETE, t == 0 ? 0 : t);
        DEBUG_LOG(kLogDetail, "%s: Non-zero buffer: length 0x%x final status 0x%x", site, t, state.status);
    } else {
        const std::uint8_t headerStatus = (data[0] >> 3) & 0x07u;
        setBufferStatus(&state, headerStatus, t);
        DEBUG_LOG(kLogDetail, "%s: Non-zero buffer: status 0x%x length 0x%x final status 0x%x", site, headerStatus, t,
                  state.status);
    }
}

void fillStates(QX8_MPI_COMMAND_PARAM &param, const QX8_EXCEPTION_NODE *node, Bytes response, const char *site)
{
    QX8_CMD_RSP &rsp = *param.pQx8Rsp;
    const std::uint32_t n = param.numDataBufElements;
    rsp.dataBufStatus.numberOfElements = n;
    setBufferStatus(&rsp.dataBufStatus.dataBuffer[0], QX8_STATUS_COMPLETE, param.databuf[0].length);
    DEBUG_LOG(kLogDetail, "%s: Cmd status is success, fill response statuses", site);
    const auto header = vh8::loadZeroExtended<ZR8_RAID_MGMT_RESPONSE>(response);
    const std::uint32_t m = std::min({(n - 1) & 0xFFu, std::uint32_t{header.numBuffers}, kMaxFilledSlots});
    for (std::uint32_t j = 0; j < m && j + 1 < QX8_MAX_DATA_BUFFERS; ++j) {
        const auto t = vh8::loadZeroExtended<std::uint32_t>(response, sizeof(ZR8_RAID_MGMT_RESPONSE) + 4 * j);
        DEBUG_LOG(kLogDetail, "%s: fw returned transferLength for buff %d is 0x%x", site, static_cast<int>(j), t);
        fillSlot(param, node, j + 1, t, site);
    }
}

void reportFirmwareStatus(QX8_CMD_RSP &rsp, Bytes response)
{
    const auto header = vh8::loadZeroExtended<ZR8_RAID_MGMT_RESPONSE>(response);
    if (header.fwStatus != 0 || header.fwExtStatus[0] != 0 || header.fwExtStatus[1] != 0) {
        rsp.QXExtStat = QX8_EXT_STAT_DCMD;
        QX8_DCMD_STAT &dcmd = rsp.status.fwStatus.extStatus.dcmdStat;
        dcmd.fwStatus = header.fwStatus;
        dcmd.fwExtStatus[0] = header.fwExtStatus[0];
        dcmd.fwExtStatus[1] = header.fwExtStatus[1];
    }
}

} // namespace

extern "C" {

uint32_t getDCMDTimeout(QX8_CTRL *pCtrl, uint16_t *pTimeout, uint32_t opcode)
{
    static constexpr const char *site = "getDCMDTimeout";
    if (pCtrl == nullptr || pTimeout == nullptr) {
        return 0;
    }
    *pTimeout = pCtrl->cmdTimeout.mpi3MgmtTimeout;
    const vh8::ScopedLock lock{pCtrl->dcmdTimeoutArryMutex, kTimeoutLockTexts, site};
    const ZR8_DCMD_TIMEOUT_INFO_ARRAY *array = pCtrl->pDcmdCmdTimeoutArry;
    if (array == nullptr) {
        DEBUG_LOG(kLogTrace, "%s: pCtrl->pDcmdCmdTimeoutArry is NULL", site);
        return 0;
    }
    const Bytes stored{reinterpret_cast<const std::uint8_t *>(array), pCtrl->dcmdTimeoutArrySize};
    const auto header = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(stored);
    DEBUG_LOG(kLogTrace, "%s: pDcmdTimeoutInfoArray->arrayHeader.numberOfArrayElements=%d opcode=0x%x", site,
              header.numberOfArrayElements, opcode);
    const std::size_t step = std::max<std::size_t>(header.sizeOfEachElementInBytes, 1);
    std::size_t offset = sizeof(QX8_ARRAY_HEADER);
    // The walk ends with the stored bytes, whatever the header claims.
    for (std::uint32_t i = 0;
         i < header.numberOfArrayElements && vh8::fits(stored.size(), offset, sizeof(ZR8_DCMD_TIMEOUT_INFO));
         ++i, offset += step) {
        const auto element = vh8::loadZeroExtended<ZR8_DCMD_TIMEOUT_INFO>(stored, offset);
        DEBUG_LOG(kLogTrace, "%s: i=%d pDcmdTimeoutInfo->opcode=0x%x", site, static_cast<int>(i), element.opcode);
        if (element.opcode == opcode) {
            *pTimeout = element.timeout;
            break;
        }
    }
    return 0;
}

uint32_t issueRAIDMgmtPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam)
{
    static constexpr const char *site = "issueRAIDMgmtPassthruCmd";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pMpiCommandParam == nullptr || pMpiCommandParam->numDataBufElements == 0 ||
        pMpiCommandParam->pQx8Rsp == nullptr) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    QX8_MPI_COMMAND_PARAM &param = *pMpiCommandParam;
    const std::uint32_t n = std::min<std::uint32_t>(param.numDataBufElements, QX8_MAX_DATA_BUFFERS);
    DcmdBuffers b;
    MpiRequest request;
    if (const std::uint32_t status = allocateDcmdBuffers(b, request, n, *param.pQx8Rsp, site); status != 0) {
        return status;
    }
    const auto record = recordOf<QX8_DCMD_PASSTHRU_T>(param);
    b.frame->header.Function = kFunctionMgmtPassthrough;
    b.request->one = 1;
    b.request->length = sizeof(ZR8_RAID_MGMT_REQUEST);
    b.request->timeout = param.timeout;
    b.request->lengthIn16 = sizeof(ZR8_RAID_MGMT_REQUEST) / 16;
    b.request->opcode = record.opcode;
    std::memcpy(b.request->mbox, record.mbox.b, sizeof b.request->mbox);
    vh8::Buffer reply = vh8::Buffer::allocate(kReplyDescriptorSize + kReplyBufferHeaderSize);
    if (!reply) {
        DEBUG_LOG(kLogError, "%s: [pMpiReply] Memory allocation failed", site);
        return stored(*param.pQx8Rsp, QX8_ERR_MEM_ALLOC_FAILED);
    }
    std::uint32_t status = request.add(
        {{QX8_BUF_TYPE_RAID_MGMT_REQUEST, sizeof(ZR8_RAID_MGMT_REQUEST), b.request.get()},
         {QX8_BUF_TYPE_RAID_MGMT_RESPONSE, static_cast<std::uint32_t>(b.response.size()), b.response.data()},
         {QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, static_cast<std::uint32_t>(reply.size()), reply.data()}});
    if (status != 0) {
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: opcode 0x%x", site, record.opcode);
    QX8_EXCEPTION_NODE *node = nullptr;
    (void)checkForHeader(record.opcode, &node);
    if (node != nullptr) {
        DEBUG_LOG(kLogDetail, "%s: Opcode 0x%x found in exception list", site, record.opcode);
    } else {
        DEBUG_LOG(kLogDetail, "%s: Opcode not in exception list", site);
    }
    for (std::uint32_t i = 1; i < n; ++i) {
        const QX8_DATA_BUF &buffer = param.databuf[i];
        std::uint8_t *data = vh8::addressToPointer(buffer.u.address);
        // An incoming buffer without an address receives nothing.
        status = request.add(entryType(buffer), data != nullptr ? buffer.length : 0, data);
        if (status != 0) {
            return status;
        }
        if (!isDataOut(buffer) || data == nullptr || buffer.length == 0) {
            continue;
        }
        if (vh8::bufferHasNoHeader(node, i)) {
            DEBUG_LOG(kLogDetail, "%s: Buffer %d has NO headers", site, static_cast<int>(i - 1));
            continue;
        }
        if (node != nullptr) {
            DEBUG_LOG(kLogDetail, "%s: Buffer %d has headers", site, static_cast<int>(i - 1));
        }
        if (checkOutgoingHeader(Bytes{data, buffer.length}, site) != 0) {
            return QX8_ERR_INVALID_PARAMETER;
        }
    }
    for (std::uint32_t i = 1; i < n; ++i) {
        setBufferStatus(&param.pQx8Rsp->dataBufStatus.dataBuffer[i], 0, 0);
    }
    status = request.send(
        {param.pQx8Rsp, param.ctrlId, kMgmtPassthroughSentWords, param.timeout, param.oemBufferAddress, b.frame.get()});
    QX8_CMD_RSP &rsp = *param.pQx8Rsp;
    if (status == 0) {
        const ReplyOutcome outcome = decodeReply(reply.span());
        DEBUG_LOG(kLogDetail, "mpiRepType = 0x%x", outcome.type);
        if (!outcome.known()) {
            status = QX8_ERR_UNEXPECTED_REPLY_TYPE;
        } else {
            rsp.status.fwStatus.IOCStatus = outcome.iocStatus;
            rsp.status.fwStatus.IOCLogInfo = outcome.logInfo;
            if (outcome.failed() || outcome.logInfo != 0) {
                rsp.QXExtStat = QX8_EXT_STAT_IOC;
            }
            if (outcome.failed()) {
                status = QX8_ERR_FW_RAID_MGMT_FAILED;
            }
        }
        DEBUG_LOG(kLogDetail, "%s: Returned: IOCLoginfo=0x%x, IOCStatus=0x%x, numberOfElements=0x%x, status=0x%x", site,
                  outcome.logInfo, outcome.iocStatus, n, status);
        DEBUG_LOG(kLogDetail, "%s: check if pMpiCommandParam has all the data from driver", site);
        dumpBuffers(param.databuf, n, "pMpiCommandParam->databuf[i].address");
    }
    if (status == 0) {
        fillStates(param, node, b.response.span(), site);
    }
    rsp.QXStatus = status;
    DEBUG_LOG(kLogDetail, "%s: QXStatus=0x%x", site, status);
    reportFirmwareStatus(rsp, b.response.span());
    const QX8_DCMD_STAT &dcmd = rsp.status.fwStatus.extStatus.dcmdStat;
    DEBUG_LOG(kLogDetail,
              "%s: Returned: QxStatus=0x%x comStatus=0x%x IOCLoginfo=0x%x, IOCStatus=0x%x, fwStatus=0x%x, "
              "fwExtStat[0]=0x%x , fwExtStat[1]=0x%x",
              site, rsp.QXStatus, rsp.comStatus, rsp.status.fwStatus.IOCLogInfo, rsp.status.fwStatus.IOCStatus,
              dcmd.fwStatus, dcmd.fwExtStatus[0], dcmd.fwExtStatus[1]);
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

uint32_t sendDCMD(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "sendDCMD";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (plcp == nullptr) {
        return QX8_ERR_NULL_CMD_PACKET;
    }
    QX8_LIB_CMD_PARAM &packet = *plcp;
    const auto ctrl = vh8::ControllerRef::find(packet.ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() plcp->ctrlId=0x%x ", site, packet.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    const vh8::PacketBuffers buffers{packet};
    if (packet.numDataBufElements == 0 || vh8::addressToPointer(packet.databuf[0].u.address) == nullptr) {
        DEBUG_LOG(kLogError, "%s:  plcp->databuf[0].length=0x%x, retVal=0x%x", site, buffers.length(0),
                  QX8_ERR_NULL_POINTER);
        return vh8::answer(packet, QX8_ERR_NULL_POINTER);
    }
    if (buffers.length(0) < kRecordHeaderBytes) {
        DEBUG_LOG(kLogError, "%s: Buffer too short for header [databuf[0].length:expected] [0x%x:0x%zx]", site,
                  buffers.length(0), static_cast<std::size_t>(kRecordHeaderBytes));
        return vh8::answer(packet, QX8_ERR_BUFFER_TOO_SHORT);
    }
    if (const std::uint32_t status = checkRecordSizes(buffers, site); status != 0) {
        return vh8::answer(packet, status);
    }
    IssuerParam param;
    if (const std::uint32_t status = param.build(packet, 0, site); status != 0) {
        return vh8::answer(packet, status);
    }
    const auto record = vh8::loadZeroExtended<QX8_DCMD_PASSTHRU_T>(recordBytes(buffers));
    param.get()->timeout = static_cast<std::uint16_t>(chooseTimeout(*ctrl.get(), record, site));
    const std::uint32_t status = issueRAIDMgmtPassthruCmd(param.get());
    param.copyBack(packet);
    dumpBuffers(packet.databuf, param.count(), "plcp->databuf");
    const QX8_DCMD_STAT &dcmd = packet.cmdRsp.status.fwStatus.extStatus.dcmdStat;
    DEBUG_LOG(kLogDetail, "QXStatus=0x%x", packet.cmdRsp.QXStatus);
    DEBUG_LOG(kLogDetail, "status.fwStatus.IOCStatus=0x%x", packet.cmdRsp.status.fwStatus.IOCStatus);
    DEBUG_LOG(kLogDetail, "status.fwStatus.IOCStatus.IOCLogInfo=0x%x", packet.cmdRsp.status.fwStatus.IOCLogInfo);
    DEBUG_LOG(kLogDetail, "status.fwStatus.extStatus.dcmdStat.fwStatus=0x%x", dcmd.fwStatus);
    DEBUG_LOG(kLogDetail, "status.fwStatus.extStatus.dcmdStat.fwExtStatus[0]=0x%x", dcmd.fwExtStatus[0]);
    DEBUG_LOG(kLogDetail, "status.fwStatus.extStatus.dcmdStat.fwExtStatus[1]=0x%x", dcmd.fwExtStatus[1]);
    packet.cmdRsp.QXStatus = status;
    if (dcmd.fwStatus != 0) {
        packet.cmdRsp.QXExtStat = QX8_EXT_STAT_DCMD;
    }
    return status;
}

uint32_t sendDCMDPassthru(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "sendDCMDPassthru";
    if (plcp == nullptr) {
        return QX8_ERR_NULL_CMD_PACKET;
    }
    QX8_LIB_CMD_PARAM &packet = *plcp;
    if (packet.numDataBufElements == 0) {
        DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x", site, QX8_ERR_NO_DATA_BUFFERS);
        return vh8::answer(packet, QX8_ERR_NO_DATA_BUFFERS);
    }
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    vh8::PacketBuffers buffers{packet};
    DEBUG_LOG(kLogDetail, "numDataBufElements=0x%x", packet.numDataBufElements);
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    if (buffers.length(0) < kRecordHeaderBytes || vh8::addressToPointer(packet.databuf[0].u.address) == nullptr) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site, buffers.length(0),
                  QX8_ERR_BUFFER_TOO_SHORT);
        return vh8::answer(packet, QX8_ERR_BUFFER_TOO_SHORT);
    }
    const std::uint32_t opcode = recordOpcode(buffers);
    DEBUG_LOG(kLogTrace, "%s: Entry ctrlId=0x%x opcode=0x%x", site, packet.ctrlId, opcode);
    const QX8_API_HEADER header = recordHeader(buffers);
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&header); status != 0) {
        return status;
    }
    if (header.availableSizeInBytes == 0 || header.availableSizeInBytes > buffers.length(0)) {
        DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes] [0x%x]", site, header.availableSizeInBytes);
        return vh8::answer(packet, QX8_ERR_INVALID_PARAMETER);
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return vh8::answer(packet, QX8_ERR_INVALID_DATA_FLAG);
    }
    // Also the commands that the library answers itself are refused on faulty buffers.
    std::uint32_t status = checkRecordSizes(buffers, site);
    if (status == 0) {
        status = checkDataBuffers(buffers, site);
    }
    if (status != 0) {
        return vh8::answer(packet, status);
    }
    if (!vh8::upcalls::answerDcmdInLibrary(packet, opcode, status)) {
        status = sendDCMD(&packet);
        DEBUG_HEX_DUMP("after print plcp here", &packet, sizeof(QX8_LIB_CMD_PARAM));
    }
    DEBUG_LOG(kLogDetail, "%s: QX8 dataBufStatus numberOfElements=%d", site,
              static_cast<int>(packet.cmdRsp.dataBufStatus.numberOfElements));
    for (std::uint32_t i = 0; buffers.has(i); ++i) {
        const QX8_DATA_BUF_STATUS &state = packet.cmdRsp.dataBufStatus.dataBuffer[i];
        DEBUG_LOG(kLogDetail, "%s: QX8 dataBufStatus  dataBuffer[%d] status:length = 0x%x:0x%x", site,
                  static_cast<int>(i), state.status, state.length);
    }
    if (status == 0) {
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    }
    DEBUG_LOG(kLogTrace, "%s: Exit ctrlid=0x%x dcmd opCode=0x%x retVal=0x%x", site, packet.ctrlId, opcode, status);
    return vh8::answer(packet, status);
}

} // extern "C"
