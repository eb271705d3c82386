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
}
