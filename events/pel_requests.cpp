// The eight persistent-event-log actions and the four simple event-log commands.
#include "events/pel_requests.h"

#include <cstddef>
#include <cstring>

#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "events/pel_checks.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace vh8::events
{
namespace
{

// A data segment of a request: reply or data in.
struct Segment {
    void *data;
    std::uint32_t length;
};

struct ActionRow {
    std::uint8_t action;
    std::uint32_t frameSize;
    const char *frameName; // allocation text
};

constexpr ActionRow kGetSeqNum{MPI3_PEL_ACTION_GET_SEQNUM, 48, "%s: [pActionGetSeqNumReq] memory allocation failed"};
constexpr ActionRow kClear{MPI3_PEL_ACTION_CLEAR, 16, "%s: [pActionClearLogMarker] memory allocation failed"};
constexpr ActionRow kGetLog{MPI3_PEL_ACTION_GET_LOG, 48, "%s: [pActionGetLog] memory allocation failed"};
constexpr ActionRow kGetCount{MPI3_PEL_ACTION_GET_COUNT, 48, "%s: [pActionGetCount] memory allocation failed"};
constexpr ActionRow kWait{MPI3_PEL_ACTION_WAIT, 32, "%s: [pActionWait] memory allocation failed"};
constexpr ActionRow kAbort{MPI3_PEL_ACTION_ABORT, 24, "%s: [pActionAbort] memory allocation failed"};
constexpr ActionRow kPrintStrings{MPI3_PEL_ACTION_GET_PRINT_STRINGS, 48,
                                  "%s: [pActionGetPrintStrings] memory allocation failed"};
constexpr ActionRow kAck{MPI3_PEL_ACTION_ACKNOWLEDGE, 20, "%s: [pActionAck] memory allocation failed"};

MPI3_PEL_REQUEST frameFor(const ActionRow &row) noexcept
{
    MPI3_PEL_REQUEST frame{};
    frame.Function = MPI3_FUNCTION_PERSISTENT_EVENT_LOG;
    frame.Action = row.action;
    return frame;
}

MPI3_PEL_REQUEST filteredFrame(const ActionRow &row, const eventIn &filter) noexcept
{
    MPI3_PEL_REQUEST frame = frameFor(row);
    frame.SequenceNumber = filter.seqNum;
    frame.LocaleMask = filter.locale;
    frame.Class = filter.eventClass;
    return frame;
}

// Builds the descriptor (frame, then the segments in order) and hands it to the issuer. The print-string
// pages are fetched page after page, so their Action logs neither its entry and exit nor its frame.
std::uint32_t issue(const ActionRow &row, std::uint32_t ctrlId, const MPI3_PEL_REQUEST &frame,
                    std::initializer_list<Segment> segments, std::uint64_t oemBufferAddress, std::uint32_t *pComStatus,
                    const char *site, bool trace = true) noexcept
{
    if (trace) {
        DEBUG_LOG(kLogTrace, "%s: Entry", site);
    }
    const std::uint32_t count = 1 + static_cast<std::uint32_t>(segments.size());
    Buffer descriptor = Buffer::allocate(offsetof(QX8_MPI_COMMAND_PARAM, databuf) + count * sizeof(QX8_DATA_BUF));
    if (!descriptor) {
        DEBUG_LOG(kLogError, "%s: [pMpiCommandParam] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    Buffer frameBytes = Buffer::allocate(row.frameSize);
    if (!frameBytes) {
        DEBUG_LOG(kLogError, row.frameName, site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::memcpy(frameBytes.data(), &frame, row.frameSize);
    if (trace) {
        DEBUG_HEX_DUMP("PEL request", frameBytes.data(), row.frameSize);
    }

    auto *param = static_cast<QX8_MPI_COMMAND_PARAM *>(static_cast<void *>(descriptor.data()));
    param->ctrlId = ctrlId;
    param->numDataBufElements = count;
    param->timeout = 0;
    param->oemBufferAddress = oemBufferAddress;
    param->databuf[0].u.address = pointerToAddress(frameBytes.data());
    param->databuf[0].length = row.frameSize;
    std::uint32_t i = 1;
    for (const Segment &segment : segments) {
        param->databuf[i].u.address = pointerToAddress(segment.data);
        param->databuf[i].length = segment.length;
        ++i;
    }
    const std::uint32_t status = issuePELCmd(param, pComStatus);
    if (trace) {
        DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    }
    return status;
}

} // namespace

std::uint32_t pelExtStat(const MPI3_PEL_REPLY &reply) noexcept
{
    if (reply.PELogStatus != 0) {
        return QX8_EXT_STAT_PEL;
    }
    if (iocFailed(reply) || reply.IOCLogInfo != 0) {
        return QX8_EXT_STAT_IOC;
    }
    return QX8_EXT_STAT_NONE;
}

void reportPelReply(QX8_CMD_RSP &rsp, const MPI3_PEL_REPLY &reply, std::uint32_t comStatus, std::uint32_t status,
                    std::uint32_t extStat) noexcept
{
    rsp.QXExtStat = extStat;
    rsp.status.fwStatus.IOCStatus = reply.IOCStatus;
    rsp.status.fwStatus.IOCLogInfo = reply.IOCLogInfo;
    rsp.status.fwStatus.extStatus.PELogStatus = reply.PELogStatus;
    rsp.comStatus = comStatus;
    rsp.QXStatus = status;
}

} // namespace vh8::events

using namespace vh8;
using namespace vh8::events;

extern "C" {

uint32_t pelGetSequenceNumberAction(uint32_t ctrlId, MPI3_PEL_SEQ *pSeq, MPI3_PEL_REPLY *pReply,
                                    uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    return issue(kGetSeqNum, ctrlId, frameFor(kGetSeqNum),
                 {{pReply, sizeof(MPI3_PEL_REPLY)}, {pSeq, sizeof(MPI3_PEL_SEQ)}}, oemBufferAddress, pComStatus,
                 __func__);
}

uint32_t pelClearAction(uint32_t ctrlId, MPI3_PEL_REPLY *pReply, uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    return issue(kClear, ctrlId, frameFor(kClear), {{pReply, sizeof(MPI3_PEL_REPLY)}}, oemBufferAddress, pComStatus,
                 __func__);
}

uint32_t pelGetLogAction(uint32_t ctrlId, const eventIn *pEventIn, uint8_t *pLogData, uint32_t logDataLength,
                         MPI3_PEL_REPLY *pReply, uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    return issue(kGetLog, ctrlId, filteredFrame(kGetLog, *pEventIn),
                 {{pReply, sizeof(MPI3_PEL_REPLY)}, {pLogData, logDataLength}}, oemBufferAddress, pComStatus, __func__);
}

uint32_t pelGetCountAction(uint32_t ctrlId, const eventIn *pEventIn, uint32_t *pCount, MPI3_PEL_REPLY *pReply,
                           uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    return issue(kGetCount, ctrlId, filteredFrame(kGetCount, *pEventIn),
                 {{pReply, sizeof(MPI3_PEL_REPLY)}, {pCount, sizeof(std::uint32_t)}}, oemBufferAddress, pComStatus,
                 __func__);
}

uint32_t pelWaitAction(uint32_t ctrlId, eventIn *pEventIn, uint32_t *pComStatus)
{
    return issue(kWait, ctrlId, filteredFrame(kWait, *pEventIn), {}, 0, pComStatus, __func__);
}

uint32_t pelAbortAction(uint32_t ctrlId, uint32_t /*reserved*/, uint32_t *pComStatus)
{
    MPI3_PEL_REPLY reply{};
    // The reply is the abort's own and is never read: only the issuer's status matters.
    return issue(kAbort, ctrlId, frameFor(kAbort), {{&reply, sizeof reply}}, 0, pComStatus, __func__);
}

uint32_t pelGetPrintStringsAction(uint32_t ctrlId, uint16_t startIndex, uint8_t *pPage, MPI3_PEL_REPLY *pReply,
                                  uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    MPI3_PEL_REQUEST frame = frameFor(kPrintStrings);
    frame.LocaleMask = startIndex;
    return issue(kPrintStrings, ctrlId, frame, {{pReply, sizeof(MPI3_PEL_REPLY)}, {pPage, kPrintStringPageBytes}},
                 oemBufferAddress, pComStatus, __func__, false);
}

uint32_t pelAckAction(uint32_t ctrlId, uint32_t seqNum, uint8_t safeMode, MPI3_PEL_REPLY *pReply,
                      uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    DEBUG_LOG(kLogDetail, "%s: safeMode 0x%x", __func__, safeMode);
    MPI3_PEL_REQUEST frame = frameFor(kAck);
    frame.SequenceNumber = seqNum;
    if (safeMode != 0) {
        frame.MsgFlags = safeMode;
    }
    return issue(kAck, ctrlId, frame, {{pReply, sizeof(MPI3_PEL_REPLY)}}, oemBufferAddress, pComStatus, __func__);
}

} // extern "C"

namespace
{

void logOutcome(const char *site, const QX8_CMD_RSP &rsp)
{
    DEBUG_LOG(kLogDetail, "%s: [QXStatus:IOCStatus:IOCLoginfo:PELogStatus:comStatus] 0x%x:0x%x:0x%x:0x%x:0x%x", site,
              rsp.QXStatus, rsp.status.fwStatus.IOCStatus, rsp.status.fwStatus.IOCLogInfo,
              rsp.status.fwStatus.extStatus.PELogStatus, rsp.comStatus);
}

// Steps shared by the four commands once the buffers are checked: the reply's verdict and the report.
std::uint32_t finish(QX8_LIB_CMD_PARAM &packet, std::uint32_t status, const MPI3_PEL_REPLY &reply,
                     std::uint32_t comStatus, const char *site)
{
    if (status == 0 && iocFailed(reply)) {
        status = QX8_ERR_PEL_FAILED;
    }
    reportPelReply(packet.cmdRsp, reply, comStatus, status, pelExtStat(reply));
    logOutcome(site, packet.cmdRsp);
    return status;
}

// The buffer count and the event filter in buffer 0, checked alike by the count and acknowledge
// commands; a refusal is answered in the packet.
std::uint32_t checkFilterCommand(QX8_LIB_CMD_PARAM &packet, std::uint32_t minBuffers, eventIn &filter, const char *site)
{
    const PacketBuffers buffers{packet};
    if (buffers.count() < minBuffers) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d", site, static_cast<int>(buffers.count()));
        return answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    if (const std::uint32_t status =
            checkEventInBuffer(packet, filter, "%s: Incorrect length [eventInSize:availableSizeInBytes] [%u:%u]", site);
        status != 0) {
        return answer(packet, status);
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t pelGetSequenceNumber(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    QX8_LIB_CMD_PARAM &packet = *plcp;
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    if (buffers.count() == 0) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d", site, static_cast<int>(buffers.count()));
        return answer(packet, QX8_ERR_NO_DATA_BUFFERS);
    }
    const OutputCheck check{0, sizeof(QX8_EVENT_SEQ_NUM),
                            "%s: Insufficient length [evtSeqNumSize:actualSize] [%u:%lu]"};
    if (const std::uint32_t status = checkOutputBuffer(packet, check, site); status != 0) {
        return answer(packet, status);
    }
    clearResponse(packet);
    MPI3_PEL_REPLY reply{};
    MPI3_PEL_SEQ seq{};
    std::uint32_t comStatus = 0;
    std::uint32_t status = pelGetSequenceNumberAction(packet.ctrlId, &seq, &reply, packet.oemBufferAddress, &comStatus);
    if (status == 0) {
        QX8_EVENT_SEQ_NUM out{};
        setAPIHeader(&out.header, QX8_STATUS_COMPLETE, sizeof out);
        out.Newest = seq.Newest;
        out.Oldest = seq.Oldest;
        out.Clear = seq.Clear;
        out.Shutdown = seq.Shutdown;
        out.Boot = seq.Boot;
        out.LastAckd = seq.LastAckd;
        (void)store(buffers.bytes(0), out);
    }
    status = finish(packet, status, reply, comStatus, site);
    if (status == 0) {
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    }
    buffers.clearFrom(1);
    vh8::logBufferStates(packet, site);
    return status;
}

uint32_t pelGetCount(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    QX8_LIB_CMD_PARAM &packet = *plcp;
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    eventIn filter{};
    if (const std::uint32_t status = checkFilterCommand(packet, 2, filter, site); status != 0) {
        return status;
    }
    const OutputCheck check{1, sizeof(QX8_EVENT_COUNT), "%s: Insufficient length [eventCountSize:actualSize] [%u:%lu]"};
    if (const std::uint32_t status = checkOutputBuffer(packet, check, site); status != 0) {
        return answer(packet, status);
    }
    clearResponse(packet);
    MPI3_PEL_REPLY reply{};
    std::uint32_t count = 0;
    std::uint32_t comStatus = 0;
    std::uint32_t status =
        pelGetCountAction(packet.ctrlId, &filter, &count, &reply, packet.oemBufferAddress, &comStatus);
    if (status == 0) {
        QX8_API_HEADER header{};
        setAPIHeader(&header, QX8_STATUS_COMPLETE, sizeof(QX8_EVENT_COUNT));
        const MutableBytes out = buffers.bytes(1);
        (void)store(out, header);
        (void)store(out, count, offsetof(QX8_EVENT_COUNT, count));
    }
    status = finish(packet, status, reply, comStatus, site);
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    if (status == 0) {
        buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
    }
    buffers.clearFrom(2);
    vh8::logBufferStates(packet, site);
    return status;
}

uint32_t pelClear(QX8_LIB_CMD_PARAM *plcp)
{
    QX8_LIB_CMD_PARAM &packet = *plcp;
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    buffers.publishCount();
    MPI3_PEL_REPLY reply{};
    std::uint32_t comStatus = 0;
    std::uint32_t status = pelClearAction(packet.ctrlId, &reply, packet.oemBufferAddress, &comStatus);
    status = finish(packet, status, reply, comStatus, __func__);
    buffers.clearFrom(0);
    vh8::logBufferStates(packet, __func__);
    return status;
}

uint32_t pelAcknowledge(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    QX8_LIB_CMD_PARAM &packet = *plcp;
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    eventIn filter{};
    if (const std::uint32_t status = checkFilterCommand(packet, 1, filter, site); status != 0) {
        return status;
    }
    buffers.publishCount();
    MPI3_PEL_REPLY reply{};
    std::uint32_t comStatus = 0;
    const auto safeMode = static_cast<std::uint8_t>(filter.locale & 0xFFu);
    std::uint32_t status =
        pelAckAction(packet.ctrlId, filter.seqNum, safeMode, &reply, packet.oemBufferAddress, &comStatus);
    status = finish(packet, status, reply, comStatus, site);
    if (status == 0) {
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    }
    buffers.clearFrom(1);
    vh8::logBufferStates(packet, site);
    return status;
}

} // extern "C"
