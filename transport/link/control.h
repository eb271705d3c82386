// Asynchronous messages and control commands of the vendor-defined message protocol.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "transport/link/driver.h"
#include "transport/link/exchange.h"
#include "transport/link/packets.h"

// Sizes of the control commands' records.
inline constexpr std::uint32_t kControllerIdSize = 28;
inline constexpr std::uint32_t kVdmParamsSize = 18;
inline constexpr std::uint32_t kSetVdmParamsRequestSize = 10;
inline constexpr std::uint32_t kSetEventNotifySize = 4;
inline constexpr std::uint32_t kGetEventListRequestSize = 2;

// The request of the set-parameters command.
struct __attribute__((packed)) KELD_SET_VDM_PARAMS_REQ {
    std::uint16_t VdmConfiguration;
    std::uint8_t DefMsgToS;
    std::uint8_t reserved;
    std::uint32_t MaxVdmPayloadSize;
    std::uint16_t MaxVdmMsgSize;
};
static_assert(sizeof(KELD_SET_VDM_PARAMS_REQ) == kSetVdmParamsRequestSize);

// The controller's UUID in the get-controller-id answer.
inline constexpr std::size_t kControllerUuidOffset = 12;
inline constexpr std::size_t kControllerUuidSize = 16;
static_assert(sizeof(QX8_CTRL_MCTP_INFO::uuid) == kControllerUuidSize);

extern "C" {
// Verifies an unsolicited message and writes the library's answer into the record.
uint32_t mctp_verifyRecvedAsyncMsg(uint32_t pciID, MCTP7E_SEND_RECV_MSG_CMD *pCmd);
uint32_t mctp_processAsyncEventNotifyMsg(uint32_t pciID, const uint8_t *pMessage, uint32_t length);

// The per-packet state gate, run under the controller's MCTP-info mutex.
uint32_t checkControllerState(QX8_CTRL *pCtrl, const uint8_t *pPacket);

uint32_t mctp_getControllerID(uint32_t ctrlId, uint8_t *pControllerId);
uint32_t mctp_getVDMBufSize(uint32_t ctrlId, uint8_t tag, uint8_t *pParams);
uint32_t mctp_setVDMBufSize(uint32_t ctrlId, uint8_t tag, const uint8_t *pRequest, uint8_t *pParams);
uint32_t mctp_setEventNotify(uint32_t ctrlId, uint8_t tag, const uint8_t *pRequest, uint8_t *pAnswer,
                             uint64_t oemBufferAddress);
uint32_t mctp_getEventList(uint32_t ctrlId, const uint8_t *pRequest, uint8_t *pAnswer, uint32_t answerSize,
                           uint64_t oemBufferAddress);
}

namespace vh8::link
{
// The UUID of a get-controller-id answer (kControllerIdSize bytes) as the log shows it: its 16 bytes
// as a text.
struct UuidText {
    char text[kControllerUuidSize + 1];
};
UuidText uuidText(const std::uint8_t *answer) noexcept;
// Keeps the answer's UUID in the controller record, and hex-dumps the answer.
void keepControllerUuid(QX8_CTRL &ctrl, const std::uint8_t *answer) noexcept;
} // namespace vh8::link
