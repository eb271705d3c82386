#include "transport/link/packets.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "transport/link/binding.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr std::uint8_t kCrcPolynomial = 0x07;
constexpr std::uint32_t kTooShort = 6;         // an answer of this many bytes or fewer says nothing
constexpr std::uint32_t kAckAnswerSize = 17;   // a header and its integrity byte
constexpr std::uint32_t kResumePacketSize = 8; // the primitive and its integrity byte
constexpr std::uint32_t kHexDumpLimit = 128;
constexpr std::uint32_t kShortHexDumpLimit = 64;
constexpr int kCmdDoneSends = 2;

// One step of the integrity byte for every value of (crc so far ^ next byte).
constexpr std::array<std::uint8_t, 256> makeCrcTable()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        }
        table[value] = static_cast<std::uint8_t>(crc);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kCrcTable = makeCrcTable();

// Eight bytes a step: the step is linear, so the crc after bytes b0..b7 is
// kCrcSlices[7][crc ^ b0] ^ kCrcSlices[6][b1] ^ ... ^ kCrcSlices[0][b7], where slice k is the
// one-byte step taken k + 1 times.
constexpr std::size_t kCrcSliceCount = 8;
using CrcSlices = std::array<std::array<std::uint8_t, 256>, kCrcSliceCount>;
constexpr CrcSlices makeCrcSlices()
{
    CrcSlices slices{};
    slices[0] = kCrcTable;
    for (std::size_t k = 1; k < kCrcSliceCount; ++k) {
        for (std::size_t value = 0; value < 256; ++value) {
            slices[k][value] = kCrcTable[slices[k - 1][value]];
        }
    }
    return slices;
}
constexpr CrcSlices kCrcSlices = makeCrcSlices();

constexpr vh8::link::MessageError kMessageErrors[] = {
    {KELD_VDM_PAYLOADID_ME_OOO, QX8_ERR_MCTP_ME_OOO, QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID,
     "%s: KELD_VDM_PAYLOADID_ME_OOO"},
    {KELD_VDM_PAYLOADID_ME_PEC_FAIL, QX8_ERR_MCTP_ME_PEC_FAIL, QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID,
     "%s: KELD_VDM_PAYLOADID_ME_PEC_FAIL"},
    {KELD_VDM_PAYLOADID_ME_INVALID_PARAM, QX8_ERR_MCTP_ME_INVALID_PARAM, QX8_ERR_MCTP_ME_INVALID_PARAM,
     "%s: KELD_VDM_PAYLOADID_ME_INVALID_PARAM"},
    {KELD_VDM_PAYLOADID_ME_A3, QX8_ERR_MCTP_ME_PAYLOAD_A3, QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID,
     "%s: KELD_VDM_PAYLOADID_ME_AMT_DOES_NOT_EXIST"},
    {KELD_VDM_PAYLOADID_ME_AMT_DOES_NOT_EXIST, QX8_ERR_MCTP_ME_AMT_DOES_NOT_EXIST, QX8_ERR_MCTP_ME_AMT_DOES_NOT_EXIST,
     "%s: KELD_VDM_PAYLOADID_ME_AMT_DOES_NOT_EXIST"},
    {KELD_VDM_PAYLOADID_ME_BUSY_RETRY, QX8_ERR_MCTP_ME_BUSY_RETRY, QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID,
     "%s: KELD_VDM_PAYLOADID_ME_BUSY_RETRY"},
    {KELD_VDM_PAYLOADID_ME_PENDING, QX8_ERR_MCTP_ME_PENDING, QX8_ERR_MCTP_ME_PENDING,
     "%s: KELD_VDM_PAYLOADID_ME_PENDING"},
    {KELD_VDM_PAYLOADID_ME_SERVICE_ERR, QX8_ERR_MCTP_ME_SERVICE_ERR, QX8_ERR_MCTP_ME_SERVICE_ERR,
     "%s: KELD_VDM_PAYLOADID_ME_SERVICE_ERR"},
    {KELD_VDM_PAYLOADID_ME_ABORT_IN_PROGRESS, QX8_ERR_MCTP_ME_ABORT_IN_PROGRESS, QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID,
     "%s: KELD_VDM_PAYLOADID_ME_ABORT_IN_PROGRESS"},
    {KELD_VDM_PAYLOADID_ME_RESET_IN_PROGRESS, QX8_ERR_MCTP_ME_RESET_IN_PROGRESS, QX8_ERR_MCTP_ME_RESET_IN_PROGRESS,
     "%s: KELD_VDM_PAYLOADID_ME_RESET_IN_PROGRESS"},
};

struct CmdStatusRow {
    std::uint8_t cmdStatus;
    std::uint32_t result;
    const char *text;
};

constexpr CmdStatusRow kCmdStatuses[] = {
    {1, QX8_ERR_MCTP_CMDSTATUS_FAILED, "%s: Error: Failed"},
    {2, QX8_ERR_MCTP_CMDSTATUS_INVALID_CMD, "%s: Error: Invalid Cmd"},
    {3, QX8_ERR_MCTP_CMDSTATUS_INVALID_PARAM, "%s: Error: Invalid Parameter"},
    {4, QX8_ERR_MCTP_CMDSTATUS_BUSY, "%s: Error: Controller is busy.  Retry later."},
    {5, QX8_ERR_MCTP_CMDSTATUS_NOT_READY, "%s: Error: Not Ready.  Try later with a new AppMsgTag"},
    {8, QX8_ERR_MCTP_CMDSTATUS_SHUTDOWN_ACTIVE, "%s: Error: Shutdown Active"},
};

// Statuses of a failed resume send that end the exchange without the retry logs.
bool endsResumeQuietly(std::uint32_t status)
{
    return status == QX8_ERR_MCTP_CC_DRVR_FAULT || status == QX8_ERR_MCTP_CC_INVALID_PARAMS ||
           status == QX8_ERR_MCTP_CC_LENGTH_EXCEEDED || status == QX8_ERR_MCTP_CC_UNEXPECTED ||
           status == QX8_ERR_INVALID_CTRL;
}

KELD_VDM_BASE_HDR baseHeader(std::uint8_t ic, std::uint16_t vendorId, std::uint8_t payloadId, std::uint16_t value,
                             std::uint8_t tag)
{
    KELD_VDM_BASE_HDR header{};
    header.typeAndIc = static_cast<std::uint8_t>((ic != 0 ? kVdmIntegrityFlag : 0) | kVdmMessageType);
    header.vendorIdHigh = static_cast<std::uint8_t>(vendorId >> 8);
    header.vendorIdLow = static_cast<std::uint8_t>(vendorId);
    header.payloadId = payloadId;
    header.value = value;
    header.appMsgTag = tag;
    return header;
}

// Writes a primitive into a caller's buffer of `*pLength` bytes.
uint32_t populatePrimitive(std::uint16_t vendorId, std::uint8_t *pBuffer, std::uint32_t *pLength,
                           std::uint8_t payloadId, std::uint8_t tag, std::uint16_t value)
{
    if (pBuffer == nullptr || pLength == nullptr || *pLength < kVdmPrimitiveSize) {
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    (void)vh8::store(vh8::MutableBytes{pBuffer, *pLength}, baseHeader(1, vendorId, payloadId, value, tag));
    *pLength = kVdmPrimitiveSize;
    return 0;
}

// Whether the link's controller is still listed under its id.
bool isListed(const vh8::link::Link &link)
{
    return link.held != nullptr ? vh8::answersTo(*link.held, link.ctrlId) : isCtrlIdValid(link.ctrlId) != 0;
}

// The vendor id for the link's headers; false when its id no longer finds the controller.
bool vendorFor(const vh8::link::Link &link, std::uint16_t &vendorId)
{
    if (link.held != nullptr) {
        vendorId = vh8::link::vendorOf(*link.held);
        return vh8::answersTo(*link.held, link.ctrlId);
    }
    const auto ctrl = vh8::ControllerRef::find(link.ctrlId);
    if (!ctrl) {
        return false;
    }
    vendorId = vh8::link::vendorOf(*ctrl.get());
    return true;
}

// The status a packet's immediate answer gives, by its payload id.
std::uint32_t decodeImmediate(const KELD_VDM_BASE_HDR &answer, std::uint8_t sentTag, std::uint8_t byte7,
                              const char *site)
{
    switch (answer.payloadId) {
    case KELD_VDM_PAYLOADID_MSG_OKAY:
        if (answer.appMsgTag == sentTag) {
            DEBUG_LOG(kLogDetail, "%s: KELD_VDM_PAYLOADID_MSG_OKAY", site);
            return 0;
        }
        DEBUG_LOG(kLogDetail, "%s: AMT Mismatch [Expected:Received] [0x%x:0x%x]", site, sentTag, answer.appMsgTag);
        return QX8_ERR_MCTP_AMT_MISMATCH;
    case KELD_VDM_PAYLOADID_ABORT_DONE:
        DEBUG_LOG(kLogError, "%s: KELD_VDM_PAYLOADID_ABORT_DONE, abortStatus=0x%x", site, byte7);
        return byte7 != 0 ? QX8_ERR_MCTP_ABORT_DONE : vh8::link::kAbortDoneResult;
    default:
        break;
    }
    if (const auto *error = vh8::link::findMessageError(answer.payloadId)) {
        DEBUG_LOG(kLogError, error->text, site);
        return error->toRequest;
    }
    DEBUG_LOG(kLogError, "%s: Received unexpected PayloadID=0x%x", site, answer.payloadId);
    return QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID;
}

} // namespace

namespace vh8::link
{

const MessageError *findMessageError(std::uint8_t payloadId) noexcept
{
    const auto *row = std::find_if(std::begin(kMessageErrors), std::end(kMessageErrors),
                                   [&](const MessageError &e) { return e.payloadId == payloadId; });
    return row != std::end(kMessageErrors) ? row : nullptr;
}

bool checkIntegrity(std::uint8_t *pPacket, std::uint32_t &length, const char *site) noexcept
{
    if (length == 0) {
        return true;
    }
    // Byte 0 is the one byte that the integrity byte cannot vouch for when its flag reads clear: a
    // damaged one must not make the integrity byte pass for data.
    if ((pPacket[0] & kVdmTypeMask) != kVdmMessageType) {
        DEBUG_LOG(kLogError, "%s: Received unexpected message type=0x%x", site, pPacket[0] & kVdmTypeMask);
        return false;
    }
    if ((pPacket[0] & kVdmIntegrityFlag) == 0) {
        return true;
    }
    DEBUG_LOG(kLogDetail, "%s: IntegrityCheck enabled in response", site);
    const std::uint8_t received = pPacket[length - 1];
    const std::uint8_t computed = mctp_genCrc8(0, pPacket, length - 1);
    if (received != computed) {
        DEBUG_LOG(kLogError, "%s: PEC ERROR FW CRC rspPecByte=0x%x, calculated CRC rspCrc8=0x%x", site, received,
                  computed);
        return false;
    }
    --length;
    pPacket[length] = 0;
    return true;
}

std::uint16_t vendorOf(const QX8_CTRL &ctrl) noexcept
{
    return ctrl.ctrlMCTPInfo.vendorID;
}

std::uint32_t sendImmediate(const Link &link, std::uint8_t *pPacket, std::uint32_t packetLength, std::uint8_t *pAnswer,
                            std::uint32_t *pAnswerLength, std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = "mctp_sendReqRecvImmediateRsp";
    DEBUG_LOG(kLogTrace, "%s: Enter CtrlID=0x%x, reqPktLen=0x%x", site, link.ctrlId, packetLength);
    DEBUG_LOG(kLogDetail, "%s: PtrMCTPReqPkt Sending: ReqPktLen=ByteCount=0x%x ", site, packetLength);
    mctp_addPECByte(pPacket, packetLength - kVdmPecSize);
    DEBUG_HEX_DUMP("PtrMCTPReqPkt", pPacket, std::min(packetLength, kHexDumpLimit));
    std::uint32_t received = pAnswer != nullptr && pAnswerLength != nullptr ? *pAnswerLength : 0;
    std::uint32_t status =
        transmit(link, pPacket, packetLength, pAnswer, pAnswer != nullptr ? &received : nullptr, oemBufferAddress);
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: PtrMCTPRspPkt Received: rspPktLen=ByteCount=0x%x ", site, received);
        if (pAnswer != nullptr) {
            if (received <= kTooShort) {
                DEBUG_LOG(kLogError, "%s: ERROR: Response length=0x%x is too short", site, received);
                if (pAnswerLength != nullptr) {
                    *pAnswerLength = received;
                }
                return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
            }
            DEBUG_HEX_DUMP("ptrMCTPRspPkt", pAnswer, std::min(received, kHexDumpLimit));
            if (!vh8::link::checkIntegrity(pAnswer, received, site)) {
                status = QX8_ERR_MCTP_ME_PEC_FAIL;
            } else {
                const vh8::Bytes answer{pAnswer, received};
                const auto header = vh8::loadZeroExtended<KELD_VDM_BASE_HDR>(answer);
                const auto byte7 = vh8::loadZeroExtended<std::uint8_t>(answer, kVdmPrimitiveSize);
                status = decodeImmediate(header, pPacket[offsetof(KELD_VDM_BASE_HDR, appMsgTag)], byte7, site);
            }
            if (pAnswerLength != nullptr) {
                *pAnswerLength = received;
            }
        }
    } else {
        DEBUG_LOG(kLogError, "%s: ERROR: in transpSendReqRecvRsp: Status=0x%x", site, status);
        if (pAnswerLength != nullptr) {
            *pAnswerLength = 0; // nothing to read, nor to dump
        }
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Failed Status=0x%x", site, status);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit Status=0x%x ", site, status);
    return status;
}

std::uint32_t sendResume(const Link &link, std::uint16_t sequence, std::uint8_t *pResponse,
                         std::uint32_t *pResponseLength, std::uint8_t tag, std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = "mctp_sendResumeRecvRsp";
    DEBUG_LOG(kLogTrace, "%s: Entry ", site);
    std::uint16_t vendorId = 0;
    if (!vendorFor(link, vendorId)) {
        DEBUG_LOG(kLogError, "%s: Exit, Invalid Controller ctrlID 0x%x", site, link.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint8_t packet[kResumePacketSize] = {};
    std::uint32_t length = kResumePacketSize;
    (void)mctp_populateCmdResumeReq(vendorId, packet, &length, tag, sequence);
    DEBUG_LOG(kLogDetail, "%s: taskAppMsgTag=0x%x mctpReqLen=0x%x *PtrRspPktLen=0x%x msgSequenceNo=0x%x", site, tag,
              kResumePacketSize, *pResponseLength, sequence);
    DEBUG_LOG(kLogDetail, "%s: taskAppMsgTag 0x%x", site, tag);
    mctp_addPECByte(packet, length);
    DEBUG_HEX_DUMP("pMCTPReqPkt", packet, kResumePacketSize);
    std::uint32_t received = *pResponseLength;
    std::uint32_t status = transmit(link, packet, kResumePacketSize, pResponse, &received, oemBufferAddress);
    if (status != 0) {
        if (!endsResumeQuietly(status)) {
            DEBUG_LOG(kLogDetail, "%s: Resume: retryCount 0x%x", site, 0u);
            DEBUG_LOG(kLogError, "%s: Retries Exhuasted", site);
        }
        DEBUG_LOG(kLogError, "%s Failed to send Resume AppMsgTag=0x%x, status=0x%x", site, tag, status);
        return status;
    }
    if (received <= kTooShort) {
        DEBUG_LOG(kLogError, "%s RSP MSG TOO SMALL to understand rspPktLen=0x%x", site, received);
        DEBUG_HEX_DUMP("PtrMCTPRspPkt", pResponse, std::min(received, kShortHexDumpLimit));
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    const std::uint32_t packetLength = received;
    if (!vh8::link::checkIntegrity(pResponse, received, site)) {
        status = QX8_ERR_MCTP_ME_PEC_FAIL;
    } else {
        const std::uint8_t payloadId = pResponse[offsetof(KELD_VDM_BASE_HDR, payloadId)];
        if (payloadId != KELD_VDM_PAYLOADID_CMD) {
            const auto *error = vh8::link::findMessageError(payloadId);
            status = error != nullptr ? error->toResume : QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID;
            if (payloadId == KELD_VDM_PAYLOADID_ME_SERVICE_ERR) {
                DEBUG_LOG(kLogError, "%s: KELD_VDM_PAYLOADID_ME_SERVICE_ERR", site);
            }
        }
    }
    *pResponseLength = received;
    DEBUG_HEX_DUMP("PtrMCTPRspPkt", pResponse, std::min(received, kShortHexDumpLimit));
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x rspPktLen=0x%x *PtrRspPktLen=0x%x retryCount=%d", site, status,
              packetLength, *pResponseLength, 0);
    return status;
}

std::uint32_t sendPrimitive(const Link &link, const std::uint8_t *pPrimitive, std::uint32_t primitiveLength,
                            std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = "mctp_sendVdmNcmdReqRecvRsp";
    DEBUG_LOG(kLogTrace, "%s: Enter CtrlID=0x%x", site, link.ctrlId);
    if (!isListed(link)) {
        DEBUG_LOG(kLogError, "%s: Invalid ctrlID passed ctrlID=0x%x", site, link.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    // Primitives fit on the stack; only a longer message takes a buffer.
    std::uint8_t small[kVdmPrimitiveSize + kVdmPecSize] = {};
    vh8::Buffer large;
    if (primitiveLength > kVdmPrimitiveSize) {
        large = vh8::Buffer::allocate(primitiveLength + kVdmPecSize);
    }
    std::uint8_t *const packet = primitiveLength > kVdmPrimitiveSize ? large.data() : small;
    if (packet == nullptr) {
        DEBUG_LOG(kLogError, "%s: [pMctpReq] Memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint8_t answer[kAckAnswerSize] = {};
    std::memcpy(packet, pPrimitive, primitiveLength);
    DEBUG_LOG(kLogDetail, "%s: Single Packet Request, Send Packet", site);
    std::uint32_t received = kAckAnswerSize;
    const std::uint32_t status =
        sendImmediate(link, packet, primitiveLength + kVdmPecSize, answer, &received, oemBufferAddress);
    DEBUG_HEX_DUMP("ptrMCTPMsg ACK Prmtv OUT", answer, std::min(received, kAckAnswerSize));
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

std::uint32_t issueCmdDone(const Link &link, std::uint8_t tag, std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = "mctp_issueCmdDone";
    DEBUG_LOG(kLogTrace, "%s: Enter CtrlID=0x%x", site, link.ctrlId);
    if (isNotifyTag(tag)) {
        // The long-lived notification commands stay open at the controller until aborted.
        DEBUG_LOG(kLogError, "%s: Do not issue cmd done for set_event_notify ", site);
        return 0;
    }
    std::uint16_t vendorId = 0;
    if (!vendorFor(link, vendorId)) {
        DEBUG_LOG(kLogError, "%s: Invalid controller ctrlID=0x%x ", site, link.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint8_t primitive[kVdmPrimitiveSize] = {};
    std::uint32_t length = sizeof primitive;
    std::uint32_t status = mctp_populateCmdDoneReq(vendorId, primitive, &length, tag);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Error:mctp_populateCmdDoneReq() status=0x%x", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: taskAppMsgTag=0x%x", site, tag);
    DEBUG_HEX_DUMP("pMCTPReqPkt", primitive, length);
    for (int send = 1; send <= kCmdDoneSends; ++send) {
        status = sendPrimitive(link, primitive, length, oemBufferAddress);
        if (status == 0) {
            DEBUG_LOG(kLogDetail, "%s: MSG OKAY", site);
            break;
        }
        DEBUG_LOG(kLogWarn, "%s: Unexpected status=0x%x", site, status);
        const bool retryable = status == QX8_ERR_MCTP_ME_PEC_FAIL || status == QX8_ERR_MCTP_ME_INVALID_PARAM ||
                               status == QX8_ERR_MCTP_UNEXPECTED_PAYLOAD_ID;
        if (!retryable || send == kCmdDoneSends) {
            break;
        }
        DEBUG_LOG(kLogWarn, "%s: Retry CMD DONE retryCount=%d", site, send);
    }
    DEBUG_LOG(kLogDetail, status != 0 ? "%s: CMD DONE Failed" : "%s: CMD DONE successful", site);
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

} // namespace vh8::link

extern "C" {

uint8_t mctp_genCrc(uint8_t crc, uint8_t byte)
{
    return kCrcTable[static_cast<std::uint8_t>(crc ^ byte)];
}

uint8_t mctp_genCrc8(uint8_t initial, const uint8_t *pBuffer, uint32_t length)
{
    // Every packet sent and received is folded here, so it takes eight bytes a step (and the table
    // inline: the exported mctp_genCrc would be called through the PLT once a byte).
    std::uint8_t crc = initial;
    const std::uint8_t *p = pBuffer;
    const std::uint8_t *const end = pBuffer + length;
    for (; end - p >= static_cast<std::ptrdiff_t>(kCrcSliceCount); p += kCrcSliceCount) {
        crc = static_cast<std::uint8_t>(kCrcSlices[7][crc ^ p[0]] ^ kCrcSlices[6][p[1]] ^ kCrcSlices[5][p[2]] ^
                                        kCrcSlices[4][p[3]] ^ kCrcSlices[3][p[4]] ^ kCrcSlices[2][p[5]] ^
                                        kCrcSlices[1][p[6]] ^ kCrcSlices[0][p[7]]);
    }
    for (; p != end; ++p) {
        crc = kCrcTable[static_cast<std::uint8_t>(crc ^ *p)];
    }
    return crc;
}

void mctp_addPECByte(uint8_t *pPacket, uint32_t length)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", __func__);
    pPacket[length] = mctp_genCrc8(0, pPacket, length);
    DEBUG_LOG(kLogTrace, "%s: Exit lengthInBytes:0x%x, pecByte=0x%x", __func__, length, pPacket[length]);
}

void mctp_incAppMsgTag(uint8_t *pTag)
{
    *pTag = *pTag == kLastAppMsgTag ? kFirstAppMsgTag : static_cast<std::uint8_t>(*pTag + 1);
}

uint32_t mctp_processCmdStatus(uint8_t cmdStatus)
{
    static constexpr const char *site = "mctp_processCmdStatus";
    if (cmdStatus == 0 || cmdStatus == 6 || cmdStatus == 7) {
        DEBUG_LOG(kLogDetail, "%s Success, cmdStatus 0x%x", site, cmdStatus);
        return 0;
    }
    for (const CmdStatusRow &row : kCmdStatuses) {
        if (row.cmdStatus == cmdStatus) {
            DEBUG_LOG(kLogError, row.text, site);
            return row.result;
        }
    }
    DEBUG_LOG(kLogError, "%s Error: Unexpected cmdStat=0x%X\n", site, cmdStatus);
    return QX8_ERR_MCTP_CMDSTATUS_UNKNOWN;
}

uint8_t mctp_pciIDExists(uint32_t pciID)
{
    for (const QX8_MCTP_CTRL_NODE *node = gQX8System.mctpCtrlList.pMctpCtrlNode; node != nullptr; node = node->next) {
        if (node->mctpCtrl.pciID == pciID) {
            return 1;
        }
    }
    return 0;
}

void mctp_populateVDPCIReqHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                              uint8_t tag, uint8_t command, uint32_t word8, uint32_t word12)
{
    KELD_VDM_REQ_HDR header{};
    header.base = baseHeader(ic, vendorId, payloadId, sequence, tag);
    header.command = static_cast<std::uint8_t>(kVdmFirstPacketFlag | (command & kVdmCommandMask));
    header.length = word8;
    header.capacity = word12;
    std::memcpy(pBuffer, &header, sizeof header);
}

void mctp_populateVDPCISupReqHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                                 uint8_t tag, uint8_t command)
{
    const KELD_VDM_BASE_HDR base = baseHeader(ic, vendorId, payloadId, sequence, tag);
    std::memcpy(pBuffer, &base, sizeof base);
    // Bit 7 stays as the buffer had it.
    pBuffer[sizeof base] =
        static_cast<std::uint8_t>((pBuffer[sizeof base] & kVdmFirstPacketFlag) | (command & kVdmCommandMask));
}

void mctp_populateVDPCIRspHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                              uint8_t tag, uint8_t status, uint32_t word8, uint32_t word12)
{
    mctp_populateVDPCIReqHdr(pBuffer, ic, vendorId, payloadId, sequence, tag, status, word8, word12);
}

void mctp_populateVDPCISupRspHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                                 uint8_t tag, uint8_t status)
{
    mctp_populateVDPCISupReqHdr(pBuffer, ic, vendorId, payloadId, sequence, tag, status);
}

void mctp_populateCmdReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t command,
                            uint32_t requestLength, uint32_t responseCapacity)
{
    mctp_populateVDPCIReqHdr(pBuffer, 1, vendorId, KELD_VDM_PAYLOADID_CMD, sequence & kVdmSequenceMask, tag, command,
                             requestLength, responseCapacity);
}

void mctp_populateCmdSupReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t command)
{
    mctp_populateVDPCISupReqHdr(pBuffer, 1, vendorId, KELD_VDM_PAYLOADID_CMD, sequence & kVdmSequenceMask, tag,
                                command);
}

void populateCmdRspHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t status,
                       uint32_t word8, uint32_t word12)
{
    mctp_populateVDPCIRspHdr(pBuffer, 1, vendorId, KELD_VDM_PAYLOADID_CMD, sequence, tag, status, word8, word12);
}

void mctp_populateReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t payloadId,
                         uint8_t command, uint32_t word8, uint32_t word12)
{
    mctp_populateVDPCIReqHdr(pBuffer, 1, vendorId, payloadId, sequence, tag, command, word8, word12);
}

uint32_t mctp_populateNoPayloadReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t payloadId,
                                      uint16_t sequence, uint8_t command, uint8_t tag)
{
    if (pBuffer == nullptr || pLength == nullptr || *pLength < kVdmHeaderSize) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    mctp_populateReqHdr(vendorId, pBuffer, sequence, tag, payloadId, command, 0, 0);
    *pLength = kVdmHeaderSize;
    return 0;
}

uint32_t mctp_populateResetReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag)
{
    if (pBuffer == nullptr || pLength == nullptr || *pLength < kVdmHeaderSize) {
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    mctp_populateReqHdr(vendorId, pBuffer, 0, tag, KELD_VDM_PAYLOADID_RESET, 0, 0, 0);
    *pLength = kVdmHeaderSize;
    return 0;
}

uint32_t mctp_populateAbortReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag)
{
    return populatePrimitive(vendorId, pBuffer, pLength, KELD_VDM_PAYLOADID_ABORT, tag, 0);
}

uint32_t mctp_populateMsgOkay(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag, uint16_t value)
{
    return populatePrimitive(vendorId, pBuffer, pLength, KELD_VDM_PAYLOADID_MSG_OKAY, tag, value);
}

uint32_t mctp_populateCmdDoneReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag)
{
    return populatePrimitive(vendorId, pBuffer, pLength, KELD_VDM_PAYLOADID_CMD_DONE, tag, 0);
}

uint32_t mctp_populateCmdResumeReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag,
                                   uint16_t sequence)
{
    return populatePrimitive(vendorId, pBuffer, pLength, KELD_VDM_PAYLOADID_RESUME, tag, sequence);
}

uint32_t mctp_sendReqRecvImmediateRsp(uint32_t ctrlId, uint8_t *pPacket, uint32_t packetLength, uint8_t *pAnswer,
                                      uint32_t *pAnswerLength, uint64_t oemBufferAddress)
{
    return vh8::link::sendImmediate({nullptr, ctrlId}, pPacket, packetLength, pAnswer, pAnswerLength, oemBufferAddress);
}

uint32_t mctp_sendResumeRecvRsp(uint32_t ctrlId, uint16_t sequence, uint8_t *pResponse, uint32_t *pResponseLength,
                                uint8_t tag, uint64_t oemBufferAddress)
{
    return vh8::link::sendResume({nullptr, ctrlId}, sequence, pResponse, pResponseLength, tag, oemBufferAddress);
}

uint32_t mctp_sendVdmNcmdReqRecvRsp(uint32_t ctrlId, const uint8_t *pPrimitive, uint32_t primitiveLength,
                                    uint64_t oemBufferAddress)
{
    return vh8::link::sendPrimitive({nullptr, ctrlId}, pPrimitive, primitiveLength, oemBufferAddress);
}

uint32_t mctp_issueCmdDone(uint32_t ctrlId, uint8_t tag, uint64_t oemBufferAddress)
{
    return vh8::link::issueCmdDone({nullptr, ctrlId}, tag, oemBufferAddress);
}

} // extern "C"
