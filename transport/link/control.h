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

// Advances an application message tag: 254 is followed by 3.
void mctp_incAppMsgTag(uint8_t *pTag);

// Control commands: the controller's identity (28-byte answer) and its message parameters (18-byte
// answers; the set request is 10 bytes).
uint32_t mctp_getControllerID(uint32_t ctrlId, uint8_t *pControllerId);
uint32_t mctp_getVDMBufSize(uint32_t ctrlId, uint8_t tag, uint8_t *pVdmParams);
uint32_t mctp_setVDMBufSize(uint32_t ctrlId, uint8_t tag, uint8_t *pRequest, uint8_t *pVdmParams);

// Aborts the command with the tag; resets the controller's message service.
uint32_t mctp_issueAbort(uint32_t ctrlId, uint8_t tag);
uint32_t mctp_issueReset(uint32_t ctrlId);
}
