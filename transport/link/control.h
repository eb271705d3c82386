// Asynchronous messages and control commands of the vendor-defined message protocol.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "transport/link/driver.h"

extern "C" {
// Verifies an unsolicited message and writes the library's answer into the record.
uint32_t mctp_verifyRecvedAsyncMsg(uint32_t pciID, MCTP7E_SEND_RECV_MSG_CMD *pCmd);

// The per-packet state gate, run under the controller's MCTP-info mutex.
uint32_t checkControllerState(QX8_CTRL *pCtrl, const uint8_t *pPacket);

// Event control commands (the event layer): enable a kind of notification under a fixed tag, read
// the controller's event list, abort the command of a tag.
uint32_t mctp_setEventNotify(uint32_t ctrlId, uint8_t tag, const uint8_t *pRequest, uint8_t *pAnswer,
                             uint64_t oemBufferAddress);
uint32_t mctp_getEventList(uint32_t ctrlId, const uint8_t *pRequest, uint8_t *pAnswer, uint32_t answerSize,
                           uint64_t oemBufferAddress);
uint32_t mctp_issueAbort(uint32_t ctrlId, uint8_t tag);
}
