// Commands 512, 513, 515, 516 and 517: the application's own requests to a controller.
#include "mpi3/passthru.h"

#include <algorithm>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "mpi3/config_pages.h"
#include "mpi3/frames.h"
#include "mpi3/request.h"
#include "mpi3/requests.h"
#include "mpi3/scsi_io.h"
#include "mpi3/sense.h"
#include "mpi3/smp_nvme.h"
#include "vornhold8/passthru.h"
#include "vornhold8/status.h"

namespace
{

using vh8::answer;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::PacketBuffers;
using namespace vh8::mpi3;

// Bounds of a packet's descriptor count beyond which the sizes of its copies would overflow.
constexpr std::uint32_t kLargeBufferCount = 0x0AAAAAA8;

std::uint32_t apiHeaderChecks(QX8_LIB_CMD_PARAM &packet, const PacketBuffers &buffers, const char *flagsText,
                              const char *site)
{
    const auto header = vh8::loadZeroExtended<QX8_API_HEADER>(buffers.bytes(0));
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&header); status != 0) {
        return answer(packet, status);
    }
    if (header.availableSizeInBytes == 0 || header.availableSizeInBytes > buffers.length(0)) {
        DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes] [0x%x]", site, header.availableSizeInBytes);
        return answer(packet, QX8_ERR_INVALID_PARAMETER);
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, flagsText, site, buffers.flags(0));
        return answer(packet, QX8_ERR_INVALID_DATA_FLAG);
    }
    return 0;
}

std::uint32_t checkTransferred(QX8_LIB_CMD_PARAM &packet, std::uint32_t index, const char *site)
{
    const PacketBuffers buffers{packet};
    if (!buffers.has(index)) {
        return 0;
    }
    if (const std::uint32_t status = checkAddressed(buffers.descriptor(index), index, site); status != 0) {
        return answer(packet, status);
    }
    return 0;
}

// --- 512, 513 and 515: a record in buffer 0 and an issuer that builds the frame from it.

enum class Kind : std::uint8_t { scsi, smp, nvme };

struct RecordRow {
    Kind kind;
    const char *site;
    bool lookUpFirst;         // before the response block is cleared
    std::uint32_t minBuffers; // fewer: tooFewStatus
    std::uint32_t tooFewStatus;
    std::uint32_t statesReset; // buffers marked "not filled" at the start
    std::uint32_t recordSize;
    std::size_t timeoutOffset;
    std::size_t directionOffset; // 0: the record has none
    const char *flagsText;
    const char *dumpBefore;
    const char *dumpAfter;
    const char *timeoutText;
    const char *exitText;
};

constexpr RecordRow kScsiRow{Kind::scsi,
                             "sendSCSIPassthru",
                             false,
                             1,
                             QX8_ERR_INVALID_NUM_DATA_BUFS,
                             2,
                             sizeof(QX8_SCSI_PASSTHRU_T),
                             offsetof(QX8_SCSI_PASSTHRU_T, timeout),
                             offsetof(QX8_SCSI_PASSTHRU_T, direction),
                             "%s: INVALID plcp->databuf[0].flags=0x%x",
                             "sendSCSIPassthru: plcp->databuf[0]",
                             "sendSCSIPassthru:  [AFTER] plcp->databuf",
                             "%s: pScsiPassThru->timeout=0x%x\n",
                             "%s: Exit status=0x%x"};
constexpr RecordRow kSmpRow{Kind::smp,
                            "sendSMPPassthru",
                            true,
                            3,
                            QX8_ERR_INVALID_NUM_DATA_BUFS,
                            3,
                            sizeof(QX8_SMP_PASSTHRU_T),
                            offsetof(QX8_SMP_PASSTHRU_T, timeout),
                            0,
                            "%s: buffer[0] data flag is invalid",
                            "sendSMPPassthru: plcp->databuf[0]",
                            "plcp->databuf",
                            "%s: pSMPPassthru->timeout=0x%x\n",
                            "%s: Exit retVal 0x%x"};
constexpr RecordRow kNvmeRow{Kind::nvme,
                             "sendNVMEEncapPassthru",
                             false,
                             1,
                             QX8_ERR_NO_DATA_BUFFERS,
                             2,
                             sizeof(QX8_NVME_ENCAP_PASSTHRU_T),
                             offsetof(QX8_NVME_ENCAP_PASSTHRU_T, timeout),
                             offsetof(QX8_NVME_ENCAP_PASSTHRU_T, direction),
                             "%s: buffer[0] data flag is invalid",
                             "sendNVMEEncapPassthru: plcp->databuf[0]",
                             "SendNVMEEncapPassthru: plcp->databuf",
                             "%s: pnvmePassthru->timeout=0x%x\n",
                             "%s: Exit retVal 0x%x"};

// Whether the command in a record (at least the record's size) carries passwords or security payloads.
bool recordCarriesSecrets(Kind kind, Bytes record)
{
    switch (kind) {
    case Kind::scsi: {
        const auto cdbLength =
            std::min<std::size_t>(vh8::loadZeroExtended<std::uint8_t>(record, offsetof(QX8_SCSI_PASSTHRU_T, cdbLength)),
                                  QX8_SCSI_MAX_CDB_LENGTH);
        return scsiCommandCarriesSecrets(record.subspan(offsetof(QX8_SCSI_PASSTHRU_T, cdb), cdbLength));
    }
    case Kind::nvme:
        return nvmeCommandCarriesSecrets(
            record.subspan(offsetof(QX8_NVME_ENCAP_PASSTHRU_T, encapsulatedNVMeCmd), QX8_NVME_MAX_COMMAND_LENGTH));
    case Kind::smp:
        return false;
    }
    return false;
}

std::uint32_t checkRecordBuffers(QX8_LIB_CMD_PARAM &packet, const RecordRow &row)
{
    const PacketBuffers buffers{packet};
    const char *site = row.site;
    if (packet.numDataBufElements < row.minBuffers) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d, plcp->cmdRsp.QXStatus=0x%x", site,
                  static_cast<int>(packet.numDataBufElements), row.tooFewStatus);
        return answer(packet, row.tooFewStatus);
    }
    if (packet.numDataBufElements >= kLargeBufferCount) {
        DEBUG_LOG(kLogError, "%s: large numDataBufElements %d, plcp->cmdRsp.QXStatus=0x%x", site,
                  static_cast<int>(packet.numDataBufElements), QX8_ERR_INVALID_NUM_DATA_BUFS);
        return answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    PacketBuffers states{packet};
    for (std::uint32_t i = 0; i < row.statesReset && states.has(i); ++i) {
        states.setStatus(i, QX8_STATUS_NOT_FILLED, 0);
    }
    const std::uint32_t length = buffers.length(0);
    if (vh8::addressToPointer(buffers.descriptor(0).u.address) == nullptr || length < row.recordSize ||
        length < sizeof(QX8_API_HEADER)) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site, length,
                  QX8_ERR_BUFFER_TOO_SHORT);
        return answer(packet, QX8_ERR_BUFFER_TOO_SHORT);
    }
    if (const std::uint32_t status = apiHeaderChecks(packet, buffers, row.flagsText, site); status != 0) {
        return status;
    }
    // Secrecy is decided before the record, which holds the command, is dumped at all.
    if (recordCarriesSecrets(row.kind, buffers.bytes(0))) {
        vh8::markSecretCommand();
    }
    DEBUG_HEX_DUMP(row.dumpBefore, buffers.bytes(0).data(), length);
    if (row.directionOffset != 0) {
        const auto direction = vh8::loadZeroExtended<std::uint8_t>(buffers.bytes(0), row.directionOffset);
        if (direction > QX8_PASSTHRU_DIRECTION_READ) {
            DEBUG_LOG(kLogError, "%s: Invalid direction flag %d", site, direction);
            return answer(packet, QX8_ERR_INVALID_PARAMETER);
        }
        if (direction != QX8_PASSTHRU_DIRECTION_NONE && packet.numDataBufElements < 2) {
            DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d for direction flag %d, plcp->cmdRsp.QXStatus=0x%x",
                      site, static_cast<int>(packet.numDataBufElements), direction, QX8_ERR_INVALID_NUM_DATA_BUFS);
            return answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
        }
        if (direction != QX8_PASSTHRU_DIRECTION_NONE) {
            return checkTransferred(packet, 1, site);
        }
        return 0;
    }
    if (const std::uint32_t status = checkTransferred(packet, 1, site); status != 0) {
        return status;
    }
    return checkTransferred(packet, 2, site);
}

std::uint32_t runIssuer(const RecordRow &row, QX8_MPI_COMMAND_PARAM &param)
{
    switch (row.kind) {
    case Kind::scsi: {
        std::uint8_t busy = 0;
        return issueSCSIPassthruCmd(&param, &busy, 0, 0);
    }
    case Kind::smp:
        return issueSMPPassthruCmd(&param);
    case Kind::nvme:
        return issueNVMEEncapPassthru(&param, 0);
    }
    return QX8_ERR_INVALID_PARAMETER;
}

void logStatesAndCount(const QX8_LIB_CMD_PARAM &packet, const char *site)
{
    const QX8_CMD_RSP &rsp = packet.cmdRsp;
    DEBUG_LOG(kLogDetail, "%s: QX8 dataBufStatus numberOfElements=%d", site,
              static_cast<int>(rsp.dataBufStatus.numberOfElements));
    vh8::logBufferStates(packet, site);
}

void logResult(QX8_LIB_CMD_PARAM &packet, const RecordRow &row)
{
    const QX8_CMD_RSP &rsp = packet.cmdRsp;
    DEBUG_LOG(kLogDetail, "plcp->cmdRsp.QXStatus=0x%x", rsp.QXStatus);
    DEBUG_LOG(kLogDetail, "plcp->cmdRsp.comStatus=0x%x", rsp.comStatus);
    logStatesAndCount(packet, row.site);
    DEBUG_LOG(kLogDetail, "plcp->cmdRsp.status.fwStatus.IOCStatus=0x%x", rsp.status.fwStatus.IOCStatus);
    DEBUG_LOG(kLogDetail, "plcp->cmdRsp.status.fwStatus.IOCLogInfo=0x%x", rsp.status.fwStatus.IOCLogInfo);
    if (row.kind == Kind::scsi) {
        DEBUG_LOG(kLogDetail, "plcp->cmdRsp.status.scsiStatus=0x%x", rsp.status.scsi.scsiStatus);
        DEBUG_LOG(kLogDetail, "plcp->cmdRsp.status.scsiState=0x%x", rsp.status.scsi.scsiState);
    }
}

std::uint32_t recordPassthru(QX8_LIB_CMD_PARAM *plcp, const RecordRow &row)
{
    if (plcp == nullptr) {
        return QX8_ERR_NULL_CMD_PACKET;
    }
    QX8_LIB_CMD_PARAM &packet = *plcp;
    DEBUG_LOG(kLogTrace, "%s: Entry", row.site);
    const auto lookUp = [&]() {
        if (isCtrlIdValid(packet.ctrlId) == 0) {
            DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() plcp->ctrlId=0x%x ", row.site, packet.ctrlId);
            return false;
        }
        return true;
    };
    if (row.lookUpFirst && !lookUp()) {
        return QX8_ERR_INVALID_CTRL;
    }
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    if (!row.lookUpFirst && !lookUp()) {
        return answer(packet, QX8_ERR_INVALID_CTRL);
    }
    DEBUG_LOG(kLogDetail, "numDataBufElements=0x%x", packet.numDataBufElements);
    if (const std::uint32_t status = checkRecordBuffers(packet, row); status != 0) {
        return status;
    }
    const PacketBuffers buffers{packet};
    const auto timeout = vh8::loadZeroExtended<std::uint16_t>(buffers.bytes(0), row.timeoutOffset);
    DEBUG_LOG(kLogDetail, row.timeoutText, row.site, timeout);
    IssuerParam param;
    if (const std::uint32_t status = param.build(packet, timeout, row.site); status != 0) {
        return answer(packet, status);
    }
    const std::uint32_t status = runIssuer(row, *param.get());
    param.copyBack(packet);
    for (std::uint32_t i = 0; buffers.has(i); ++i) {
        if (const Bytes data = buffers.bytes(i); !data.empty()) {
            DEBUG_HEX_DUMP(row.dumpAfter, data.data(), data.size());
        }
    }
    packet.cmdRsp.dataBufStatus.numberOfElements = packet.numDataBufElements;
    logResult(packet, row);
    DEBUG_LOG(kLogTrace, row.exitText, row.site, status);
    return row.kind == Kind::smp ? status : answer(packet, status);
}

// --- 516

struct PageCommand {
    vh8::Owned<MPI3_CONFIG_REQUEST> request;
    vh8::Buffer descriptor;
    vh8::Buffer page;
};

std::uint32_t allocatePageCommand(PageCommand &c, std::uint32_t pageLength, const char *site)
{
    c.request = vh8::Owned<MPI3_CONFIG_REQUEST>::allocate();
    if (!c.request) {
        DEBUG_LOG(kLogError, "%s: [pMpiConfigReq] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    c.descriptor = vh8::Buffer::allocate(kReplyDescriptorSize);
    if (!c.descriptor) {
        DEBUG_LOG(kLogError, "%s: [pStatusReplyDescriptor] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    c.page = vh8::Buffer::allocate(pageLength);
    if (!c.page) {
        DEBUG_LOG(kLogError, "%s: [pConfigPage] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    return 0;
}

std::uint32_t checkPageBuffers(QX8_LIB_CMD_PARAM &packet, const char *site)
{
    PacketBuffers buffers{packet};
    if (packet.numDataBufElements == 0) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d, plcp->cmdRsp.QXStatus=0x%x", site, 0,
                  QX8_ERR_NO_DATA_BUFFERS);
        return answer(packet, QX8_ERR_NO_DATA_BUFFERS);
    }
    buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
    if (packet.numDataBufElements < 2) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d, plcp->cmdRsp.QXStatus=0x%x", site, 1,
                  QX8_ERR_INVALID_NUM_DATA_BUFS);
        return answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    buffers.setStatus(1, QX8_STATUS_NOT_FILLED, 0);
    if (buffers.length(1) < 8 || vh8::addressToPointer(buffers.descriptor(0).u.address) == nullptr ||
        vh8::addressToPointer(buffers.descriptor(1).u.address) == nullptr ||
        buffers.length(0) < sizeof(QX8_CONFIG_PAGE_INFO)) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site, buffers.length(0),
                  QX8_ERR_BUFFER_TOO_SHORT);
        return answer(packet, QX8_ERR_BUFFER_TOO_SHORT);
    }
    const auto header = vh8::loadZeroExtended<QX8_API_HEADER>(buffers.bytes(0));
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&header); status != 0) {
        DEBUG_LOG(kLogError, "%s: validateQX8APIHeaderInfo failed retVal=0x%x", site, status);
        return answer(packet, status);
    }
    return apiHeaderChecks(packet, buffers, "%s: buffer[0] data flag is invalid", site);
}

void reportPageOutcome(QX8_LIB_CMD_PARAM &packet, const MPI3_CONFIG_REQUEST &request, const ReplyOutcome &outcome)
{
    QX8_CMD_RSP &rsp = packet.cmdRsp;
    rsp.status.fwStatus.IOCStatus = outcome.iocStatus;
    rsp.status.fwStatus.IOCLogInfo = outcome.logInfo;
    if (!outcome.failed() && outcome.logInfo == 0) {
        return;
    }
    rsp.QXExtStat = QX8_EXT_STAT_CONFIG_PAGE;
    recordPageFailure(rsp.status.fwStatus, request, outcome);
}

// --- 517

bool acceptedFunction(std::uint8_t function)
{
    constexpr std::uint8_t kAccepted[] = {kFunctionIocFacts, kFunctionIoUnitControl, 0x21, 0x80, 0x82, 0x83};
    return std::find(std::begin(kAccepted), std::end(kAccepted), function) != std::end(kAccepted);
}

// Functions whose frame has no scatter-gather area and is sent whole.
bool sentWhole(std::uint8_t function)
{
    return function == kFunctionIoUnitControl || function == 0x82;
}

std::uint32_t addMessageDataBuffers(QX8_LIB_CMD_PARAM &packet, MpiRequest &request, const char *site)
{
    const PacketBuffers buffers{packet};
    for (std::uint32_t i = 2; buffers.has(i); ++i) {
        const QX8_DATA_BUF &buffer = buffers.descriptor(i);
        std::uint8_t *data = vh8::addressToPointer(buffer.u.address);
        if (buffer.length != 0 && buffer.flags != QX8_DATA_FLAG_IN && buffer.flags != QX8_DATA_FLAG_OUT) {
            DEBUG_LOG(kLogError, "%s: plcp->databuf[%d].flags 0x%x is invalid", site, static_cast<int>(i),
                      buffer.flags);
            return QX8_ERR_INVALID_DATA_FLAG;
        }
        if (const std::uint32_t status = checkAddressed(buffer, i, site); status != 0) {
            return status;
        }
        if (const std::uint32_t status = request.add(
                buffer.flags == QX8_DATA_FLAG_OUT ? QX8_BUF_TYPE_DATA_IN : QX8_BUF_TYPE_DATA_OUT, buffer.length, data);
            status != 0) {
            return status;
        }
    }
    return 0;
}

// The frame's words that are sent, or a status for a frame that has none or too many.
std::uint32_t messageWords(std::uint32_t length, std::uint8_t function, std::uint16_t &words, const char *site)
{
    const std::uint32_t counted = sentWhole(function) ? length / 4 : (length < 16 ? 0 : (length - 16) / 4);
    if (counted == 0) {
        DEBUG_LOG(kLogError, "%s: databuf[0] length 0x%x has no word to send", site, length);
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    if (counted > 0xFFFF) {
        DEBUG_LOG(kLogError, "%s: databuf[0] length 0x%x is too long", site, length);
        return QX8_ERR_INVALID_PARAMETER;
    }
    words = static_cast<std::uint16_t>(counted);
    return 0;
}

void readMessageReply(QX8_LIB_CMD_PARAM &packet, MpiRequest &request, std::uint8_t function, std::uint32_t &status,
                      const char *site)
{
    PacketBuffers buffers{packet};
    const ReplyOutcome outcome = request.outcome();
    DEBUG_LOG(kLogDetail, "%s: MpiReplyType=0x%x", site, outcome.type);
    if (!outcome.known()) {
        status = QX8_ERR_UNEXPECTED_REPLY_TYPE;
        return;
    }
    // The IOC status must lie inside what the caller's reply buffer received.
    const std::size_t statusEnd = outcome.isFrame() ? offsetof(ReplyFrameHeader, IOCStatus) + 2 : 2;
    if (buffers.length(1) < statusEnd) {
        status = QX8_ERR_INSUFFICIENT_LENGTH;
        return;
    }
    if (outcome.isDescriptor()) {
        // A caller may offer less room than a descriptor takes; the dump stays inside it.
        const Bytes descriptor = request.reply();
        DEBUG_HEX_DUMP("pStatusReplyDesc", descriptor.data(),
                       static_cast<std::uint32_t>(std::min<std::size_t>(descriptor.size(), kReplyDescriptorSize)));
    } else {
        copyReply(buffers.bytes(1), request.reply());
        buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
    }
    if (outcome.movedData()) {
        for (std::uint32_t i = 2; buffers.has(i); ++i) {
            buffers.setStatus(i, QX8_STATUS_COMPLETE, buffers.length(i));
        }
        return;
    }
    QX8_CMD_RSP &rsp = packet.cmdRsp;
    rsp.QXExtStat = QX8_EXT_STAT_IOC;
    rsp.status.fwStatus.mpiFunction = function;
    rsp.status.fwStatus.IOCStatus = outcome.iocStatus;
    rsp.status.fwStatus.IOCLogInfo = outcome.logInfo;
}

std::uint32_t sendMessage(QX8_LIB_CMD_PARAM &packet, const QX8_CTRL &ctrl, const char *site)
{
    PacketBuffers buffers{packet};
    if (!buffers.present(0)) {
        DEBUG_LOG(kLogError, "%s: databuf[0] length 0x%x", site, buffers.length(0));
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    if (packet.numDataBufElements < 2) {
        DEBUG_LOG(kLogError, "%s: Exit Invalid data buffer count", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    const std::uint32_t replyLength = buffers.length(1);
    if (replyLength < 1 || replyLength > kMaxReplyLength) {
        DEBUG_LOG(kLogError,
                  "%s: Invalid plcp->databuf[1].length 0x%x (must be > 0 and fit in U16 MPI reply buffer header)", site,
                  replyLength);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (vh8::addressToPointer(buffers.descriptor(1).u.address) == nullptr) {
        DEBUG_LOG(kLogError, "%s: plcp->databuf[1].u.address is NULL", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    const Bytes frame = buffers.bytes(0);
    DEBUG_HEX_DUMP("mpiMessagePassthru: plcp->databuf[0]", frame.data(), frame.size());
    constexpr RequestTexts kTexts{"%s: Exit [pBufEntryList] Memory allocation failed",
                                  "%s: Exit [pQxMpiReplyBuf] memory allocation failed\n"};
    MpiRequest request;
    if (const std::uint32_t status = request.prepare(packet.numDataBufElements - 1, replyLength, kTexts, site);
        status != 0) {
        return status;
    }
    const auto function = vh8::loadZeroExtended<std::uint8_t>(frame, 3);
    DEBUG_LOG(kLogDetail, "%s: MPI3 Function=0x%x numDataBuf=0x%x", site, function, packet.numDataBufElements);
    if (!acceptedFunction(function)) {
        DEBUG_LOG(kLogError, "%s: 1 Exit unsupported MPI3 Function:0x%x", site, function);
        return QX8_ERR_UNSUPPORTED_MPI_FUNCTION;
    }
    std::uint16_t words = 0;
    if (const std::uint32_t status = messageWords(buffers.length(0), function, words, site); status != 0) {
        return status;
    }
    if (const std::uint32_t status = request.addReply(); status != 0) {
        return status;
    }
    if (const std::uint32_t status = addMessageDataBuffers(packet, request, site); status != 0) {
        return status;
    }
    packet.cmdRsp.dataBufStatus.numberOfElements = packet.numDataBufElements;
    std::uint32_t status = request.send({&packet.cmdRsp, packet.ctrlId, words, ctrl.cmdTimeout.mpi3FunctionTimeout,
                                         packet.oemBufferAddress, const_cast<std::uint8_t *>(frame.data())});
    if (status == 0) {
        readMessageReply(packet, request, function, status, site);
    }
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    logStatesAndCount(packet, site);
    return status;
}

} // namespace

extern "C" {

uint32_t sendSCSIPassthru(QX8_LIB_CMD_PARAM *plcp)
{
    return recordPassthru(plcp, kScsiRow);
}

uint32_t sendSMPPassthru(QX8_LIB_CMD_PARAM *plcp)
{
    return recordPassthru(plcp, kSmpRow);
}

uint32_t sendNVMEEncapPassthru(QX8_LIB_CMD_PARAM *plcp)
{
    return recordPassthru(plcp, kNvmeRow);
}

uint32_t mpiCofigPagePassthru(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "mpiCofigPagePassthru";
    if (plcp == nullptr) {
        return QX8_ERR_NULL_CMD_PACKET;
    }
    QX8_LIB_CMD_PARAM &packet = *plcp;
    DEBUG_LOG(kLogDetail, "%s: Entry", site);
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    DEBUG_LOG(kLogDetail, "numDataBufElements=0x%x", packet.numDataBufElements);
    if (const std::uint32_t status = checkPageBuffers(packet, site); status != 0) {
        return status;
    }
    PacketBuffers buffers{packet};
    const auto info = vh8::loadZeroExtended<QX8_CONFIG_PAGE_INFO>(buffers.bytes(0));
    DEBUG_HEX_DUMP("mpiCofigPagePassthru: [QX8_CONFIG_PAGE_INFO] plcp->databuf[0]", buffers.bytes(0).data(),
                   buffers.length(0));
    PageCommand c;
    if (const std::uint32_t status = allocatePageCommand(c, buffers.length(1), site); status != 0) {
        return answer(packet, status);
    }
    MPI3_CONFIG_REQUEST &request = *c.request;
    request.header.Function = kFunctionConfig;
    request.PageVersion = info.PageVersion;
    request.PageNumber = info.PageNumber;
    request.PageType = info.PageType;
    request.Action = info.Action;
    request.PageAddress = info.PageAddress;
    request.PageLength = info.PageLength;
    auto *frame = reinterpret_cast<std::uint8_t *>(&request);
    const std::uint32_t pageLength = buffers.length(1);
    std::uint32_t status = 0;
    ReplyOutcome outcome;
    if (buffers.flags(1) == QX8_DATA_FLAG_OUT) {
        status = getConfigurationPage(packet.ctrlId, frame, sizeof request, c.page.data(), pageLength,
                                      c.descriptor.data(), packet.oemBufferAddress, &packet.cmdRsp);
        outcome = decodeDescriptor(c.descriptor.span());
        if (status == 0 && !outcome.failed()) {
            copyReply(buffers.bytes(1), c.page.span());
            DEBUG_HEX_DUMP("mpiCofigPagePassthru: plcp->databuf", buffers.bytes(1).data(), pageLength);
            const auto words = vh8::loadZeroExtended<std::uint16_t>(c.page.span(), 4);
            buffers.setStatus(1, QX8_STATUS_COMPLETE, std::min<std::uint32_t>(pageLength, 4u * words));
        }
    } else if (buffers.flags(1) == QX8_DATA_FLAG_IN) {
        copyReply(c.page.span(), buffers.bytes(1));
        status = setConfigurationPage(packet.ctrlId, frame, sizeof request, c.page.data(), pageLength,
                                      c.descriptor.data(), packet.oemBufferAddress, &packet.cmdRsp);
        outcome = decodeDescriptor(c.descriptor.span());
        // A write is complete only when it reached the controller and the controller took it.
        if (status == 0 && !outcome.failed()) {
            buffers.setStatus(1, QX8_STATUS_COMPLETE, pageLength);
        }
    } else {
        return answer(packet, QX8_ERR_INVALID_BUFFER_FLAGS);
    }
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    reportPageOutcome(packet, request, outcome);
    if (outcome.failed()) {
        status = QX8_ERR_FW_CONFIG_PAGE_FAILED;
    }
    logStatesAndCount(packet, site);
    DEBUG_LOG(kLogDetail, "%s: Returned: IOCLoginfo 0x%x, IOCStatus 0x%x", site, outcome.logInfo, outcome.iocStatus);
    DEBUG_LOG(kLogTrace, "%s: Exit, retVal=0x%x", site, status);
    return answer(packet, status);
}

uint32_t mpiMessagePassthru(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "mpiMessagePassthru";
    if (plcp == nullptr) {
        return QX8_ERR_NULL_CMD_PACKET;
    }
    QX8_LIB_CMD_PARAM &packet = *plcp;
    DEBUG_LOG(kLogTrace, "%s: Entry ctrlId=0x%x", site, packet.ctrlId);
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    DEBUG_LOG(kLogDetail, "numDataBufElements=0x%x", packet.numDataBufElements);
    const auto ctrl = vh8::ControllerRef::find(packet.ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() ctrlID=0x%x ", site, packet.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    if (packet.numDataBufElements == 0) {
        return answer(packet, QX8_ERR_NO_DATA_BUFFERS);
    }
    PacketBuffers buffers{packet};
    for (std::uint32_t i = 0; i < 4 && buffers.has(i); ++i) {
        buffers.setStatus(i, QX8_STATUS_NOT_FILLED, 0);
    }
    const std::uint32_t status = sendMessage(packet, *ctrl.get(), site);
    const QX8_CMD_RSP &rsp = packet.cmdRsp;
    DEBUG_LOG(kLogDetail, "%s: Returned: IOCLoginfo=0x%x, IOCStatus=0x%x, numberOfElements=0x%x, status=0x%x", site,
              rsp.status.fwStatus.IOCLogInfo, rsp.status.fwStatus.IOCStatus, rsp.dataBufStatus.numberOfElements,
              status);
    DEBUG_LOG(kLogTrace, "%s: Exit QXStatus=0x%x", site, status);
    return answer(packet, status);
}

} // extern "C"
