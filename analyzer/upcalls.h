// The call that the analyzer commands make upward, defined by the controller commands.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

extern "C" {
// The controller's 336-byte static information, asked of its firmware.
uint32_t getStaticControllerInfo(uint32_t ctrlId, uint8_t *pCtrlStaticInfo, QX8_CMD_RSP *pCmdRsp);
}
