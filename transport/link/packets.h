// The vendor-defined messages of type 0x7E as the library builds and reads them: headers, payload
// ids, command numbers, message tags, the integrity byte, and the single exchanges (one packet out,
// its one answer decoded).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state/ctrl.h"
#include "vornhold8/layout.h"

inline constexpr std::uint8_t kVdmMessageType = 0x7E;
inline constexpr std::uint8_t kVdmIntegrityFlag = 0x80;
inline constexpr std::uint8_t kVdmTypeMask = 0x7F;
inline constexpr std::uint8_t kVdmFirstPacketFlag = 0x80;
inline constexpr std::uint8_t kVdmCommandMask = 0x7F;
inline constexpr std::uint16_t kVdmSequenceMask = 0x0FFF; // command headers carry 12 bits

// Payload ids (byte 3).
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_CMD = 0x20;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_RESUME = 0x40;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_REQ_COMPLETION = 0x41;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_EVENT_NOTIFY = 0x42;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_CMD_DONE = 0x43;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_MSG_OKAY = 0x44;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ABORT = 0x45;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ABORT_DONE = 0x46;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_RESET = 0x7F;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_OOO = 0xA0;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_PEC_FAIL = 0xA1;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_INVALID_PARAM = 0xA2;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_A3 = 0xA3;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_AMT_DOES_NOT_EXIST = 0xA4;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_BUSY_RETRY = 0xA5;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_PENDING = 0xA6;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_SERVICE_ERR = 0xA7;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_ABORT_IN_PROGRESS = 0xA8;
inline constexpr std::uint8_t KELD_VDM_PAYLOADID_ME_RESET_IN_PROGRESS = 0xA9;

// VDM command numbers.
inline constexpr std::uint8_t KELD_VDM_CMD_GET_CONTROLLER_ID = 1;
inline constexpr std::uint8_t KELD_VDM_CMD_GET_VDM_PARAMETERS = 3;
inline constexpr std::uint8_t KELD_VDM_CMD_SET_VDM_PARAMETERS = 4;
inline constexpr std::uint8_t KELD_VDM_CMD_MPI3_MESSAGE = 6;
inline constexpr std::uint8_t KELD_VDM_CMD_SET_EVENT_NOTIFY = 7;
inline constexpr std::uint8_t KELD_VDM_CMD_GET_EVENT_LIST = 8;
inline constexpr std::uint8_t KELD_VDM_CMD_RESET = 127;

// Fixed message tags; ordinary commands use kFirstAppMsgTag to kLastAppMsgTag.
inline constexpr std::uint8_t kTagPelWait = 0;
inline constexpr std::uint8_t QX8_APP_MSG_TAG_EVENT_PEL = 1;
inline constexpr std::uint8_t QX8_APP_MSG_TAG_LOG_DATA = 2;
inline constexpr std::uint8_t kFirstAppMsgTag = 3;
inline constexpr std::uint8_t kLastAppMsgTag = 254;
inline constexpr std::uint8_t kTagReset = 255;

inline bool isNotifyTag(std::uint8_t tag) noexcept
{
    return tag == QX8_APP_MSG_TAG_EVENT_PEL || tag == QX8_APP_MSG_TAG_LOG_DATA;
}

// Bytes 0-6 of every packet.
struct __attribute__((packed)) KELD_VDM_BASE_HDR {
    std::uint8_t typeAndIc;
    std::uint8_t vendorIdHigh; // the vendor id is big-endian on the wire
    std::uint8_t vendorIdLow;
    std::uint8_t payloadId;
    std::uint16_t value; // sequence number of a command packet, or a primitive's value
    std::uint8_t appMsgTag;
};
VH8_ASSERT_SIZE(KELD_VDM_BASE_HDR, 7);

// The first packet of a request, and of a response.
struct __attribute__((packed)) KELD_VDM_REQ_HDR {
    KELD_VDM_BASE_HDR base;
    std::uint8_t command; // bit 7 first packet; bits 0-6 command number (request) or status (response)
    std::uint32_t length; // request: total request data; response: ResponseLen
    std::uint32_t capacity;
};
VH8_ASSERT_SIZE(KELD_VDM_REQ_HDR, 16);
VH8_ASSERT_OFFSET(KELD_VDM_REQ_HDR, length, 8, length);
using KELD_VDM_RSP_HDR = KELD_VDM_REQ_HDR;

// Every further packet of a request or response.
struct __attribute__((packed)) KELD_VDM_SUP_HDR {
    KELD_VDM_BASE_HDR base;
    std::uint8_t command;
};
VH8_ASSERT_SIZE(KELD_VDM_SUP_HDR, 8);

inline constexpr std::uint32_t kVdmHeaderSize = sizeof(KELD_VDM_REQ_HDR);
inline constexpr std::uint32_t kVdmSupHeaderSize = sizeof(KELD_VDM_SUP_HDR);
inline constexpr std::uint32_t kVdmPrimitiveSize = sizeof(KELD_VDM_BASE_HDR);
inline constexpr std::uint32_t kVdmPecSize = 1;
// The smallest packet: a full header and the integrity byte (a request with no data).
inline constexpr std::uint32_t kVdmSmallestMsgSize = kVdmHeaderSize + kVdmPecSize;

extern "C" {
uint8_t mctp_genCrc(uint8_t crc, uint8_t byte);
uint8_t mctp_genCrc8(uint8_t initial, const uint8_t *pBuffer, uint32_t length);
void mctp_addPECByte(uint8_t *pPacket, uint32_t length);
void mctp_incAppMsgTag(uint8_t *pTag);
uint32_t mctp_processCmdStatus(uint8_t cmdStatus);
uint8_t mctp_pciIDExists(uint32_t pciID);

void mctp_populateVDPCIReqHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                              uint8_t tag, uint8_t command, uint32_t word8, uint32_t word12);
void mctp_populateVDPCISupReqHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                                 uint8_t tag, uint8_t command);
void mctp_populateVDPCIRspHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                              uint8_t tag, uint8_t status, uint32_t word8, uint32_t word12);
void mctp_populateVDPCISupRspHdr(uint8_t *pBuffer, uint8_t ic, uint16_t vendorId, uint8_t payloadId, uint16_t sequence,
                                 uint8_t tag, uint8_t status);
void mctp_populateCmdReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t command,
                            uint32_t requestLength, uint32_t responseCapacity);
void mctp_populateCmdSupReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t command);
void populateCmdRspHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t status,
                       uint32_t word8, uint32_t word12);
void mctp_populateReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint16_t sequence, uint8_t tag, uint8_t payloadId,
                         uint8_t command, uint32_t word8, uint32_t word12);
uint32_t mctp_populateNoPayloadReqHdr(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t payloadId,
                                      uint16_t sequence, uint8_t command, uint8_t tag);
uint32_t mctp_populateResetReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag);
uint32_t mctp_populateAbortReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag);
uint32_t mctp_populateMsgOkay(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag, uint16_t value);
uint32_t mctp_populateCmdDoneReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag);
uint32_t mctp_populateCmdResumeReq(uint16_t vendorId, uint8_t *pBuffer, uint32_t *pLength, uint8_t tag,
                                   uint16_t sequence);

uint32_t mctp_sendReqRecvImmediateRsp(uint32_t ctrlId, uint8_t *pPacket, uint32_t packetLength, uint8_t *pAnswer,
                                      uint32_t *pAnswerLength, uint64_t oemBufferAddress);
uint32_t mctp_sendResumeRecvRsp(uint32_t ctrlId, uint16_t sequence, uint8_t *pResponse, uint32_t *pResponseLength,
                                uint8_t tag, uint64_t oemBufferAddress);
uint32_t mctp_sendVdmNcmdReqRecvRsp(uint32_t ctrlId, const uint8_t *pPrimitive, uint32_t primitiveLength,
                                    uint64_t oemBufferAddress);
uint32_t mctp_issueCmdDone(uint32_t ctrlId, uint8_t tag, uint64_t oemBufferAddress);
}

namespace vh8::link
{

// The value a successful abort-done answer gives: the abort sequence takes it for "abort done".
inline constexpr std::uint32_t kAbortDoneResult = KELD_VDM_PAYLOADID_ABORT_DONE;

// The status of a message-error answer, to a request packet or primitive and to a resume; false
// for an id outside the message errors.
struct MessageError {
    std::uint8_t payloadId;
    std::uint32_t toRequest;
    std::uint32_t toResume;
    const char *text;
};
[[nodiscard]] const MessageError *findMessageError(std::uint8_t payloadId) noexcept;

// Checks and drops a received packet's integrity byte: `length` is lowered by one when the byte is
// right. False when the packet carries one and it is wrong, or when byte 0 is not of message type
// 0x7E (logged with the caller's text).
[[nodiscard]] bool checkIntegrity(std::uint8_t *pPacket, std::uint32_t &length, const char *site) noexcept;

// The vendor id of a controller record, for the headers.
[[nodiscard]] std::uint16_t vendorOf(const QX8_CTRL &ctrl) noexcept;

struct Link;

// The single exchanges of the C functions of the same subject, to a linked controller: an engine
// that holds its record passes it down, so that no step looks it up again.
[[nodiscard]] std::uint32_t sendImmediate(const Link &link, std::uint8_t *pPacket, std::uint32_t packetLength,
                                          std::uint8_t *pAnswer, std::uint32_t *pAnswerLength,
                                          std::uint64_t oemBufferAddress) noexcept;
[[nodiscard]] std::uint32_t sendResume(const Link &link, std::uint16_t sequence, std::uint8_t *pResponse,
                                       std::uint32_t *pResponseLength, std::uint8_t tag,
                                       std::uint64_t oemBufferAddress) noexcept;
[[nodiscard]] std::uint32_t sendPrimitive(const Link &link, const std::uint8_t *pPrimitive,
                                          std::uint32_t primitiveLength, std::uint64_t oemBufferAddress) noexcept;
[[nodiscard]] std::uint32_t issueCmdDone(const Link &link, std::uint8_t tag, std::uint64_t oemBufferAddress) noexcept;

} // namespace vh8::link
